// The correctly rounded square root, on every build.
//
// Compilers inline the SSE2 instruction for std::sqrt only when optimising;
// otherwise they call the C library, and not every library's sqrt is
// correctly rounded (MinGW-w64's is not). Naming the instruction makes the
// result the same at every optimisation level and with every library.
#pragma once

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace fieldsweep {

inline double exact_sqrt(double x) {
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
#else
    return std::sqrt(x);  // IEEE platforms without SSE2 round sqrt correctly in hardware
#endif
}

}  // namespace fieldsweep
