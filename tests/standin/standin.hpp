// A stand-in for the MATLAB host, for tests: the array and error functions
// the modules import (built as libmx and libmex), ways to make arrays, and a
// loader that opens a built module as the host does and calls its gateway.
//
// An error raised by a module ends its call with a long jump, as a C host
// would end it: a module that raised it from a frame owning C++ resources
// would leak them, which the sanitizer build reports. Arrays a call creates
// and does not return are reclaimed when the call ends, as the host does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/mex_api.h"

#if defined(_WIN32) && defined(FIELDSWEEP_HOST_IMPLEMENTATION)
#define STANDIN_API __declspec(dllexport)
#elif defined(_WIN32)
#define STANDIN_API __declspec(dllimport)
#else
#define STANDIN_API __attribute__((visibility("default")))
#endif

// The stand-in's own array: class, dimensions, data and flags.
struct mxArray {
    int class_id = fieldsweep_class_double;
    std::size_t rows = 0, columns = 0;  // columns: every dimension after the first, multiplied
    int dimension_count = 2;            // more for an N-d array
    bool complex = false, sparse = false;
    std::vector<unsigned char> bytes;           // real data, column-major, exactly its size (sparse: the values)
    std::vector<int> column_starts, row_indices;  // for sparse arrays
    std::vector<std::unique_ptr<mxArray>> cells;  // for cell arrays; an element may be null
    bool unbacked = false;  // dimensions without storage: reading its data ends the test
};

namespace standin {

using ArrayPtr = std::unique_ptr<mxArray>;

STANDIN_API std::size_t element_size(int class_id);

// Arrays for the caller's side.
STANDIN_API ArrayPtr doubles(std::size_t rows, std::size_t columns, const std::vector<double>& values);
STANDIN_API ArrayPtr column(const std::vector<double>& values);
STANDIN_API ArrayPtr scalar(double value);
STANDIN_API ArrayPtr logicals(const std::vector<std::uint8_t>& values);  // a column
STANDIN_API ArrayPtr empty(int class_id, std::size_t rows = 0, std::size_t columns = 0);
// Dimensions only, for calls that must fail before any data is read.
STANDIN_API ArrayPtr unbacked(int class_id, std::size_t rows, std::size_t columns);
STANDIN_API ArrayPtr cells(std::size_t rows, std::size_t columns, std::vector<ArrayPtr> elements);
STANDIN_API ArrayPtr cell_row(std::vector<ArrayPtr> elements);
STANDIN_API ArrayPtr cell_column(std::vector<ArrayPtr> elements);
// An array of a given class holding `values` converted to it.
STANDIN_API ArrayPtr of_class(int class_id, std::size_t rows, std::size_t columns, const std::vector<double>& values);
// A sparse double matrix from its compressed columns.
STANDIN_API ArrayPtr sparse(std::size_t rows, std::size_t columns, const std::vector<int>& column_starts,
                            const std::vector<int>& row_indices, const std::vector<double>& values);
STANDIN_API ArrayPtr copy(const mxArray& array);
STANDIN_API bool same(const mxArray& a, const mxArray& b);  // class, shape, flags, bytes

using Gateway = void (*)(int, mxArray**, int, const mxArray**);

struct Outcome {
    std::vector<ArrayPtr> outputs;  // the filled output slots
    bool failed = false;
    std::string identifier, message;
};

// Calls a gateway as the host does: one call, the first output slot always
// provided; the call ends at the module's return or at its error.
STANDIN_API Outcome call(Gateway gateway, int output_count, const std::vector<const mxArray*>& inputs);

// A module file loaded as the host loads it (its own copy, its statics
// initialised on load).
class STANDIN_API Module {
public:
    explicit Module(std::string path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Outcome call(int output_count, const std::vector<const mxArray*>& inputs) const;
    void reload();  // unload, then load afresh

private:
    void load();
    void unload();
    std::string path_;
    void* handle_ = nullptr;
    Gateway gateway_ = nullptr;
};

}  // namespace standin
