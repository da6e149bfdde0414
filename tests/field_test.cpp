// The field cores: nearest earlier neighbours and the maximin ordering
// against brute force, the prior's conditionals against dense formulas, and
// sweep inputs from a precision against the dense Gibbs conditional.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "field/conditionals.hpp"
#include "field/earlier_neighbors.hpp"
#include "field/log_gamma.hpp"
#include "field/logarithm.hpp"
#include "field/precision_inputs.hpp"
#include "tests/support/brute_force_neighbors.hpp"
#include "tests/support/bits.hpp"
#include "tests/support/coordinates.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/nngp_problem.hpp"

namespace fieldsweep {
namespace {

using field::Points;
using testing::Coordinates;
using testing::DataGenerator;
using testing::scattered;
using testing::shuffled_grid;

// Each site of `c` moved to where one of its first `places` sites was, drawn
// at random, but for one in `keep_one_in` (none when 0) left where it is:
// many sites at few places, alone or among distinct sites.
Coordinates at_places(const Coordinates& c, std::int32_t places, std::int32_t keep_one_in, std::uint64_t seed) {
    DataGenerator gen{seed};
    Coordinates moved = c;
    for (std::int32_t i = 0; i < c.count; ++i) {
        if (keep_one_in > 0 && gen.below(keep_one_in) == 0) continue;
        const std::int32_t place = gen.below(places);
        for (int a = 0; a < c.dimension; ++a) moved.values[a * c.count + i] = c.values[a * c.count + place];
    }
    return moved;
}

// Sites at few places, with distinct ones and scaled so far down that some
// distinct places' squared distances round to 0 or to subnormals.
std::vector<Coordinates> repeated_places() {
    Coordinates tiny = at_places(scattered(600, 2, 27), 64, 2, 28);
    for (double& v : tiny.values) v *= 1e-161;
    return {at_places(scattered(1500, 2, 20), 1, 0, 21),      // all at one place
            at_places(scattered(2000, 2, 22), 16, 0, 23),     // 16 places
            at_places(scattered(3000, 2, 24), 16, 3, 25),     // 16 places among 1000 distinct sites
            at_places(scattered(1500, 3, 29), 40, 5, 30),
            at_places(scattered(1500, 1, 31), 16, 4, 32),
            at_places(shuffled_grid(30, 2, 33), 200, 0, 34),  // sites of different places tie
            tiny};
}

void expect_brute_force_lists(const Coordinates& c, std::int32_t m) {
    const Points points = c.points();
    const field::NeighborTable table = field::earlier_neighbors(points, m);
    ASSERT_EQ(table.starts.size(), static_cast<std::size_t>(c.count) + 1);
    for (std::int32_t i = 0; i < c.count; ++i) {
        const std::vector<std::int32_t> got(table.sites.begin() + table.starts[i],
                                            table.sites.begin() + table.starts[i + 1]);
        ASSERT_EQ(got, testing::brute_force_earlier(points, i, m)) << "site " << i << " of " << c.count;
    }
}

TEST(EarlierNeighbors, MatchBruteForceOnScatteredPoints) {
    // 3000 sites span the first trees of doubling length and a partial last one.
    for (int d = 1; d <= 3; ++d)
        for (std::int32_t m : {1, 7, 15}) expect_brute_force_lists(scattered(3000, d, 10 * d + m), m);
}

TEST(EarlierNeighbors, MatchBruteForceOnTiesAndRepeatedPoints) {
    expect_brute_force_lists(shuffled_grid(50, 2, 3), 12);
    expect_brute_force_lists(shuffled_grid(13, 3, 4), 20);
    // Each point twice, and a cluster of one point repeated past m.
    Coordinates twice = scattered(700, 2, 5);
    Coordinates doubled{std::vector<double>(2800), 1400, 2};
    for (int a = 0; a < 2; ++a)
        for (std::int32_t i = 0; i < 1400; ++i) doubled.values[a * 1400 + i] = twice.values[a * 700 + i % 700];
    for (std::int32_t i = 1000; i < 1040; ++i) doubled.values[i] = doubled.values[1400 + i] = 0.5;
    expect_brute_force_lists(doubled, 10);
}

TEST(EarlierNeighbors, MatchBruteForceWhereLaterSitesCrowdTheSearch) {
    // 600 sites far away come first: the first searches among the 3000 near
    // ones pass over thousands of later sites before they find earlier ones.
    Coordinates c = scattered(3600, 2, 6);
    for (int a = 0; a < 2; ++a)
        for (std::int32_t i = 0; i < 600; ++i) c.values[a * 3600 + i] += 10.0;
    expect_brute_force_lists(c, 15);
}

TEST(EarlierNeighbors, MatchBruteForceAtRepeatedPlaces) {
    for (const Coordinates& c : repeated_places())
        for (std::int32_t m : {1, 15}) expect_brute_force_lists(c, m);
}

TEST(EarlierNeighbors, FewSitesAndLargeCounts) {
    expect_brute_force_lists(scattered(0, 2, 1), 3);
    expect_brute_force_lists(scattered(1, 2, 1), 3);
    expect_brute_force_lists(scattered(40, 2, 1), 1000);  // every earlier site
}

// The maximin ordering by its definition, in O(M^2).
std::vector<std::int32_t> brute_force_maximin(const Points& points) {
    const std::int32_t m = points.count;
    std::vector<std::int32_t> order;
    if (m == 0) return order;
    double centre[3] = {0, 0, 0};
    for (int a = 0; a < points.dimension; ++a) {
        for (std::int32_t i = 0; i < m; ++i) centre[a] += points.at(i, a);
        centre[a] /= m;
    }
    std::vector<double> to_centre(m), distance(m, std::numeric_limits<double>::infinity());
    for (std::int32_t i = 0; i < m; ++i) to_centre[i] = field::squared_distance(centre, points, i);
    std::vector<bool> placed(m, false);
    std::int32_t next = static_cast<std::int32_t>(std::min_element(to_centre.begin(), to_centre.end()) - to_centre.begin());
    for (;;) {
        order.push_back(next);
        placed[next] = true;
        std::int32_t farthest = -1;
        for (std::int32_t i = 0; i < m; ++i) {
            if (placed[i]) continue;
            distance[i] = std::min(distance[i], field::squared_distance(points, next, i));
            if (farthest < 0 || distance[i] > distance[farthest]) farthest = i;
        }
        if (farthest < 0) return order;
        next = farthest;
    }
}

TEST(MaximinOrder, MatchesItsDefinition) {
    for (const Coordinates& c : {scattered(1500, 2, 7), scattered(800, 3, 8), scattered(300, 1, 9),
                                 shuffled_grid(30, 2, 10), scattered(1, 2, 11), scattered(0, 2, 11)}) {
        const Points points = c.points();
        EXPECT_EQ(field::maximin_order(points), brute_force_maximin(points)) << c.count << " sites";
    }
}

TEST(MaximinOrder, MatchesItsDefinitionAtRepeatedPlaces) {
    for (const Coordinates& c : repeated_places()) {
        const Points points = c.points();
        EXPECT_EQ(field::maximin_order(points), brute_force_maximin(points)) << c.count << " sites";
    }
}

// ---------------------------------------------------------------- conditionals

using field::Covariance;
using field::CovarianceKind;

const CovarianceKind all_kinds[] = {CovarianceKind::exponential, CovarianceKind::matern32, CovarianceKind::matern52,
                                    CovarianceKind::squared_exponential};

TEST(Covariance, KnownValues) {
    const double v = 2.0, range = 0.5;
    struct Case {
        CovarianceKind kind;
        double at_range;  // correlation at distance = range
    } cases[] = {{CovarianceKind::exponential, std::exp(-1.0)},
                 {CovarianceKind::matern32, (1 + std::sqrt(3.0)) * std::exp(-std::sqrt(3.0))},
                 {CovarianceKind::matern52, (1 + std::sqrt(5.0) + 5.0 / 3.0) * std::exp(-std::sqrt(5.0))},
                 {CovarianceKind::squared_exponential, std::exp(-0.5)}};
    for (const Case& c : cases) {
        const Covariance cov{c.kind, v, range, 0.25};
        EXPECT_NEAR(cov.between(range * range), v * c.at_range, 1e-15);
        EXPECT_EQ(cov.between(0.0), v);
        EXPECT_EQ(cov.at_site(), v + 0.25);
    }
}

// ---------------------------------------------------------------- exponential

// |a - b| in units in the last place of b (the spacing of doubles at b).
double ulps_apart(double a, double b) {
    if (a == b) return 0.0;
    const double spacing = std::nextafter(std::fabs(b), std::numeric_limits<double>::infinity()) - std::fabs(b);
    return std::fabs(a - b) / spacing;
}

TEST(Exponential, WithinAnUlpOfTheCLibraryOverTheArgumentsOfCovariances) {
    // Covariances take exp at -s and -s^2 / 2 for s >= 0: uniform over
    // [-746, 0] (results down to 0 through the subnormals), denser near 0
    // where correlations are large, and halfway points of the reduction.
    DataGenerator gen{41};
    double worst = 0.0;
    const auto check = [&](double x) {
        const double error = ulps_apart(field::exponential(x), std::exp(x));
        if (error > worst) worst = error;
        ASSERT_LE(error, 1.0) << "x = " << x;
    };
    for (int k = 0; k < 400000; ++k) {
        check(-746.0 * gen.uniform());
        check(-4.0 * gen.uniform());
        check(-1e-3 * gen.uniform());
    }
    for (int k = -1076; k <= 0; ++k) check((k + 0.5) * 0.6931471805599453);
    EXPECT_GT(worst, 0.0);  // it is not the library's exp
}

TEST(Exponential, EdgesOfTheRange) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double x, expected;
    } cases[] = {{0.0, 1.0},        {-0.0, 1.0},          {-745.2, 0.0},        {-746.0, 0.0}, {-1e5, 0.0},
                 {-infinity, 0.0},  {709.79, infinity},   {infinity, infinity}, {-1e-300, 1.0}};
    for (const Case& c : cases) EXPECT_EQ(field::exponential(c.x), c.expected) << "x = " << c.x;
    // Subnormal results round once, as the library's do.
    for (double x : {-708.5, -720.0, -740.0, -745.0}) {
        EXPECT_LT(field::exponential(x), std::numeric_limits<double>::min());
        EXPECT_LE(std::fabs(field::exponential(x) - std::exp(x)), std::numeric_limits<double>::denorm_min()) << x;
    }
    EXPECT_TRUE(std::isnan(field::exponential(std::numeric_limits<double>::quiet_NaN())));
}

