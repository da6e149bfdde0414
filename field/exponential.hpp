// exp(x) with the same bits on every build: Linux and Windows, any
// optimisation level, scalar or in any vector width.
//
// Written by hand because no library available to every build promises
// that: C libraries differ among themselves (and glibc's vector forms from
// its scalar one, by up to 3 ulp), and the vector libraries Debian has,
// SLEEF and Highway, fuse multiply-adds on the targets that have them, so
// their results depend on the processor a build runs on; neither is built
// for MinGW. This one is a Cody-Waite reduction x = k ln 2 + r with a
// rational approximation of exp(r) on |r| <= ln 2 / 2, every step a
// correctly rounded IEEE operation on doubles or an exact integer
// operation on their bits, without branches: the compiler may vectorise a
// loop of calls, and each lane gives the scalar bits.
//
// Accuracy: within 1 ulp of the exact value on the whole range; compared
// with glibc's exp (itself within about half an ulp) over the arguments
// covariances take, [-746, 0], no difference exceeds 1 ulp. Results below
// about 2^-1022 are subnormal (one rounding), below 2^-1075 zero; above
// about 709.78, infinity; NaN gives NaN.
#pragma once

#include <cstdint>

#include "field/float_bits.hpp"

namespace fieldsweep::field {

namespace detail {

// 1.5 * 2^52: adding it to a double of magnitude below 2^51 rounds that to
// an integer, found in the low bits of the sum.
constexpr double integer_shifter = 6755399441055744.0;

// 2^k for an integer-valued k with -1022 <= k <= 1023: its biased exponent
// k + 1023, from the low bits of k + 1023 + 1.5 * 2^52, moved into place
// (the shift drops the shifter's own bits).
[[gnu::always_inline]] inline double power_of_two(double k) {
    return from_bits(double_bits(k + (integer_shifter + 1023.0)) << 52);
}

// t = k ln 2 + r with |r| <= ln 2 / 2 (Cody-Waite): exp(r), in [0.7, 1.5];
// k; and the bits of k + 1.5 * 2^52, whose low bits are k.
struct ReducedExponential {
    double value;
    double k;
    std::uint64_t shifted_k;
};

[[gnu::always_inline]] inline ReducedExponential reduced_exponential(double t) {
    constexpr double inverse_ln2 = 1.44269504088896338700e+00;
    // ln 2 = ln2_high + ln2_low, ln2_high with 21 trailing zero bits, so
    // that k ln2_high is exact for |k| < 2^11.
    constexpr double ln2_high = 6.93147180369123816490e-01;
    constexpr double ln2_low = 1.90821492927058770002e-10;
    // The Remez coefficients of (r (e^r + 1) / (e^r - 1) - 2) on r^2.
    constexpr double p1 = 1.66666666666666019037e-01;
    constexpr double p2 = -2.77777777770155933842e-03;
    constexpr double p3 = 6.61375632143793436117e-05;
    constexpr double p4 = -1.65339022054652515390e-06;
    constexpr double p5 = 4.13813679705723846039e-08;

    const double shifted = t * inverse_ln2 + integer_shifter;
    const double k = shifted - integer_shifter;
    const double high = t - k * ln2_high;  // exact
    const double low = k * ln2_low;
    const double r = high - low;
    const double square = r * r;
    const double c = r - square * (p1 + square * (p2 + square * (p3 + square * (p4 + square * p5))));
    return {1.0 - ((low - (r * c) / (2.0 - c)) - high), k, double_bits(shifted)};
}

}  // namespace detail

// Always inlined, so that the lane loops compiled for each instruction set
// vectorise it.
[[gnu::always_inline]] inline double exponential(double x) {
    // Beyond these the result is 0 or infinity anyway; the comparisons let
    // NaN through.
    const double t = detail::select(x > 710.0, 710.0, detail::select(x < -746.0, -746.0, x));
    const detail::ReducedExponential reduced = detail::reduced_exponential(t);
    // 2^k in two factors, each a normal number for |k| <= 1076: the first
    // product is exact, the second rounds once (to a subnormal, or to 0 or
    // infinity, where the result is one).
    const double k = reduced.k;
    const double half = (k * 0.5 + detail::integer_shifter) - detail::integer_shifter;
    return reduced.value * detail::power_of_two(half) * detail::power_of_two(k - half);
}

// factor exp(x) for x <= 0 (or NaN) and a factor of at least 2^-966, in
// fewer operations than the product of the two: exp(r) 2^k factor rounded
// once, exponential(x)'s bits for factor 1. For the covariances, whose
// arguments are never positive, times their variance.
[[gnu::always_inline]] inline double scaled_exponential_of_nonpositive(double x, double factor) {
    const double t = detail::select(x < -746.0, -746.0, x);
    const detail::ReducedExponential reduced = detail::reduced_exponential(t);
    // exp(r) 2^(k + 56), -1076 <= k <= 0, is a normal number, an exact
    // product (2^(k + 56) from the low bits of the shifted k, put in the
    // exponent: the shift drops the rest); factor 2^-56 (exact) then
    // multiplies it with one rounding, as exponential() rounds once. A NaN
    // argument's exp(r) is NaN, and so is the result.
    const double power = detail::from_bits((reduced.shifted_k << 52) + detail::double_bits(0x1p56));
    return (reduced.value * power) * (factor * 0x1p-56);
}

}  // namespace fieldsweep::field
