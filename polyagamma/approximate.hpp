// Approximate Polya-Gamma draws for large b, on request only: PG(b, c) as a
// shifted gamma, shift + scale * Gamma(shape, 1), whose mean, variance and
// third cumulant are those of PG(b, c). Any real b > 0 is taken.
//
// With u = |c| / 2, PG(b, c)'s cumulant generating function is
// K(t) = b (log cosh u - log cosh sqrt(u^2 - t/2)), so with g(v) = tanh(v)/v
//   k1 = b g(u) / 4,  k2 = -b g'(u) / (16 u),  k3 = b (u g''(u) - g'(u)) / (64 u^3).
// In A = tanh u - u sech^2 u and B = 3 tanh u - 3 u sech^2 u - 2 u^2 sech^2 u tanh u,
//   k2 = b A / (16 u^3),  k3 = b B / (64 u^5),
// and the matching gamma has
//   shape = 4 k2^3 / k3^2 = 4 b u A^3 / B^2,   scale = k3 / (2 k2) = B / (8 A u^2),
//   shift = k1 - shape scale = (b / u) (tanh u / 4 - A^2 / (2 B)),
// the shift lying between b/24 (u = 0) and b / (12 u) (u large) of the mean's
// b/4 and b / (4u): positive, so every draw is. Below u = 0.1, where A and B
// cancel, the cumulants come from the Taylor series of tanh(v)/v instead.
//
// The fourth cumulant is the gamma's 3 k3^2 / (2 k2) where PG's is
// b 6 sum over k of d_k^-4 (d_k = 2 pi^2 (k - 1/2)^2 + 2 u^2), lower: the
// excess kurtosis is 0.07 / b too low at c = 0, at most 0.33 / b (near
// |c| = 7, computed on a grid of step 0.1 up to 200).
//
// Past a shape of 1e8 (skewness below 2e-4) the gamma becomes the normal with
// the same mean and variance: there the gamma sampler's acceptance test
// would lose digits, and the normal no longer overflows for huge u.
//
// Gamma variates are Marsaglia and Tsang's (exact); shapes below 1 are raised
// by one and scaled by U^(1/shape). Every value is a fixed sequence of single
// rounded double operations and calls of Math's exp and log
// (random/math.hpp), and, for the library's, of its pow, which defined the
// module's stream; under the project's own policy U^(1/shape) is
// exp(log(U) (1/shape)) instead, for the same bits on every build.
#pragma once

#include <cmath>
#include <type_traits>

#include "polyagamma/polya_gamma.hpp"

