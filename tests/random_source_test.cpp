#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "random/exponential.hpp"
#include "random/random_source.hpp"
#include "tests/support/bits.hpp"
#include "tests/support/nngp_problem.hpp"
#include "tests/support/seed_cases.hpp"

namespace fieldsweep {
namespace {

using testing::DataGenerator;
using testing::bits_of;

// Stands in for the engine: hands out the given words in order, then fails
// the test if more are asked for.
struct ScriptedWords {
    std::vector<std::uint32_t> words;
    std::size_t taken = 0;
};

std::uint32_t next_output(ScriptedWords& source) {
    if (source.taken == source.words.size()) {
        ADD_FAILURE() << "more words drawn than scripted";
        return 0;
    }
    return source.words[source.taken++];
}

TEST(Engine, StandardSequenceFromDefaultSeed) {
    RandomSource<Form::main> source = fresh_random_source<Form::main>();
    const std::uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u};
    for (std::uint32_t expected : first) EXPECT_EQ(next_output(source.engine), expected);
    for (int i = 5; i < 10000; ++i) next_output(source.engine);
    EXPECT_EQ(next_output(source.engine), 4123659995u);
}

TEST(Engine, ReseedWithDefaultRestoresTheLoadState) {
    RandomSource<Form::main> source = fresh_random_source<Form::main>();
    for (int i = 0; i < 700; ++i) next_output(source.engine);
    reseed(source, 5489u);
    EXPECT_EQ(next_output(source.engine), 3499211612u);
    EXPECT_EQ(next_output(source.engine), 581869302u);
}

TEST(Normal, FirstDrawsOfBothForms) {
    RandomSource<Form::main> main_source = fresh_random_source<Form::main>();
    const double main_expected[] = {0.134529658472, -0.146381781190, 0.460650182383, -1.87138431041};
    for (double expected : main_expected)
        EXPECT_NEAR(draw_normal<Form::main>(main_source), expected, 5e-12 * std::fabs(expected));

    RandomSource<Form::windows> windows_source = fresh_random_source<Form::windows>();
    const double windows_expected[] = {0.253160818958, -0.293218917239};
    for (double expected : windows_expected)
        EXPECT_NEAR(draw_normal<Form::windows>(windows_source), expected, 5e-12 * std::fabs(expected));
}

template <Form form>
void expect_pending_variate_survives_reseed() {
    RandomSource<form> source = fresh_random_source<form>();
    draw_normal(source);  // leaves the second value of the first pair pending
    const double pending = source.randn.cached_normal;
    reseed(source, 42u);
    EXPECT_EQ(bits_of(draw_normal(source)), bits_of(pending));

    // The rest is what seed 42 gives from a state with nothing pending.
    RandomSource<form> clean = fresh_random_source<form>();
    reseed(clean, 42u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bits_of(draw_normal(source)), bits_of(draw_normal(clean)));
}

TEST(Normal, PendingVariateSurvivesReseed) {
    expect_pending_variate_survives_reseed<Form::main>();
    expect_pending_variate_survives_reseed<Form::windows>();
}

// The batch-ahead draw against the attempt-by-attempt one over a long run
// with reseeds and engine words taken singly, which shift the attempts
// against the batch boundaries.
template <Form form>
void expect_batched_draws_match_attempt_by_attempt() {
    RandomSource<form> batched = fresh_random_source<form>();
    Engine plain_engine = batched.engine;
    NormalGenerator plain_randn;
    DataGenerator events{7};
    for (int i = 0; i < 300000; ++i) {
        const std::uint64_t event = events.next() % 1000;
        if (event == 0) {
            const auto new_seed = static_cast<std::uint32_t>(events.next());
            reseed(batched, new_seed);
            seed(plain_engine, new_seed);
        } else if (event < 4) {
            ASSERT_EQ(next_output(batched.engine), next_output(plain_engine));
        } else {
            const double a = draw_normal(batched);
            const double b = draw_normal<form>(plain_randn, plain_engine);
            ASSERT_EQ(bits_of(a), bits_of(b)) << "draw " << i;
        }
        ASSERT_EQ(batched.engine.position, plain_engine.position);
    }
}

TEST(Normal, BatchedDrawsMatchAttemptByAttempt) {
    expect_batched_draws_match_attempt_by_attempt<Form::main>();
    expect_batched_draws_match_attempt_by_attempt<Form::windows>();
}

TEST(Uniform, MainFormReachesExactlyOne) {
    ScriptedWords top{{4294966272u, 4294967295u}};
    EXPECT_EQ(draw_uniform<Form::main>(top), 1.0);
    ScriptedWords below{{4294966271u, 4294967295u}};
    EXPECT_LT(draw_uniform<Form::main>(below), 1.0);
    ScriptedWords windows_top{{4294967295u}};
    EXPECT_EQ(draw_uniform<Form::windows>(windows_top), 1.0 - 0x1p-32);
}

// Words giving the uniforms 0.5 and 1.0 (main form: low word, then high word).
constexpr std::uint32_t main_half[] = {0u, 2147483648u};
constexpr std::uint32_t main_one[] = {4294967295u, 4294967295u};

std::vector<std::uint32_t> concat(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An ordinary accepted attempt of each form, for after the rejected ones.
const std::vector<std::uint32_t> main_tail = {3499211612u, 581869302u, 3890346734u, 3586334585u};
const std::vector<std::uint32_t> windows_tail = {3499211612u, 581869302u};

TEST(Normal, MainFormAcceptsUnitRadiusAndRejectsTheOrigin) {
    // x = 1, y = 0: s = 1 is accepted and gives two zeros.
    NormalGenerator randn;
    ScriptedWords unit{concat({{main_one[0], main_one[1]}, {main_half[0], main_half[1]}})};
    EXPECT_EQ(draw_normal<Form::main>(randn, unit), 0.0);
    EXPECT_TRUE(randn.has_cached_normal);
    EXPECT_EQ(draw_normal<Form::main>(randn, unit), 0.0);
    EXPECT_EQ(unit.taken, 4u);

    // x = y = 0: s = 0 is discarded, and so is x = 1, y = 0.5 (s > 1);
    // the result is that of the attempt after them.
    NormalGenerator expected_randn;
    ScriptedWords tail_only{main_tail};
    const double expected = draw_normal<Form::main>(expected_randn, tail_only);
    NormalGenerator rejecting;
    ScriptedWords rejected{concat({{main_half[0], main_half[1], main_half[0], main_half[1]},
                                   {main_one[0], main_one[1], 0u, 3221225472u},
                                   main_tail})};
    EXPECT_EQ(bits_of(draw_normal<Form::main>(rejecting, rejected)), bits_of(expected));
    EXPECT_EQ(rejected.taken, 12u);
}

TEST(Normal, MainFormAcceptsUniformOneWhenSRoundsToOne) {
    // x = 1 and y = 2^-30: y*y = 2^-60 vanishes beside 1, so s is exactly 1.
    // y = 2u - 1 needs u = 2^-1 + 2^-31: high word 2^31 + 2, low word 0.
    ScriptedWords words{concat({{main_one[0], main_one[1]}, {0u, 2147483650u}})};
    NormalGenerator randn;
    EXPECT_EQ(draw_normal<Form::main>(randn, words), 0.0);
    EXPECT_EQ(randn.cached_normal, 0.0);
}

TEST(Normal, WindowsFormRejectsUnitRadiusAndTheOrigin) {
    // Windows words: u = a * 2^-32; a = 0 gives x = -1, a = 2^31 gives 0.
    NormalGenerator expected_randn;
    ScriptedWords tail_only{windows_tail};
    const double expected = draw_normal<Form::windows>(expected_randn, tail_only);

    NormalGenerator randn;
    ScriptedWords words{concat({{0u, 2147483648u}, {2147483648u, 2147483648u}, windows_tail})};
    EXPECT_EQ(bits_of(draw_normal<Form::windows>(randn, words)), bits_of(expected));
    EXPECT_EQ(words.taken, 6u);
}

TEST(SeedFromScalar, TableOfBothForms) {
    for (const testing::SeedCase& c : testing::seed_cases()) {
        EXPECT_EQ(seed_from_scalar<Form::main>(c.x), c.main) << "x = " << c.x;
        EXPECT_EQ(seed_from_scalar<Form::windows>(c.x), c.windows) << "x = " << c.x;
        EXPECT_EQ(seed_in_range<Form::main>(c.x), c.range == testing::SeedRange::both_forms) << "x = " << c.x;
        EXPECT_EQ(seed_in_range<Form::windows>(c.x), c.range != testing::SeedRange::neither_form) << "x = " << c.x;
    }
}

// The ziggurat's layers tile the area under exp(-x): the top one, which
// the table closes at x = 0, has the same area as the others. Its draws have
// the exponential's distribution function, its tail beyond r included.
TEST(Exponential, LayersTileAndDrawsFollowTheLaw) {
    const ExponentialTable table = exponential_table();
    const int top = ExponentialTable::layers - 1;
    EXPECT_NEAR(table.edge[top] * (1.0 - table.height[top]) / ExponentialTable::layer_area, 1.0, 1e-9);

    RandomSource<Form::main> source = fresh_random_source<Form::main>();
    constexpr int draws = 1000000;
    std::vector<double> x(draws);
    for (double& v : x) v = draw_exponential<Form::main>(table, source.engine);
    std::sort(x.begin(), x.end());
    double largest_gap = 0.0;  // the Kolmogorov-Smirnov distance
    for (int k = 0; k < draws; ++k) {
        const double cdf = 1.0 - std::exp(-x[k]);
        largest_gap = std::max({largest_gap, std::fabs(cdf - k / double(draws)), std::fabs(cdf - (k + 1) / double(draws))});
    }
    EXPECT_LT(largest_gap, 1.6 / std::sqrt(double(draws)));  // beyond the 1% point
    const double beyond_tail = static_cast<double>(x.end() - std::upper_bound(x.begin(), x.end(), ExponentialTable::tail_start));
    const double expected = draws * std::exp(-ExponentialTable::tail_start);
    EXPECT_NEAR(beyond_tail, expected, 5.0 * std::sqrt(expected));
    EXPECT_GE(x.front(), 0.0);
}

}  // namespace
}  // namespace fieldsweep