// The covariances' exp, which assumes its argument is not positive, has,
// times 1, exponential()'s bits wherever that holds: across the range, at the
// reduction's halfway points, where results turn subnormal or zero, and
// at the special values.
TEST(Exponential, OfNonpositiveArgumentsHasTheBitsOfTheGeneralOne) {
    const double infinity = std::numeric_limits<double>::infinity();
    const auto same_bits = [](double x) {
        const double general = field::exponential(x), nonpositive = field::scaled_exponential_of_nonpositive(x, 1.0);
        if (std::isnan(general)) {
            EXPECT_TRUE(std::isnan(nonpositive)) << "x = " << x;
        } else {
            EXPECT_EQ(field::detail::double_bits(nonpositive), field::detail::double_bits(general)) << "x = " << x;
        }
    };
    DataGenerator gen{45};
    for (int k = 0; k < 200000; ++k) {
        same_bits(-746.0 * gen.uniform());
        same_bits(-4.0 * gen.uniform());
    }
    for (int k = -1076; k <= 0; ++k) same_bits((k + 0.5) * 0.6931471805599453);
    for (double x : {0.0, -0.0, -1e-300, -708.3, -708.4, -745.1, -745.2, -746.0, -746.1, -1e5, -infinity,
                     std::numeric_limits<double>::quiet_NaN()})
        same_bits(x);
}

