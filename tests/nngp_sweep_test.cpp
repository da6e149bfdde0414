// The NNGP sweep against the dense full conditionals of
// Q = (I - B)' F^-1 (I - B) + diag(omega), its law over many sweeps, the
// check of the neighbour matrix, and the counter-based normals it draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "random/counter_normal.hpp"
#include "sweep/nngp_sweep.hpp"
#include "tests/support/nngp_field.hpp"

namespace fieldsweep {
namespace {

using testing::make_nngp_field;
using testing::NngpField;

// The dense inverse of a small SPD matrix, row-major, by Gauss-Jordan.
std::vector<double> inverse(std::vector<double> a, std::size_t n) {
    std::vector<double> inv(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) inv[i * n + i] = 1.0;
    for (std::size_t c = 0; c < n; ++c) {
        const double pivot = a[c * n + c];
        for (std::size_t k = 0; k < n; ++k) a[c * n + k] /= pivot, inv[c * n + k] /= pivot;
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double factor = a[r * n + c];
            for (std::size_t k = 0; k < n; ++k) a[r * n + k] -= factor * a[c * n + k], inv[r * n + k] -= factor * inv[c * n + k];
        }
    }
    return inv;
}

// At the moment each site is drawn, the draw hook computes the site's dense
// full conditional from the field as it stands, and hands out a chosen z:
// the swept value must be z sd + mean of that conditional. Site 1 is every
// site's neighbour where it fits, so some site has many children; some
// columns are short, with weights past the count that must not be read.
TEST(NngpSweep, EachSiteDrawsFromItsDenseFullConditional) {
    for (const auto& [sites, rows] : {std::pair{1, 0}, std::pair{9, 1}, std::pair{14, 4}, std::pair{30, 6}}) {
        const NngpField f = make_nngp_field(sites, rows, 3 + sites);
        const auto n = static_cast<std::size_t>(sites);
        const std::vector<double> q = f.dense_precision();
        NngpField::Prepared p = f.prepared();
        EXPECT_EQ(p.residuals, f.residuals_of(f.w));
        EXPECT_EQ(p.tables.counts, f.counts);
        std::vector<double> w = f.w, expected(n);
        std::int32_t next_site = 0;
        nngp_sweep(f.prior(), p.tables, f.data(), w.data(), p.residuals.data(), [&](std::int32_t i) {
            EXPECT_EQ(i, next_site++);
            const auto s = static_cast<std::size_t>(i);
            double numerator = f.linear[s];
            for (std::size_t j = 0; j < n; ++j)
                if (j != s) numerator -= q[s * n + j] * w[j];
            const double z = 0.7 * static_cast<double>(i % 5) - 1.4;
            expected[s] = z / std::sqrt(q[s * n + s]) + numerator / q[s * n + s];
            return z;
        });
        EXPECT_EQ(next_site, sites);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_NEAR(w[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << sites << " sites, site " << i + 1;

        // The residuals of the swept field, afresh: not the running updates'.
        const std::vector<double> fresh = f.residuals_of(w);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(p.residuals[i], fresh[i]) << "site " << i + 1;
    }
}

// Many sweeps of a tiny field, with the module's normals, have the exact
// Gaussian's mean Q^-1 linear and covariance Q^-1. Fixed seed: the result is
// the same every run; the bounds allow for the chain's autocorrelation.
TEST(NngpSweep, ManySweepsHaveTheGaussianLaw) {
    // Weights up to 1.5 and little data: the children's terms weigh.
    NngpField f = make_nngp_field(6, 3, 41);
    for (double& b : f.weights) b *= 2.5;
    for (double& o : f.omega) o *= 0.25;
    const std::size_t n = 6;
    const std::vector<double> covariance = inverse(f.dense_precision(), n);
    std::vector<double> mean(n, 0.0);
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b) mean[a] += covariance[a * n + b] * f.linear[b];

    constexpr int sweeps = 200000;
    const CounterKey key{2024, CounterUse::nngp_sweep};
    NngpField::Prepared p = f.prepared();
    std::vector<double> w = f.w, sum(n, 0.0), products(n * n, 0.0);
    for (int t = 0; t < sweeps; ++t) {
        nngp_sweep(f.prior(), p.tables, f.data(), w.data(), p.residuals.data(), [&](std::int32_t site) {
            return counter_normal(key, DrawIndex{static_cast<std::uint64_t>(t), static_cast<std::uint32_t>(site)});
        });
        for (std::size_t a = 0; a < n; ++a) {
            sum[a] += w[a];
            for (std::size_t b = 0; b < n; ++b) products[a * n + b] += w[a] * w[b];
        }
    }
    constexpr double allowance = 8.0;  // standard errors, times the chain's inflation
    for (std::size_t a = 0; a < n; ++a) {
        const double sample_mean = sum[a] / sweeps;
        EXPECT_NEAR(sample_mean, mean[a], allowance * std::sqrt(covariance[a * n + a] / sweeps)) << "site " << a + 1;
        for (std::size_t b = 0; b < n; ++b) {
            const double sample = products[a * n + b] / sweeps - sample_mean * (sum[b] / sweeps);
            const double c = covariance[a * n + b];
            const double se = std::sqrt((covariance[a * n + a] * covariance[b * n + b] + c * c) / sweeps);
            EXPECT_NEAR(sample, c, allowance * se) << "sites " << a + 1 << ", " << b + 1;
        }
    }
}

TEST(NngpSweep, NeighbourMatrixFaultsNameTheFirstBadEntry) {
    struct Case {
        std::vector<double> neighbors;  // 2 x 4
        NngpNeighborFault::Kind kind;
        std::int32_t site, row;
    };
    const double inf = INFINITY;
    const std::vector<Case> cases = {
        {{0, 0, 1, 0, 1, 2, 3, 1}, NngpNeighborFault::none, -1, -1},
        {{0, 0, 1, 0, 1.5, 0, 0, 0}, NngpNeighborFault::not_a_site, 2, 0},
        {{0, 0, 1, 0, -1, 0, 0, 0}, NngpNeighborFault::not_a_site, 2, 0},
        {{0, 0, 1, 0, 5, 0, 0, 0}, NngpNeighborFault::not_a_site, 2, 0},
        {{0, 0, 1, 0, 1, NAN, 0, 0}, NngpNeighborFault::not_a_site, 2, 1},
        {{0, 0, 2, 0, 0, 0, 0, 0}, NngpNeighborFault::not_earlier, 1, 0},
        {{0, 0, 1, 0, 3, 0, 0, 0}, NngpNeighborFault::not_earlier, 2, 0},
        {{0, 0, 1, 0, 2, 2, 0, 0}, NngpNeighborFault::repeated, 2, 1},
        {{0, 0, 1, 0, 0, 1, 0, 0}, NngpNeighborFault::after_zero, 2, 1},
        {{0, 0, 0, 0, 0, 0, 0, inf}, NngpNeighborFault::after_zero, 3, 1},
    };
    const std::vector<double> variances(4, 1.0), w(4, 0.0);
    std::vector<double> residuals(4);
    const auto check = [&](const std::vector<double>& neighbors, const std::vector<double>& weights,
                           NngpTables& tables) {
        return prepare_nngp_sweep({4, 2, neighbors.data(), weights.data(), variances.data()}, w.data(),
                                  residuals.data(), tables);
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        NngpTables tables;
        const NngpNeighborFault fault = check(cases[c].neighbors, std::vector<double>(8, 0.5), tables);
        EXPECT_EQ(fault.kind, cases[c].kind) << "case " << c;
        EXPECT_EQ(fault.site, cases[c].site) << "case " << c;
        EXPECT_EQ(fault.row, cases[c].row) << "case " << c;
    }
    // Counts up to the first zero; a neighbour's weight must be finite, the
    // weights past a count are not read.
    const std::vector<double> neighbors = {0, 0, 1, 0, 1, 2, 3, 1};
    std::vector<double> weights = {NAN, NAN, 0.5, NAN, 0.5, 0.5, 0.5, 0.5};
    NngpTables tables;
    EXPECT_EQ(check(neighbors, weights, tables).kind, NngpNeighborFault::none);
    EXPECT_EQ(tables.counts, (std::vector<std::int32_t>{0, 1, 2, 2}));
    weights[6] = inf;
    const NngpNeighborFault fault = check(neighbors, weights, tables);
    EXPECT_EQ(fault.kind, NngpNeighborFault::weight_not_finite);
    EXPECT_EQ(fault.site, 3);
}

// A rejected attempt moves on to the next attempt number of the same
// counter; the first accepted attempt's first variate is the draw.
TEST(CounterNormal, RejectionAdvancesTheAttempt) {
    const CounterKey key{7, CounterUse::nngp_sweep};
    int rejected_first = 0;
    for (std::uint32_t index = 0; index < 200; ++index) {
        const DrawIndex at{123456789012345ull, index};
        std::uint32_t attempt = 0, words[4];
        PolarAttempt a;
        for (;; ++attempt) {
            counter_words(key, at, attempt, words);
            a = polar_attempt<Form::main>(words);
            if (a.s > 0.0 && a.s <= 1.0) break;
        }
        rejected_first += attempt > 0;
        const double expected = a.y * std::sqrt(-2.0 * std::log(a.s) / a.s);
        EXPECT_EQ(counter_normal(key, at), expected) << "index " << index;
    }
    EXPECT_GT(rejected_first, 20);  // about 21 % of first attempts fall outside the disc
}

// Every lane of a batch is counter_words' block, on each path the
// processor can run (keys, attempts and iterations past 2^32 included); a
// stream started on a batch's attempts continues as a fresh stream does.
TEST(CounterNormal, LanesGiveTheBlocksOfOneCounter) {
    using Rounds = void (*)(PhiloxLanes&, std::uint32_t, std::uint32_t);
    std::vector<Rounds> paths = {detail::philox_rounds_plain};
#if defined(FIELDSWEEP_PHILOX_X86)
    if (detail::philox_paths().avx2) paths.push_back(detail::philox_rounds_avx2);
    if (detail::philox_paths().avx512) paths.push_back(detail::philox_rounds_avx512);
#endif
    const CounterKey keys[] = {{0, CounterUse::fit_omega}, {4294967295u, CounterUse::fit_sweep}};
    for (const CounterKey key : keys)
        for (const std::uint64_t iteration : {std::uint64_t{1}, std::uint64_t{0x1234567890abcull}})
            for (const std::uint32_t attempt : {0u, 1u, 7u}) {
                std::uint32_t index[philox_lanes];
                for (int l = 0; l < philox_lanes; ++l) index[l] = 0xfffffff0u + 3u * static_cast<std::uint32_t>(l);
                PhiloxLanes batch;
                counter_words_lanes(key, iteration, index, attempt, batch);
                for (const Rounds rounds : paths) {
                    PhiloxLanes lanes;
                    for (int l = 0; l < philox_lanes; ++l) {
                        lanes.words[0][l] = index[l];
                        lanes.words[1][l] = attempt;
                        lanes.words[2][l] = static_cast<std::uint32_t>(iteration);
                        lanes.words[3][l] = static_cast<std::uint32_t>(iteration >> 32);
                    }
                    rounds(lanes, key.seed, static_cast<std::uint32_t>(key.use));
                    for (int l = 0; l < philox_lanes; ++l) {
                        std::uint32_t words[4];
                        counter_words(key, {iteration, index[l]}, attempt, words);
                        for (int k = 0; k < 4; ++k) {
                            ASSERT_EQ(lanes.words[k][l], words[k]) << "lane " << l << " word " << k;
                            ASSERT_EQ(batch.words[k][l], words[k]) << "lane " << l << " word " << k;
                        }
                    }
                }
            }
    std::uint32_t index[philox_lanes] = {};
    index[5] = 99;
    PhiloxLanes first, second;
    const CounterKey key{3, CounterUse::fit_omega};
    counter_words_lanes(key, 8, index, 0, first);
    counter_words_lanes(key, 8, index, 1, second);
    CounterStream batched(key, {8, 99}, first, second, 5), fresh(key, {8, 99});
    for (int k = 0; k < 20; ++k) ASSERT_EQ(next_output(batched), next_output(fresh)) << k;
}

// Standard normal moments over counters; the seed, the use, the iteration
// and the index each lead to other numbers.
TEST(CounterNormal, StandardNormalOverCountersAndDistinctKeys) {
    constexpr int count = 400000;
    double sum = 0.0, squares = 0.0, fourth = 0.0;
    for (int i = 0; i < count; ++i) {
        const double z = counter_normal({1, CounterUse::nngp_sweep}, {static_cast<std::uint64_t>(i / 1000),
                                                                      static_cast<std::uint32_t>(i % 1000)});
        sum += z, squares += z * z, fourth += z * z * z * z;
    }
    EXPECT_NEAR(sum / count, 0.0, 5.0 / std::sqrt(count));
    EXPECT_NEAR(squares / count, 1.0, 5.0 * std::sqrt(2.0 / count));
    EXPECT_NEAR(fourth / count, 3.0, 5.0 * std::sqrt(96.0 / count));

    const double base = counter_normal({1, CounterUse::nngp_sweep}, {5, 9});
    EXPECT_NE(counter_normal({2, CounterUse::nngp_sweep}, {5, 9}), base);
    EXPECT_NE(counter_normal({1, static_cast<CounterUse>(0)}, {5, 9}), base);
    EXPECT_NE(counter_normal({1, CounterUse::nngp_sweep}, {5ull + (1ull << 32), 9}), base);
    EXPECT_NE(counter_normal({1, CounterUse::nngp_sweep}, {5, 10}), base);
}

}  // namespace
}  // namespace fieldsweep
