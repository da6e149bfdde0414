// Exact draws from the Polya-Gamma distribution PG(b, c), b a whole number.
//
// PG(1, c) = J/4 with J ~ J*(1, z), z = |c|/2, and PG(b, c) is the sum of b
// independent PG(1, c) draws. J* is drawn by Devroye's alternating-series
// method: a proposal comes from the density proportional to
// exp(-z^2 x / 2) a_0(x), a truncated inverse Gaussian on (0, t] and an
// exponential tail on (t, inf), t = 0.64, chosen by their masses; the partial
// sums of J*'s series density then decide it. Nearly every proposal is
// accepted, most after one term.
//
// The series test runs on the terms relative to the first, a_n / a_0 =
// (2n + 1) q^(n(n+1)) with q = exp(-pi^2 x / 2) (x > t) or exp(-2 / x)
// (x <= t): one exponential a proposal, and no overflow or 0 * inf however
// small x is.
//
// Exponential variates come from a ziggurat (random/exponential.hpp), and
// the choice between the proposal's parts mostly from a table of bounds on
// its probability (ProposalTable), both built at load.
//
// Every value is a fixed sequence of single rounded double operations and
// calls of exp and log, Math's (random/math.hpp: the C library's for the
// module, the project's own for the fit engine), and of the C library's
// erfc, on values known only at run time (nothing transcendental is folded
// at compile time, where the compiler would round it differently from the
// library). A module's build links one library (the Windows build carries
// MinGW's own, statically), so equal random states give equal bits at
// every optimisation level. erfc only forms the probability a uniform is
// compared with, never a value drawn.
#pragma once

#include <cmath>
#include <cstdint>

#include "random/exact_sqrt.hpp"
#include "random/exponential.hpp"
#include "random/math.hpp"
#include "random/normal.hpp"
#include "random/random_source.hpp"