// ---------------------------------------------------------------- logarithm

TEST(Logarithm, WithinAnUlpOfTheCLibraryOverTheWholeRange) {
    // log: every finite positive double equally likely by its bits
    // (subnormals included), and [0.5, 2], where the reduction's interval
    // changes; log1p: (-1, 1.5] uniformly, the same scaled down to 2^-60,
    // where 1 + x rounds, and large arguments, where it is x.
    DataGenerator gen{47};
    double worst_log = 0.0, worst_log1p = 0.0;
    const auto check = [](double value, double library, double x, double& worst) {
        const double error = ulps_apart(value, library);
        worst = std::max(worst, error);
        ASSERT_LE(error, 1.0) << "x = " << x;
    };
    for (int k = 0; k < 400000; ++k) {
        const double any = field::detail::from_bits(gen.next() % 0x7ff0000000000000u);
        check(field::logarithm(any), std::log(any), any, worst_log);
        const double near_one = 0.5 + 1.5 * gen.uniform();
        check(field::logarithm(near_one), std::log(near_one), near_one, worst_log);
        const double above_minus_one = -1.0 + 2.5 * (1.0 - gen.uniform());
        check(field::logarithm_1p(above_minus_one), std::log1p(above_minus_one), above_minus_one, worst_log1p);
        const double small = std::ldexp(above_minus_one, -gen.below(60));
        check(field::logarithm_1p(small), std::log1p(small), small, worst_log1p);
        check(field::logarithm_1p(any), std::log1p(any), any, worst_log1p);
    }
    EXPECT_GT(worst_log, 0.0);  // they are not the library's
    EXPECT_GT(worst_log1p, 0.0);
}

// log Gamma(x + n) - log Gamma(x) against long double lgammal, x
// log-uniform on [1e-3, 1e4], n on both sides of the switch to Stirling's
// series (uniform to 64, log-uniform to 10^6): within 1e-15 of
// (x + n + 1)(1 + |log(x + n)|), the size of its terms (measured: 5e-16).
TEST(LogGamma, RatioWithinRoundingOfItsTerms) {
    DataGenerator gen{53};
    for (int k = 0; k < 200000; ++k) {
        const double x = std::exp(std::log(1e-3) + gen.uniform() * (std::log(1e4) - std::log(1e-3)));
        const auto n = static_cast<std::int64_t>(k % 2 ? gen.uniform() * 65.0 : std::exp(gen.uniform() * std::log(1e6)));
        const long double exact = lgammal(static_cast<long double>(x) + n) - lgammal(static_cast<long double>(x));
        const double scale = (x + n + 1.0) * (1.0 + std::fabs(std::log(x + n)));
        ASSERT_LE(std::fabs(static_cast<double>(field::log_gamma_ratio(x, n) - exact)) / scale, 1e-15)
            << "x = " << x << ", n = " << n;
    }
    EXPECT_EQ(field::log_gamma_ratio(2.5, 0), 0.0);
}

