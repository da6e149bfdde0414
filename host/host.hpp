// The modules' only view of the host: a few typed functions over its arrays,
// one API over every binding.
//
// Bindings, chosen at compile time:
//   the MEX binary interface (mex_binding.hpp): MATLAB, its Windows build and
//     the stand-in host through our own declarations (mex_api.h), and
//     Octave's MEX layer, the test build, through Octave's mex.h
//     (FIELDSWEEP_HOST_OCTAVE_MEX);
//   Octave's own extension interface, oct-files (octfile_binding.hpp,
//     FIELDSWEEP_HOST_OCTFILE).
//
// Each binding defines, in this namespace:
//
//   Array        a host array; inputs and cell elements are `const Array*`,
//                valid for the call. Their data is only ever read.
//   NewArray     an array the module made, move-only; it passes to the host
//                as an output (Call::set_output) or as a cell element
//                (set_cell), once. An array never handed over is reclaimed.
//   SparseIndex  the host's integer type of sparse column starts and row
//                indices (int under MATLAB's 32-bit interface, 64 bits in
//                Octave).
//
//   Inspecting:  rows, columns (all dimensions after the first, multiplied,
//                as the MEX interface counts them), dimension_count (2 for
//                a matrix; trailing dimensions of 1 do not count),
//                element_count, class_of
//                (a class_id below), is_complex, is_sparse, is_logical,
//                is_cell, is_double.
//   Reading:     scalar(a)         the first element as a double (a numeric
//                                  array of at least one element);
//                doubles(a)        the data of a real, full double array;
//                double_array(a)   a real, full double array's data and
//                                  shape in one call (a DoubleArray; held
//                                  false for any other array and for null,
//                                  as cell() may give), for arrays
//                                  read by the thousand, such as the cells
//                                  of a list per site;
//                logicals(a)       the data of a full logical array, one
//                                  byte per element, nonzero for true;
//                cell(a, index)    element `index` (0-based, column-major)
//                                  of a cell array, or null where a host
//                                  holds none;
//                sparse_doubles(a) the storage of a real sparse double
//                                  matrix (a SparseDoubles, all null for any
//                                  other array);
//                text(a, out, capacity) the characters of a character row
//                                  vector, zero-terminated in `out`; false
//                                  for any other array and for a text of
//                                  `capacity` characters or more.
//   Creating:    new_doubles(rows, columns)   a real double matrix, zeros;
//                new_logicals(rows, columns)  a logical matrix, false; write
//                                             0 or 1 bytes;
//                    both return a Created: the array and its data, written
//                    through that pointer also after the array is handed over;
//                new_cells(rows, columns)     a cell array of empty elements
//                    (NewCells), filled with set_cell(cells, index, element);
//                duplicate(a)  a copy of `a` with data of its own; the data
//                    pointer is set for a real, full double or single array.
//                Sizes are 32-bit: MATLAB's 32-bit interface takes no more.
//   Errors:      raise_error(identifier, message), only from the frame in
//                host/gateway.cpp; modules reject calls through
//                host/gateway.hpp.
//   Interrupts:  interrupt_requested()  true once the user has asked to
//                    interrupt the call in progress (Ctrl-C in Octave; in
//                    MATLAB, which documents no such query, never): a long
//                    gateway polls it, puts its state back and stops
//                    through host/gateway.hpp;
//                raise_interrupt()  ends the call as the host ends an
//                    interrupted one, only from the frame in
//                    host/gateway.cpp.
//
// Every pointer handed out stays valid until the call returns. The oct-file
// binding reaches Octave's storage through const access only (a writable
// pointer into an array the caller shares would make Octave copy it first).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fieldsweep::host {

// Class identifiers, numbered as the MEX interface numbers them.
namespace class_id {
constexpr int unknown = 0, cell = 1, structure = 2, logical = 3, character = 4, double_ = 6, single = 7,
              first_integer = 8 /* int8 */, last_integer = 15 /* uint64 */, function = 16;
}

// A new array and its writable data.
template <class Array, class T>
struct CreatedArray {
    Array array;
    T* data;
};

// A real, full double array: rows and columns as rows() and columns()
// count them, and its `count` elements.
struct DoubleArray {
    bool held = false;  // false: the array is not a real, full double array
    const double* data = nullptr;
    std::size_t rows = 0, columns = 0, count = 0;
};

// The compressed-column storage of a sparse real double matrix: column j
// holds the entries column_starts[j] .. column_starts[j + 1] - 1, each at row
// row_indices[k] (0-based) with value values[k].
template <class Index>
struct SparseStorage {
    std::size_t rows = 0, columns = 0;
    const Index* column_starts = nullptr;  // columns + 1 of them
    const Index* row_indices = nullptr;
    const double* values = nullptr;
};

}  // namespace fieldsweep::host

#if defined(FIELDSWEEP_HOST_OCTFILE)
#include "host/octfile_binding.hpp"
#else
#include "host/mex_binding.hpp"
#endif
