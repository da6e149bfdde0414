// The field modules as built, loaded into the stand-in host: their outputs
// are the cores' results in the hosts' forms (1-based, cells of columns),
// sweep inputs from a precision go straight into gridsweep and layersweep,
// and bad calls get identified errors naming the input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "field/conditionals.hpp"
#include "field/earlier_neighbors.hpp"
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

// 40 scattered sites in the plane, as a host's 40 x 2 matrix.
std::vector<double> scattered_coordinates() {
    // The fixed seed gives each test the same sites. The first 40 values are the first coordinate
    // of the sites and the last 40 the second, as in a column-major matrix.
    testing::DataGenerator gen{17};
    std::vector<double> xy(80);
    for (double& v : xy) v = gen.uniform();
    return xy;
}

// The cells of an M x 1 cell array, each a column.
std::vector<std::vector<double>> columns_of(const mxArray& cells) {
    // These are EXPECT checks because gtest's ASSERT macros return without a value and so cannot
    // be used in a function that returns one. After a failure the copying goes on, and the caller
    // still gets a result.
    EXPECT_EQ(cells.class_id, fieldsweep_class_cell);
    EXPECT_EQ(cells.columns, 1u);
    std::vector<std::vector<double>> columns;
    for (const auto& element : cells.cells) {
        EXPECT_EQ(element->columns, 1u);
        columns.push_back(column_values(*element));
    }
    return columns;
}

// Holds the loaded modules and one set of sites in two forms: points for calling the cores
// directly and coordinates for calling the modules. The members are public so that the table of
// bad calls can form pointers to them through FieldModules itself. gtest builds a new fixture for
// each test, so no test sees another's changes.
class FieldModules : public ::testing::Test {
public:
    standin::Module neighbors{EARLIER_NEIGHBORS_MODULE};
    standin::Module maximin{ORDER_MAXIMIN_MODULE};
    standin::Module conditionals{NNGP_CONDITIONALS_MODULE};
    standin::Module precision{PRECISION_SWEEP_INPUTS_MODULE};
    standin::Module grid{GRIDSWEEP_MODULE};
    standin::Module layer{LAYERSWEEP_MODULE};

    // Must stay declared before points and coordinates, whose initialisers read it, since members
    // are initialised in declaration order. points keeps a pointer into this vector, so a test
    // must not resize it.
    std::vector<double> xy = scattered_coordinates();
    field::Points points{xy.data(), 40, 2};
    ArrayPtr coordinates = standin::doubles(40, 2, xy);
};

// Runs each module and its core on the same sites and compares the results. The neighbour lists
// the first module returns are passed unchanged to the conditionals module, so this also checks
// that one module's output is valid input for the next.
TEST_F(FieldModules, NeighboursConditionalsAndOrderAreTheCoresInTheHostsForm) {
    const ArrayPtr m = standin::scalar(5);
    standin::Outcome lists = neighbors.call(1, {coordinates.get(), m.get()});
    ASSERT_FALSE(lists.failed) << lists.message;
    const std::vector<std::vector<double>> got = columns_of(*lists.outputs[0]);
    const field::NeighborTable table = field::earlier_neighbors(points, 5);
    std::vector<NeighborList> core_lists;
    for (std::int32_t i = 0; i < 40; ++i) {
        std::vector<double> expected;
        // The core's table counts sites from 0 and the module from 1, so a stored site 6 is
        // expected as 7.0. The slice from starts[i] to starts[i + 1] is empty for a site without
        // neighbours.
        for (std::size_t k = table.starts[i]; k < table.starts[i + 1]; ++k) expected.push_back(table.sites[k] + 1.0);
        // Stops the test on a mismatch, because the conditionals compared below are computed from
        // these same lists.
        ASSERT_EQ(got[i], expected) << "site " << i + 1;
        // Points into got rather than copying, so got has to stay alive and unchanged until the
        // core call below is done.
        core_lists.push_back({got[i].data(), static_cast<std::int32_t>(got[i].size())});
    }

    const ArrayPtr name = text("matern52"), variance = standin::scalar(2.0), range = standin::scalar(0.3),
                   nugget = standin::scalar(0.01);
    const standin::Outcome c = conditionals.call(
        2, {lists.outputs[0].get(), coordinates.get(), name.get(), variance.get(), range.get(), nugget.get()});
    ASSERT_FALSE(c.failed) << c.message;
    std::vector<std::vector<double>> weights(40);
    std::vector<double*> columns;
    // The resize comes before data() is taken, since resizing can move the storage. The outer
    // vector already has its 40 elements, so the collected pointers stay valid.
    for (std::int32_t i = 0; i < 40; ++i) weights[i].resize(got[i].size()), columns.push_back(weights[i].data());
    std::vector<double> variances(40);
    field::nngp_conditionals(points, core_lists.data(), {field::CovarianceKind::matern52, 2.0, 0.3, 0.01},
                             columns.data(), variances.data());
    const std::vector<std::vector<double>> module_weights = columns_of(*c.outputs[0]);
    // Compared through same_bits rather than ==, which would accept 0.0 for -0.0. Module and core
    // are expected to agree exactly, with no tolerance.
    for (std::int32_t i = 0; i < 40; ++i) EXPECT_TRUE(same_bits(module_weights[i], weights[i])) << "site " << i + 1;
    EXPECT_TRUE(same_bits(column_values(*c.outputs[1]), variances));

    const standin::Outcome order = maximin.call(1, {coordinates.get()});
    ASSERT_FALSE(order.failed) << order.message;
    std::vector<double> expected_order;
    for (std::int32_t site : field::maximin_order(points)) expected_order.push_back(site + 1.0);
    EXPECT_EQ(column_values(*order.outputs[0]), expected_order);
    EXPECT_EQ(order.outputs[0]->columns, 1u);
}

