// log Gamma(x + count) - log Gamma(x), x > 0 and count a whole number >= 0,
// on the project's own logarithm, so that it has the same bits on every
// build (the C libraries' lgamma differ between Linux and Windows). It
// gives the negative binomial's log Gamma(y + r) - log Gamma(r) and log y!.
//
// Up to rising_terms counts it is the sum of log(x + k), k < count, in
// order. Beyond, x is first raised to at least stirling_from by the same
// sum, and the rest is the difference of Stirling's series
//   log Gamma(z) = (z - 1/2) log z - z + log(2 pi) / 2 + sum_j B_2j / (2j (2j - 1) z^(2j - 1)),
// at z = x + count and z = x, whose truncation after z^-13 leaves less
// than 1e-15 at z >= 8. Each log is within 1 ulp; the error of the whole is
// that of the sums, a few ulp of the size of their terms: measured within
// 5e-16 (x + count + 1)(1 + |log(x + count)|) against long double lgammal
// over x in [1e-3, 1e4] and counts to 10^6 (tests/field_test.cpp), so
// within 1e-13 of the value where the value is the terms' size, less in
// its relative digits where they cancel.
#pragma once

#include <cstdint>

#include "field/logarithm.hpp"

namespace fieldsweep::field {

namespace log_gamma_detail {

constexpr std::int64_t rising_terms = 64;
constexpr double stirling_from = 8.0;

// log Gamma(z) less (z - 1/2) log z - z + log(2 pi) / 2, for z >= 8.
inline double stirling_correction(double z) {
    const double v = 1.0 / z;
    const double v2 = v * v;
    // B_2j / (2j (2j - 1)), j = 1 .. 7, in Horner form in v^2.
    double sum = 1.0 / 156.0;
    sum = sum * v2 - 691.0 / 360360.0;
    sum = sum * v2 + 1.0 / 1188.0;
    sum = sum * v2 - 1.0 / 1680.0;
    sum = sum * v2 + 1.0 / 1260.0;
    sum = sum * v2 - 1.0 / 360.0;
    sum = sum * v2 + 1.0 / 12.0;
    return sum * v;
}

}  // namespace log_gamma_detail

inline double log_gamma_ratio(double x, std::int64_t count) {
    using namespace log_gamma_detail;
    double sum = 0.0;
    std::int64_t k = 0;
    const bool short_count = count <= rising_terms;
    for (; k < count && (short_count || x + static_cast<double>(k) < stirling_from); ++k)
        sum = sum + logarithm(x + static_cast<double>(k));
    if (k == count) return sum;
    const double low = x + static_cast<double>(k);
    const double high = x + static_cast<double>(count);
    const double high_part = (high - 0.5) * logarithm(high);
    const double low_part = (low - 0.5) * logarithm(low);
    const double main = (high_part - low_part) - (high - low);
    return sum + (main + (stirling_correction(high) - stirling_correction(low)));
}

}  // namespace fieldsweep::field