TEST(Logarithm, EdgesOfTheRange) {
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        double x, log, log1p;  // NaN: NaN expected
    } cases[] = {{0.0, -infinity, 0.0},
                 {1.0, 0.0, std::log1p(1.0)},
                 {-1.0, nan, -infinity},
                 {-1e-300, nan, -1e-300},
                 {-2.0, nan, nan},
                 {infinity, infinity, infinity},
                 {-infinity, nan, nan},
                 {nan, nan, nan},
                 {tiny, std::log(tiny), tiny},
                 {0x1p-1022, std::log(0x1p-1022), 0x1p-1022},
                 {1e308, std::log(1e308), std::log(1e308)}};
    for (const Case& c : cases) {
        const double log = field::logarithm(c.x), log1p = field::logarithm_1p(c.x);
        EXPECT_TRUE(std::isnan(c.log) ? std::isnan(log) : log == c.log) << "log " << c.x << ": " << log;
        EXPECT_TRUE(std::isnan(c.log1p) ? std::isnan(log1p) : log1p == c.log1p) << "log1p " << c.x << ": " << log1p;
    }
    EXPECT_TRUE(std::signbit(field::logarithm_1p(-0.0)));
    EXPECT_EQ(field::logarithm(-0.0), -infinity);
    // Every subnormal exponent, against the library.
    for (int e = -1074; e < -1022; ++e) EXPECT_EQ(field::logarithm(std::ldexp(1.0, e)), std::log(std::ldexp(1.0, e)));
}

// Each site's earlier neighbours as nngp_conditionals' lists, with room for
// their conditionals.
struct EarlierLists {
    Coordinates sites;
    std::vector<double> numbers, weights, variances;
    std::vector<NeighborList> lists;
    std::vector<double*> columns;
    EarlierLists(Coordinates coordinates, std::int32_t m) : sites(std::move(coordinates)) {
        const field::NeighborTable table = field::earlier_neighbors(sites.points(), m);
        numbers.resize(table.sites.size());
        weights.resize(table.sites.size());
        variances.resize(static_cast<std::size_t>(sites.count));
        for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = table.sites[k] + 1.0;
        for (std::int32_t i = 0; i < sites.count; ++i) {
            lists.push_back({numbers.data() + table.starts[i],
                             static_cast<std::int32_t>(table.starts[i + 1] - table.starts[i])});
            columns.push_back(weights.data() + table.starts[i]);
        }
    }
    field::ConditionalOutcome conditionals(const Covariance& covariance) {
        return field::nngp_conditionals(sites.points(), lists.data(), covariance, columns.data(), variances.data());
    }
};

// The bits of the exponential, the logarithms and a problem's conditionals, as every
// build (Linux and Windows, every optimisation level, every instruction
// set the lane loops are compiled for) must give them.
TEST(Exponential, TheSameBitsOnEveryBuild) {
    testing::Digest exponentials;
    DataGenerator gen{43};
    for (int k = 0; k < 100000; ++k) exponentials.add(field::exponential(-746.0 * gen.uniform()));
    EXPECT_EQ(exponentials.hash, 0xe07dc243baf08ed6u);
    testing::Digest logarithms;
    for (int k = 0; k < 100000; ++k) {
        logarithms.add(field::logarithm(field::detail::from_bits(gen.next() % 0x7ff0000000000000u)));
        logarithms.add(field::logarithm_1p(-1.0 + 2.0 * gen.uniform()));
    }
    EXPECT_EQ(logarithms.hash, 0x19830a27990d29ffu);

    const Coordinates sites = scattered(500, 2, 44);
    EarlierLists earlier(sites, 15);
    testing::Digest conditionals;
    for (CovarianceKind kind : all_kinds) {
        ASSERT_EQ(earlier.conditionals(Covariance{kind, 1.3, 0.1, 0.0}).kind, field::ConditionalOutcome::computed);
        for (double w : earlier.weights) conditionals.add(w);
        for (double v : earlier.variances) conditionals.add(v);
    }
    EXPECT_EQ(conditionals.hash, 0x829b430d8836b2d6u);
}

// ---------------------------------------------------------------- conditionals in lanes