// A line of 12 sites with a first-order random-walk precision and a ridge,
// [1.5 -1; -1 2.5 -1; ...; -1 1.5]: the ten interior sites share an entry.
ArrayPtr line_precision(int m) {
    std::vector<int> starts = {0}, rows;
    std::vector<double> values;
    // Builds compressed sparse columns: starts[j] to starts[j + 1] delimits column j in rows and
    // values. Within a column the rows are pushed in ascending order, j - 1, j, j + 1. For m = 12
    // the starts run 0, 2, 5, and so on up to 34, which is 12 diagonal and 22 off-diagonal
    // entries.
    for (int j = 0; j < m; ++j) {
        if (j > 0) rows.push_back(j - 1), values.push_back(-1.0);
        // The diagonal is the number of neighbours plus a ridge of 0.5: 1 + 0.5 at the ends and 2
        // + 0.5 inside. Each row then sums to 0.5, which makes the matrix strictly diagonally
        // dominant and so positive definite.
        rows.push_back(j), values.push_back(j == 0 || j == m - 1 ? 1.5 : 2.5);
        if (j + 1 < m) rows.push_back(j + 1), values.push_back(-1.0);
        starts.push_back(static_cast<int>(rows.size()));
    }
    return standin::sparse(m, m, starts, rows, values);
}