namespace fieldsweep::polyagamma {

// PG(b, c) ~ shift + scale * Gamma(shape, 1), or, past normal_shape, the normal
// of mean `mean` and standard deviation `deviation`.
struct ShiftedGamma {
    double shift, scale, shape;
    double mean, deviation;
};

namespace detail {

constexpr double series_below = 0.1;  // u below which the cumulants come from the series
constexpr double normal_shape = 1e8;

// tanh(v)/v = sum over j of tanh_over_v[j] v^(2j).
constexpr double tanh_over_v[] = {1.0,
                                  -1.0 / 3.0,
                                  2.0 / 15.0,
                                  -17.0 / 315.0,
                                  62.0 / 2835.0,
                                  -1382.0 / 155925.0,
                                  21844.0 / 6081075.0,
                                  -929569.0 / 638512875.0};
constexpr int series_terms = sizeof tanh_over_v / sizeof tanh_over_v[0];

}  // namespace detail

template <class Math = LibraryMath>
ShiftedGamma shifted_gamma(double b, double c) {
    using namespace detail;
    const double u = std::fabs(c) * 0.5;
    ShiftedGamma fit;
    if (u < series_below) {
        // From g = sum a_j u^2j: g'/u = sum 2j a_j u^(2j-2) and
        // (u g'' - g')/u^3 = sum 4j(j-1) a_j u^(2j-4), in Horner form.
        const double v = u * u;
        double g = 0.0, slope = 0.0, curvature = 0.0;
        for (int j = series_terms - 1; j >= 0; --j) {
            g = g * v + tanh_over_v[j];
            if (j >= 1) slope = slope * v + (2.0 * j) * tanh_over_v[j];
            if (j >= 2) curvature = curvature * v + (4.0 * j * (j - 1)) * tanh_over_v[j];
        }
        // Per unit of b, so that no power of a tiny b underflows.
        const double k1 = g * 0.25;
        const double k2 = -slope / 16.0;
        const double k3 = curvature / 64.0;
        fit.mean = b * k1;
        fit.deviation = exact_sqrt(b * k2);
        fit.scale = k3 / (2.0 * k2);
        fit.shape = b * ((4.0 * (k2 * k2)) * k2 / (k3 * k3));
        fit.shift = b * (k1 - (2.0 * (k2 * k2)) / k3);
        return fit;
    }
    // tanh u and sech u from one exponential; sech^2 u underflows to 0 for
    // huge u, and u sech^2 u is formed first so that u^2 never meets it.
    const double q = Math::exp(-u);
    const double q_squared = q * q;
    const double tanh_u = (1.0 - q_squared) / (1.0 + q_squared);
    const double sech_u = (2.0 * q) / (1.0 + q_squared);
    const double u_sech_squared = (u * sech_u) * sech_u;
    const double a = tanh_u - u_sech_squared;
    const double bb = (3.0 * tanh_u - 3.0 * u_sech_squared) - ((2.0 * u_sech_squared) * u) * tanh_u;
    fit.mean = b * tanh_u / (4.0 * u);
    fit.deviation = exact_sqrt(b * a / u) / (4.0 * u);
    fit.scale = (bb / (8.0 * a * u)) / u;
    fit.shape = b * ((4.0 * u) * (a * a) * a / (bb * bb));
    fit.shift = (b / u) * (tanh_u * 0.25 - (a * a) / (2.0 * bb));
    return fit;
}

// Gamma(shape, 1), shape >= 1 (Marsaglia and Tsang): d v for the cube v of
// 1 + N / sqrt(9 d), d = shape - 1/3, kept when log U < N^2/2 + d (1 - v + log v),
// which the cheaper U < 1 - 0.0331 N^4 mostly decides first.
template <class Math = LibraryMath, class Source>
double draw_gamma_from_one(double shape, Source& source) {
    const double d = shape - 1.0 / 3.0;
    const double spread = 1.0 / exact_sqrt(9.0 * d);
    for (;;) {
        const double n = detail::normal(source);
        const double root = 1.0 + spread * n;
        if (root <= 0.0) continue;
        const double v = (root * root) * root;
        const double u = detail::uniform(source);
        const double n_squared = n * n;
        if (u < 1.0 - 0.0331 * (n_squared * n_squared)) return d * v;
        if (Math::log(u) < n_squared * 0.5 + d * ((1.0 - v) + Math::log(v))) return d * v;
    }
}

// Gamma(shape, 1) for any shape > 0.
template <class Math = LibraryMath, class Source>
double draw_gamma(double shape, Source& source) {
    if (shape >= 1.0) return draw_gamma_from_one<Math>(shape, source);
    const double x = draw_gamma_from_one<Math>(shape + 1.0, source);
    const double u = detail::uniform(source);
    if constexpr (std::is_same_v<Math, LibraryMath>) return x * std::pow(u, 1.0 / shape);
    else return x * Math::exp(Math::log(u) * (1.0 / shape));
}

// An approximate PG(b, c) draw for the fit's parameters.
template <class Math = LibraryMath, class Source>
double draw_approximate(const ShiftedGamma& fit, Source& source) {
    if (fit.shape > detail::normal_shape) {
        // mean^2 / variance exceeds the shape (as the shift is positive):
        // the mean lies 1e4 standard deviations above 0, beyond any normal.
        return fit.mean + fit.deviation * detail::normal(source);
    }
    return fit.shift + fit.scale * draw_gamma<Math>(fit.shape, source);
}

}  // namespace fieldsweep::polyagamma