// Sites computed together, with lists of different lengths (the shorter
// padded) and refused sites among them, have the bits and outcomes each
// has alone.
TEST(NngpConditionals, SitesComputedTogetherHaveTheBitsOfSitesAlone) {
    // Site 9 at site 2's place; sites 7 and 8 close together under the
    // squared exponential.
    Coordinates c = scattered(12, 2, 45);
    c.values[9] = c.values[2];
    c.values[12 + 9] = c.values[12 + 2];
    c.values[8] = c.values[7] + 1e-9;
    c.values[12 + 8] = c.values[12 + 7];
    const Points points = c.points();
    const std::vector<std::vector<std::int32_t>> lists = {
        {}, {0}, {0, 1}, {0, 1, 2, 3, 4, 5}, {1, 2}, {0, 2, 3}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5, 6}, {7, 2, 3},
        {2, 0}, {8, 7, 0, 1}};
    for (const Covariance& covariance : {Covariance{CovarianceKind::squared_exponential, 1.0, 0.5, 0.0},
                                         Covariance{CovarianceKind::matern32, 2.0, 0.3, 0.0},
                                         Covariance{CovarianceKind::matern52, 1.0, 0.3, 1e-4}}) {
        const int count = static_cast<int>(lists.size());
        field::ConditionalWorkspace workspace(6);
        std::vector<std::vector<double>> together(count), alone(count);
        std::vector<double> together_variance(count, -1.0), alone_variance(count, -1.0);
        std::vector<field::ConditionalOutcome> alone_outcomes(count);
        for (int s = 0; s < count; ++s) {
            together[s].assign(lists[s].size(), -1.0);
            alone[s].assign(lists[s].size(), -1.0);
            alone_outcomes[s] = field::conditional_of_site(points, s + 1, lists[s].data(),
                                                           static_cast<std::int32_t>(lists[s].size()), covariance,
                                                           workspace, alone[s].data(), &alone_variance[s]);
        }
        // In blocks of 8 and of 3.
        for (int block : {field::conditional_lanes, 3}) {
            for (int first = 0; first < count; first += block) {
                const int active = std::min(block, count - first);
                std::vector<field::SiteNeighbors> sites;
                for (int s = first; s < first + active; ++s)
                    sites.push_back({s + 1, lists[s].data(), static_cast<std::int32_t>(lists[s].size()),
                                     together[s].data(), &together_variance[s]});
                field::ConditionalOutcome outcomes[field::conditional_lanes];
                field::conditionals_of_sites(points, sites.data(), active, covariance, workspace, outcomes);
                for (int l = 0; l < active; ++l) {
                    const field::ConditionalOutcome& a = alone_outcomes[first + l];
                    EXPECT_EQ(outcomes[l].kind, a.kind) << "site " << first + l + 1;
                    EXPECT_EQ(outcomes[l].site, a.site);
                    EXPECT_EQ(outcomes[l].first, a.first);
                    EXPECT_EQ(outcomes[l].second, a.second);
                }
            }
            for (int s = 0; s < count; ++s) {
                EXPECT_EQ(testing::bits_of(together_variance[s]), testing::bits_of(alone_variance[s])) << "site " << s + 1;
                for (std::size_t a = 0; a < lists[s].size(); ++a)
                    EXPECT_EQ(testing::bits_of(together[s][a]), testing::bits_of(alone[s][a])) << "site " << s + 1;
            }
        }
        if (covariance.nugget == 0.0) {
            EXPECT_EQ(alone_outcomes[8].kind, field::ConditionalOutcome::repeated_site);  // site 9 lists site 2
            EXPECT_EQ(alone_outcomes[8].first, 2);
        }
    }
}

// b and f from the dense covariance of the site and its neighbours, solved
// by Eigen's pivoted LU (another algorithm than the module's).
void expect_dense_conditionals(const Coordinates& c, std::int32_t m, const Covariance& cov) {
    const Points points = c.points();
    const field::NeighborTable table = field::earlier_neighbors(points, m);
    std::vector<std::vector<double>> numbers(c.count), weights(c.count);
    std::vector<NeighborList> lists(c.count);
    std::vector<double*> weight_columns(c.count);
    for (std::int32_t i = 0; i < c.count; ++i) {
        for (std::size_t k = table.starts[i]; k < table.starts[i + 1]; ++k) numbers[i].push_back(table.sites[k] + 1.0);
        weights[i].resize(numbers[i].size());
        lists[i] = NeighborList{numbers[i].data(), static_cast<std::int32_t>(numbers[i].size())};
        weight_columns[i] = weights[i].data();
    }
    std::vector<double> variances(c.count);
    ASSERT_EQ(field::nngp_conditionals(points, lists.data(), cov, weight_columns.data(), variances.data()).kind,
              field::ConditionalOutcome::computed);

    const auto dense = [&](std::int32_t a, std::int32_t b) {
        return a == b ? cov.at_site() : cov.between(field::squared_distance(points, a, b));
    };
    for (std::int32_t i = 0; i < c.count; ++i) {
        const auto n = static_cast<Eigen::Index>(numbers[i].size());
        Eigen::MatrixXd cnn(n, n);
        Eigen::VectorXd cni(n);
        for (Eigen::Index a = 0; a < n; ++a) {
            const auto sa = static_cast<std::int32_t>(numbers[i][a]) - 1;
            cni(a) = dense(sa, i);
            for (Eigen::Index b = 0; b < n; ++b) cnn(a, b) = dense(sa, static_cast<std::int32_t>(numbers[i][b]) - 1);
        }
        if (n == 0) {
            ASSERT_EQ(variances[i], cov.at_site());
            continue;
        }
        const Eigen::VectorXd b = cnn.fullPivLu().solve(cni);
        const double f = cov.at_site() - cni.dot(b);
        // Both solves are backward stable: they agree to rounding times the condition number.
        const Eigen::VectorXd singular = cnn.jacobiSvd().singularValues();
        const double tolerance = 1e-14 * (singular(0) / singular(n - 1)) * (1.0 + b.cwiseAbs().maxCoeff());
        for (Eigen::Index a = 0; a < n; ++a) ASSERT_NEAR(weights[i][a], b(a), tolerance) << "site " << i;
        ASSERT_NEAR(variances[i], f, 1e-12 * cov.at_site() + tolerance * cov.at_site()) << "site " << i;
    }
}

