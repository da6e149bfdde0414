// host_probe: a test module for the host layer's sparse reading and for
// every kind of output it makes, built for each host as the modules are.
//
//   [starts, rows, values, by_column, stored, dense] = host_probe(S)
//
// S: a real sparse double matrix of R rows and C columns, N stored entries.
//   starts     (C+1) x 1 double: its column starts as stored (from 0)
//   rows       N x 1 double: the row of each stored entry (from 0)
//   values     N x 1 double: the stored values
//   by_column  C x 1 cell: cell j holds column j's stored values, N_j x 1
//   stored     R x C logical: true where an entry is stored
//   dense      R x C double: full(S)
// All six are made whatever the caller asks for; the host takes those it
// has places for. Each output is handed over before it is written, as a
// module may do.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "host/gateway.hpp"

const char fieldsweep::host::module_name[] = "host_probe";

namespace {

std::int32_t int32_count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        fieldsweep::host::reject("tooLarge", "the matrix has %zu rows or columns", n);
    return static_cast<std::int32_t>(n);
}

}  // namespace

void fieldsweep::host::module_gateway(const Call& call) {
    if (call.input_count != 1) reject("numInputs", "1 input required, a sparse matrix");
    const SparseDoubles s = sparse_doubles(call.inputs[0]);
    if (s.column_starts == nullptr) reject("notSparse", "input 1 must be a real sparse double matrix");
    const std::int32_t r = int32_count(s.rows);
    const std::int32_t c = int32_count(s.columns);
    const std::int32_t n = int32_count(static_cast<std::size_t>(s.column_starts[c]));

    Created<double> starts = new_doubles(c + 1, 1);
    Created<double> row_numbers = new_doubles(n, 1);
    Created<double> values = new_doubles(n, 1);
    NewCells by_column = new_cells(c, 1);
    Created<std::uint8_t> stored = new_logicals(r, c);
    Created<double> dense = new_doubles(r, c);
    double* const starts_data = starts.data;
    call.set_output(0, std::move(starts.array));
    call.set_output(1, std::move(row_numbers.array));
    call.set_output(2, std::move(values.array));
    call.set_output(3, std::move(by_column.array));
    call.set_output(4, std::move(stored.array));
    call.set_output(5, std::move(dense.array));

    for (std::int32_t j = 0; j <= c; ++j) starts_data[j] = static_cast<double>(s.column_starts[j]);
    for (std::int32_t j = 0; j < c; ++j) {
        const auto first = static_cast<std::int32_t>(s.column_starts[j]);
        const auto end = static_cast<std::int32_t>(s.column_starts[j + 1]);
        Created<double> column = new_doubles(end - first, 1);
        for (std::int32_t k = first; k < end; ++k) {
            const std::int64_t i = s.row_indices[k];
            row_numbers.data[k] = static_cast<double>(i);
            values.data[k] = s.values[k];
            column.data[k - first] = s.values[k];
            stored.data[i + std::int64_t{j} * r] = 1;
            dense.data[i + std::int64_t{j} * r] = s.values[k];
        }
        set_cell(by_column, j, std::move(column.array));
    }
}
