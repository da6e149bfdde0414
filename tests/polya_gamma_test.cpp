// The Polya-Gamma sampler against the law it draws from: the mean, variance
// and Laplace transform of PG(b, c) over many draws, for c on both sides of
// every switch of the sampler; and the table's decisions against the
// probability they stand in for. Fixed seeds: every run draws the same.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "polyagamma/polya_gamma.hpp"

namespace fieldsweep {
namespace {

using polyagamma::ProposalTable;

const ProposalTable table = polyagamma::proposal_table();

// Mean and variance of PG(b, c); a series where the closed forms cancel.
double pg_mean(int b, double c) {
    if (std::fabs(c) < 1e-4) return b * (0.25 - c * c / 48.0);
    return b * std::tanh(c / 2.0) / (2.0 * c);
}
double pg_variance(int b, double c) {
    if (std::fabs(c) < 1e-2) return b * (1.0 / 24.0 - c * c / 60.0);
    const double sech = 1.0 / std::cosh(c / 2.0);
    return b * (std::sinh(c) - c) / (4.0 * c * c * c) * sech * sech;
}
// E[exp(-s omega)] = (cosh(c/2) / cosh(sqrt(c^2/4 + s/2)))^b.
double pg_laplace(int b, double c, double s) {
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
            EXPECT_EQ(polyagamma::detail::series_accepts(x, u), u <= ratio) << "x = " << x << ", u = " << u;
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

}  // namespace
}  // namespace fieldsweep
