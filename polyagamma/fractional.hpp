// Exact draws from the Polya-Gamma distribution PG(b, c) for any real b > 0.
//
// b = n + h with n whole and h in [0, 1): PG(b, c) is the sum of n PG(1, c)
// draws (polya_gamma.hpp) and one PG(h, c) draw, taken in that order, so a
// whole b gives the very bits of draw(n, c, ...).
//
// PG(h, c) = J/4 with J ~ J*(h, z), z = |c|/2, whose density is
// cosh(z)^h exp(-z^2 x / 2) f(x | h), f that of J*(h): the Laplace
// transform cosh(sqrt(2 s))^-h = 2^h exp(-h y) (1 + exp(-2 y))^-h,
// y = sqrt(2 s), expanded by the binomial series and inverted term by term
// (exp(-a sqrt(2 s)) is the transform of the Levy density
// a exp(-a^2 / (2 x)) / sqrt(2 pi x^3)), gives for every x > 0
//   f(x | h) = sum over n >= 0 of (-1)^n a_n(x),
//   a_n(x) = 2^h Gamma(n + h) / (Gamma(h) n!) (2n + h) exp(-(2n + h)^2 / (2x)) / sqrt(2 pi x^3).
// J is drawn by rejection from the tilted first term,
// cosh(z)^h exp(-z^2 x / 2) a_0(x): the inverse Gaussian of mean h/z and
// shape h^2 (the Levy law of scale h^2 at z = 0), of mass (1 + exp(-2z))^h,
// so that a proposal is accepted with probability (1 + exp(-2z))^-h, at
// least 2^-h. A proposal x is kept when u a_0(x) <= f(x), which needs
// f <= a_0 everywhere and a way to decide the inequality exactly:
//
// - The terms' ratio a_{n+1}/a_n = (n + h)/(n + 1) (2n + 2 + h)/(2n + h)
//   exp(-2 (2n + 1 + h) / x) falls as n grows (its rational part
//   1 + (2hn + h + h^2)/(2n^2 + (2 + h) n + h) decreases in n for n >= 0).
//   Once it is below 1 the terms decrease for good, and from there on the
//   partial sums bracket f alternately (Devroye's alternating-series
//   method). The ratio at n = 1 is below 1 for x below
//   2 (3 + h) / log(1 + h (3 + h) / (4 + 2h)) >= 15.6 (its least at h = 1):
//   there f = a_0 - (a_1 - a_2) - ... <= a_0.
// - For x >= 8: J*(h) is a sum of independent gamma variables of shape h,
//   hence self-decomposable and unimodal (Yamazato), with mode below
//   mean + sqrt(3) sd = h + sqrt(2h) < 7 (Johnson and Rogers). So
//   f(x) <= P(J > x - 1) <= (E exp(J) - 1) / (exp(x - 1) - 1), and
//   E exp(J) - 1 = cos(sqrt 2)^-h - 1 <= h (1 / cos(sqrt 2) - 1) = 5.4126 h
//   (convex in h), while a_0(x) >= h exp(-1 / (2x)) / sqrt(2 pi x^3):
//   f / a_0 <= tail_bound(x) = 14.5 x^1.5 / (exp(x - 1) - 1) (14.44 before
//   rounding up), 0.30 at x = 8, 7e-6 at 20 and 2e-20 at 55. Most
//   proposals beyond 8 are rejected by this bound alone; beyond 55 it is
//   below 2^-64, the least positive uniform, and a proposal is rejected at
//   once (for a uniform of 0 too, rather than accept a proposal however
//   far out, even an infinite one from a normal of 0).
//
// The series runs on the terms relative to a_0,
//   a_n / a_0 = v_n (2n + h) q^(n^2) g^n,  v_n = prod over k = 1 .. n - 1 of (k + h)/(k + 1),
// q = exp(-2/x), g = exp(-2h/x): one exponential for the first term, one
// more for all the others, and running products (no Gamma function). Where
// the terms first grow (x from 2.9 to 55), they reach a few times a_0 while
// f / a_0 is far smaller, so the sums carry an absolute rounding error, at
// most 1.4e-15 against long double on a grid of x and h: a decision
// differs from the exact one only for a uniform that close to f / a_0,
// with a probability of about 3e-15 a proposal at most.
//
// Every value is a fixed sequence of single rounded double operations and
// Math's exp, as in polya_gamma.hpp: equal random states give equal bits on
// every build.
#pragma once

#include <cmath>
#include <cstdint>

#include "polyagamma/polya_gamma.hpp"

