// What the field modules share: reading coordinates, scalars, names and
// neighbour lists, each checked and rejected with "<module>:<mnemonic>" and
// a message naming the input; and writing neighbour lists and columns.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "field/conditionals.hpp"
#include "field/points.hpp"
#include "field/residuals.hpp"
#include "host/gateway.hpp"
#include "modules/module_inputs.hpp"
#include "sweep/sweep.hpp"

namespace fieldsweep::field_gateway {

using host::Array;
using host::reject;
using module_inputs::is_real_double;
using module_inputs::real_numeric_scalar;

inline void require_inputs(const host::Call& call, int at_least, int at_most, const char* usage) {
    if (call.input_count < at_least || call.input_count > at_most)
        reject("numInputs", "%d inputs given; usage: %s", call.input_count, usage);
}

inline void require_outputs(const host::Call& call, int at_most) {
    if (call.output_count > at_most)
        reject("numOutputs", "%d outputs requested; there are at most %d", call.output_count, at_most);
}

// Beyond this, the squared distance of two sites can overflow to infinity,
// and the searches cannot order sites at an infinite distance.
constexpr double largest_coordinate = 1e150;

// An M x d real double matrix, not an array of more dimensions, d = 1, 2 or
// 3, of finite values within +-largest_coordinate.
inline field::Points coordinates(const Array* array, int input) {
    if (!is_real_double(array))
        reject("notRealDouble", "input %d (coordinates) must be a real, full double matrix, one row per site", input);
    if (host::dimension_count(array) > 2)
        reject("badDimension", "input %d (coordinates) has %zu dimensions; it must be a matrix, one row per site",
               input, host::dimension_count(array));
    const std::size_t rows = host::rows(array), dimension = host::columns(array);
    if (dimension < 1 || dimension > 3)
        reject("badDimension", "input %d (coordinates) has %zu columns; it needs 1, 2 or 3, one per axis", input,
               dimension);
    if (rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        reject("tooLarge", "input %d (coordinates) has %zu rows; at most %d sites are supported", input, rows,
               std::numeric_limits<std::int32_t>::max());
    const field::Points points{host::doubles(array), static_cast<std::int32_t>(rows), static_cast<int>(dimension)};
    for (int axis = 0; axis < points.dimension; ++axis)
        for (std::int32_t i = 0; i < points.count; ++i)
            if (!(std::fabs(points.at(i, axis)) <= largest_coordinate))
                reject("notFinite",
                       "input %d (coordinates): site %d has the coordinate %g on axis %d; coordinates must be finite "
                       "and within +-1e150",
                       input, i + 1, points.at(i, axis), axis + 1);
    return points;
}

inline double positive_scalar(const Array* array, int input, const char* name) {
    const double value = real_numeric_scalar(array, input, name);
    if (!(value > 0.0 && value < std::numeric_limits<double>::infinity()))
        reject("notPositive", "input %d (%s) is %g; it must be positive and finite", input, name, value);
    return value;
}

// A whole number from 1 up; larger than any count of sites it is capped.
inline std::int32_t count_from_one(const Array* array, int input, const char* name) {
    const double value = real_numeric_scalar(array, input, name);
    if (!(value >= 1.0) || std::floor(value) != value)
        reject("badCount", "input %d (%s) is %g; it must be a whole number, at least 1", input, name, value);
    return value >= 2147483647.0 ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(value);
}

// A name: a character row of fewer than `capacity` characters, into `text`.
inline void name_input(const Array* array, int input, const char* what, const char* example, char* text,
                       std::size_t capacity) {
    if (!host::text(array, text, capacity))
        reject("notName", "input %d (%s) must be a character row vector of fewer than %zu characters, such as '%s'",
               input, what, capacity, example);
}

// The covariance function a name input names.
inline field::CovarianceKind covariance_kind(const Array* array, int input) {
    struct NamedCovariance {
        const char* name;
        field::CovarianceKind kind;
    };
    static constexpr NamedCovariance covariances[] = {
        {"exponential", field::CovarianceKind::exponential},
        {"matern32", field::CovarianceKind::matern32},
        {"matern52", field::CovarianceKind::matern52},
        {"squared_exponential", field::CovarianceKind::squared_exponential}};
    char name[64];
    name_input(array, input, "covariance", "exponential", name, sizeof name);
    for (const NamedCovariance& c : covariances)
        if (std::strcmp(c.name, name) == 0) return c.kind;
    reject("unknownCovariance",
           "input %d (covariance) is '%s'; the covariances are 'exponential', 'matern32', 'matern52' and "
           "'squared_exponential'",
           input, name);
}

// Refuses a call whose conditionals came out degenerate; the remedies end
// the messages.
inline void reject_degenerate(const field::ConditionalOutcome& outcome, const char* coordinates_input,
                              const char* repeated_remedy, const char* indefinite_remedy) {
    switch (outcome.kind) {
        case field::ConditionalOutcome::computed:
            return;
        case field::ConditionalOutcome::repeated_site:
            reject("repeatedCoordinates",
                   "sites %d and %d have the same coordinates (%s), which makes the conditional of site %d "
                   "degenerate; %s",
                   std::min(outcome.first, outcome.second) + 1, std::max(outcome.first, outcome.second) + 1,
                   coordinates_input, outcome.site + 1, repeated_remedy);
        case field::ConditionalOutcome::not_positive_definite:
        case field::ConditionalOutcome::variance_not_positive:
            reject("notPositiveDefinite",
                   "the covariance of site %d and its neighbours is not numerically positive definite, or too close "
                   "to singular for its conditional variance to have a correct digit; %s",
                   outcome.site + 1, indefinite_remedy);
    }
}

// The neighbour lists of conditionals: a cell array of at least M cells,
// cell i a real double column of distinct whole site numbers 1 .. M, none
// of them i itself.
inline std::vector<NeighborList> neighbor_lists(const Array* cells, int input, std::int32_t site_count) {
    if (!host::is_cell(cells)) reject("notCell", "input %d (neighbor_lists) must be a cell array", input);
    if (host::element_count(cells) < static_cast<std::size_t>(site_count))
        reject("tooFewElements", "input %d (neighbor_lists) has %zu cells but needs one per site: %d", input,
               host::element_count(cells), site_count);
    std::vector<NeighborList> lists(static_cast<std::size_t>(site_count));
    const double end_of_numbers = static_cast<double>(site_count) + 1.0;
    // listed_by[j]: the last site (1-based) whose list named site j + 1.
    std::vector<std::int32_t> listed_by(static_cast<std::size_t>(site_count), 0);
    for (std::int32_t i = 0; i < site_count; ++i) {
        const host::DoubleArray list = host::double_array(host::cell(cells, i));
        // The rows are the neighbours: an array of more rows than elements
        // (1 x 0, say) has no numbers to read for them.
        if (!list.held || (list.columns > 1 && list.rows > 0) || list.rows > list.count)
            reject("notColumn", "cell %d of input %d (neighbor_lists) must hold a real double column", i + 1, input);
        const std::size_t count = list.rows;
        if (count > static_cast<std::size_t>(site_count))
            reject("badNeighbor", "cell %d of input %d (neighbor_lists) lists %zu neighbours, more than the %d sites",
                   i + 1, input, count, site_count);
        const double* numbers = list.data;
        for (std::size_t k = 0; k < count; ++k) {
            const double v = numbers[k];
            if (!(v >= 1.0 && v < end_of_numbers) || std::floor(v) != v)
                reject("badNeighbor", "site %d lists neighbour %.17g, which does not name a site 1 .. %d (input %d, %s)",
                       i + 1, v, site_count, input, "neighbor_lists");
            const auto number = static_cast<std::int32_t>(v);
            if (number == i + 1)
                reject("badNeighbor", "site %d lists itself as a neighbour (input %d, neighbor_lists)", i + 1, input);
            if (listed_by[number - 1] == i + 1)
                reject("badNeighbor", "site %d lists neighbour %d twice (input %d, neighbor_lists)", i + 1, number,
                       input);
            listed_by[number - 1] = i + 1;
        }
        lists[i] = NeighborList{numbers, static_cast<std::int32_t>(count)};
    }
    return lists;
}

// An m x `sites` real double matrix of neighbour numbers (input `input`),
// one column per row of the coordinates (input `coordinates_input`); its
// columns are checked by field::check_neighbors.
inline field::NeighborMatrix neighbor_matrix(const Array* array, int input, std::int32_t sites,
                                             int coordinates_input) {
    if (!is_real_double(array))
        reject("notRealDouble", "input %d (neighbors) must be a real, full double matrix, one column per site", input);
    if (host::columns(array) != static_cast<std::size_t>(sites))
        reject("badShape", "input %d (neighbors) has %zu columns; it needs one per site (rows of input %d): %d", input,
               host::columns(array), coordinates_input, sites);
    if (host::rows(array) > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        reject("tooLarge", "input %d (neighbors) has %zu rows; at most %d are supported", input, host::rows(array),
               std::numeric_limits<std::int32_t>::max());
    const double* numbers = host::element_count(array) == 0 ? nullptr : host::doubles(array);
    return {numbers, static_cast<std::int32_t>(host::rows(array)), sites};
}

// Refuses the neighbour matrix (input `input`) field::check_neighbors found at fault.
inline void reject_neighbor_fault(const field::NeighborFault& fault, int input, std::int32_t sites) {
    const int site = fault.site + 1, entry = fault.row + 1;
    switch (fault.kind) {
        case field::NeighborFault::none:
            return;
        case field::NeighborFault::not_a_site:
            reject("badNeighbor",
                   "site %d: entry %d of its column of input %d (neighbors) is %.17g, not a site number 1 .. %d", site,
                   entry, input, fault.number, sites);
        case field::NeighborFault::itself:
            reject("badNeighbor", "site %d lists itself as a neighbour (entry %d of its column of input %d, neighbors)",
                   site, entry, input);
        case field::NeighborFault::repeated:
            reject("badNeighbor", "site %d lists neighbour %.17g twice (entry %d of its column of input %d, neighbors)",
                   site, fault.number, entry, input);
        case field::NeighborFault::after_zero:
            reject("badNeighbor",
                   "site %d: entry %d of its column of input %d (neighbors) is %.17g, after a zero; the neighbour "
                   "numbers come first, then zeros",
                   site, entry, input, fault.number);
    }
}

// A new M x 1 cell array whose cell i is a column of counts(i) doubles;
// columns[i] receives the data of cell i.
template <class Count>
host::NewArray new_columns(std::int32_t site_count, Count&& counts, std::vector<double*>& columns) {
    host::NewCells cells = host::new_cells(site_count, 1);
    columns.resize(static_cast<std::size_t>(site_count));
    for (std::int32_t i = 0; i < site_count; ++i) {
        host::Created<double> column = host::new_doubles(counts(i), 1);
        columns[i] = column.data;
        host::set_cell(cells, i, std::move(column.array));
    }
    return std::move(cells.array);
}

}  // namespace fieldsweep::field_gateway
