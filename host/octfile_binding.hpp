// The host layer over Octave's own extension interface, for oct-files (see
// host.hpp). Included by host.hpp.
//
// An Octave value keeps its data in one of several representations. The
// ones callers pass for double and logical data (full matrices, scalars,
// cells of them) are reached in place, through const access, without a
// copy or a reference count; any other representation of such data (a
// range, a lazy index, a diagonal matrix, ...) is converted once, into
// storage that lives until the call returns, as Octave's MEX layer converts
// every array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <octave/oct.h>
#include <octave/Cell.h>
#include <octave/ov-bool-mat.h>
#include <octave/ov-bool.h>
#include <octave/ov-cell.h>
#include <octave/ov-flt-re-mat.h>
#include <octave/ov-re-mat.h>
#include <octave/ov-re-sparse.h>
#include <octave/ov-scalar.h>

#include "host/octave_interrupt.hpp"

namespace fieldsweep::host {

using Array = octave_value;
using SparseIndex = octave_idx_type;

class NewArray {
public:
    explicit NewArray(octave_value value) : value_(std::move(value)) {}
    NewArray(NewArray&&) noexcept = default;
    NewArray& operator=(NewArray&&) noexcept = default;
    octave_value release() { return std::exchange(value_, octave_value()); }

private:
    octave_value value_;
};

template <class T>
using Created = CreatedArray<NewArray, T>;
using SparseDoubles = SparseStorage<SparseIndex>;

namespace octfile {

// What lives until the call in progress returns: the conversions of its
// inputs, and the arrays it made but did not hand over (a module may still
// write them, as a MEX host reclaims such arrays only at the end of the
// call). Set by the gateway's frame.
struct CallStorage {
    std::vector<NDArray> doubles;
    std::vector<boolNDArray> logicals;
    std::vector<octave_value> unclaimed;
};
inline CallStorage* call_storage = nullptr;

class CallScope {
public:
    explicit CallScope(CallStorage& storage) { call_storage = &storage; }
    ~CallScope() { call_storage = nullptr; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// The value's representation, if it is `Representation` exactly.
template <class Representation>
const Representation* as(const Array* array) {
    return array->type_id() == Representation::static_type_id()
               ? &static_cast<const Representation&>(array->get_rep())
               : nullptr;
}

// Calls `f` with the dimensions of `array`, by reference where the
// representation holds them.
template <class F>
auto with_dims(const Array* array, F&& f) {
    const int type = array->type_id();
    const octave_base_value& rep = array->get_rep();
    if (type == octave_matrix::static_type_id()) return f(static_cast<const octave_matrix&>(rep).matrix_ref().dims());
    if (type == octave_cell::static_type_id()) return f(static_cast<const octave_cell&>(rep).matrix_ref().dims());
    if (type == octave_bool_matrix::static_type_id())
        return f(static_cast<const octave_bool_matrix&>(rep).matrix_ref().dims());
    if (type == octave_scalar::static_type_id() || type == octave_bool::static_type_id()) {
        static const dim_vector one_by_one(1, 1);
        return f(one_by_one);
    }
    const dim_vector dims = array->dims();
    return f(dims);
}

// All dimensions after the first, multiplied.
inline std::size_t columns_of(const dim_vector& d) {
    std::size_t n = 1;
    for (int k = 1; k < d.ndims(); ++k) n *= static_cast<std::size_t>(d(k));
    return n;
}

}  // namespace octfile

inline std::size_t rows(const Array* array) {
    return octfile::with_dims(array, [](const dim_vector& d) { return static_cast<std::size_t>(d(0)); });
}
inline std::size_t columns(const Array* array) { return octfile::with_dims(array, octfile::columns_of); }
inline std::size_t dimension_count(const Array* array) {
    return octfile::with_dims(array, [](const dim_vector& d) { return static_cast<std::size_t>(d.ndims()); });
}
inline std::size_t element_count(const Array* array) {
    return octfile::with_dims(array, [](const dim_vector& d) { return static_cast<std::size_t>(d.numel()); });
}

inline int class_of(const Array* array) {
    switch (array->builtin_type()) {
        case btyp_double:
        case btyp_complex: return class_id::double_;
        case btyp_float:
        case btyp_float_complex: return class_id::single;
        case btyp_int8: return class_id::first_integer;
        case btyp_uint8: return class_id::first_integer + 1;
        case btyp_int16: return class_id::first_integer + 2;
        case btyp_uint16: return class_id::first_integer + 3;
        case btyp_int32: return class_id::first_integer + 4;
        case btyp_uint32: return class_id::first_integer + 5;
        case btyp_int64: return class_id::first_integer + 6;
        case btyp_uint64: return class_id::first_integer + 7;
        case btyp_bool: return class_id::logical;
        case btyp_char: return class_id::character;
        case btyp_struct: return class_id::structure;
        case btyp_cell: return class_id::cell;
        case btyp_func_handle: return class_id::function;
        default: return class_id::unknown;  // objects, among others
    }
}
inline bool is_complex(const Array* array) { return array->iscomplex(); }
inline bool is_sparse(const Array* array) { return array->issparse(); }
inline bool is_logical(const Array* array) { return array->islogical(); }
inline bool is_cell(const Array* array) { return array->iscell(); }
inline bool is_double(const Array* array) { return array->is_double_type(); }

inline double scalar(const Array* array) {
    if (const auto* s = octfile::as<octave_scalar>(array)) return s->scalar_ref();
    if (element_count(array) == 0 || !(array->isnumeric() || array->islogical() || array->is_string())) return 0.0;
    return array->double_value(true);
}

inline const double* doubles(const Array* array) {
    if (const auto* m = octfile::as<octave_matrix>(array)) return m->matrix_ref().data();
    if (const auto* s = octfile::as<octave_scalar>(array)) return &s->scalar_ref();
    if (!array->is_double_type() || array->iscomplex() || array->issparse()) return nullptr;
    return octfile::call_storage->doubles.emplace_back(array->array_value()).data();
}

// A full double matrix or a scalar is read without a second look at its type.
inline DoubleArray double_array(const Array* array) {
    if (array == nullptr) return {};
    if (const auto* m = octfile::as<octave_matrix>(array)) {
        const NDArray& values = m->matrix_ref();
        const dim_vector& d = values.dims();
        return {true, values.data(), static_cast<std::size_t>(d(0)), octfile::columns_of(d),
                static_cast<std::size_t>(values.numel())};
    }
    if (const auto* s = octfile::as<octave_scalar>(array)) return {true, &s->scalar_ref(), 1, 1, 1};
    if (!array->is_double_type() || array->iscomplex() || array->issparse()) return {};
    return {true, doubles(array), rows(array), columns(array), element_count(array)};
}

// bool is one byte holding 0 or 1 here, as in Octave's own MEX layer.
static_assert(sizeof(bool) == 1);
inline const std::uint8_t* logicals(const Array* array) {
    if (const auto* b = octfile::as<octave_bool_matrix>(array))
        return reinterpret_cast<const std::uint8_t*>(b->matrix_ref().data());
    if (const auto* b = octfile::as<octave_bool>(array)) return reinterpret_cast<const std::uint8_t*>(&b->scalar_ref());
    if (!array->islogical() || array->issparse()) return nullptr;
    const boolNDArray& converted = octfile::call_storage->logicals.emplace_back(array->bool_array_value());
    return reinterpret_cast<const std::uint8_t*>(converted.data());
}

inline const Array* cell(const Array* array, std::int32_t index) {
    const auto* c = octfile::as<octave_cell>(array);
    if (c == nullptr || index < 0 || index >= c->matrix_ref().numel()) return nullptr;
    return c->matrix_ref().data() + index;
}

inline SparseDoubles sparse_doubles(const Array* array) {
    if (array->type_id() != octave_sparse_matrix::static_type_id()) return {};
    // Shares the value's storage, which outlives this copy.
    const SparseMatrix matrix = array->sparse_matrix_value();
    return {static_cast<std::size_t>(matrix.rows()), static_cast<std::size_t>(matrix.cols()), matrix.cidx(),
            matrix.ridx(), matrix.data()};
}

namespace octfile {
// A value holding `array` itself: Octave's usual constructors turn a 1 x 1
// array into a scalar of its own, away from the data handed out.
template <class Representation, class OctaveArray>
NewArray holding(const OctaveArray& array) {
    return NewArray(octave_value(new Representation(array)));
}
}  // namespace octfile

inline bool text(const Array* array, char* out, std::size_t capacity) {
    if (!array->is_string() || array->rows() != 1) return false;
    const std::string characters = array->string_value();
    if (characters.size() >= capacity) return false;
    std::memcpy(out, characters.c_str(), characters.size() + 1);
    return true;
}

// A new array is written through the pointer taken while it is still the
// only owner of its data: that pointer stays valid, and writes through it
// reach every copy of the value, the caller's output included.
inline Created<double> new_doubles(std::int32_t rows, std::int32_t columns) {
    NDArray array(dim_vector(rows, columns), 0.0);
    double* data = array.fortran_vec();
    return {octfile::holding<octave_matrix>(array), data};
}
inline Created<std::uint8_t> new_logicals(std::int32_t rows, std::int32_t columns) {
    boolNDArray array(dim_vector(rows, columns), false);
    bool* data = array.fortran_vec();
    return {octfile::holding<octave_bool_matrix>(array), reinterpret_cast<std::uint8_t*>(data)};
}

struct NewCells {
    NewArray array;
    octave_value* elements;
};
inline NewCells new_cells(std::int32_t rows, std::int32_t columns) {
    Cell cells(dim_vector(rows, columns));
    octave_value* elements = cells.fortran_vec();
    return {octfile::holding<octave_cell>(cells), elements};
}
inline void set_cell(const NewCells& cells, std::int32_t index, NewArray element) {
    cells.elements[index] = element.release();
}

// Octave's values are copied on write: the copy of anything but a real,
// full double or single array is the value itself.
inline Created<void> duplicate(const Array* array) {
    if (!array->issparse() && !array->iscomplex()) {
        if (array->is_double_type()) {
            NDArray copy = array->array_value();
            double* data = copy.fortran_vec();  // the one copy of the data
            return {octfile::holding<octave_matrix>(copy), data};
        }
        if (array->is_single_type()) {
            FloatNDArray copy = array->float_array_value();
            float* data = copy.fortran_vec();
            return {octfile::holding<octave_float_matrix>(copy), data};
        }
    }
    return {NewArray(*array), nullptr};
}

// What a gateway call sees of the caller's arguments.
class Inputs {
public:
    explicit Inputs(const octave_value_list& list) : list_(&list) {}
    const Array* operator[](int k) const { return &(*list_)(k); }

private:
    const octave_value_list* list_;
};
using Outputs = octave_value_list*;
inline void put_output(Outputs outputs, int k, NewArray array) { (*outputs)(k) = array.release(); }
inline void drop_output(NewArray array) { octfile::call_storage->unclaimed.push_back(array.release()); }

// Raises an Octave error, a C++ exception: the frames it leaves are unwound.
[[noreturn]] inline void raise_error(const char* identifier, const char* message) {
    error_with_id(identifier, "%s", message);
}

}  // namespace fieldsweep::host