// Uses a precision small enough to work out by hand, checks the five outputs against it, then
// passes them on to both sweeps. The sweeps are checked only for accepting the inputs and, for
// gridsweep, for the number of rows, not for the values they draw.
TEST_F(FieldModules, SweepInputsFromAPrecisionGoStraightIntoTheSweeps) {
    const ArrayPtr q = line_precision(12);
    const standin::Outcome in = precision.call(5, {q.get()});
    ASSERT_FALSE(in.failed) << in.message;
    ASSERT_EQ(in.outputs.size(), 5u);
    EXPECT_EQ(column_values(*in.outputs[0]), std::vector<double>{1.0});  // entry (3 + 1) * 1 = 4
    EXPECT_EQ(in.outputs[1]->class_id, fieldsweep_class_logical);
    // Only the first and last sites are flagged. They have one neighbour each, while the ten
    // between them have the same conditional and share an entry.
    EXPECT_EQ(in.outputs[1]->bytes, (std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    const std::vector<std::vector<double>> lists = columns_of(*in.outputs[2]);
    EXPECT_EQ(lists[0], std::vector<double>{2.0});
    // Index 5 is site 6, whose neighbours on the line are 5 and 7.
    EXPECT_EQ(lists[5], (std::vector<double>{5.0, 7.0}));
    ASSERT_EQ(in.outputs[3]->rows, 1u);
    ASSERT_EQ(in.outputs[3]->columns, 5u);
    // A conditional variance is 1 / Q(i,i), so an end site with diagonal 1.5 gives 1 / 1.5. Cell
    // 4, checked next, is the entry the interior sites share, with diagonal 2.5.
    EXPECT_EQ(column_values(*in.outputs[3]->cells[0]), std::vector<double>{1.0 / 1.5});
    EXPECT_EQ(column_values(*in.outputs[3]->cells[4]), std::vector<double>{1.0 / 2.5});
    // A weight is -Q(i,j) / Q(i,i), here -(-1) / 2.5 for each of the two neighbours.
    EXPECT_EQ(column_values(*in.outputs[4]->cells[4]), (std::vector<double>{1.0 / 2.5, 1.0 / 2.5}));

    // Straight into gridsweep, with no data: the prior's own conditionals.
    const ArrayPtr latent = standin::column(std::vector<double>(12, 0.0)), omega = standin::column(std::vector<double>(12, 0.0)),
                   response = standin::column(std::vector<double>(12, 0.5)), offset = standin::scalar(0.0);
    // The outputs go in unconverted and in order, but the latent values sit between the third and
    // the fourth.
    const standin::Outcome swept = grid.call(1, {in.outputs[0].get(), in.outputs[1].get(), in.outputs[2].get(), latent.get(),
                                                 in.outputs[3].get(), in.outputs[4].get(), omega.get(), response.get(),
                                                 offset.get()});
    ASSERT_FALSE(swept.failed) << swept.identifier << ": " << swept.message;
    EXPECT_EQ(swept.outputs[0]->rows, 12u);

    // And into layersweep: four blocks of three, each its middle site shared.
    const ArrayPtr layer_name = text("layersweep");
    // Naming layersweep as the second input allows a sixth output, which the call without a name
    // does not. That output is passed last to the sweep below.
    const standin::Outcome layered = precision.call(6, {q.get(), layer_name.get()});
    ASSERT_FALSE(layered.failed) << layered.message;
    ASSERT_EQ(layered.outputs.size(), 6u);
    const standin::Outcome layer_swept =
        layer.call(1, {layered.outputs[0].get(), layered.outputs[1].get(), layered.outputs[2].get(), latent.get(),
                       layered.outputs[3].get(), layered.outputs[4].get(), omega.get(), response.get(), offset.get(),
                       layered.outputs[5].get()});
    ASSERT_FALSE(layer_swept.failed) << layer_swept.identifier << ": " << layer_swept.message;
}

// With no off-diagonal entries every site's conditional is the same and
// has no weights: all share one entry.
TEST_F(FieldModules, DiagonalPrecisionGivesSitesWithoutNeighbours) {
    // Each column stores just its diagonal entry, so column j spans starts j to j + 1 and no site
    // has a neighbour.
    const ArrayPtr q = standin::sparse(3, 3, {0, 1, 2, 3}, {0, 1, 2}, {4.0, 4.0, 4.0});
    const standin::Outcome in = precision.call(5, {q.get()});
    ASSERT_FALSE(in.failed) << in.identifier << ": " << in.message;
    // columns_of also expects one column per cell, so an empty list has to be 0 x 1 and not 0 x 0.
    for (const std::vector<double>& list : columns_of(*in.outputs[2])) EXPECT_TRUE(list.empty());
}

// Takes ownership and moves the array in. A braced vector would have to copy its elements, because
// an initializer list gives only const access to them.
std::vector<ArrayPtr> arrays(ArrayPtr a) {
    std::vector<ArrayPtr> v;
    v.push_back(std::move(a));
    return v;
}
std::vector<ArrayPtr> arrays(ArrayPtr a, ArrayPtr b) {
    std::vector<ArrayPtr> v = arrays(std::move(a));
    v.push_back(std::move(b));
    return v;
}

// nngp_conditionals' inputs for two sites at (0, 0) and (0, y), site 2 listing site 1.
std::vector<ArrayPtr> two_sites(double y, const char* covariance, double variance, double range) {
    std::vector<ArrayPtr> lists;
    lists.push_back(standin::empty(fieldsweep_class_double, 0, 1));
    lists.push_back(standin::column({1.0}));
    // Values are stored by column: both first coordinates are 0, and the second ones are 0 and y.
    // With y = 0 the two sites coincide. The nugget is left out, so these are five inputs, not
    // six.
    std::vector<ArrayPtr> a = arrays(standin::cell_column(std::move(lists)), standin::doubles(2, 2, {0.0, 0.0, 0.0, y}));
    a.push_back(text(covariance));
    a.push_back(standin::scalar(variance));
    a.push_back(standin::scalar(range));
    return a;
}

// nngp_conditionals' inputs: the lists, the coordinates, the covariance's
// name, and its variance, range and nugget.
std::vector<ArrayPtr> conditionals_inputs(const std::vector<std::vector<double>>& numbers, ArrayPtr coordinates,
                                          const char* covariance, double variance, double range, double nugget) {
    std::vector<ArrayPtr> lists;
    for (const std::vector<double>& list : numbers)
        lists.push_back(list.empty() ? standin::empty(fieldsweep_class_double, 0, 1) : standin::column(list));
    // The order matters, since the expected messages name inputs by position: lists 1, coordinates
    // 2, covariance 3, then variance 4, range 5 and nugget 6.
    std::vector<ArrayPtr> a = arrays(standin::cell_column(std::move(lists)), std::move(coordinates));
    a.push_back(text(covariance));
    for (double v : {variance, range, nugget}) a.push_back(standin::scalar(v));
    return a;
}

// A 4 x 1 x 2 array: as a matrix it would be 4 x 2.
ArrayPtr three_dimensional_coordinates() {
    ArrayPtr a = standin::doubles(4, 2, {0, 1, 5, 3, 3, 2, 1, 0});
    // Only the dimension count changes; rows and columns still say 4 x 2. The error therefore
    // depends on the module looking at the count, as the shape alone would pass.
    a->dimension_count = 3;
    return a;
}

// One row of the table of failing calls. The module is a pointer to a fixture member, applied to
// the running test's own object, and the row owns its input arrays so that they outlive the call.
struct BadCall {
    const char* what;
    const standin::Module FieldModules::*module;
    std::vector<ArrayPtr> inputs;
    const char* identifier;
    const char* message_names;  // a part of the message
    int outputs;
};

// Each row is meant to break one rule and leave the rest of the call valid, so that the expected
// identifier can only come from that rule. A new row should keep to this, or an earlier check may
// answer in its place.
TEST_F(FieldModules, BadCallsGetIdentifiedErrorsNamingTheInput) {
    using M = FieldModules;
    // A 1 x 0 list has a row but no number in it.
    std::vector<ArrayPtr> one_by_zero_list = two_sites(1.0, "exponential", 1, 1);
    // Index 1 is the cell of site 2, which the expected message calls cell 2.
    one_by_zero_list[0]->cells[1] = standin::empty(fieldsweep_class_double, 1, 0);
    // Some inputs are chosen for their arithmetic. Squaring -1e300 would need 1e600, beyond the
    // range of a double, though the coordinate itself is finite. A diagonal of 5e-324 is positive,
    // yet 1 / 5e-324 overflows. With a nugget of 0.1, a neighbour listed twice gives the matrix
    // [1.1 1; 1 1.1], whose determinant 0.21 is positive, so a factorisation alone would not
    // reveal the repeat. The zero diagonal is an absent entry: starts 0, 1, 1 leave column 2
    // empty. The fixture's coordinates are copied because each row owns its inputs.
    BadCall cases[] = {
        {"one input", &M::neighbors, arrays(standin::copy(*coordinates)), "earlier_neighbors:numInputs", "usage", 1},
        {"a NaN coordinate", &M::neighbors, arrays(standin::doubles(2, 1, {0.0, std::nan("")}), standin::scalar(2)),
         "earlier_neighbors:notFinite", "input 1 (coordinates): site 2", 1},
        {"a coordinate whose squared distances overflow", &M::neighbors,
         arrays(standin::column({0.125, -1e300, 1.875, 2.875}), standin::scalar(3)), "earlier_neighbors:notFinite",
         "input 1 (coordinates): site 2", 1},
        {"m = 0", &M::neighbors, arrays(standin::copy(*coordinates), standin::scalar(0)), "earlier_neighbors:badCount",
         "input 2 (m)", 1},
        {"four axes", &M::maximin, arrays(standin::doubles(1, 4, {0, 0, 0, 0})), "order_maximin:badDimension",
         "input 1 (coordinates)", 1},
        {"a 3-d array of coordinates", &M::neighbors, arrays(three_dimensional_coordinates(), standin::scalar(2)),
         "earlier_neighbors:badDimension", "3 dimensions", 1},
        {"a 3-d array of coordinates", &M::maximin, arrays(three_dimensional_coordinates()),
         "order_maximin:badDimension", "3 dimensions", 1},
        {"a 3-d array of coordinates", &M::conditionals,
         conditionals_inputs({{}, {1}, {1, 2}, {3}}, three_dimensional_coordinates(), "exponential", 1, 1, 0),
         "nngp_conditionals:badDimension", "input 2 (coordinates) has 3 dimensions", 2},
        {"a neighbour number that is not whole", &M::conditionals,
         conditionals_inputs({{}, {1}, {1, 2.999}}, standin::column({0, 1, 2}), "exponential", 1, 1, 0),
         "nngp_conditionals:badNeighbor", "site 3 lists neighbour 2.9990000000000001", 2},
        {"a neighbour listed twice, with a nugget", &M::conditionals,
         conditionals_inputs({{}, {1}, {1, 1}}, standin::doubles(3, 2, {0, 1, 0, 0, 0, 1}), "exponential", 1, 1, 0.1),
         "nngp_conditionals:badNeighbor", "site 3 lists neighbour 1 twice", 2},
        {"a conditional variance with no correct digit", &M::conditionals,
         conditionals_inputs({{}, {1}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4}, {1, 2, 3, 4, 5}},
                             standin::column({0, 0.01, 0.02, 0.03, 0.04, 0.05}), "squared_exponential", 1, 1, 0),
         "nngp_conditionals:notPositiveDefinite", "site 5", 2},
        {"repeated sites", &M::conditionals, two_sites(0.0, "exponential", 1, 1),
         "nngp_conditionals:repeatedCoordinates", "sites 1 and 2", 2},
        {"unknown covariance", &M::conditionals, two_sites(1.0, "gaussian", 1, 1), "nngp_conditionals:unknownCovariance",
         "'gaussian'", 2},
        {"a range of 0", &M::conditionals, two_sites(1.0, "matern32", 1, 0), "nngp_conditionals:notPositive",
         "input 5 (range)", 2},
        {"a negative variance", &M::conditionals, two_sites(1.0, "matern32", -1, 1), "nngp_conditionals:notPositive",
         "input 4 (variance)", 2},
        {"a 1 x 0 neighbour list", &M::conditionals, std::move(one_by_zero_list), "nngp_conditionals:notColumn",
         "cell 2 of input 1", 2},
        {"a full Q", &M::precision, arrays(standin::doubles(1, 1, {1.0})), "precision_sweep_inputs:notSparse",
         "input 1 (Q)", 5},
        {"a Q not square", &M::precision, arrays(standin::sparse(2, 1, {0, 1}, {0}, {1.0})),
         "precision_sweep_inputs:notSquare", "2 x 1", 5},
        {"a Q not symmetric", &M::precision, arrays(standin::sparse(2, 2, {0, 2, 3}, {0, 1, 1}, {2.0, -1.0, 2.0})),
         "precision_sweep_inputs:notSymmetric", "Q(2,1)", 5},
        {"a conditional that overflows", &M::precision,
         arrays(standin::sparse(2, 2, {0, 2, 4}, {0, 1, 0, 1}, {5e-324, 1e-10, 1e-10, 1e304})),
         "precision_sweep_inputs:notFinite", "site 1", 5},
        {"a zero diagonal", &M::precision, arrays(standin::sparse(2, 2, {0, 1, 1}, {0}, {2.0})),
         "precision_sweep_inputs:diagonalNotPositive", "Q(2,2)", 5},
        {"an unknown module", &M::precision, arrays(line_precision(4), text("othersweep")),
         "precision_sweep_inputs:unknownModule", "input 2 (module)", 5},
        {"a shared_base for gridsweep", &M::precision, arrays(line_precision(4)), "precision_sweep_inputs:numOutputs",
         "at most 5", 6},
    };
    for (const BadCall& c : cases) {
        // raw passes plain pointers, so c.inputs keeps ownership for the length of the call.
        const standin::Outcome outcome = (this->*c.module).call(c.outputs, raw(c.inputs));
        // EXPECT rather than ASSERT lets the remaining rows run after a failure. The identifier
        // must match in full, while the message needs only to contain the given part, so its
        // wording can change around that.
        EXPECT_TRUE(outcome.failed) << c.what;
        EXPECT_EQ(outcome.identifier, c.identifier) << c.what << ": " << outcome.message;
        EXPECT_NE(outcome.message.find(c.message_names), std::string::npos) << c.what << ": " << outcome.message;
    }
}

}  // namespace
}  // namespace fieldsweep
