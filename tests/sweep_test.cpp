#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "random/random_source.hpp"
#include "sweep/sweep.hpp"
#include "tests/support/nngp_problem.hpp"
#include "tests/support/reference_sweep.hpp"

namespace fieldsweep {
namespace {

// Hands out chosen normal variates and counts the draws.
struct ScriptedNormals {
    std::vector<double> values;
    std::size_t taken = 0;
    double operator()() {
        if (taken == values.size()) {
            ADD_FAILURE() << "more draws than scripted";
            return 0.0;
        }
        return values[taken++];
    }
};

// A small problem assembled field by field; lists and weights by value.
struct SmallProblem {
    std::vector<std::vector<double>> neighbor_numbers;
    std::vector<std::int32_t> counts;  // defaults to each list's length
    std::vector<std::uint8_t> mask;
    std::vector<const double*> weights;  // per entry; may be null
    std::vector<double> variances;
    std::vector<double> omega, response, latent;
    double offset = 0.0;

    std::vector<NeighborList> lists;
    std::vector<PriorEntry> entries;

    SweepProblem view() {
        lists.clear();
        entries.clear();
        for (std::size_t i = 0; i < neighbor_numbers.size(); ++i) {
            const auto count = i < counts.size() ? counts[i] : static_cast<std::int32_t>(neighbor_numbers[i].size());
            lists.push_back(NeighborList{neighbor_numbers[i].data(), count});
        }
        for (std::size_t e = 0; e < variances.size(); ++e) entries.push_back(PriorEntry{weights[e], variances[e]});
        return SweepProblem{static_cast<std::int32_t>(latent.size()),
                            lists.data(),
                            mask.data(),
                            static_cast<std::int32_t>(entries.size()),
                            entries.data(),
                            omega.data(),
                            response.data(),
                            offset,
                            latent.data()};
    }
};

// Sites without neighbours, with v = 1, omega = 0 and response 0.5 take
// exactly the draw z: they set the stage for the site under test.
SmallProblem worked_example() {
    static const double weights[] = {0.5, 0.25};
    SmallProblem p;
    p.neighbor_numbers = {{}, {}, {1.0, 2.0}};
    p.mask = {0, 0, 0};
    p.weights = {nullptr, weights};  // entry 0 has no weights at all
    p.variances = {1.0, 2.0};
    p.omega = {0.0, 0.0, 1.0};
    p.response = {0.5, 0.5, 1.0};
    p.offset = 0.5;
    p.latent = {7.0, 7.0, 0.0};
    return p;
}

TEST(Sweep, WorkedExampleExactly) {
    const struct {
        double z;
        double expected;
    } cases[] = {{1.0, 1.1498299142610593}, {-1.0, -0.4831632475943927}};
    for (const auto& c : cases) {
        SmallProblem p = worked_example();
        ScriptedNormals draws{{1.0, 2.0, c.z}};
        run_sweep(p.view(), [](std::int32_t i) { return i == 2 ? 1 : 0; }, draws);
        EXPECT_EQ(p.latent[0], 1.0);  // no neighbours: the new value is z itself
        EXPECT_EQ(p.latent[1], 2.0);
        EXPECT_EQ(p.latent[2], c.expected);
        EXPECT_EQ(draws.taken, 3u);
    }
}

TEST(Sweep, NoSitesDrawNothing) {
    for (std::int32_t site_count : {0, -3}) {
        SweepProblem p{};
        p.site_count = site_count;
        double untouched = 5.0;
        p.latent = &untouched;
        ScriptedNormals draws;
        run_sweep(p, [](std::int32_t) { return 0; }, draws);
        EXPECT_EQ(draws.taken, 0u);
        EXPECT_EQ(untouched, 5.0);
    }
}

TEST(Sweep, NonPositiveCountReadsNoWeights) {
    SmallProblem p = worked_example();
    p.counts = {0, -1, -7};  // site 2 lists two neighbours but uses none
    p.weights = {nullptr, nullptr};
    ScriptedNormals draws{{1.0, 2.0, 1.0}};
    run_sweep(p.view(), [](std::int32_t i) { return i == 2 ? 1 : 0; }, draws);
    // Site 2: sum = 0, t = 2/3, m = (0 + 1 - 0.5 - 0.5) * t = 0.
    EXPECT_EQ(p.latent[2], std::sqrt(2.0 / 3.0));
}

// With no neighbours, v = (e + 1)^2, omega = 0 and response 0.5, a site
// drawing z = 1 ends at e + 1: the value names the entry it used.
TEST(Sweep, OwnEntryCounterAndRuleInSiteOrder) {
    SmallProblem p;
    p.neighbor_numbers.resize(5);
    p.mask = {0, 1, 0, 1, 1};
    p.weights.assign(5, nullptr);
    p.variances = {1.0, 4.0, 9.0, 16.0, 25.0};
    p.omega.assign(5, 0.0);
    p.response.assign(5, 0.5);
    p.latent.assign(5, 0.0);
    std::vector<std::int32_t> rule_calls;
    ScriptedNormals draws{std::vector<double>(5, 1.0)};
    run_sweep(p.view(), [&](std::int32_t i) { rule_calls.push_back(i); return 4 - i; }, draws);
    EXPECT_EQ(rule_calls, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(p.latent, (std::vector<double>{5.0, 1.0, 3.0, 2.0, 3.0}));
}

TEST(Sweep, EarlierSitesGiveNewValuesItselfAndLaterGiveOld) {
    static const double unit_weights[] = {1.0, 1.0, 1.0};
    SmallProblem p;
    // Site 2 (position 1) lists site 1 (already swept), itself and site 3;
    // 2.9 and 3.99 truncate to sites 2 and 3.
    p.neighbor_numbers = {{}, {1.0, 2.9, 3.99}, {}};
    p.mask = {0, 0, 0};
    p.weights = {unit_weights};
    p.variances = {1.0};
    p.omega.assign(3, 0.0);
    p.response.assign(3, 0.5);
    p.latent = {10.0, 20.0, 40.0};
    ScriptedNormals draws{{1.0, 0.0, 0.0}};
    run_sweep(p.view(), [](std::int32_t) { return 0; }, draws);
    EXPECT_EQ(p.latent[0], 1.0);
    EXPECT_EQ(p.latent[1], 1.0 + 20.0 + 40.0);  // new 1, own old 20, later old 40
    EXPECT_EQ(p.latent[2], 0.0);
}

TEST(Sweep, MatchesThePlainLoopBitForBitOnAGridProblem) {
    const testing::NngpProblem problem = testing::make_nngp_problem(64, 4);
    auto source = fresh_random_source<Form::main>();
    testing::ReferenceStream reference;
    std::vector<double> latent = problem.latent;
    std::vector<double> expected = problem.latent;
    for (int sweep = 0; sweep < 3; ++sweep) {
        run_sweep(problem.view(latent.data()), [&](std::int32_t) { return problem.shared_entry; },
                  [&] { return draw_normal(source); });
        testing::reference_sweep(problem, expected, reference);
        ASSERT_EQ(std::memcmp(latent.data(), expected.data(), latent.size() * sizeof(double)), 0) << "sweep " << sweep;
    }
}

}  // namespace
}  // namespace fieldsweep
