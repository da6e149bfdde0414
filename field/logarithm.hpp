// log(x) and log1p(x) with the same bits on every build: Linux and
// Windows, any optimisation level, scalar or in any vector width.
//
// Written by hand for the reasons field/exponential.hpp gives: the C
// libraries differ in the last bit (MinGW's static x87 log from glibc's),
// and the vector libraries fuse multiply-adds where the processor has
// them. Both are the classic reduction x = 2^k (1 + f), sqrt(2)/2 <=
// 1 + f < sqrt(2), with log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)),
// s = f / (2 + f), R a Remez polynomial; every step a correctly rounded
// IEEE operation on doubles or an exact integer operation on their bits,
// the special arguments taken by selects rather than branches, so that a
// loop of calls vectorises and each lane gives the scalar bits. The
// exponent k is formed as a double from its bits (no integer-to-double
// conversion, which AVX2 lacks for 64-bit integers).
//
// Accuracy: within 1 ulp of the exact value; against glibc's log and
// log1p no difference exceeds 1 ulp (tests/field_test.cpp; over 2 * 10^7
// arguments of every exponent, 0.11% of the logs and 0.06% of the log1p
// values differ from glibc's, each by 1 ulp). log: 0 gives
// -infinity, negative arguments NaN, subnormals their logarithm, infinity
// infinity, NaN NaN. log1p: -1 gives -infinity, below -1 NaN.
#pragma once

#include <cstdint>
#include <limits>

#include "field/float_bits.hpp"

namespace fieldsweep::field {

namespace logarithm_detail {

using detail::double_bits;
using detail::from_bits;
using detail::select;

// The high word's offset that moves the reduction's interval from [1, 2)
// to [sqrt(2)/2, sqrt(2)): 0x3fe6a09e is sqrt(2)/2's high word.
constexpr std::uint64_t sqrt_half_offset = 0x3ff00000u - 0x3fe6a09eu;

// A positive finite normal y = 2^k m, m in [sqrt(2)/2, sqrt(2)): k (a
// double, exact) and m - 1 (exact: m and 1 are within a factor of 2).
struct Reduced {
    double k, f;
};

[[gnu::always_inline]] inline Reduced reduce(double y) {
    const std::uint64_t bits = double_bits(y);
    const std::uint64_t high = (bits >> 32) + sqrt_half_offset;
    // The biased exponent, below 2^11, as the low bits of 2^52 + e.
    const double biased = from_bits((high >> 20) | 0x4330000000000000u) - 4503599627370496.0;
    const std::uint64_t mantissa_high = (high & 0x000fffffu) + 0x3fe6a09eu;
    const double m = from_bits((mantissa_high << 32) | (bits & 0xffffffffu));
    return {biased - 1023.0, m - 1.0};
}

// log(2^k (1 + f)) + c, for the reduced f and a correction c (log1p's
// rounding of 1 + x, divided by it).
[[gnu::always_inline]] inline double log_of_reduced(double k, double f, double c) {
    // ln 2 = ln2_high + ln2_low, ln2_high with 21 trailing zero bits, so
    // that k ln2_high is exact for |k| < 2^11.
    constexpr double ln2_high = 6.93147180369123816490e-01;
    constexpr double ln2_low = 1.90821492927058770002e-10;
    // log(1 + f) = 2s + s R(s^2): the Remez coefficients of R on
    // s^2 <= 0.1716^2, within 2^-58.45 of it.
    constexpr double lg1 = 6.666666666666735130e-01;
    constexpr double lg2 = 3.999999999940941908e-01;
    constexpr double lg3 = 2.857142874366239149e-01;
    constexpr double lg4 = 2.222219843214978396e-01;
    constexpr double lg5 = 1.818357216161805012e-01;
    constexpr double lg6 = 1.531383769920937332e-01;
    constexpr double lg7 = 1.479819860511658591e-01;
    const double half_square = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double even = w * (lg2 + w * (lg4 + w * lg6));
    const double odd = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
    const double r = odd + even;
    const double low = k * ln2_low + c;
    return (((s * (half_square + r) + low) - half_square) + f) + k * ln2_high;
}

}  // namespace logarithm_detail

// Always inlined, so that the lane loops compiled for each instruction set
// vectorise it.
[[gnu::always_inline]] inline double logarithm(double x) {
    using namespace logarithm_detail;
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Subnormals (and 0, negatives: replaced below) scaled by 2^54 into the normals.
    const bool subnormal = x < 0x1p-1022;
    const Reduced reduced = reduce(x * select(subnormal, 0x1p54, 1.0));
    const double k = reduced.k - select(subnormal, 54.0, 0.0);
    double result = log_of_reduced(k, reduced.f, 0.0);
    result = select(x == infinity, infinity, result);
    result = select(x == 0.0, -infinity, result);
    result = select(x < 0.0, std::numeric_limits<double>::quiet_NaN(), result);
    return select(x != x, x, result);
}

// log(1 + x), accurate also where 1 + x rounds.
[[gnu::always_inline]] inline double logarithm_1p(double x) {
    using namespace logarithm_detail;
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const double y = 1.0 + x;  // at least 2^-53 for x > -1: a normal
    const Reduced reduced = reduce(y);
    // Where 1 + x reduces to itself (k = 0), f = x exactly and there is no
    // correction; elsewhere the rounding error of 1 + x (exact: the
    // subtraction of the larger operand, Fast2Sum), over y, unless y is
    // so large that x is y.
    const bool unreduced = reduced.k == 0.0;
    const double rounding = select(reduced.k >= 2.0, 1.0 - (y - x), x - (y - 1.0));
    const double c = select(unreduced | (reduced.k >= 54.0), 0.0, rounding / y);
    double result = log_of_reduced(reduced.k, select(unreduced, x, reduced.f), c);
    result = select(x == infinity, infinity, result);
    result = select(x == 0.0, x, result);  // -0 too
    result = select(x == -1.0, -infinity, result);
    result = select(x < -1.0, std::numeric_limits<double>::quiet_NaN(), result);
    return select(x != x, x, result);
}

}  // namespace fieldsweep::field