namespace fieldsweep::polyagamma {

namespace detail {

constexpr double truncation = 0.64;  // t: where the proposal's two parts meet
constexpr double pi = 3.14159265358979323846;
constexpr double pi_squared = pi * pi;
constexpr double sqrt_half = 0.70710678118654752440;
// Past this z the second term of the inverse Gaussian part's mass is below
// exp(-100) times the first: adding it no longer changes the double sum.
constexpr double negligible_second_term = 20.0;
// The best rate of an exponential proposal for the normal tail beyond
// 1/sqrt(t) = 1.25 (any rate from 1.25 up is exact).
constexpr double tail_rate = 1.8042476415070754;
constexpr double tail_scale = 1.0 / tail_rate;  // a multiplication in the loop, not a division

// The standard normal distribution function.
inline double normal_cdf(double x) { return 0.5 * std::erfc((-x) * sqrt_half); }

}  // namespace detail

// What all draws for one c share.
struct Tilt {
    double z;     // |c| / 2
    double rate;  // of the exponential tail: pi^2/8 + z^2/2
};

inline Tilt tilt_of(double c) {
    const double z = std::fabs(c) * 0.5;
    return Tilt{z, detail::pi_squared / 8.0 + (z * z) * 0.5};
}

// The probability that a proposal comes from the exponential tail, from the
// two parts' masses (Devroye; Polson, Scott and Windle): the odds of the
// inverse-Gaussian part against the exponential part are
//   4/pi rate exp(rate t) (exp(-z) Phi((tz - 1)/sqrt t) + exp(z) Phi(-(tz + 1)/sqrt t)).
// Huge z overflows the odds to infinity: probability 0, as good as exact.
template <class Math = LibraryMath>
double exponential_probability(const Tilt& tilt) {
    using namespace detail;
    const double z = tilt.z;
    const double root_t = exact_sqrt(truncation);
    const double scale = tilt.rate * Math::exp(tilt.rate * truncation - z);
    double mass = normal_cdf((truncation * z - 1.0) / root_t);
    if (z < negligible_second_term) mass = mass + Math::exp(z + z) * normal_cdf(-(truncation * z + 1.0) / root_t);
    const double odds = (4.0 / pi) * (scale * mass);
    return 1.0 / (1.0 + odds);
}

// Bounds on exponential_probability over cells of z, so that a proposal
// rarely needs the probability itself. The probability falls as z grows (by
// a wide margin at every step of 1/64000 up to z = 60, as computed), so on
// the cell [z_j, z_j+1) it lies between its values at the two ends; the
// bounds widen those by far more than their rounding errors. A uniform
// outside the bounds is decided by them exactly as by the probability.
struct ProposalTable {
    static constexpr int cells_per_unit = 64;
    static constexpr int cells = 16 * cells_per_unit;  // up to z = 16, past which it is below 1e-30
    double below[cells];  // u < below[j]: the exponential tail
    double above[cells];  // u >= above[j]: the inverse Gaussian
    double above_beyond;  // the same for z >= 16
    double tail_start;    // 1/sqrt(t), where the inverse Gaussian part's normal tail starts
    ExponentialTable exponential;  // the layers of the exponential variates' ziggurat
};

template <class Math = LibraryMath>
ProposalTable proposal_table() {
    constexpr double widen = 0x1p-40;
    const auto at = [](int j) {
        const double z = static_cast<double>(j) / ProposalTable::cells_per_unit;
        return exponential_probability<Math>(Tilt{z, detail::pi_squared / 8.0 + (z * z) * 0.5});
    };
    ProposalTable table;
    double left = at(0);
    for (int j = 0; j < ProposalTable::cells; ++j) {
        const double right = at(j + 1);
        table.below[j] = right * (1.0 - widen);
        table.above[j] = left * (1.0 + widen);
        left = right;
    }
    table.above_beyond = left * (1.0 + widen);
    table.tail_start = 1.0 / exact_sqrt(detail::truncation);
    table.exponential = exponential_table<Math>();
    return table;
}

// u < exponential_probability(tilt), through the table where it decides.
template <class Math = LibraryMath>
bool proposes_exponential(const Tilt& tilt, double u, const ProposalTable& table) {
    const double scaled = tilt.z * ProposalTable::cells_per_unit;  // exact
    if (scaled < ProposalTable::cells) {
        const int j = static_cast<int>(scaled);
        if (u < table.below[j]) return true;
        if (u >= table.above[j]) return false;
    } else if (u >= table.above_beyond) {
        return false;
    }
    return u < exponential_probability<Math>(tilt);
}

namespace detail {

// The sampler draws from any source of variates: a RandomSource (the
// module's stream), or any type for which source_uniform(s),
// source_exponential(table, s) and source_normal(s) are found by
// argument-dependent lookup (random/counter_normal.hpp's CounterStream).
template <Form form>
inline double source_uniform(RandomSource<form>& source) {
    return draw_uniform<form>(source.engine);
}

template <Form form>
inline double source_exponential(const ExponentialTable& table, RandomSource<form>& source) {
    return draw_exponential<form>(table, source.engine);
}

// Attempt by attempt: the uniforms between normals would make the polar
// batch of RandomSource start afresh at every normal.
template <Form form>
inline double source_normal(RandomSource<form>& source) {
    return draw_normal<form>(source.randn, source.engine);
}

template <class Source>
inline double uniform(Source& source) {
    return source_uniform(source);
}

template <class Source>
inline double exponential(const ProposalTable& table, Source& source) {
    return source_exponential(table.exponential, source);
}

template <class Source>
inline double normal(Source& source) {
    return source_normal(source);
}

// u <= exp(-a) for a >= 0. As exp(-a) >= 1 - a, a u a little below 1 - a
// is decided without the exponential, exactly as with it.
template <class Math>
bool accepts_with_probability_exp_minus(double a, double u) {
    return u <= (1.0 - a) - 0x1p-50 || u <= Math::exp(-a);
}

// The inverse Gaussian with mean 1/z and shape 1, truncated to (0, t].
template <class Math, class Source>
double truncated_inverse_gaussian(double z, const ProposalTable& table, Source& source) {
    if (z < 1.0 / truncation) {
        // The mean lies past t. The z = 0 law on (0, t] is that of 1/N^2 for
        // a normal N beyond a = 1/sqrt(t), whose tail is drawn by rejection
        // from a shifted exponential of rate alpha (Robert): N = a + E/alpha,
        // kept with probability exp(-(N - alpha)^2 / 2), which alpha =
        // (a + sqrt(a^2 + 4)) / 2 makes 0.895 on average. The tilt keeps
        // x = 1/N^2 with probability exp(-z^2 x / 2); one uniform makes both
        // decisions at once.
        for (;;) {
            const double n = table.tail_start + exponential(table, source) * tail_scale;
            const double x = 1.0 / (n * n);
            const double excess = n - tail_rate;
            const double a = (excess * excess) * 0.5 + ((z * z) * x) * 0.5;
            if (accepts_with_probability_exp_minus<Math>(a, uniform(source))) return x;
        }
    }
    // The mean lies within t: the inverse Gaussian itself (Michael, Schucany
    // and Haas) until it falls in (0, t]. The smaller root of its quadratic is
    // mean * (2 + y - r) / 2 = 2 mean / (2 + y + r), without cancellation.
    const double mean = 1.0 / z;
    for (;;) {
        const double n = normal(source);
        const double y = mean * (n * n);
        const double r = exact_sqrt(y * y + 4.0 * y);
        double x = (2.0 * mean) / ((2.0 + y) + r);
        if (uniform(source) > mean / (mean + x)) x = mean * (mean / x);
        if (x <= truncation) return x;
    }
}

template <class Math, class Source>
double propose(const Tilt& tilt, const ProposalTable& table, Source& source) {
    if (proposes_exponential<Math>(tilt, uniform(source), table))
        return truncation + exponential(table, source) / tilt.rate;
    return truncated_inverse_gaussian<Math>(tilt.z, table, source);
}

// Devroye's test: the partial sums of the series, relative to a_0, alternate
// around the density; accept u below a lower one, reject above an upper one.
// q^2 < exp(-6.25) on both sides of t, so the first lower sum exceeds 0.994
// and u <= 0.99 is accepted at once.
template <class Math>
bool series_accepts(double x, double u) {
    if (u <= 0.99) return true;
    const double q = x > truncation ? Math::exp(-(pi_squared * 0.5) * x) : Math::exp(-2.0 / x);
    const double q_squared = q * q;
    double q_step = q_squared;  // q^(2n)
    double q_power = 1.0;       // q^(n(n+1))
    double sum = 1.0;
    for (int n = 1;; ++n) {
        q_power = q_power * q_step;
        q_step = q_step * q_squared;
        const double term = (2.0 * n + 1.0) * q_power;
        if (n % 2 == 1) {
            sum = sum - term;
            if (u <= sum) return true;
        } else {
            sum = sum + term;
            if (u > sum) return false;
        }
    }
}

}  // namespace detail

// One draw of J*(1, z) for the tilt's z: four times a PG(1, c) draw. The
// table is proposal_table<Math>()'s.
template <class Math = LibraryMath, class Source>
double draw_j_star(const Tilt& tilt, const ProposalTable& table, Source& source) {
    for (;;) {
        const double x = detail::propose<Math>(tilt, table, source);
        if (detail::series_accepts<Math>(x, detail::uniform(source))) return x;
    }
}

// `sum` plus `count` J*(1, z) draws, added one at a time in order: a sum
// taken in pieces is the whole sum bit for bit, so a long draw can stop
// between pieces.
template <class Math = LibraryMath, class Source>
double add_j_stars(double sum, std::int64_t count, const Tilt& tilt, const ProposalTable& table, Source& source) {
    for (std::int64_t k = 0; k < count; ++k) sum = sum + draw_j_star<Math>(tilt, table, source);
    return sum;
}

// PG(count, c): the sum of `count` PG(1, c) draws, in order. count >= 1 and
// c finite.
template <class Math = LibraryMath, class Source>
double draw(std::int32_t count, double c, const ProposalTable& table, Source& source) {
    return add_j_stars<Math>(0.0, count, tilt_of(c), table, source) * 0.25;
}

}  // namespace fieldsweep::polyagamma