TEST(NngpConditionals, AgreeWithTheDenseFormulas) {
    for (CovarianceKind kind : all_kinds) {
        expect_dense_conditionals(scattered(300, 2, 21), 10, Covariance{kind, 1.5, 0.2, 0.0});
        expect_dense_conditionals(scattered(200, 3, 22), 6, Covariance{kind, 0.7, 0.4, 0.1});
    }
    expect_dense_conditionals(scattered(100, 1, 23), 4, Covariance{CovarianceKind::exponential, 1.0, 0.1, 0.0});
    expect_dense_conditionals(scattered(300, 2, 24), 15, Covariance{CovarianceKind::matern32, 1.0, 0.05, 0.0});
}

TEST(NngpConditionals, ReportDegenerateConditionals) {
    // Sites 0 and 2 at one place; site 2 lists site 0, site 3 lists both.
    const std::vector<double> xy = {0.0, 1.0, 0.0, 0.3, 0.0, 0.0, 0.0, 0.5};
    const Points points{xy.data(), 4, 2};
    const std::vector<double> one = {1.0}, both = {1.0, 3.0};
    std::vector<NeighborList> lists = {{nullptr, 0}, {one.data(), 1}, {one.data(), 1}, {both.data(), 2}};
    std::vector<double> w(8), variances(4);
    std::vector<double*> columns = {w.data(), w.data() + 2, w.data() + 4, w.data() + 6};
    const Covariance plain{CovarianceKind::exponential, 1.0, 1.0, 0.0};
    field::ConditionalOutcome outcome =
        field::nngp_conditionals(points, lists.data(), plain, columns.data(), variances.data());
    EXPECT_EQ(outcome.kind, field::ConditionalOutcome::repeated_site);
    EXPECT_EQ(outcome.site, 2);
    EXPECT_EQ(outcome.first, 0);
    EXPECT_EQ(outcome.second, 2);
    // A nugget makes them proper.
    const Covariance nugget{CovarianceKind::exponential, 1.0, 1.0, 0.01};
    EXPECT_EQ(field::nngp_conditionals(points, lists.data(), nugget, columns.data(), variances.data()).kind,
              field::ConditionalOutcome::computed);
    EXPECT_NEAR(variances[2], 1.01 - 1.0 / 1.01, 1e-15);

    // The squared exponential of close sites is numerically singular.
    EarlierLists many(scattered(60, 1, 24), 30);
    outcome = many.conditionals(Covariance{CovarianceKind::squared_exponential, 1.0, 1.0, 0.0});
    EXPECT_NE(outcome.kind, field::ConditionalOutcome::computed);
}

TEST(NngpConditionals, RefuseVariancesWithNoCorrectDigit) {
    // Sites 0.01 apart on a line under exp(-d^2 / 2), each listing all
    // before it: f falls as h^(2n) n!, below rounding from the fifth on.
    const std::vector<double> x = {0.0, 0.01, 0.02, 0.03, 0.04, 0.05};
    const Points points{x.data(), 6, 1};
    const Covariance smooth{CovarianceKind::squared_exponential, 1.0, 1.0, 0.0};
    const std::vector<std::int32_t> earlier = {0, 1, 2, 3, 4};
    // Exact for these coordinates (quad precision).
    const double exact[] = {9.9995000167e-05, 1.9997000267e-08, 5.9982003050e-12, 2.3988003299e-15, 1.1991003649e-18};
    field::ConditionalWorkspace workspace(5);
    for (std::int32_t site = 1; site < 6; ++site) {
        std::vector<double> weights(static_cast<std::size_t>(site));
        double variance = -1.0;
        const field::ConditionalOutcome outcome = field::conditional_of_site(
            points, site, earlier.data(), site, smooth, workspace, weights.data(), &variance);
        if (site <= 3) {
            ASSERT_EQ(outcome.kind, field::ConditionalOutcome::computed) << "site " << site;
            EXPECT_NEAR(variance, exact[site - 1], 1e-3 * exact[site - 1]) << "site " << site;
        } else {
            EXPECT_EQ(outcome.kind, field::ConditionalOutcome::not_positive_definite) << "site " << site;
            EXPECT_EQ(outcome.site, site);
            EXPECT_EQ(variance, -1.0);
        }
    }
    // Three neighbours close together under the Matern 5/2: the pivots
    // stay positive by rounding, C(N,N) is singular to working precision
    // and the variance, computed, would be 200 times the exact 3.5361e-13.
    // A nugget makes it proper.
    const std::vector<double> cluster = {0.0010138899330244153, 0.0010921551208368265, 0.0010743675781521875,
                                         0.0029562895941869795};
    const Points cluster_points{cluster.data(), 4, 1};
    std::vector<double> weights(3);
    double variance = -1.0;
    for (double nugget : {0.0, 1e-6}) {
        const field::ConditionalOutcome outcome =
            field::conditional_of_site(cluster_points, 3, earlier.data(), 3,
                                       Covariance{CovarianceKind::matern52, 1.0, 1.0, nugget}, workspace,
                                       weights.data(), &variance);
        EXPECT_EQ(outcome.kind, nugget == 0.0 ? field::ConditionalOutcome::not_positive_definite
                                              : field::ConditionalOutcome::computed);
    }
}

