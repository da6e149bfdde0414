// nngp_sweep as built, loaded into the stand-in host: its outputs are the
// core's sweep with the counter-based normals, to the bit, whatever was
// called before; bad calls get identified errors naming the input and site.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "random/counter_normal.hpp"
#include "sweep/nngp_sweep.hpp"
#include "tests/standin/standin.hpp"
#include "tests/support/nngp_field.hpp"
#include "tests/support/same_bits.hpp"
#include "tests/support/sweep_case.hpp"

namespace fieldsweep {
namespace {

using standin::ArrayPtr;
using testing::column_values;
using testing::same_bits;

// The eight inputs of a call (weights past each count are 1e300: not read).
std::vector<ArrayPtr> call_inputs(const testing::NngpField& f, double seed, double sweep_number) {
    std::vector<ArrayPtr> a;
    // The order of the pushes is the call's argument order. The cases in
    // BadCallsGetIdentifiedErrorsNamingTheInputAndSite replace arrays by that 1-based position, so
    // moving a push here would send their faults to other inputs.
    a.push_back(standin::doubles(f.rows, f.sites, f.neighbors));
    a.push_back(standin::doubles(f.rows, f.sites, f.weights));
    // Inputs 3 to 6, in this order: variances, omega, linear, w.
    for (const std::vector<double>* v : {&f.variances, &f.omega, &f.linear, &f.w}) a.push_back(standin::column(*v));
    a.push_back(standin::scalar(seed));
    a.push_back(standin::scalar(sweep_number));
    return a;
}

// The pointers are borrowed, so the arrays must outlive the call that uses them. A temporary
// passed straight into module.call lives until that whole expression ends, which is long enough.
std::vector<const mxArray*> raw(const std::vector<ArrayPtr>& arrays) {
    std::vector<const mxArray*> pointers;
    for (const ArrayPtr& a : arrays) pointers.push_back(a.get());
    return pointers;
}

// GoogleTest builds a new fixture for each test, so the module object and the field are set up
// afresh, and what one test calls does not lead into the next through them.
class NngpSweepModule : public ::testing::Test {
public:
    standin::Module module{NNGP_SWEEP_MODULE};
    testing::NngpField field = testing::make_nngp_field(300, 8, 12);
};

TEST_F(NngpSweepModule, IsTheCoreSweepWithCounterNormalsWhateverCameBefore) {
    // The sweep updates w and the residuals in place. It therefore runs on a copy of w and on the
    // prepared residuals, which leaves field.w as the starting point for the module's inputs.
    testing::NngpField::Prepared prepared = field.prepared();
    std::vector<double> w = field.w;
    std::vector<double>& residuals = prepared.residuals;
    // These are 2^32 - 1 and 2^53. The bad calls below take the next values up, 2^32 and 2^53 + 2,
    // since 2^53 + 1 has no double of its own.
    const double seed = 4294967295.0, sweep_number = 9007199254740992.0;  // the largest of each
    nngp_sweep(field.prior(), prepared.tables, field.data(), w.data(), residuals.data(), [&](std::int32_t site) {
        // The seed goes into the key, while the sweep number and the zero-based site form the
        // index. A normal thus depends on its place alone, not on how many were drawn before it.
        return counter_normal({4294967295u, CounterUse::nngp_sweep},
                              {9007199254740992ull, static_cast<std::uint32_t>(site)});
    });
    const std::vector<ArrayPtr> inputs = call_inputs(field, seed, sweep_number);
    const standin::Outcome first = module.call(2, raw(inputs));
    ASSERT_FALSE(first.failed) << first.identifier << ": " << first.message;
    ASSERT_EQ(first.outputs.size(), 2u);
    EXPECT_EQ(first.outputs[0]->rows, 300u);
    EXPECT_EQ(first.outputs[0]->columns, 1u);
    // The first output is the swept field and the second its residuals. Both are compared by bits,
    // so a changed order of floating-point operations can fail here even when the values agree
    // closely.
    EXPECT_TRUE(same_bits(column_values(*first.outputs[0]), w));
    EXPECT_TRUE(same_bits(column_values(*first.outputs[1]), residuals));

    // Other calls between change nothing; one output is the same field.
    ASSERT_FALSE(module.call(2, raw(call_inputs(field, 1, 2))).failed);
    // The call between used seed 1 and sweep number 2. A generator position or a residual kept
    // from it would show here, as would an input array overwritten by the first call.
    const standin::Outcome again = module.call(1, raw(inputs));
    ASSERT_FALSE(again.failed) << again.message;
    EXPECT_TRUE(same_bits(column_values(*again.outputs[0]), w));
}

TEST_F(NngpSweepModule, SitesWithoutNeighboursAndNoSitesAtAll) {
    // m = 0: independent sites, each its own conditional.
    testing::NngpField lone = testing::make_nngp_field(5, 0, 3);
    const standin::Outcome swept = module.call(2, raw(call_inputs(lone, 3, 0)));
    ASSERT_FALSE(swept.failed) << swept.message;
    // With no neighbours nothing is subtracted from a site's value, so its residual is the value
    // itself.
    EXPECT_TRUE(same_bits(column_values(*swept.outputs[1]), column_values(*swept.outputs[0])));
    for (std::size_t i = 0; i < 5; ++i) {
        // The conditional's precision. With variance 0.5, omega 2 and linear 1, p = 2 + 2 = 4, so
        // the draw is z * 0.5 + 0.25.
        const double p = 1.0 / lone.variances[i] + lone.omega[i];
        const double z = counter_normal({3, CounterUse::nngp_sweep}, {0, static_cast<std::uint32_t>(i)});
        // The comparison is exact, so the form matters: z * sqrt(1 / p) may round differently from
        // z / sqrt(p).
        EXPECT_EQ(column_values(*swept.outputs[0])[i], z * std::sqrt(1.0 / p) + lone.linear[i] / p);
    }

    std::vector<ArrayPtr> none;
    // No sites means no columns. The matrices still have three rows, and the two must agree in
    // shape.
    none.push_back(standin::empty(fieldsweep_class_double, 3, 0));
    none.push_back(standin::empty(fieldsweep_class_double, 3, 0));
    for (int k = 0; k < 4; ++k) none.push_back(standin::empty(fieldsweep_class_double));
    none.push_back(standin::scalar(0));
    none.push_back(standin::scalar(0));
    const standin::Outcome empty = module.call(2, raw(none));
    ASSERT_FALSE(empty.failed) << empty.message;
    EXPECT_EQ(empty.outputs[0]->rows, 0u);
}

// One fault put into an otherwise valid call, with the identifier it must raise and the text its
// message must contain.
struct BadCall {
    const char* what;
    int input;     // 1-based; 0: the call as it stands
    ArrayPtr replacement;
    const char* identifier;
    const char* message_names;  // a part of the message
};

TEST_F(NngpSweepModule, BadCallsGetIdentifiedErrorsNamingTheInputAndSite) {
    testing::NngpField f = testing::make_nngp_field(4, 2, 1);
    // Stored by columns, one column a site: site 1 has no neighbours, site 2 has 1, site 3 has 1
    // and 2, and site 4 has 3 and 2. Zeros fill a column after its last neighbour, and neighbours
    // need not ascend.
    f.neighbors = {0, 0, 1, 0, 1, 2, 3, 2};
    f.weights = {0, 0, 0.5, 0, 0.3, 0.2, 0.6, -0.4};
    // Values run down the columns here too. In {0, 0, 0, 1, ...} the second column is (0, 1),
    // hence "site 2: entry 2".
    const auto matrix = [](std::vector<double> v) { return standin::doubles(2, 4, v); };
    const double nan = std::nan(""), inf = INFINITY;
    BadCall cases[] = {
        {"a later neighbour", 1, matrix({0, 0, 1, 0, 1, 2, 3, 4}), "nngp_sweep:badNeighbor", "site 4: entry 2"},
        {"a site listing itself", 1, matrix({0, 0, 2, 0, 1, 2, 3, 2}), "nngp_sweep:badNeighbor", "site 2: entry 1"},
        {"a fraction", 1, matrix({0, 0, 1, 0, 1.5, 0, 3, 2}), "nngp_sweep:badNeighbor", "site 3: entry 1"},
        {"a NaN neighbour", 1, matrix({0, 0, nan, 0, 1, 2, 3, 2}), "nngp_sweep:badNeighbor", "site 2: entry 1"},
        {"a repeated neighbour", 1, matrix({0, 0, 1, 0, 1, 1, 3, 2}), "nngp_sweep:badNeighbor", "site 3 lists neighbour 1 twice"},
        {"a neighbour after a zero", 1, matrix({0, 0, 0, 1, 1, 2, 3, 2}), "nngp_sweep:badNeighbor", "site 2: entry 2"},
        {"an infinite weight", 2, matrix({0, 0, 0.5, 0, 0.3, inf, 0.6, -0.4}), "nngp_sweep:notFinite", "site 3"},
        {"single neighbours", 1, standin::of_class(fieldsweep_class_single, 2, 4, f.neighbors), "nngp_sweep:notRealDouble",
         "input 1 (neighbors)"},
        {"weights of another shape", 2, standin::doubles(2, 3, {0, 0, 0.5, 0, 0.3, 0.2}), "nngp_sweep:badShape",
         "input 2 (weights) is 2 x 3"},
        {"variances in a row", 3, standin::doubles(1, 4, {1, 1, 1, 1}), "nngp_sweep:badShape", "input 3 (variances)"},
        {"too few values of w", 6, standin::column({0, 0, 0}), "nngp_sweep:badShape", "input 6 (w)"},
        {"a zero variance", 3, standin::column({1, 0, 1, 1}), "nngp_sweep:notPositive", "site 2"},
        {"an infinite variance", 3, standin::column({1, 1, inf, 1}), "nngp_sweep:notPositive", "site 3"},
        {"a negative omega", 4, standin::column({0, 0, -1, 0}), "nngp_sweep:badOmega", "site 3"},
        {"a NaN omega", 4, standin::column({nan, 0, 0, 0}), "nngp_sweep:badOmega", "site 1"},
        {"an infinite omega", 4, standin::column({0, 0, 0, inf}), "nngp_sweep:badOmega", "site 4"},
        {"an infinite linear", 5, standin::column({0, -inf, 0, 0}), "nngp_sweep:notFinite", "input 5 (linear)"},
        {"a NaN in w", 6, standin::column({0, 0, 0, nan}), "nngp_sweep:notFinite", "input 6 (w) is nan at site 4"},
        {"a seed of two numbers", 7, standin::column({1, 2}), "nngp_sweep:notScalar", "input 7 (seed)"},
        {"a negative seed", 7, standin::scalar(-1), "nngp_sweep:badSeed", "input 7 (seed)"},
        {"a seed of 2^32", 7, standin::scalar(4294967296.0), "nngp_sweep:badSeed", "input 7 (seed)"},
        {"a fractional seed", 7, standin::scalar(0.5), "nngp_sweep:badSeed", "input 7 (seed)"},
        {"a sweep number past 2^53", 8, standin::scalar(9007199254740994.0), "nngp_sweep:badSweepNumber", "input 8"},
        {"a NaN sweep number", 8, standin::scalar(nan), "nngp_sweep:badSweepNumber", "input 8"},
    };
    // The reference is not const because each replacement is moved out of its case.
    for (BadCall& c : cases) {
        // The inputs are built anew for every case, so one case's fault cannot carry over to the
        // next.
        std::vector<ArrayPtr> inputs = call_inputs(f, 1, 0);
        inputs[c.input - 1] = std::move(c.replacement);
        const standin::Outcome outcome = module.call(2, raw(inputs));
        EXPECT_TRUE(outcome.failed) << c.what;
        EXPECT_EQ(outcome.identifier, c.identifier) << c.what << ": " << outcome.message;
        EXPECT_NE(outcome.message.find(c.message_names), std::string::npos) << c.what << ": " << outcome.message;
    }

    const std::vector<ArrayPtr> good = call_inputs(f, 1, 0);
    // Dropping the last pointer leaves out the sweep number; the array itself still belongs to
    // good.
    std::vector<const mxArray*> seven = raw(good);
    seven.pop_back();
    EXPECT_EQ(module.call(1, seven).identifier, "nngp_sweep:numInputs");
    EXPECT_EQ(module.call(3, raw(good)).identifier, "nngp_sweep:numOutputs");
    // The unaltered call must succeed, which shows that the cases failed because of their
    // replacements, and that a module which has raised all these errors can still sweep.
    EXPECT_FALSE(module.call(2, raw(good)).failed);
}

}  // namespace
}  // namespace fieldsweep
