// A module call as plain data, free of any host: the arrays of the caller,
// and what the call gave back. The fuzz targets build stand-in arrays from
// it, the Octave driver Octave values; both read outputs back into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/mex_api.h"

namespace fieldsweep::fuzz {

// Class identifiers, as the MATLAB host numbers them.
namespace class_id {
constexpr int cell = fieldsweep_class_cell, logical = fieldsweep_class_logical, char_ = fieldsweep_class_char,
              double_ = fieldsweep_class_double, single = fieldsweep_class_single, int8 = fieldsweep_class_int8,
              uint8 = int8 + 1, int16 = int8 + 2, uint16 = int8 + 3, int32 = int8 + 4, uint32 = int8 + 5,
              int64 = int8 + 6, uint64 = int8 + 7;
}

struct Value {
    int class_id = class_id::double_;
    std::size_t rows = 0, columns = 0;
    bool complex = false, sparse = false;
    bool missing = false;   // a cell element that holds no array at all
    bool unbacked = false;  // dimensions only: a call with it must be rejected before its data is read
    std::vector<double> values;  // rows * columns, already representable in the class (not for cells)
    std::vector<Value> cells;    // rows * columns, for cells

    std::size_t element_count() const { return rows * columns; }
    bool is_cell() const { return class_id == class_id::cell; }
};

struct Call {
    int output_count = 1;
    std::vector<Value> inputs;
};

struct Outcome {
    bool failed = false;
    std::string identifier, message;
    std::vector<Value> outputs;  // the outputs set, in order
};

// Equal class, shape, flags and bits of every value.
bool same(const Value& a, const Value& b);

// `value` converted to what the class holds: integers rounded to nearest
// and saturated (NaN gives 0), logicals 0 or 1, singles rounded to float.
double representable(int class_id, double value);

Value scalar(double value, int class_id = class_id::double_);
Value matrix(std::size_t rows, std::size_t columns, std::vector<double> values, int class_id = class_id::double_);
Value column(std::vector<double> values);
Value logical_column(const std::vector<std::uint8_t>& values);
Value cell_row(std::vector<Value> elements);
Value cell_column(std::vector<Value> elements);

}  // namespace fieldsweep::fuzz