// ---------------------------------------------------------------- precision

// A sparse matrix built from dense columns, as the hosts hold it.
struct Sparse {
    std::int32_t order;
    std::vector<std::int64_t> starts, rows;
    std::vector<double> values;
    explicit Sparse(const Eigen::MatrixXd& dense) : order(static_cast<std::int32_t>(dense.rows())) {
        starts.push_back(0);
        for (Eigen::Index j = 0; j < dense.cols(); ++j) {
            for (Eigen::Index i = 0; i < dense.rows(); ++i)
                if (dense(i, j) != 0.0) rows.push_back(i), values.push_back(dense(i, j));
            starts.push_back(static_cast<std::int64_t>(rows.size()));
        }
    }
    field::SparseColumns<std::int64_t> view() const { return {order, starts.data(), rows.data(), values.data()}; }
};

// A first-order random walk with a small ridge, on `m` sites in a line:
// the interior sites' conditionals agree exactly.
Eigen::MatrixXd line_precision(std::int32_t m, double ridge) {
    Eigen::MatrixXd q = Eigen::MatrixXd::Zero(m, m);
    for (std::int32_t i = 0; i < m; ++i) {
        q(i, i) = (i == 0 || i == m - 1 ? 1.0 : 2.0) + ridge;
        if (i + 1 < m) q(i, i + 1) = q(i + 1, i) = -1.0;
    }
    return q;
}

TEST(PrecisionInputs, FaultsAreFound) {
    const Eigen::MatrixXd good = line_precision(6, 0.5);
    EXPECT_EQ(field::check_precision(Sparse(good).view()).kind, field::PrecisionFault::none);
    struct Case {
        std::int32_t row, column;
        double value;
        field::PrecisionFault::Kind kind;
    } cases[] = {
        {2, 2, 0.0, field::PrecisionFault::diagonal_not_positive},   // missing diagonal
        {3, 3, -1.0, field::PrecisionFault::diagonal_not_positive},
        {1, 4, 0.5, field::PrecisionFault::not_symmetric},           // no partner
        {1, 0, -0.9, field::PrecisionFault::not_symmetric},          // partner differs
        {5, 4, std::numeric_limits<double>::quiet_NaN(), field::PrecisionFault::not_finite},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd q = good;
        q(c.row, c.column) = c.value;
        const field::PrecisionFault fault = field::check_precision(Sparse(q).view());
        EXPECT_EQ(fault.kind, c.kind) << c.row << "," << c.column;
        EXPECT_EQ(std::min(fault.row, fault.column), std::min(c.row, c.column));
        EXPECT_EQ(std::max(fault.row, fault.column), std::max(c.row, c.column));
    }
}

TEST(PrecisionInputs, ConditionalsThatOverflowAreFound) {
    // Positive definite, but 1 / Q(1,1) and -Q(2,1) / Q(1,1) overflow.
    Eigen::MatrixXd q(2, 2);
    q << 5e-324, 1e-10, 1e-10, 1e304;
    EXPECT_EQ(field::first_site_not_finite(field::full_conditionals(Sparse(q).view())), 0);
    q << 1e-300, 1e10, 1e10, 1e304;  // 1 / Q(1,1) is finite; the weight -1e10 / 1e-300 is not
    EXPECT_EQ(field::first_site_not_finite(field::full_conditionals(Sparse(q).view())), 0);
    EXPECT_EQ(field::first_site_not_finite(field::full_conditionals(Sparse(line_precision(6, 0.5)).view())), -1);
}

