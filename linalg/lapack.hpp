// Typed access to the four LAPACK routines of the SPD inverse.
//
// The routines keep their usual names in every LAPACK, but the width of
// their integer arguments is a property of the library linked: the MATLAB
// build links a LAPACK with 64-bit integers (FIELDSWEEP_LAPACK_INT64), the
// Octave build the 32-bit-integer LAPACK that Octave itself loads. The
// declarations are ours, in the one width chosen at compile time, so a
// module can never hand an integer of the wrong width to its library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace fieldsweep::lapack {

#if defined(FIELDSWEEP_LAPACK_INT64)
using Int = std::int64_t;
#else
using Int = std::int32_t;
#endif

extern "C" {
// Each takes UPLO, N, A, LDA and INFO by address, in that order.
void dpotrf_(const char* uplo, const Int* n, double* a, const Int* lda, Int* info);
void dpotri_(const char* uplo, const Int* n, double* a, const Int* lda, Int* info);
void spotrf_(const char* uplo, const Int* n, float* a, const Int* lda, Int* info);
void spotri_(const char* uplo, const Int* n, float* a, const Int* lda, Int* info);
}

// Cholesky factorisation of the symmetric matrix given by the upper
// triangle of the n-by-n column-major `a` (leading dimension n), in place:
// the upper triangle becomes U with U'U = A. Returns INFO.
inline Int factorise_upper(double* a, Int n) {
    Int info = 0;
    dpotrf_("U", &n, a, &n, &info);
    return info;
}
inline Int factorise_upper(float* a, Int n) {
    Int info = 0;
    spotrf_("U", &n, a, &n, &info);
    return info;
}

// The upper triangle of inv(U'U) from the factor U in the upper triangle
// of `a`, in place. Returns INFO.
inline Int invert_from_upper_factor(double* a, Int n) {
    Int info = 0;
    dpotri_("U", &n, a, &n, &info);
    return info;
}
inline Int invert_from_upper_factor(float* a, Int n) {
    Int info = 0;
    spotri_("U", &n, a, &n, &info);
    return info;
}

// Whether a matrix order fits the LAPACK integer of width `Integer`.
template <class Integer = Int>
constexpr bool order_fits(std::size_t n) {
    return static_cast<std::uintmax_t>(n) <= static_cast<std::uintmax_t>(std::numeric_limits<Integer>::max());
}

}  // namespace fieldsweep::lapack
