// polyagamma as built for the MATLAB binary interface, loaded into the
// stand-in host: the draws of its core with the platform's random forms,
// the reseed form, and a refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "polyagamma/approximate.hpp"
#include "polyagamma/fractional.hpp"
#include "polyagamma/polya_gamma.hpp"
#include "tests/standin/standin.hpp"
#include "tests/support/same_bits.hpp"
#include "tests/support/sweep_case.hpp"

namespace fieldsweep {
namespace {

#if defined(_WIN32)
constexpr Form module_form = Form::windows;
#else
constexpr Form module_form = Form::main;
#endif

// Small counts, counts whose sums the module takes in pieces between its
// checks for an interrupt (one every 8192 terms of a call: here within the
// second element and at the end of the fourth), and b that is not whole,
// its fraction's term just before or after a check; then approximate
// draws, of b whole or not, continuing the same stream.
TEST(PolyagammaModule, DrawsAsTheCoreAfterAReseed) {
    standin::Module module(POLYAGAMMA_MODULE);
    const std::vector<double> tilts = {0.0, 3.5, -40.0, 1.0};
    const auto c = standin::column(tilts);
    const auto seed = standin::scalar(-3.7);  // seed 4294967293 on every platform
    ASSERT_FALSE(module.call(0, {seed.get()}).failed);

    const polyagamma::ProposalTable table = polyagamma::proposal_table();
    RandomSource<module_form> source = fresh_random_source<module_form>();
    reseed(source, 4294967293u);
    for (const std::vector<double>& counts :
         {std::vector<double>{1, 2, 1, 4}, std::vector<double>{5000, 6000, 1, 5383}, std::vector<double>{0.5, 2.25, 1e-6, 1.75},
          std::vector<double>{8190.5, 1.5, 8191.25, 0.125}}) {
        const auto b = standin::column(counts);
        const standin::Outcome drawn = module.call(1, {b.get(), c.get()});
        ASSERT_FALSE(drawn.failed) << drawn.identifier << ": " << drawn.message;
        std::vector<double> expected;
        for (std::size_t i = 0; i < tilts.size(); ++i)
            expected.push_back(polyagamma::draw_real(counts[i], tilts[i], table, source));
        EXPECT_TRUE(testing::same_bits(testing::column_values(*drawn.outputs[0]), expected)) << counts[0];
    }
    const std::vector<double> shapes = {0.5, 2.5, 1e4, 3.0};
    const auto b = standin::column(shapes);
    const std::string method = "approximate";
    const auto approximate =
        standin::of_class(fieldsweep_class_char, 1, method.size(), std::vector<double>(method.begin(), method.end()));
    const standin::Outcome drawn = module.call(1, {b.get(), c.get(), approximate.get()});
    ASSERT_FALSE(drawn.failed) << drawn.identifier << ": " << drawn.message;
    std::vector<double> expected;
    for (std::size_t i = 0; i < tilts.size(); ++i)
        expected.push_back(polyagamma::draw_approximate(polyagamma::shifted_gamma(shapes[i], tilts[i]), source));
    EXPECT_TRUE(testing::same_bits(testing::column_values(*drawn.outputs[0]), expected));

    const auto bad = standin::column({1.0, 0.5, -1.0, 1.0});
    const standin::Outcome refused = module.call(1, {bad.get(), c.get()});
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.identifier, "polyagamma:badCount");
}

// b a scalar or a column like c, and c a column or []: checked when c is
// empty too.
TEST(PolyagammaModule, RefusesShapesOtherThanTheHelpGives) {
    standin::Module module(POLYAGAMMA_MODULE);
    const auto one = standin::scalar(1.0);
    const auto zero = standin::scalar(0.0);
    const auto empty_column = standin::doubles(0, 1, {});
    const auto none = standin::doubles(0, 0, {});
    const auto empty_rows = standin::doubles(0, 3, {});
    const auto four = standin::column({1.0, 2.0, 3.0, 4.0});
    const auto four_row = standin::doubles(1, 4, {1.0, 2.0, 3.0, 4.0});
    const auto square = standin::doubles(2, 2, {1.0, 1.0, 1.0, 1.0});
    const struct {
        const mxArray* b;
        const mxArray* c;
        const char* identifier;
    } calls[] = {{zero.get(), empty_column.get(), "polyagamma:badCount"},
                 {zero.get(), none.get(), "polyagamma:badCount"},
                 {one.get(), empty_rows.get(), "polyagamma:notColumn"},
                 {four_row.get(), four.get(), "polyagamma:notColumn"},
                 {square.get(), four.get(), "polyagamma:notColumn"},
                 {empty_column.get(), four.get(), "polyagamma:sizeMismatch"}};
    for (const auto& c : calls) {
        const standin::Outcome refused = module.call(1, {c.b, c.c});
        EXPECT_TRUE(refused.failed);
        EXPECT_EQ(refused.identifier, c.identifier);
    }
    const standin::Outcome drawn = module.call(1, {one.get(), none.get()});
    ASSERT_FALSE(drawn.failed) << drawn.identifier << ": " << drawn.message;
    EXPECT_EQ(drawn.outputs[0]->rows, 0u);
    EXPECT_EQ(drawn.outputs[0]->columns, 1u);
}

}  // namespace
}  // namespace fieldsweep
