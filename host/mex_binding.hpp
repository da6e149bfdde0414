// The host layer over the MEX binary interface (see host.hpp). MATLAB's
// 32-bit-index functions carry a _700 suffix, which our declarations keep;
// Octave's MEX layer, the test build, takes the plain names and 64-bit
// indices. Included by host.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined(FIELDSWEEP_HOST_OCTAVE_MEX)
#include <mex.h>

#include "host/octave_interrupt.hpp"
#else
#include "host/mex_api.h"
#endif

namespace fieldsweep::host {

using Array = mxArray;

#if defined(FIELDSWEEP_HOST_OCTAVE_MEX)
using SparseIndex = mwIndex;
static_assert(mxCELL_CLASS == class_id::cell && mxLOGICAL_CLASS == class_id::logical &&
              mxDOUBLE_CLASS == class_id::double_ && mxSINGLE_CLASS == class_id::single &&
              mxINT8_CLASS == class_id::first_integer && mxUINT64_CLASS == class_id::last_integer);
namespace mex {
inline Array* get_cell(const Array* a, std::int32_t i) { return mxGetCell(a, static_cast<mwIndex>(i)); }
inline void set_cell(Array* a, std::int32_t i, Array* v) { mxSetCell(a, static_cast<mwIndex>(i), v); }
inline Array* create_doubles(std::int32_t m, std::int32_t n) {
    return mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL);
}
inline Array* create_logicals(std::int32_t m, std::int32_t n) {
    return mxCreateLogicalMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n));
}
inline Array* create_cells(std::int32_t m, std::int32_t n) {
    return mxCreateCellMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n));
}
inline std::size_t dimension_count(const Array* a) { return mxGetNumberOfDimensions(a); }
inline const SparseIndex* column_starts(const Array* a) { return mxGetJc(a); }
inline int get_string(const Array* a, char* out, std::size_t capacity) {
    return mxGetString(a, out, static_cast<mwSize>(capacity));
}
inline const SparseIndex* row_indices(const Array* a) { return mxGetIr(a); }
}  // namespace mex
#else
using SparseIndex = int;
static_assert(fieldsweep_class_cell == class_id::cell && fieldsweep_class_logical == class_id::logical &&
              fieldsweep_class_double == class_id::double_ && fieldsweep_class_single == class_id::single &&
              fieldsweep_class_int8 == class_id::first_integer && fieldsweep_class_uint64 == class_id::last_integer);
namespace mex {
inline Array* get_cell(const Array* a, std::int32_t i) { return mxGetCell_700(a, i); }
inline void set_cell(Array* a, std::int32_t i, Array* v) { mxSetCell_700(a, i, v); }
inline Array* create_doubles(std::int32_t m, std::int32_t n) { return mxCreateDoubleMatrix_700(m, n, fieldsweep_real); }
inline Array* create_logicals(std::int32_t m, std::int32_t n) { return mxCreateLogicalMatrix_700(m, n); }
inline Array* create_cells(std::int32_t m, std::int32_t n) { return mxCreateCellMatrix_700(m, n); }
inline std::size_t dimension_count(const Array* a) { return static_cast<std::size_t>(mxGetNumberOfDimensions_700(a)); }
inline const SparseIndex* column_starts(const Array* a) { return mxGetJc_700(a); }
inline const SparseIndex* row_indices(const Array* a) { return mxGetIr_700(a); }
inline int get_string(const Array* a, char* out, std::size_t capacity) {
    return mxGetString_700(a, out, capacity > 2147483647u ? 2147483647 : static_cast<int>(capacity));
}
}  // namespace mex
#endif

