// The modules' only view of the host: a few typed functions over its arrays.
//
// The MATLAB build (and the Windows and test-host builds, which share its
// binary interface) calls the functions declared in mex_api.h; the Octave
// build (FIELDSWEEP_HOST_OCTAVE) calls Octave's, through Octave's mex.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(FIELDSWEEP_HOST_OCTAVE)
#include <mex.h>
#else
#include "host/mex_api.h"
#endif

namespace fieldsweep::host {

using Array = mxArray;

#if defined(FIELDSWEEP_HOST_OCTAVE)
namespace class_id {
constexpr int cell = mxCELL_CLASS, logical = mxLOGICAL_CLASS, double_ = mxDOUBLE_CLASS, single = mxSINGLE_CLASS,
              first_integer = mxINT8_CLASS, last_integer = mxUINT64_CLASS;
}
inline const Array* cell(const Array* array, std::int32_t index) { return mxGetCell(array, static_cast<mwIndex>(index)); }
inline Array* create_column(std::int32_t rows) { return mxCreateDoubleMatrix(static_cast<mwSize>(rows), 1, mxREAL); }
#else
namespace class_id {
constexpr int cell = fieldsweep_class_cell, logical = fieldsweep_class_logical, double_ = fieldsweep_class_double,
              single = fieldsweep_class_single, first_integer = fieldsweep_class_int8,
              last_integer = fieldsweep_class_uint64;
}
inline const Array* cell(const Array* array, std::int32_t index) { return mxGetCell_700(array, index); }
inline Array* create_column(std::int32_t rows) { return mxCreateDoubleMatrix_700(rows, 1, fieldsweep_real); }
#endif

inline std::size_t rows(const Array* array) { return mxGetM(array); }
inline std::size_t columns(const Array* array) { return mxGetN(array); }
inline std::size_t element_count(const Array* array) { return mxGetNumberOfElements(array); }
inline int class_of(const Array* array) { return static_cast<int>(mxGetClassID(array)); }
inline bool is_complex(const Array* array) { return mxIsComplex(array); }
inline bool is_sparse(const Array* array) { return mxIsSparse(array); }
inline bool is_logical(const Array* array) { return mxIsLogical(array); }
inline bool is_cell(const Array* array) { return mxIsCell(array); }
inline bool is_double(const Array* array) { return mxIsDouble(array); }

inline double scalar(const Array* array) { return mxGetScalar(array); }
inline const double* doubles(const Array* array) { return mxGetPr(array); }
inline double* doubles(Array* array) { return mxGetPr(array); }
inline void* data(Array* array) { return mxGetData(array); }
// One byte per element, nonzero for true.
inline const std::uint8_t* logicals(const Array* array) {
    return reinterpret_cast<const std::uint8_t*>(mxGetLogicals(array));
}
inline Array* duplicate(const Array* array) { return mxDuplicateArray(array); }

// Raises an error in the host's caller and does not return. Called only
// from a frame that owns no C++ resources: the host may unwind it by any
// means. The message is passed as the host's format argument, so it must
// hold no format directive.
[[noreturn]] inline void raise_error(const char* identifier, const char* message) {
    mexErrMsgIdAndTxt(identifier, message);
    std::abort();  // not reached: the host does not return from an error
}

}  // namespace fieldsweep::host
