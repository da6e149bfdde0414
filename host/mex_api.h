/* The host functions the modules call, as the MATLAB host exports them:
 * the names carry the host's _700 suffix where the 32-bit-index form of a
 * function has one, sizes are 64-bit, booleans and logicals one byte.
 * Written for this project from the host's documented calling conventions;
 * the Octave build uses Octave's own headers instead (see host.hpp). */
#ifndef FIELDSWEEP_HOST_MEX_API_H
#define FIELDSWEEP_HOST_MEX_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#if defined(_WIN32) && defined(FIELDSWEEP_HOST_IMPLEMENTATION)
#define FIELDSWEEP_HOST_API __declspec(dllexport)
#elif defined(_WIN32)
#define FIELDSWEEP_HOST_API __declspec(dllimport)
#elif defined(FIELDSWEEP_HOST_IMPLEMENTATION)
#define FIELDSWEEP_HOST_API __attribute__((visibility("default")))
#else
#define FIELDSWEEP_HOST_API
#endif

/* A host array; only the host knows its layout. */
typedef struct mxArray mxArray;

/* Class identifiers as the host numbers them. */
enum {
    fieldsweep_class_cell = 1,
    fieldsweep_class_logical = 3,
    fieldsweep_class_char = 4,
    fieldsweep_class_double = 6,
    fieldsweep_class_single = 7,
    fieldsweep_class_int8 = 8,  /* int8 .. uint64 are 8 .. 15 */
    fieldsweep_class_uint64 = 15
};
enum { fieldsweep_real = 0 };

/* Array library (libmx). */
FIELDSWEEP_HOST_API double mxGetScalar(const mxArray* array);
FIELDSWEEP_HOST_API unsigned char* mxGetLogicals(const mxArray* array);
FIELDSWEEP_HOST_API size_t mxGetM(const mxArray* array);
FIELDSWEEP_HOST_API size_t mxGetN(const mxArray* array);
FIELDSWEEP_HOST_API size_t mxGetNumberOfElements(const mxArray* array);
FIELDSWEEP_HOST_API int mxGetNumberOfDimensions_700(const mxArray* array);
FIELDSWEEP_HOST_API double* mxGetPr(const mxArray* array);
FIELDSWEEP_HOST_API void* mxGetData(const mxArray* array);
FIELDSWEEP_HOST_API mxArray* mxGetCell_700(const mxArray* array, int index);
FIELDSWEEP_HOST_API mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexity);
FIELDSWEEP_HOST_API mxArray* mxCreateLogicalMatrix_700(int rows, int columns);
FIELDSWEEP_HOST_API mxArray* mxCreateCellMatrix_700(int rows, int columns);
/* The cell array takes ownership of the element. */
FIELDSWEEP_HOST_API void mxSetCell_700(mxArray* array, int index, mxArray* element);
/* A sparse array's column starts (columns + 1) and row indices, 32-bit. */
FIELDSWEEP_HOST_API int* mxGetJc_700(const mxArray* array);
FIELDSWEEP_HOST_API int* mxGetIr_700(const mxArray* array);
/* A character array's text, zero-terminated, in at most `length` bytes:
 * 0, or 1 for another class or a text that does not fit. */
FIELDSWEEP_HOST_API int mxGetString_700(const mxArray* array, char* text, int length);
FIELDSWEEP_HOST_API int mxGetClassID(const mxArray* array);
FIELDSWEEP_HOST_API bool mxIsComplex(const mxArray* array);
FIELDSWEEP_HOST_API bool mxIsSparse(const mxArray* array);
FIELDSWEEP_HOST_API bool mxIsLogical(const mxArray* array);
FIELDSWEEP_HOST_API bool mxIsCell(const mxArray* array);
FIELDSWEEP_HOST_API bool mxIsDouble(const mxArray* array);
FIELDSWEEP_HOST_API mxArray* mxDuplicateArray(const mxArray* array);

/* Gateway services (libmex): raises an error in the caller; never returns. */
FIELDSWEEP_HOST_API void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif
