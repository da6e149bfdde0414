// The main-form stream against an implementation that is not ours.
//
// libstdc++'s std::normal_distribution<double> is the Marsaglia polar method
// over std::generate_canonical<double, 53>, which for std::mt19937 combines two
// words as (a + b * 2^32) / 2^64; it rejects s > 1 and s == 0, forms
// sqrt(-2 * log(s) / s), returns y * m and keeps x * m: operation for
// operation the main form. That makes it a valid oracle for the engine, the
// uniform, the acceptance test, the pair order and the caching. It is not an
// oracle where the two differ by design: libstdc++ clamps a uniform of
// exactly 1.0 down to the double below 1 (odds 2^-42 a uniform, never reached
// here; the scripted-word tests cover that case), and it shares the platform
// log and sqrt with us, so it cannot catch an error in those. The product
// does not use it: other standard libraries implement these templates
// differently.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "random/random_source.hpp"

namespace fieldsweep {
namespace {

#if defined(__GLIBCXX__)
TEST(NormalOracle, MainFormMatchesLibstdcxxOverAMillionDraws) {
    std::mt19937 reference_engine;  // default seed 5489, as a fresh module
    std::normal_distribution<double> reference;
    auto source = fresh_random_source<Form::main>();
    constexpr int draws = 2000000;
    int mismatches = 0;
    for (int i = 0; i < draws; ++i) {
        const double expected = reference(reference_engine);
        const double got = draw_normal(source);
        if (std::memcmp(&expected, &got, sizeof got) != 0 && ++mismatches <= 3)
            ADD_FAILURE() << "draw " << i << ": " << got << " != " << expected;
    }
    EXPECT_EQ(mismatches, 0);
    // Both sides consumed the same engine outputs.
    EXPECT_EQ(reference_engine(), next_output(source.engine));
}
#endif

}  // namespace
}  // namespace fieldsweep