// The host reclaims every array a call creates and does not return, so a
// new array is only a handle; moving it out leaves it empty.
class NewArray {
public:
    explicit NewArray(Array* handle) : handle_(handle) {}
    NewArray(NewArray&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    NewArray& operator=(NewArray&& other) noexcept {
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    Array* release() { return std::exchange(handle_, nullptr); }

private:
    Array* handle_;
};

template <class T>
using Created = CreatedArray<NewArray, T>;
using SparseDoubles = SparseStorage<SparseIndex>;

inline std::size_t rows(const Array* array) { return mxGetM(array); }
inline std::size_t columns(const Array* array) { return mxGetN(array); }
inline std::size_t dimension_count(const Array* array) { return mex::dimension_count(array); }
inline std::size_t element_count(const Array* array) { return mxGetNumberOfElements(array); }
inline int class_of(const Array* array) { return static_cast<int>(mxGetClassID(array)); }
inline bool is_complex(const Array* array) { return mxIsComplex(array); }
inline bool is_sparse(const Array* array) { return mxIsSparse(array); }
inline bool is_logical(const Array* array) { return mxIsLogical(array); }
inline bool is_cell(const Array* array) { return mxIsCell(array); }
inline bool is_double(const Array* array) { return mxIsDouble(array); }

inline double scalar(const Array* array) { return mxGetScalar(array); }
inline const double* doubles(const Array* array) { return mxGetPr(array); }
// The columns from the element count where there are rows: in Octave's MEX
// layer mxGetN on a cell's element costs more than the rest of a site's
// checks (asked for every site, it doubled the time of a 65,536-site sweep).
inline DoubleArray double_array(const Array* array) {
    if (array == nullptr || !mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array)) return {};
    const std::size_t rows = mxGetM(array), count = mxGetNumberOfElements(array);
    return {true, mxGetPr(array), rows, rows > 0 ? count / rows : mxGetN(array), count};
}
inline const std::uint8_t* logicals(const Array* array) {
    return reinterpret_cast<const std::uint8_t*>(mxGetLogicals(array));
}
inline const Array* cell(const Array* array, std::int32_t index) { return mex::get_cell(array, index); }

inline SparseDoubles sparse_doubles(const Array* array) {
    if (!mxIsSparse(array) || !mxIsDouble(array) || mxIsComplex(array)) return {};
    return {mxGetM(array), mxGetN(array), mex::column_starts(array), mex::row_indices(array), mxGetPr(array)};
}

// The host's copy fails (non-zero) for a text that does not fit.
inline bool text(const Array* array, char* out, std::size_t capacity) {
    if (mxGetClassID(array) != class_id::character || mxGetM(array) != 1 || capacity == 0) return false;
    return mex::get_string(array, out, capacity) == 0;
}

inline Created<double> new_doubles(std::int32_t rows, std::int32_t columns) {
    Array* array = mex::create_doubles(rows, columns);
    return {NewArray(array), mxGetPr(array)};
}
inline Created<std::uint8_t> new_logicals(std::int32_t rows, std::int32_t columns) {
    Array* array = mex::create_logicals(rows, columns);
    return {NewArray(array), reinterpret_cast<std::uint8_t*>(mxGetLogicals(array))};
}

// A new cell array; it stays reachable for set_cell after it is handed over.
struct NewCells {
    NewArray array;
    Array* cells;
};
inline NewCells new_cells(std::int32_t rows, std::int32_t columns) {
    Array* array = mex::create_cells(rows, columns);
    return {NewArray(array), array};
}
// Element `index` (0-based) of `cells` becomes `element`, which the cell
// array then owns.
inline void set_cell(const NewCells& cells, std::int32_t index, NewArray element) {
    mex::set_cell(cells.cells, index, element.release());
}

inline Created<void> duplicate(const Array* array) {
    Array* copy = mxDuplicateArray(array);
    void* data = mxGetClassID(copy) == class_id::double_ ? mxGetPr(copy) : mxGetData(copy);
    return {NewArray(copy), data};
}

// What a gateway call sees of the host's arguments.
using Inputs = const Array* const*;
using Outputs = Array**;
inline void put_output(Outputs outputs, int k, NewArray array) { outputs[k] = array.release(); }
inline void drop_output(NewArray) {}  // the host reclaims it when the call ends

// Raises an error in the host's caller and does not return. Called only
// from a frame that owns no C++ resources: the host may unwind it by any
// means. The host reads the message as a format: each '%' is doubled.
[[noreturn]] inline void raise_error(const char* identifier, const char* message) {
    char text[1024];
    std::size_t out = 0;
    for (const char* c = message; *c != '\0' && out + 2 < sizeof text; ++c) {
        if (*c == '%') text[out++] = '%';
        text[out++] = *c;
    }
    text[out] = '\0';
    mexErrMsgIdAndTxt(identifier, text);
    std::abort();  // not reached: the host does not return from an error
}

#if !defined(FIELDSWEEP_HOST_OCTAVE_MEX)
// MATLAB documents no query for a pending Ctrl-C: it takes effect when the
// call returns, and no call is ever interrupted.
inline bool interrupt_requested() { return false; }
[[noreturn]] inline void raise_interrupt() { raise_error("fieldsweep:interrupted", "interrupted"); }  // not reached
#endif

}  // namespace fieldsweep::host
