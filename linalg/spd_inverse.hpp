// The inverse of a symmetric positive-definite matrix, in place, on plain
// column-major storage: Cholesky factorisation and inversion from the
// factor through LAPACK, both on the upper triangle, then the upper
// triangle mirrored into the lower one. Works in the element type it is
// given throughout: single-precision data goes to the single routines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "linalg/lapack.hpp"

namespace fieldsweep::linalg {

// The edge of the square tiles the mirror copies one at a time: a tile
// holds 8 KiB of doubles or 16 KiB of floats, so a source tile and its
// target tile stay together in a 32 KiB level-1 cache.
template <class Real>
constexpr std::size_t mirror_tile = sizeof(Real) <= 4 ? 64 : 32;

// Sets every element (i, j) below the diagonal of the n-by-n column-major
// `a` to its mirror (j, i), bit for bit. The copy goes tile by tile so
// that the strided reads of a row of the upper triangle reuse each cache
// line they bring in; since no source element is a target, the result is
// the same as that of a plain column-by-row loop.
template <class Real>
void mirror_upper_into_lower(Real* a, std::size_t n) {
    constexpr std::size_t tile = mirror_tile<Real>;
    for (std::size_t column_start = 0; column_start < n; column_start += tile) {
        const std::size_t column_end = std::min(column_start + tile, n);
        for (std::size_t row_start = column_start; row_start < n; row_start += tile) {
            const std::size_t row_end = std::min(row_start + tile, n);
            for (std::size_t j = column_start; j < column_end; ++j)
                for (std::size_t i = std::max(row_start, j + 1); i < row_end; ++i)
                    std::memcpy(&a[i + j * n], &a[j + i * n], sizeof(Real));
        }
    }
}

enum class SpdOutcome {
    inverted,
    factorisation_illegal_value,  // INFO < 0 from the factorisation
    not_positive_definite,        // a leading minor is not positive definite
    inversion_illegal_value,      // INFO < 0 from the inversion
    singular_factor,              // a diagonal element of the factor is zero
};

// Replaces the n-by-n `a` (leading dimension n, n >= 1) by the inverse of
// the symmetric matrix its upper triangle gives. On any outcome but
// `inverted` the contents of `a` are unspecified.
template <class Real>
SpdOutcome invert_spd_in_place(Real* a, lapack::Int n) {
    lapack::Int info = lapack::factorise_upper(a, n);
    if (info < 0) return SpdOutcome::factorisation_illegal_value;
    if (info > 0) return SpdOutcome::not_positive_definite;
    info = lapack::invert_from_upper_factor(a, n);
    if (info < 0) return SpdOutcome::inversion_illegal_value;
    if (info > 0) return SpdOutcome::singular_factor;
    mirror_upper_into_lower(a, static_cast<std::size_t>(n));
    return SpdOutcome::inverted;
}

}  // namespace fieldsweep::linalg
