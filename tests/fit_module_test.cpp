// The modules the fit runs on, loaded into the stand-in host: nngp_residuals
// gives nngp_conditionals' conditionals as matrices, with the residuals and
// on any number of threads; nearest_sites gives 1-based sites and their
// squared distances; bad calls get identified errors naming the input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/standin/standin.hpp"
#include "tests/support/nngp_problem.hpp"
#include "tests/support/same_bits.hpp"
#include "tests/support/standin_inputs.hpp"
#include "tests/support/sweep_case.hpp"

namespace fieldsweep {
namespace {

using standin::ArrayPtr;
using testing::column_values;
using testing::raw;
using testing::same_bits;
using testing::text;

// Fixture that loads the four modules anew for each test. The neighbors and conditionals modules
// take part as the reference: one produces the lists, the other the conditionals that the
// residuals module has to reproduce. The members are public because the table of bad calls takes
// pointers to them by the name of this class, which a derived test body may not do with protected
// members.
class FitModules : public ::testing::Test {
public:
    standin::Module residuals{NNGP_RESIDUALS_MODULE};
    standin::Module nearest{NEAREST_SITES_MODULE};
    standin::Module neighbors{EARLIER_NEIGHBORS_MODULE};
    standin::Module conditionals{NNGP_CONDITIONALS_MODULE};
};

// Fills a vector from a generator with the given seed. The coordinates and the values below take
// different seeds, 3 and 4, so that they are not the same 600 numbers.
std::vector<double> uniform(std::size_t count, std::uint64_t seed) {
    testing::DataGenerator gen{seed};
    std::vector<double> v(count);
    for (double& x : v) x = gen.uniform();
    return v;
}

// The lists are computed once and handed over in two forms: as cells to the conditionals module,
// as a zero-padded matrix to the residuals module. With the other inputs equal, the two must agree
// bit for bit, so no tolerance is used here.
TEST_F(FitModules, ResidualsCarryTheConditionalsOfNngpConditionals) {
    // 600 numbers make 300 sites on two axes; 6 is the longest a neighbour list may get, and so
    // the height of the matrix below.
    const ArrayPtr xy = standin::doubles(300, 2, uniform(600, 3)), m = standin::scalar(6);
    const standin::Outcome lists = neighbors.call(1, {xy.get(), m.get()});
    ASSERT_FALSE(lists.failed) << lists.message;
    // The lists as a 6 x 300 matrix, zeros past each count.
    std::vector<double> matrix(6 * 300, 0.0);
    // Matrices are stored by column, so the list of site i + 1 starts at 6 * i: site 3 fills
    // entries 12 to 17. The copy has no bound of its own and relies on no list being longer than
    // 6.
    for (std::size_t i = 0; i < 300; ++i) {
        const std::vector<double> list = column_values(*lists.outputs[0]->cells[i]);
        std::copy(list.begin(), list.end(), matrix.begin() + 6 * i);
    }
    // Everything the calls share is made once, so that a difference in the results cannot come
    // from the inputs. The 300 x 0 array keeps the right number of rows, which makes it a valid
    // input without columns.
    const ArrayPtr numbers = standin::doubles(6, 300, matrix), name = text("matern32"), variance = standin::scalar(1.5),
                   range = standin::scalar(0.1), values = standin::doubles(300, 2, uniform(600, 4)),
                   no_values = standin::empty(fieldsweep_class_double, 300, 0);
    // Only two outputs are asked for: a cell of weights per site, and the numbers compared with
    // the second output of the residuals module.
    const standin::Outcome expected =
        conditionals.call(2, {lists.outputs[0].get(), xy.get(), name.get(), variance.get(), range.get()});
    ASSERT_FALSE(expected.failed) << expected.message;

    std::vector<double> first_residuals;
    // The same call with the thread input at 0, 1 and 3; 0 is accepted as well, unlike the -1 and
    // 0.5 among the bad calls.
    for (double threads : {0.0, 1.0, 3.0}) {
        const ArrayPtr t = standin::scalar(threads);
        const standin::Outcome got =
            residuals.call(3, {numbers.get(), xy.get(), name.get(), variance.get(), range.get(), values.get(), t.get()});
        ASSERT_FALSE(got.failed) << got.message;
        // Shapes are asserted before the contents are read, because the slices of the weights
        // below index 6 * 300 entries without checking.
        ASSERT_EQ(got.outputs[0]->rows, 300u);
        ASSERT_EQ(got.outputs[0]->columns, 2u);
        ASSERT_EQ(got.outputs[2]->rows, 6u);
        ASSERT_EQ(got.outputs[2]->columns, 300u);
        EXPECT_TRUE(same_bits(column_values(*got.outputs[1]), column_values(*expected.outputs[1])));
        const std::vector<double> weights = column_values(*got.outputs[2]);
        // A site with fewer than 6 neighbours has a shorter cell, while the matrix has a full
        // column. The expected weights are therefore padded: a site with 2 neighbours must show
        // its 2 weights and then four zeros.
        for (std::size_t i = 0; i < 300; ++i) {
            const std::vector<double> b = column_values(*expected.outputs[0]->cells[i]);
            std::vector<double> padded(6, 0.0);
            std::copy(b.begin(), b.end(), padded.begin());
            ASSERT_TRUE(same_bits(std::vector<double>(weights.begin() + 6 * i, weights.begin() + 6 * i + 6), padded))
                << "site " << i + 1;
        }
        // Filled in the first pass only, as it then holds 600 numbers. The run with 0 threads is
        // thus compared with itself, and those with 1 and 3 threads with it, which shows that the
        // split of the work does not alter a bit.
        if (first_residuals.empty()) first_residuals = column_values(*got.outputs[0]);
        EXPECT_TRUE(same_bits(column_values(*got.outputs[0]), first_residuals)) << threads << " threads";
    }
    // No columns of values: an n x 0 result; one output asked for.
    const standin::Outcome none =
        residuals.call(1, {numbers.get(), xy.get(), name.get(), variance.get(), range.get(), no_values.get()});
    ASSERT_FALSE(none.failed) << none.message;
    EXPECT_EQ(none.outputs[0]->rows, 300u);
    EXPECT_EQ(none.outputs[0]->columns, 0u);
}

// Sites and points lie on one line, which lets the expected numbers be worked out by hand. The
// sites are unsorted, so that a result in input order would fail.
TEST_F(FitModules, NearestSitesAreOneBasedWithTheirSquaredDistances) {
    const ArrayPtr sites = standin::column({5.0, 1.0, -1.0, 0.5}), points = standin::column({0.0, 4.0}),
                   m = standin::scalar(3);
    const standin::Outcome got = nearest.call(2, {sites.get(), points.get(), m.get()});
    ASSERT_FALSE(got.failed) << got.message;
    ASSERT_EQ(got.outputs[0]->rows, 3u);
    ASSERT_EQ(got.outputs[0]->columns, 2u);
    // One column per point, nearest first. From 0 the squared distances to the sites are 25, 1, 1
    // and 0.25: site 4 leads, and the tie of sites 2 and 3 goes to the lower number. From 4 they
    // are 1, 9, 25 and 12.25, giving sites 1, 2 and 4.
    EXPECT_EQ(column_values(*got.outputs[0]), (std::vector<double>{4, 2, 3, 1, 2, 4}));
    EXPECT_EQ(column_values(*got.outputs[1]), (std::vector<double>{0.25, 1, 1, 1, 9, 12.25}));
}

// One row of the table of bad calls: what to call and with what, and the error it must give.
struct BadCall {
    const char* what;
    // A pointer to member, not a reference: the row names one of the fixture's modules, and the
    // loop applies it to the running test.
    const standin::Module FitModules::*module;
    // The row owns its arrays, which keeps the raw pointers made from them valid during the call.
    std::vector<ArrayPtr> inputs;
    const char* identifier;
    const char* message_names;  // a part of the message
    // Last and with a default, so that only the rows about the number of outputs give it.
    int outputs = 1;
};

// nngp_residuals' inputs for three sites on a line, site 3 listing sites 1
// and 2; `change` edits them.
template <class Change>
std::vector<ArrayPtr> three_sites(Change&& change) {
    std::vector<ArrayPtr> in;
    // Stored by column: {0, 0}, {0, 0} and {1, 2}. Sites 1 and 2 list nobody and site 3 lists
    // both.
    in.push_back(standin::doubles(2, 3, {0, 0, 0, 0, 1, 2}));
    in.push_back(standin::column({0.0, 1.0, 2.5}));
    in.push_back(text("exponential"));
    in.push_back(standin::scalar(1.0));
    in.push_back(standin::scalar(0.5));
    in.push_back(standin::doubles(3, 2, {1, 2, 3, 4, 5, 6}));
    // Runs on the complete list, so an edit can replace an input, drop the last one, or append the
    // optional seventh.
    change(in);
    return in;
}

// Takes the arrays by value and moves them on, since the list becomes their owner.
std::vector<ArrayPtr> nearest_inputs(ArrayPtr sites, ArrayPtr points, double m) {
    std::vector<ArrayPtr> in;
    in.push_back(std::move(sites));
    in.push_back(std::move(points));
    in.push_back(standin::scalar(m));
    return in;
}

// Each row departs from a valid call in one respect, so the error can be put down to that.
// Identifiers are compared whole, messages only by the part that names the input, site or value at
// fault.
TEST_F(FitModules, BadCallsGetIdentifiedErrorsNamingTheInput) {
    using M = FitModules;
    const double nan = std::nan("");
    // Makes an edit that replaces the list of site 3 and leaves the other two empty: {4, 0} gives
    // the matrix {0, 0, 0, 0, 4, 0}. The column needs exactly two entries, and is captured by copy
    // because the edit outlives this call.
    auto neighbors_of_3 = [](std::vector<double> column) {
        return [column](std::vector<ArrayPtr>& in) {
            std::vector<double> numbers = {0, 0, 0, 0};
            numbers.insert(numbers.end(), column.begin(), column.end());
            in[0] = standin::doubles(2, 3, numbers);
        };
    };
    // In the row of neighbours too alike, sites 1 and 2 are 1e-9 apart with a range of 0.5. The
    // squared ratio is 4e-18, far below the spacing of doubles near 1, so their correlation rounds
    // to 1 and their covariance matrix is singular. Site 2 does not list site 1, so the failure
    // shows first at site 3, which lists both.
    BadCall cases[] = {
        {"five inputs", &M::residuals, three_sites([](auto& in) { in.pop_back(); }), "nngp_residuals:numInputs", "usage"},
        {"four outputs", &M::residuals, three_sites([](auto&) {}), "nngp_residuals:numOutputs", "at most 3", 4},
        {"single neighbours", &M::residuals,
         three_sites([](auto& in) { in[0] = standin::of_class(fieldsweep_class_single, 2, 3, {0, 0, 0, 0, 1, 2}); }),
         "nngp_residuals:notRealDouble", "input 1 (neighbors)"},
        {"a cell of lists", &M::residuals,
         three_sites([](auto& in) { in[0] = standin::cell_column({}); }), "nngp_residuals:notRealDouble", "input 1"},
        {"complex values", &M::residuals,
         three_sites([](auto& in) { in[5]->complex = true; }), "nngp_residuals:notRealDouble", "input 6 (values)"},
        {"a column short", &M::residuals, three_sites([](auto& in) { in[0] = standin::doubles(1, 2, {0, 1}); }),
         "nngp_residuals:badShape", "input 1 (neighbors) has 2 columns"},
        {"values of the wrong rows", &M::residuals,
         three_sites([](auto& in) { in[5] = standin::doubles(2, 1, {1, 2}); }), "nngp_residuals:badShape",
         "input 6 (values) has 2 rows"},
        {"four axes", &M::residuals, three_sites([](auto& in) { in[1] = standin::doubles(3, 4, std::vector<double>(12)); }),
         "nngp_residuals:badDimension", "input 2"},
        {"a NaN coordinate", &M::residuals,
         three_sites([nan](auto& in) { in[1] = standin::column({0.0, nan, 2.5}); }), "nngp_residuals:notFinite",
         "input 2 (coordinates): site 2"},
        {"an infinite value", &M::residuals,
         three_sites([](auto& in) { in[5] = standin::column({1, INFINITY, 3}); }), "nngp_residuals:notFinite",
         "input 6 (values) has inf at row 2, column 1"},
        {"a fractional neighbour", &M::residuals, three_sites(neighbors_of_3({1.5, 2})), "nngp_residuals:badNeighbor",
         "site 3: entry 1"},
        {"neighbour 4 of 3 sites", &M::residuals, three_sites(neighbors_of_3({4, 0})), "nngp_residuals:badNeighbor",
         "site 3: entry 1"},
        {"itself", &M::residuals, three_sites(neighbors_of_3({1, 3})), "nngp_residuals:badNeighbor",
         "site 3 lists itself"},
        {"twice", &M::residuals, three_sites(neighbors_of_3({2, 2})), "nngp_residuals:badNeighbor",
         "site 3 lists neighbour 2 twice"},
        {"after a zero", &M::residuals, three_sites(neighbors_of_3({0, 2})), "nngp_residuals:badNeighbor",
         "after a zero"},
        {"a covariance not named", &M::residuals, three_sites([](auto& in) { in[2] = standin::scalar(1); }),
         "nngp_residuals:notName", "input 3 (covariance)"},
        {"an unknown covariance", &M::residuals, three_sites([](auto& in) { in[2] = text("cauchy"); }),
         "nngp_residuals:unknownCovariance", "'cauchy'"},
        {"a vector variance", &M::residuals,
         three_sites([](auto& in) { in[3] = standin::column({1, 2}); }), "nngp_residuals:notScalar", "input 4 (variance)"},
        {"a range of 0", &M::residuals, three_sites([](auto& in) { in[4] = standin::scalar(0); }),
         "nngp_residuals:notPositive", "input 5 (range)"},
        {"half a thread", &M::residuals, three_sites([](auto& in) { in.push_back(standin::scalar(0.5)); }),
         "nngp_residuals:badThreads", "input 7 (threads)"},
        {"-1 threads", &M::residuals, three_sites([](auto& in) { in.push_back(standin::scalar(-1)); }),
         "nngp_residuals:badThreads", "input 7 (threads)"},
        {"a neighbour at the site's place", &M::residuals,
         three_sites([](auto& in) { in[1] = standin::column({0.0, 1.0, 1.0}); }), "nngp_residuals:repeatedCoordinates",
         "sites 2 and 3"},
        {"neighbours too alike", &M::residuals,
         three_sites([](auto& in) { in[1] = standin::column({0.0, 1e-9, 3.0}), in[2] = text("squared_exponential"); }),
         "nngp_residuals:notPositiveDefinite", "site 3"},
        {"two inputs", &M::nearest, [] {
             // Starts from three valid inputs and drops the count, leaving two.
             std::vector<ArrayPtr> in = nearest_inputs(standin::column({0}), standin::column({0}), 1);
             in.pop_back();
             return in;
         }(),
         "nearest_sites:numInputs", "usage"},
        {"three outputs", &M::nearest, nearest_inputs(standin::column({0}), standin::column({0}), 1),
         "nearest_sites:numOutputs", "at most 2", 3},
        {"a logical site", &M::nearest, nearest_inputs(standin::logicals({1}), standin::column({0}), 1),
         "nearest_sites:notRealDouble", "input 1 (coordinates)"},
        {"new points of no axes", &M::nearest,
         nearest_inputs(standin::column({0}), standin::empty(fieldsweep_class_double, 1, 0), 1),
         "nearest_sites:badDimension", "input 2"},
        {"axes that differ", &M::nearest, nearest_inputs(standin::column({0}), standin::doubles(1, 2, {0, 0}), 1),
         "nearest_sites:dimensionMismatch", "input 2 (new_coordinates) has 2 columns"},
        {"an infinite new point", &M::nearest, nearest_inputs(standin::column({0}), standin::column({-INFINITY}), 1),
         "nearest_sites:notFinite", "input 2"},
        {"more wanted than sites", &M::nearest, nearest_inputs(standin::column({0, 1}), standin::column({0}), 3),
         "nearest_sites:badCount", "input 3 (m)"},
        {"a fraction wanted", &M::nearest, nearest_inputs(standin::column({0, 1}), standin::column({0}), 1.5),
         "nearest_sites:badCount", "input 3 (m)"},
        {"NaN wanted", &M::nearest, nearest_inputs(standin::column({0, 1}), standin::column({0}), nan),
         "nearest_sites:badCount", "input 3 (m)"},
    };
    // Expectations rather than assertions, so that one failing row does not hide those after it;
    // the label tells which row it was.
    for (const BadCall& c : cases) {
        const standin::Outcome outcome = (this->*c.module).call(c.outputs, raw(c.inputs));
        EXPECT_TRUE(outcome.failed) << c.what;
        EXPECT_EQ(outcome.identifier, c.identifier) << c.what << ": " << outcome.message;
        EXPECT_NE(outcome.message.find(c.message_names), std::string::npos) << c.what << ": " << outcome.message;
    }
}

}  // namespace
}  // namespace fieldsweep