TEST(PrecisionInputs, ConditionalsAreTheDenseGibbsConditionals) {
    // A random sparse SPD matrix: a diagonally dominant symmetric pattern.
    const std::int32_t m = 40;
    DataGenerator gen{31};
    Eigen::MatrixXd q = Eigen::MatrixXd::Zero(m, m);
    for (int k = 0; k < 120; ++k) {
        const std::int32_t i = gen.below(m), j = gen.below(m);
        if (i != j) q(i, j) = q(j, i) = gen.uniform() - 0.5;
    }
    for (std::int32_t i = 0; i < m; ++i) q(i, i) = q.col(i).cwiseAbs().sum() + 0.1;
    const Sparse sparse(q);
    ASSERT_EQ(field::check_precision(sparse.view()).kind, field::PrecisionFault::none);
    const field::FullConditionals fc = field::full_conditionals(sparse.view());

    // x_j | rest from the covariance: mean S(j,-j) S(-j,-j)^-1 x(-j), variance S(j,j) - S(j,-j) S(-j,-j)^-1 S(-j,j).
    const Eigen::MatrixXd s = q.inverse();
    Eigen::VectorXd x(m);
    for (std::int32_t i = 0; i < m; ++i) x(i) = gen.uniform() - 0.5;
    for (std::int32_t j = 0; j < m; ++j) {
        std::vector<Eigen::Index> rest;
        for (std::int32_t i = 0; i < m; ++i)
            if (i != j) rest.push_back(i);
        Eigen::MatrixXd s_rest(m - 1, m - 1);
        Eigen::VectorXd s_j(m - 1), x_rest(m - 1);
        for (std::int32_t a = 0; a < m - 1; ++a) {
            s_j(a) = s(j, rest[a]);
            x_rest(a) = x(rest[a]);
            for (std::int32_t b = 0; b < m - 1; ++b) s_rest(a, b) = s(rest[a], rest[b]);
        }
        const Eigen::VectorXd solved = s_rest.llt().solve(s_j);
        double mean = 0.0;
        for (std::size_t k = fc.starts[j]; k < fc.starts[j + 1]; ++k) {
            EXPECT_NE(fc.neighbors[k], j);
            mean += fc.weights[k] * x(fc.neighbors[k]);
        }
        EXPECT_NEAR(mean, solved.dot(x_rest), 1e-10) << "site " << j;
        EXPECT_NEAR(fc.variances[j], s(j, j) - s_j.dot(solved), 1e-10) << "site " << j;
    }
}

TEST(PrecisionInputs, GridLayoutSharesTheCommonConditional) {
    struct Case {
        std::int32_t m;
        double flag;  // expected
        std::int32_t shared_entry;
    } cases[] = {{100, 1.0, 11}, {10, 1.0, 4}};
    for (const Case& c : cases) {
        const field::FullConditionals fc = field::full_conditionals(Sparse(line_precision(c.m, 0.5)).view());
        const field::EntryLayout layout = field::entry_layout(fc, field::SweepModule::grid);
        // Sites 0 and m - 1 own their entries (0 and 1), the interior shares.
        std::vector<std::uint8_t> mask(c.m, 0);
        mask.front() = mask.back() = 1;
        EXPECT_EQ(layout.own_entry_mask, mask);
        EXPECT_EQ(layout.shared_flag, c.flag);
        EXPECT_EQ(layout.shared_entries, std::vector<std::int32_t>{c.shared_entry});
        EXPECT_EQ(layout.shared_representatives, std::vector<std::int32_t>{1});
        EXPECT_EQ(layout.entry_count, c.shared_entry + 1);
    }
    // The endpoints have one neighbour each but equal conditionals: with
    // two sites, both share; with none in common, all own theirs.
    const field::EntryLayout pair =
        field::entry_layout(field::full_conditionals(Sparse(line_precision(2, 0.5)).view()), field::SweepModule::grid);
    EXPECT_EQ(pair.own_entry_mask, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(pair.shared_flag, 0.0);
    EXPECT_EQ(pair.entry_count, 1);
    Eigen::MatrixXd distinct = line_precision(5, 0.5);
    for (int i = 0; i < 5; ++i) distinct(i, i) += 0.125 * i;
    const field::EntryLayout none =
        field::entry_layout(field::full_conditionals(Sparse(distinct).view()), field::SweepModule::grid);
    EXPECT_EQ(none.own_entry_mask, std::vector<std::uint8_t>(5, 1));
    EXPECT_EQ(none.entry_count, 5);
    EXPECT_TRUE(none.shared_entries.empty());
}

TEST(PrecisionInputs, LayerLayoutSharesOneConditionalPerBlock) {
    // Four independent lines of 6 sites with ridges of their own.
    const std::int32_t length = 6;
    Eigen::MatrixXd q = Eigen::MatrixXd::Zero(4 * length, 4 * length);
    for (int b = 0; b < 4; ++b) q.block(b * length, b * length, length, length) = line_precision(length, 0.5 + b);
    const field::EntryLayout layout =
        field::entry_layout(field::full_conditionals(Sparse(q).view()), field::SweepModule::layer);
    // Each block's two ends own entries: N = 8; ranges of N + 1 = 9 entries.
    std::vector<std::uint8_t> mask(4 * length, 0);
    for (int b = 0; b < 4; ++b) mask[b * length] = mask[b * length + length - 1] = 1;
    EXPECT_EQ(layout.own_entry_mask, mask);
    EXPECT_EQ(layout.shared_flag, 1.0);
    EXPECT_EQ(layout.shared_base, 7.0);
    EXPECT_EQ(layout.entry_count, 36);
    EXPECT_EQ(layout.shared_entries, (std::vector<std::int32_t>{8, 17, 26, 35}));
    EXPECT_EQ(layout.shared_representatives, (std::vector<std::int32_t>{1, 7, 13, 19}));
}

}  // namespace
}  // namespace fieldsweep
