// The host layer over the MATLAB binary interface, through its test module
// host_probe loaded into the stand-in host: a sparse matrix's storage read,
// and every kind of array the layer makes handed back, for any number of
// outputs the caller has places for. The stand-in ends the test on any
// misuse (a cell set out of range, an element placed twice).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/standin/standin.hpp"
#include "tests/support/sweep_case.hpp"

namespace {

using fieldsweep::testing::column_values;
using standin::ArrayPtr;

std::vector<double> values_of(const mxArray& array, std::size_t rows, std::size_t columns) {
    EXPECT_EQ(array.class_id, fieldsweep_class_double);
    EXPECT_FALSE(array.sparse);
    EXPECT_EQ(array.rows, rows);
    EXPECT_EQ(array.columns, columns);
    return column_values(array);
}

class HostProbe : public ::testing::Test {
protected:
    standin::Module module{HOST_PROBE_MODULE};
    // 3 x 4, columns 2 and 4 empty: [0.5 0 7 0; 0 0 1e-300 0; -2 0 0 0]
    ArrayPtr matrix = standin::sparse(3, 4, {0, 2, 2, 4, 4}, {0, 2, 0, 1}, {0.5, -2.0, 7.0, 1e-300});
};

TEST_F(HostProbe, ReadsSparseStorageAndMakesEveryKindOfOutput) {
    const standin::Outcome outcome = module.call(6, {matrix.get()});
    ASSERT_FALSE(outcome.failed) << outcome.message;
    ASSERT_EQ(outcome.outputs.size(), 6u);
    EXPECT_EQ(values_of(*outcome.outputs[0], 5, 1), (std::vector<double>{0, 2, 2, 4, 4}));
    EXPECT_EQ(values_of(*outcome.outputs[1], 4, 1), (std::vector<double>{0, 2, 0, 1}));
    EXPECT_EQ(values_of(*outcome.outputs[2], 4, 1), (std::vector<double>{0.5, -2.0, 7.0, 1e-300}));

    const mxArray& by_column = *outcome.outputs[3];
    ASSERT_EQ(by_column.class_id, fieldsweep_class_cell);
    ASSERT_EQ(by_column.rows, 4u);
    ASSERT_EQ(by_column.columns, 1u);
    const std::vector<std::vector<double>> columns{{0.5, -2.0}, {}, {7.0, 1e-300}, {}};
    for (std::size_t j = 0; j < columns.size(); ++j) {
        ASSERT_NE(by_column.cells[j], nullptr) << "cell " << j;
        EXPECT_EQ(values_of(*by_column.cells[j], columns[j].size(), 1), columns[j]) << "cell " << j;
    }

    const mxArray& stored = *outcome.outputs[4];
    EXPECT_EQ(stored.class_id, fieldsweep_class_logical);
    EXPECT_EQ(stored.rows, 3u);
    EXPECT_EQ(stored.columns, 4u);
    EXPECT_EQ(stored.bytes, (std::vector<unsigned char>{1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(values_of(*outcome.outputs[5], 3, 4),
              (std::vector<double>{0.5, 0, -2.0, 0, 0, 0, 7.0, 1e-300, 0, 0, 0, 0}));
}

// The module makes all six; the host has places for max(1, nlhs) of them.
TEST_F(HostProbe, OutputsPastTheCallersPlacesAreDropped) {
    for (int asked : {0, 1, 2}) {
        const standin::Outcome outcome = module.call(asked, {matrix.get()});
        ASSERT_FALSE(outcome.failed) << outcome.message;
        ASSERT_EQ(outcome.outputs.size(), static_cast<std::size_t>(asked > 1 ? asked : 1)) << asked;
        EXPECT_EQ(column_values(*outcome.outputs[0]), (std::vector<double>{0, 2, 2, 4, 4}));
    }
}

TEST_F(HostProbe, EmptyMatrix) {
    const ArrayPtr empty = standin::sparse(0, 0, {0}, {}, {});
    const standin::Outcome outcome = module.call(6, {empty.get()});
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(values_of(*outcome.outputs[0], 1, 1), std::vector<double>{0});
    EXPECT_EQ(values_of(*outcome.outputs[1], 0, 1), std::vector<double>{});
    EXPECT_EQ(outcome.outputs[3]->rows, 0u);
    EXPECT_EQ(outcome.outputs[4]->rows * outcome.outputs[4]->columns, 0u);
}

TEST_F(HostProbe, OnlyARealSparseDoubleMatrixIsRead) {
    ArrayPtr complex_sparse = standin::copy(*matrix);
    complex_sparse->complex = true;
    const ArrayPtr dense = standin::doubles(2, 2, {1, 0, 0, 1});
    for (const mxArray* input : {static_cast<const mxArray*>(dense.get()), static_cast<const mxArray*>(complex_sparse.get())}) {
        const standin::Outcome outcome = module.call(1, {input});
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.identifier, "host_probe:notSparse");
    }
}

}  // namespace
