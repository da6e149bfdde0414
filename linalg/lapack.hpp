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

// Calls a routine on the whole n-by-n matrix `a` (leading dimension n),
// upper triangle, and returns its INFO.
template <class Real>
Int on_upper_triangle(void (*routine)(const char*, const Int*, Real*, const Int*, Int*), Real* a, Int n) {
    Int info = 0;
    routine("U", &n, a, &n, &info);
    return info;
}

// Cholesky factorisation in place of the symmetric matrix that the upper
// triangle of `a` gives: the upper triangle becomes U with U'U = A.
inline Int factorise_upper(double* a, Int n) { return on_upper_triangle(dpotrf_, a, n); }
inline Int factorise_upper(float* a, Int n) { return on_upper_triangle(spotrf_, a, n); }

// The upper triangle of inv(U'U), in place, from the factor U in the
// upper triangle of `a`.
inline Int invert_from_upper_factor(double* a, Int n) { return on_upper_triangle(dpotri_, a, n); }
inline Int invert_from_upper_factor(float* a, Int n) { return on_upper_triangle(spotri_, a, n); }

// Whether a matrix order fits the LAPACK integer of width `Integer`.
template <class Integer = Int>
constexpr bool order_fits(std::size_t n) {
    return static_cast<std::uintmax_t>(n) <= static_cast<std::uintmax_t>(std::numeric_limits<Integer>::max());
}

}  // namespace fieldsweep::lapack
