// PG(b, c) for any real b > 0.
//
// TEMPORARY stand-in, to be replaced by the exact sampler for real b: the
// whole part of b is drawn exactly (the sum of floor(b) PG(1, c) draws, the
// bits of draw() for a whole b), the fractional part by the approximate
// shifted-gamma sampler of polyagamma/approximate.hpp, which is not exact.
#pragma once

#include <cmath>
#include <cstdint>

#include "polyagamma/approximate.hpp"
#include "polyagamma/polya_gamma.hpp"

namespace fieldsweep::polyagamma {

template <class Math = LibraryMath, class Source>
double draw_real(double b, double c, const ProposalTable& table, Source& source) {
    const double whole = std::floor(b);
    const double fraction = b - whole;
    double sum = whole >= 1.0 ? draw<Math>(static_cast<std::int32_t>(whole), c, table, source) : 0.0;
    if (fraction > 0.0) sum = sum + draw_approximate(shifted_gamma(fraction, c), source);
    return sum;
}

}  // namespace fieldsweep::polyagamma
