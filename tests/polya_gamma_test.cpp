// The Polya-Gamma sampler against the law it draws from: the mean, variance
// and Laplace transform of PG(b, c) over many draws, for c on both sides of
// every switch of the sampler; the first three cumulants for large b; and
// the table's decisions against the probability they stand in for; the
// approximate draws' parameters and moments against the cumulants they
// match; and for b that is not whole, the first four cumulants, the
// distribution function and the series' decisions. Fixed seeds: every run
// draws the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "polyagamma/approximate.hpp"
#include "polyagamma/fractional.hpp"
#include "polyagamma/polya_gamma.hpp"
#include "random/counter_normal.hpp"

namespace fieldsweep {
namespace {

using polyagamma::ProposalTable;

const ProposalTable table = polyagamma::proposal_table();

// Mean and variance of PG(b, c); a series where the closed forms cancel.
double pg_mean(double b, double c) {
    if (std::fabs(c) < 1e-4) return b * (0.25 - c * c / 48.0);
    return b * std::tanh(c / 2.0) / (2.0 * c);
}
double pg_variance(double b, double c) {
    if (std::fabs(c) < 1e-2) return b * (1.0 / 24.0 - c * c / 120.0);
    const double sech = 1.0 / std::cosh(c / 2.0);
    return b * (std::sinh(c) - c) / (4.0 * c * c * c) * sech * sech;
}
// The third cumulant, from the cumulant generating function
// K(t) = b (log cosh(c/2) - log cosh w(t)), w(t) = sqrt(c^2/4 - t/2):
// with h(w) = tanh(w) / w and dw/dt = -1/(4w), K' = b h / 4 and
//   K''' = b (w h'' - h') / (64 w^3)
//        = b (3 tanh w / w^2 - 3 sech^2 w / w - 2 sech^2 w tanh w) / (64 w^3)
// at w = |c|/2; b/60 at c = 0, less b 17/3360 c^2 near it.
double pg_third_cumulant(double b, double c) {
    const double w = std::fabs(c) / 2.0;
    if (w < 0.05) return b * (1.0 / 60.0 - 17.0 / 3360.0 * c * c);
    const double t = std::tanh(w), sech = 1.0 / std::cosh(w);
    return b * (3.0 * t / (w * w) - 3.0 * sech * sech / w - 2.0 * sech * sech * t) / (64.0 * w * w * w);
}
// Any cumulant n >= 2 from PG(b, c) as a sum of gamma variables,
// sum over k of Gamma(b, 1) / d_k with d_k = 2 pi^2 (k - 1/2)^2 + c^2/2:
// kappa_n = b (n - 1)! sum over k of d_k^-n, a series of positive terms.
double pg_cumulant(int n, double b, double c) {
    constexpr double pi = 3.14159265358979323846;
    double sum = 0.0;
    for (int k = 4000; k >= 1; --k) sum += std::pow(2.0 * pi * pi * (k - 0.5) * (k - 0.5) + c * c / 2.0, -n);
    return b * std::tgamma(n) * sum;
}
// E[exp(-s omega)] = (cosh(c/2) / cosh(sqrt(c^2/4 + s/2)))^b.
double pg_laplace(double b, double c, double s) {
    return std::pow(std::cosh(c / 2.0) / std::cosh(std::sqrt(c * c / 4.0 + s / 2.0)), b);
}

struct Sample {
    double mean = 0.0, variance = 0.0;
};
Sample sample_of(const std::vector<double>& x) {
    Sample s;
    for (double v : x) s.mean += v;
    s.mean /= static_cast<double>(x.size());
    for (double v : x) s.variance += (v - s.mean) * (v - s.mean);
    s.variance /= static_cast<double>(x.size() - 1);
    return s;
}

// c = 0 and tiny (the z = 0 law), 1 (the thinned Levy part), 3.2 and -3.2
// (either side of z = 1/t, where the inverse Gaussian changes method),
// 10 and 50 (the exponential part rare, then negligible).
TEST(PolyaGamma, MomentsAndLaplaceTransformMatchTheLaw) {
    const double tilts[] = {0.0, 1e-9, 1.0, 3.1, -3.3, 10.0, 50.0};
    const int counts[] = {1, 3};
    constexpr int draws = 200000;
    auto source = fresh_random_source<Form::main>();
    reseed(source, 2024u);
    for (double c : tilts) {
        for (int b : counts) {
            std::vector<double> x(draws);
            for (double& v : x) v = polyagamma::draw(b, c, table, source);
            const Sample s = sample_of(x);
            const double mean = pg_mean(b, c), variance = pg_variance(b, c);
            SCOPED_TRACE(::testing::Message() << "b = " << b << ", c = " << c);
            for (double v : x) ASSERT_GT(v, 0.0);
            // Five standard errors; for the variance, 4% (about five of its).
            EXPECT_NEAR(s.mean, mean, 5.0 * std::sqrt(variance / draws));
            EXPECT_NEAR(s.variance / variance, 1.0, 0.04);
            for (double scale : {0.5, 2.0}) {
                const double t = scale / mean;
                std::vector<double> e(draws);
                for (int i = 0; i < draws; ++i) e[i] = std::exp(-t * x[i]);
                const Sample l = sample_of(e);
                EXPECT_NEAR(l.mean, pg_laplace(b, c, t), 5.0 * std::sqrt(l.variance / draws)) << "s = " << t;
            }
        }
    }
}

// Large b: the sample mean, variance and third central moment against the
// exact cumulants, at five of their standard errors (the last two's from
// the fourth and sixth cumulants). 200 b draws make the skewness about ten
// standard errors wide, so that a normal stand-in for the law fails too.
TEST(PolyaGamma, FirstThreeCumulantsForLargeCounts) {
    const struct {
        int b;
        double c;
    } cases[] = {{100, 0.0}, {100, 2.0}, {200, -1.0}, {100, -8.0}, {150, 20.0}};
    auto source = fresh_random_source<Form::main>();
    reseed(source, 77u);
    for (const auto& [b, c] : cases) {
        const int draws = 200 * b;
        std::vector<double> x(draws);
        for (double& v : x) v = polyagamma::draw(b, c, table, source);
        const Sample s = sample_of(x);
        double third = 0.0;
        for (double v : x) third += (v - s.mean) * (v - s.mean) * (v - s.mean);
        third /= draws;
        const double k2 = pg_variance(b, c), k3 = pg_third_cumulant(b, c);
        const double k4 = pg_cumulant(4, b, c), k6 = pg_cumulant(6, b, c);
        SCOPED_TRACE(::testing::Message() << "b = " << b << ", c = " << c);
        EXPECT_NEAR(s.mean, pg_mean(b, c), 5.0 * std::sqrt(k2 / draws));
        EXPECT_NEAR(s.variance, k2, 5.0 * std::sqrt((k4 + 2.0 * k2 * k2) / draws));
        EXPECT_NEAR(third, k3, 5.0 * std::sqrt((k6 + 9.0 * k4 * k2 + 9.0 * k3 * k3 + 6.0 * k2 * k2 * k2) / draws));
    }
}

TEST(PolyaGamma, TableDecidesAsTheProbabilityDoes) {
    std::mt19937_64 bits(5);
    std::uniform_real_distribution<double> spread(-1e-3, 1e-3);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int k = 0; k < 200000; ++k) {
        // z anywhere up to 20, or on a cell's edge; u anywhere, or next to
        // the probability itself.
        double z = k % 4 == 0 ? (k % 1301) / 64.0 : uniform(bits) * 20.0;
        const polyagamma::Tilt tilt = polyagamma::tilt_of(2.0 * z);
        const double p = polyagamma::exponential_probability(tilt);
        double u = k % 2 == 0 ? uniform(bits) : p * (1.0 + spread(bits));
        if (k % 8 == 1) u = p;
        if (k % 8 == 3) u = std::nextafter(p, 0.0);
        ASSERT_EQ(polyagamma::proposes_exponential(tilt, u, table), u < p) << "z = " << z << ", u = " << u;
    }
}

// Accepting proposal x for uniform u exactly when u lies below the density
// relative to the proposal's, sum over n of (-1)^n (2n+1) q^(n(n+1)); its
// value here is summed in long double to convergence. Proposals land near t
// and far from it; u near 1, where the series decides.
TEST(PolyaGamma, SeriesTestAcceptsBelowTheDensityRatio) {
    std::mt19937_64 bits(9);
    std::uniform_real_distribution<double> spread(-1e-6, 1e-6);
    for (double x : {0.05, 0.3, 0.6, 0.64, 0.6400001, 0.7, 1.0, 3.0}) {
        const long double q = x > 0.64 ? std::exp(-9.869604401089358L / 2.0L * x) : std::exp(-2.0L / x);
        long double ratio = 0.0L;
        for (int n = 0; n < 20; ++n) ratio += (n % 2 == 0 ? 1 : -1) * (2 * n + 1) * std::pow(q, n * (n + 1));
        for (int k = 0; k < 2000; ++k) {
            const double u = std::fmin(1.0, static_cast<double>(ratio) * (1.0 + spread(bits)));
            EXPECT_EQ(polyagamma::detail::series_accepts<LibraryMath>(x, u), u <= ratio) << "x = " << x << ", u = " << u;
        }
    }
}

TEST(PolyaGamma, HugeTiltsStayFinite) {
    auto source = fresh_random_source<Form::main>();
    for (double c : {1e3, -1e150, 1e200, 1.7e308}) {
        const double x = polyagamma::draw(2, c, table, source);
        EXPECT_TRUE(std::isfinite(x) && x > 0.0) << c;
        EXPECT_NEAR(x * std::fabs(c), 1.0, 0.2) << c;  // PG(2, c) concentrates at 2 / (2|c|)
    }
}

// The shifted gamma's cumulants shape scale^n (n - 1)! against PG's: the
// first three to 1e-9 on both sides of the switch to the series (c = 0.2),
// and for huge c against their limits b/(4u), b/(16u^3), 3b/(64u^5); the
// fourth as low as the help states (at most 0.33 / b in excess kurtosis,
// 0.07 / b at c = 0); the shift positive throughout.
TEST(ApproximatePolyaGamma, MatchesTheFirstThreeCumulants) {
    for (double c : {0.0, 1e-9, 0.05, 0.19999999, 0.2, 0.20000001, -1.0, 3.0, 8.0, 10.0, 40.0, 300.0}) {
        for (double b : {0.25, 1.0, 7.5, 1000.0}) {
            const polyagamma::ShiftedGamma fit = polyagamma::shifted_gamma(b, c);
            const double k2 = fit.shape * fit.scale * fit.scale, k3 = 2.0 * k2 * fit.scale;
            const double k4 = 6.0 * fit.shape * std::pow(fit.scale, 4.0);
            // The closed forms cancel below c = 1, the series converge slowly above.
            const bool small = std::fabs(c) < 1.0;
            const double exact_k2 = small ? pg_cumulant(2, b, c) : pg_variance(b, c);
            const double exact_k3 = small ? pg_cumulant(3, b, c) : pg_third_cumulant(b, c);
            SCOPED_TRACE(::testing::Message() << "b = " << b << ", c = " << c);
            EXPECT_NEAR((fit.shift + fit.shape * fit.scale) / pg_mean(b, c), 1.0, 1e-9);
            EXPECT_NEAR(fit.mean / pg_mean(b, c), 1.0, 1e-9);
            EXPECT_NEAR(k2 / exact_k2, 1.0, 1e-9);
            EXPECT_NEAR(fit.deviation * fit.deviation / exact_k2, 1.0, 1e-9);
            EXPECT_NEAR(k3 / exact_k3, 1.0, 1e-9);
            EXPECT_GT(fit.shift, 0.0);
            if (std::fabs(c) <= 40.0) {
                const double kurtosis_error = (k4 - pg_cumulant(4, b, c)) / (k2 * k2) * b;
                EXPECT_LT(kurtosis_error, 0.0);
                EXPECT_GT(kurtosis_error, c == 0.0 ? -0.07 : -0.33);
            }
        }
    }
    for (double c : {1e6, -1e100}) {
        const double b = 3.0, u = std::fabs(c) / 2.0;
        const polyagamma::ShiftedGamma fit = polyagamma::shifted_gamma(b, c);
        EXPECT_NEAR(fit.mean * (4.0 * u) / b, 1.0, 1e-9) << c;
        EXPECT_NEAR(fit.deviation * 4.0 * u * std::sqrt(u / b), 1.0, 1e-9) << c;
        EXPECT_NEAR(fit.scale * (8.0 * u * u) / 3.0, 1.0, 1e-9) << c;   // k3 / (2 k2)
        EXPECT_NEAR(fit.shape * 9.0 / (4.0 * b * u), 1.0, 1e-9) << c;   // 4 k2^3 / k3^2
    }
    // The extremes of b and c: no NaN, and positive draws unless the mean
    // itself is about to underflow.
    auto source = fresh_random_source<Form::main>();
    for (double b : {1e-300, 2147483647.0}) {
        for (double c = 1e-300; c < 1e308; c *= 3.0) {
            const polyagamma::ShiftedGamma fit = polyagamma::shifted_gamma(b, c);
            const double x = polyagamma::draw_approximate(fit, source);
            const bool tiny = fit.mean < 1e-300;
            EXPECT_TRUE(std::isfinite(fit.mean) && fit.deviation >= 0.0 && fit.shape > 0.0) << b << ", " << c;
            EXPECT_TRUE((fit.shift > 0.0 || tiny) && fit.shift >= 0.0) << b << ", " << c;
            EXPECT_TRUE((x > 0.0 || tiny) && x >= 0.0 && std::isfinite(x)) << b << ", " << c << ": " << x;
        }
    }
}

// Draws against the moments they are made to have, at five standard errors
// as in FirstThreeCumulantsForLargeCounts: shapes below 1 (b = 0.3), near
// the series switch, large b, and the normal past a shape of 1e8 (whose
// third cumulant, 1e-5 standard deviations cubed, is not checked).
TEST(ApproximatePolyaGamma, DrawsHaveTheMatchedMoments) {
    const struct {
        double b, c;
    } cases[] = {{0.3, 1.0}, {2.5, 0.0}, {10.0, 0.2}, {100.0, -3.0}, {1000.0, 25.0}, {1e8, 10.0}};
    auto source = fresh_random_source<Form::main>();
    reseed(source, 31u);
    constexpr int draws = 400000;
    for (const auto& [b, c] : cases) {
        const polyagamma::ShiftedGamma fit = polyagamma::shifted_gamma(b, c);
        std::vector<double> x(draws);
        for (double& v : x) v = polyagamma::draw_approximate(fit, source);
        const Sample s = sample_of(x);
        double third = 0.0;
        for (double v : x) third += (v - s.mean) * (v - s.mean) * (v - s.mean);
        third /= draws;
        const double k2 = pg_variance(b, c), k3 = pg_third_cumulant(b, c);
        const double k4 = 6.0 * fit.shape * std::pow(fit.scale, 4.0), k6 = 120.0 * fit.shape * std::pow(fit.scale, 6.0);
        SCOPED_TRACE(::testing::Message() << "b = " << b << ", c = " << c);
        for (double v : x) ASSERT_GT(v, 0.0);
        EXPECT_NEAR(s.mean, pg_mean(b, c), 5.0 * std::sqrt(k2 / draws));
        EXPECT_NEAR(s.variance, k2, 5.0 * std::sqrt((k4 + 2.0 * k2 * k2) / draws));
        if (fit.shape < 1e8) {
            EXPECT_NEAR(third, k3, 5.0 * std::sqrt((k6 + 9.0 * k4 * k2 + 9.0 * k3 * k3 + 6.0 * k2 * k2 * k2) / draws));
        }
    }
}

// The approximate law against exact draws: the two-sample Kolmogorov
// distance, 200,000 draws of each. At b = 1 it is about 0.03, as the help
// states; at b = 10 it must be below 0.0043, the 5 % point of equal laws.
TEST(ApproximatePolyaGamma, KolmogorovDistanceFromExactDraws) {
    const auto distance = [](std::vector<double> x, std::vector<double> y) {
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        const double n = static_cast<double>(x.size());
        double largest = 0.0;
        for (std::size_t i = 0, j = 0; i < x.size() && j < y.size();) {
            if (x[i] <= y[j]) ++i;
            else ++j;
            largest = std::max(largest, std::fabs(static_cast<double>(i) / n - static_cast<double>(j) / n));
        }
        return largest;
    };
    auto source = fresh_random_source<Form::main>();
    reseed(source, 8u);
    constexpr int draws = 200000;
    for (const auto& [b, c, low, high] : {std::tuple{1, 0.0, 0.02, 0.04}, std::tuple{10, 0.0, 0.0, 0.0043},
                                          std::tuple{10, 4.0, 0.0, 0.0043}}) {
        std::vector<double> approximate(draws), exact(draws);
        const polyagamma::ShiftedGamma fit = polyagamma::shifted_gamma(b, c);
        for (double& v : approximate) v = polyagamma::draw_approximate(fit, source);
        for (double& v : exact) v = polyagamma::draw(b, c, table, source);
        const double d = distance(approximate, exact);
        EXPECT_TRUE(d >= low && d < high) << "b = " << b << ", c = " << c << ": " << d;
    }
}

// f(x | h) / a_0(x) for J*(h), summed in long double to convergence (the
// sampler's own form of the series, in its terms' closed form).
long double fraction_ratio(double x, double h) {
    long double sum = 1.0L, weight = 1.0L;
    for (int n = 1; n < 2000; ++n) {
        const long double term = weight * (2.0L * n + h) * std::exp(-2.0L * n * (n + h) / x);
        sum += n % 2 == 1 ? -term : term;
        weight *= (n + static_cast<long double>(h)) / (n + 1.0L);
        if (term < 1e-30L && n > 10) break;
    }
    return sum;
}

// The sample's first four cumulants against PG(b, c)'s, each within five
// of its standard errors (from the law's cumulants up to the eighth: the
// variance of the fourth k-statistic is
// (k8 + 16 k6 k2 + 48 k5 k3 + 34 k4^2 + 72 k4 k2^2 + 144 k3^2 k2 + 24 k2^4) / N).
void expect_first_four_cumulants(double b, double c, const std::vector<double>& x) {
    const double draws = static_cast<double>(x.size());
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= draws;
    double m2 = 0.0, m3 = 0.0, m4 = 0.0;
    for (double v : x) {
        const double d = v - mean, d2 = d * d;
        m2 += d2, m3 += d2 * d, m4 += d2 * d2;
    }
    m2 /= draws, m3 /= draws, m4 /= draws;
    double k[9];
    for (int n = 2; n <= 8; ++n) k[n] = pg_cumulant(n, b, c);
    const double var_k4 = k[8] + 16.0 * k[6] * k[2] + 48.0 * k[5] * k[3] + 34.0 * k[4] * k[4] +
                          72.0 * k[4] * k[2] * k[2] + 144.0 * k[3] * k[3] * k[2] + 24.0 * std::pow(k[2], 4.0);
    const double z_scores[] = {
        (mean - pg_mean(b, c)) / std::sqrt(k[2] / draws),
        (m2 - k[2]) / std::sqrt((k[4] + 2.0 * k[2] * k[2]) / draws),
        (m3 - k[3]) / std::sqrt((k[6] + 9.0 * k[4] * k[2] + 9.0 * k[3] * k[3] + 6.0 * std::pow(k[2], 3.0)) / draws),
        ((m4 - 3.0 * m2 * m2) - k[4]) / std::sqrt(var_k4 / draws)};
    SCOPED_TRACE(::testing::Message() << "b = " << b << ", c = " << c);
    for (double v : x) ASSERT_GT(v, 0.0);
    for (int n = 0; n < 4; ++n) EXPECT_LT(std::fabs(z_scores[n]), 5.0) << "cumulant " << n + 1;
}

// b whole or not, c from 0 to 20, where the proposal is the Levy law
// (c = 0, 0.7) or the inverse Gaussian; h near 0 and near 1. Then the fit
// engine's form: the project's own exp and log, and a counter-based stream
// for each draw.
TEST(FractionalPolyaGamma, FirstFourCumulantsMatchTheLaw) {
    auto source = fresh_random_source<Form::main>();
    reseed(source, 606u);
    constexpr int draws = 200000;
    std::vector<double> x(draws);
    for (double b : {0.3, 0.75, 0.999, 0.01, 2.5, 10.5}) {
        for (double c : {0.0, 0.7, 5.0, -20.0}) {
            for (double& v : x) v = polyagamma::draw_real(b, c, table, source);
            expect_first_four_cumulants(b, c, x);
        }
    }
    const ProposalTable own_table = polyagamma::proposal_table<OwnMath>();
    for (const auto& [b, c] : {std::pair{0.5, 0.0}, std::pair{3.25, -5.0}}) {
        for (int i = 0; i < draws; ++i) {
            CounterStream stream({21u, CounterUse::fit_omega}, {7u, static_cast<std::uint32_t>(i)});
            x[i] = polyagamma::draw_real<OwnMath>(b, c, own_table, stream);
        }
        expect_first_four_cumulants(b, c, x);
    }
}

// PG(h, c)'s distribution function, from its density summed in long double
// (relative to a_0, tilted) and integrated over log x, against draws: the
// Kolmogorov distance below 1.95 / sqrt(N) (the 0.1 % point); and the sum
// of PG(0.3, c) and PG(0.7, c) draws against PG(1, c) draws, two samples
// at the same point.
TEST(FractionalPolyaGamma, DistributionMatchesTheLaw) {
    constexpr int draws = 100000;
    constexpr double pi = 3.14159265358979323846;
    const auto sorted_draws = [](double b, double c, RandomSource<Form::main>& source) {
        std::vector<double> x(draws);
        for (double& v : x) v = polyagamma::draw_real(b, c, table, source);
        std::sort(x.begin(), x.end());
        return x;
    };
    auto source = fresh_random_source<Form::main>();
    reseed(source, 4096u);
    for (const auto& [h, c] :
         {std::pair{0.3, 0.0}, std::pair{0.75, 0.0}, std::pair{0.3, 3.0}, std::pair{0.9, 12.0}, std::pair{0.01, 0.5}}) {
        SCOPED_TRACE(::testing::Message() << "h = " << h << ", c = " << c);
        const std::vector<double> omega = sorted_draws(h, c, source);
        // The density of omega = J/4 at points spaced evenly in log, and the
        // trapezoidal rule on x f(x) d log x.
        const double z = std::fabs(c) / 2.0, scale = std::pow(std::cosh(z), h) * std::pow(2.0, h) * h;
        const auto density = [&](double w) {
            const double x = 4.0 * w;
            const double a0 = scale * std::exp(-h * h / (2.0 * x) - z * z * x / 2.0) / std::sqrt(2.0 * pi * x * x * x);
            return 4.0 * static_cast<double>(a0 * fraction_ratio(x, h));
        };
        const double low = std::log(1e-7), high = std::log(15.0), step = (high - low) / 40000.0;
        double cdf = 0.0, previous = 0.0, largest = 0.0;
        std::size_t i = 0;
        for (int k = 0; k <= 40000; ++k) {
            const double w = std::exp(low + k * step), value = w * density(w);
            if (k > 0) cdf += 0.5 * (previous + value) * step;
            previous = value;
            for (; i < omega.size() && omega[i] <= w; ++i)
                largest = std::max({largest, std::fabs(static_cast<double>(i + 1) / draws - cdf),
                                    std::fabs(static_cast<double>(i) / draws - cdf)});
        }
        EXPECT_NEAR(cdf, 1.0, 1e-6);
        EXPECT_EQ(i, omega.size());
        EXPECT_LT(largest, 1.95 / std::sqrt(draws));
    }
    for (double c : {0.0, 2.0}) {
        std::vector<double> sums(draws);
        for (double& v : sums) v = polyagamma::draw_real(0.3, c, table, source) + polyagamma::draw_real(0.7, c, table, source);
        std::sort(sums.begin(), sums.end());
        const std::vector<double> ones = sorted_draws(1.0, c, source);
        double largest = 0.0;
        for (std::size_t i = 0, j = 0; i < sums.size() && j < ones.size();) {
            if (sums[i] <= ones[j]) ++i;
            else ++j;
            largest = std::max(largest, std::fabs(static_cast<double>(i) - static_cast<double>(j)) / draws);
        }
        // The 0.1 % point of two samples of N: 1.95 sqrt(2 / N).
        EXPECT_LT(largest, 1.95 * std::sqrt(2.0 / draws)) << "c = " << c;
    }
}

// The accept test against the density ratio: u next to it (relatively, and
// within 1e-12 absolutely, but not within the sums' rounding) on each side of
// the bound beyond x = 8 and where the terms first grow; f <= a_0, and the
// tail bound above the ratio wherever it is used.
TEST(FractionalPolyaGamma, SeriesTestAcceptsBelowTheDensityRatio) {
    std::mt19937_64 bits(13);
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    for (double h : {1e-6, 0.3, 0.5, 0.999, 1.0 - 1e-16}) {
        for (double x = 0.01; x < 55.0; x *= 1.07) {
            const long double ratio = fraction_ratio(x, h);
            SCOPED_TRACE(::testing::Message() << "h = " << h << ", x = " << x);
            // Within the long double sums' own rounding, 1e-16 at large x.
            ASSERT_LE(ratio, 1.0L);
            ASSERT_GE(ratio, -1e-16L);
            if (x >= 8.0) {
                ASSERT_GT(polyagamma::detail::tail_bound<LibraryMath>(x) + 1e-16L, ratio);
            }
            for (int k = 0; k < 400; ++k) {
                const long double gap = k % 2 == 0 ? ratio * 1e-6L : 1e-12L;
                const double u = static_cast<double>(std::fmax(0.0L, ratio + gap * spread(bits)));
                if (std::fabs(u - ratio) < 1e-14L) continue;
                EXPECT_EQ(polyagamma::detail::fraction_series_accepts<LibraryMath>(x, h, u), u <= ratio) << "u = " << u;
            }
        }
    }
}

// Whole b draws what draw does, bit for bit, and b = n + h continues the
// same stream with one PG(h, c) draw; extreme b and c end, finite and
// positive (or 0 where the law lies below the least double), and concentrate
// where the law does.
TEST(FractionalPolyaGamma, WholeCountsKeepTheirBitsAndExtremesEnd) {
    auto source = fresh_random_source<Form::main>();
    auto same = source;
    for (double c : {0.0, 1.0, -7.0}) {
        for (int b : {1, 2, 7}) {
            const double real = polyagamma::draw_real(b, c, table, source), whole = polyagamma::draw(b, c, table, same);
            EXPECT_EQ(std::memcmp(&real, &whole, sizeof real), 0) << "b = " << b << ", c = " << c;
        }
        const double real = polyagamma::draw_real(2.25, c, table, source);
        const double sum = (polyagamma::add_j_stars(0.0, 2, polyagamma::tilt_of(c), table, same) +
                            polyagamma::draw_j_star_fraction(0.25, polyagamma::tilt_of(c).z, same)) * 0.25;
        EXPECT_EQ(std::memcmp(&real, &sum, sizeof real), 0) << "c = " << c;
    }
    for (double b : {1e-300, 1e-6, 0.5, 1.0 - 1e-16, 3.0 - 1e-15}) {
        for (double c : {0.0, 1e-300, 1e-3, 1e6, 1e200, -1e300, 1.7e308}) {
            double mean = 0.0;
            for (int k = 0; k < 1000; ++k) {
                const double x = polyagamma::draw_real(b, c, table, source);
                ASSERT_TRUE(std::isfinite(x) && x >= 0.0) << "b = " << b << ", c = " << c << ": " << x;
                mean += x / 1000.0;
            }
            if (std::fabs(c) >= 1e6 && std::fabs(c) <= 1e300 && b >= 0.5) {
                EXPECT_NEAR(mean / pg_mean(b, c), 1.0, 0.05) << b << ", " << c;
            }
        }
    }
}

}  // namespace
}  // namespace fieldsweep