namespace fieldsweep::polyagamma {

namespace detail {

// Below this h z the proposal is a Levy variate thinned by the tilt, kept
// with probability exp(-h z) on average; above, the inverse Gaussian itself.
constexpr double levy_below = 0.5;
constexpr double tail_bound_from = 8.0;
constexpr double never_accepted_from = 55.0;
// Up to here the first lower sum 1 - (2 + h) exp(-2 (1 + h) / x) exceeds
// 1 - 3 exp(-2/x) >= 0.99.
constexpr double quick_accept_below = 0.35;

// A bound on f(x | h) / a_0(x) for x >= tail_bound_from, any h in (0, 1].
template <class Math>
double tail_bound(double x) {
    return (14.5 * (x * exact_sqrt(x))) / (Math::exp(x - 1.0) - 1.0);
}

// The proposals of one J*(h, z) draw: the tilted first term, the inverse
// Gaussian of mean h/z and shape h^2.
struct FractionProposal {
    double h, z;
    bool levy;        // h z < levy_below
    double mean;      // h / z
    double w_factor;  // 1 / (2 h z)
};

inline FractionProposal fraction_proposal(double h, double z) {
    const double hz = h * z;
    if (hz < levy_below) return FractionProposal{h, z, true, 0.0, 0.0};
    return FractionProposal{h, z, false, h / z, 1.0 / (2.0 * hz)};
}

template <class Math, class Source>
double propose_fraction(const FractionProposal& p, Source& source) {
    if (p.levy) {
        for (;;) {
            const double n = normal(source);
            if (n == 0.0) continue;  // an infinite x, always rejected
            const double root = p.h / n;
            const double x = root * root;
            // Rejected by the series anyway: no need to thin it.
            if (!(x < never_accepted_from)) return x;
            // z x first: z^2 may overflow where x is 0 (a tiny h).
            if (accepts_with_probability_exp_minus<Math>(((p.z * x) * p.z) * 0.5, uniform(source))) return x;
        }
    }
    // Michael, Schucany and Haas: the smaller root of their quadratic is
    // mean / (1 + w + sqrt(w (w + 2))), w = mean N^2 / (2 shape) = N^2 / (2 h z),
    // kept with probability mean / (mean + x), else replaced by mean^2 / x.
    const double n = normal(source);
    const double w = (n * n) * p.w_factor;
    const double x = p.mean / ((1.0 + w) + exact_sqrt(w * (w + 2.0)));
    if (uniform(source) * (p.mean + x) > p.mean) return p.mean * (p.mean / x);
    return x;
}

// u <= f(x | h) / a_0(x) for x < never_accepted_from, by the bound beyond
// tail_bound_from and the alternating partial sums. A sum is compared with
// u only once a term has been seen below the one before it (by far more
// than its rounding), which proves the terms decrease from there on.
template <class Math>
bool fraction_series_accepts(double x, double h, double u) {
    if (x <= quick_accept_below) {
        if (u <= 0.99) return true;
        // 3 exp(-2/x) < 2^-60: every u below 1 lies below the first lower
        // sum, and f < a_0 (x = 0 among them, from a tiny h).
        if (x <= 0.01) return u < 1.0;
    }
    if (x >= tail_bound_from && u > tail_bound<Math>(x)) return false;
    const double inverse = 1.0 / x;
    double step = Math::exp(-(2.0 + (h + h)) * inverse);  // q^(2n-1) g: from the power of term n - 1 to that of n
    double q_squared = 0.0;  // taken once a second term is needed: most proposals need only the first
    double power = 1.0;      // q^(n^2) g^n
    double weight = 1.0;     // v_n
    double previous = 1.0;
    double sum = 1.0;
    bool brackets = false;
    for (int n = 1;; ++n) {
        if (n >= 2) {
            if (n == 2) q_squared = Math::exp(-4.0 * inverse);
            step = step * q_squared;
        }
        power = power * step;
        const double term = (weight * (2.0 * n + h)) * power;
        weight = weight * ((n + h) / (n + 1.0));
        brackets = brackets || term <= previous * (1.0 - 0x1p-40);
        previous = term;
        if (n % 2 == 1) {
            sum = sum - term;
            if (brackets && u <= sum) return true;
        } else {
            sum = sum + term;
            if (brackets && u > sum) return false;
        }
    }
}

}  // namespace detail

// One draw of J*(h, z), h in (0, 1): four times a PG(h, c) draw, z = |c|/2.
template <class Math = LibraryMath, class Source>
double draw_j_star_fraction(double h, double z, Source& source) {
    const detail::FractionProposal proposal = detail::fraction_proposal(h, z);
    for (;;) {
        const double x = detail::propose_fraction<Math>(proposal, source);
        if (x < detail::never_accepted_from && detail::fraction_series_accepts<Math>(x, h, detail::uniform(source)))
            return x;
    }
}

// PG(b, c) for any real b > 0 and finite c, exactly: the sum of floor(b)
// PG(1, c) draws in order, then one PG(b - floor(b), c) draw if b is not
// whole, added last. b < 2^31; the cost grows with the whole part, as
// draw's. The table is proposal_table<Math>()'s.
template <class Math = LibraryMath, class Source>
double draw_real(double b, double c, const ProposalTable& table, Source& source) {
    const auto whole = static_cast<std::int64_t>(b);  // floor(b), as b > 0: a conversion, not a call
    const Tilt tilt = tilt_of(c);
    double sum = add_j_stars<Math>(0.0, whole, tilt, table, source);
    const double fraction = b - static_cast<double>(whole);  // exact
    if (fraction > 0.0) sum = sum + draw_j_star_fraction<Math>(fraction, tilt.z, source);
    return sum * 0.25;
}

}  // namespace fieldsweep::polyagamma
