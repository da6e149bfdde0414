#include "tests/fuzz/standin_calls.hpp"

#include <cstring>

namespace fieldsweep::fuzz {

namespace {

template <class T>
double load(const unsigned char* bytes) {
    T value;
    // Copying the bytes out works at any alignment. The cast to double rounds 64-bit integers
    // beyond 2^53 that have no exact double.
    std::memcpy(&value, bytes, sizeof value);
    return static_cast<double>(value);
}

double element(int class_id, const unsigned char* bytes) {
    switch (class_id) {
        case class_id::double_: return load<double>(bytes);
        case class_id::single: return load<float>(bytes);
        case class_id::logical:
        case class_id::uint8: return load<std::uint8_t>(bytes);
        case class_id::int8: return load<std::int8_t>(bytes);
        case class_id::int16: return load<std::int16_t>(bytes);
        case class_id::char_:
        case class_id::uint16: return load<std::uint16_t>(bytes);
        case class_id::int32: return load<std::int32_t>(bytes);
        case class_id::uint32: return load<std::uint32_t>(bytes);
        case class_id::int64: return load<std::int64_t>(bytes);
        case class_id::uint64: return load<std::uint64_t>(bytes);
        default: return 0.0;
    }
}

}  // namespace

standin::ArrayPtr to_standin(const Value& value) {
    if (value.missing) return nullptr;
    // Hosts store doubles and logicals sparse, nothing else; and a sparse
    // array stores a start per column, so none of a huge number.
    const bool can_be_sparse = value.class_id == class_id::double_ || value.class_id == class_id::logical;
    // The limit is 1048576 columns. A sparse value with more is stored full, and its array then
    // says it is not sparse.
    const bool stored_sparse =
        value.sparse && can_be_sparse && !value.unbacked && value.columns <= (std::size_t{1} << 20);
    standin::ArrayPtr array;
    // Tested before the other kinds, so the values of an unbacked array are not read.
    if (value.unbacked) {
        array = standin::unbacked(value.class_id, value.rows, value.columns);
    } else if (value.is_cell()) {
        std::vector<standin::ArrayPtr> elements;
        for (const Value& element : value.cells) elements.push_back(to_standin(element));
        array = standin::cells(value.rows, value.columns, std::move(elements));
    } else if (stored_sparse) {
        // Compressed columns of the nonzero values, as a host stores them.
        std::vector<int> starts{0}, rows;
        std::vector<double> nonzeros;
        // Rows run inside columns, so row indices ascend within a column and starts ends with
        // columns + 1 entries. The 2 x 2 values 5, 0, 0, 3 give starts 0, 1, 2, rows 0, 1 and
        // nonzeros 5, 3.
        for (std::size_t j = 0; j < value.columns; ++j) {
            for (std::size_t i = 0; i < value.rows; ++i) {
                const double x = value.values[i + j * value.rows];
                // NaN differs from zero and is stored; a negative zero is dropped and reads back
                // as plain zero.
                if (x == 0.0) continue;
                rows.push_back(static_cast<int>(i));
                nonzeros.push_back(x);
            }
            starts.push_back(static_cast<int>(rows.size()));
        }
        // Made as a column of the stored values, to get their bytes in the right class; the real
        // shape replaces that one below.
        array = standin::of_class(value.class_id, nonzeros.size(), 1, nonzeros);
        array->rows = value.rows;
        array->columns = value.columns;
        array->column_starts = std::move(starts);
        array->row_indices = std::move(rows);
    } else {
        array = standin::of_class(value.class_id, value.rows, value.columns, value.values);
    }
    array->complex = value.complex;
    array->sparse = stored_sparse || (value.sparse && can_be_sparse && value.unbacked);
    return array;
}

Value from_standin(const mxArray& array) {
    Value v;
    v.class_id = array.class_id;
    v.rows = array.rows;
    v.columns = array.columns;
    v.complex = array.complex;
    v.sparse = array.sparse;
    v.unbacked = array.unbacked;
    if (array.class_id == class_id::cell) {
        for (const standin::ArrayPtr& element : array.cells) {
            if (element) {
                v.cells.push_back(from_standin(*element));
            } else {
                v.cells.emplace_back();
                v.cells.back().missing = true;
            }
        }
        return v;
    }
    const std::size_t size = standin::element_size(array.class_id);
    // Stops at the last whole element. A sparse array yields its stored values here, still packed.
    for (std::size_t i = 0; size > 0 && (i + 1) * size <= array.bytes.size(); ++i)
        v.values.push_back(element(array.class_id, array.bytes.data() + i * size));
    // The length test keeps out a sparse array without column starts, such as an unbacked one. In
    // the 2 x 2 example, the second stored value has row 1 and column 1, so it lands at 1 + 1 * 2
    // = 3.
    if (array.sparse && array.column_starts.size() == array.columns + 1) {  // back to full storage
        std::vector<double> full(array.rows * array.columns, 0.0);
        for (std::size_t j = 0; j < array.columns; ++j)
            for (int k = array.column_starts[j]; k < array.column_starts[j + 1]; ++k)
                full[static_cast<std::size_t>(array.row_indices[static_cast<std::size_t>(k)]) + j * array.rows] =
                    v.values[static_cast<std::size_t>(k)];
        v.values = std::move(full);
    }
    return v;
}

Outcome call_standin(const standin::Module& module, const Call& call, Call& as_passed, bool& inputs_unchanged) {
    std::vector<standin::ArrayPtr> arrays, before;
    std::vector<const mxArray*> inputs;
    as_passed = Call{call.output_count, {}};
    for (const Value& input : call.inputs) {
        arrays.push_back(to_standin(input));
        inputs.push_back(arrays.back().get());
        // Copied before the module runs, since the module gets pointers to the very arrays
        // compared afterwards.
        before.push_back(standin::copy(*arrays.back()));
        as_passed.inputs.push_back(from_standin(*arrays.back()));
    }
    standin::Outcome raw = module.call(call.output_count, inputs);
    inputs_unchanged = true;
    for (std::size_t i = 0; i < arrays.size(); ++i)
        inputs_unchanged &= standin::same(*arrays[i], *before[i]);
    Outcome outcome;
    outcome.failed = raw.failed;
    outcome.identifier = raw.identifier;
    outcome.message = raw.message;
    for (const standin::ArrayPtr& output : raw.outputs) outcome.outputs.push_back(from_standin(*output));
    return outcome;
}

}  // namespace fieldsweep::fuzz
