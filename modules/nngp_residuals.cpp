// nngp_residuals: each site's conditional given its neighbours, and the
// residuals (I - B) * values under them, on several threads.
//
//   [residuals, variances, weights] = nngp_residuals(neighbors, coordinates,
//                                      covariance, variance, range, values)
//   [...] = nngp_residuals(..., values, threads)
//
// neighbors is m x n, column i site i's neighbour numbers, then zeros.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/residuals.hpp"
#include "modules/field_gateway.hpp"

namespace {

using namespace fieldsweep;
using namespace fieldsweep::field_gateway;

// An n x c real double matrix of finite values.
const double* value_matrix(const host::Array* array, std::int32_t sites, std::int32_t& columns) {
    if (!is_real_double(array))
        reject("notRealDouble", "input 6 (values) must be a real, full double matrix, one row per site");
    // Must pass before the loop below, which uses the site count as the column length when it
    // turns an element index into a row and column.
    if (host::rows(array) != static_cast<std::size_t>(sites))
        reject("badShape", "input 6 (values) has %zu rows; it needs one per site (rows of input 2): %d",
               host::rows(array), sites);
    // Keeps the narrowing to 32 bits below lossless.
    if (host::columns(array) > static_cast<std::size_t>(INT32_MAX))
        reject("tooLarge", "input 6 (values) has %zu columns; at most %d are supported", host::columns(array),
               INT32_MAX);
    // Set before the early return, so an n x 0 matrix still reports 0 columns and the caller
    // creates an n x 0 residual matrix to match.
    columns = static_cast<std::int32_t>(host::columns(array));
    const std::size_t count = host::element_count(array);
    // An empty matrix yields null. Past this point the site count is at least 1, so the division
    // and remainder in the message cannot be by zero.
    if (count == 0) return nullptr;
    const double* values = host::doubles(array);
    // Elements are stored column by column: with 5 sites, element 7 is row 7 % 5 + 1 = 3 of column
    // 7 / 5 + 1 = 2.
    for (std::size_t e = 0; e < count; ++e)
        if (!std::isfinite(values[e]))
            reject("notFinite", "input 6 (values) has %g at row %zu, column %zu; values must be finite", values[e],
                   e % static_cast<std::size_t>(sites) + 1, e / static_cast<std::size_t>(sites) + 1);
    return values;
}

// Input 7: a whole number of threads from 0 (automatic) up.
double requested_threads(const host::Call& call) {
    if (call.input_count < 7) return 0.0;
    const double value = real_numeric_scalar(call.inputs[6], 7, "threads");
    // The negated comparison also catches NaN. A fraction such as 2.5 fails because its floor is
    // 2.
    if (!(value >= 0.0) || std::floor(value) != value)
        reject("badThreads", "input 7 (threads) is %g; it must be a whole number, 0 for automatic", value);
    return value;
}

}  // namespace

const char fieldsweep::host::module_name[] = "nngp_residuals";

// Validates the inputs, counts each site's neighbours, then computes all three results in one
// threaded call. Outputs are set only once the outcome has been found not degenerate.
void fieldsweep::host::module_gateway(const Call& call) {
    using namespace fieldsweep::field_gateway;
    require_inputs(call, 6, 7,
                   "[residuals, variances, weights] = nngp_residuals(neighbors, coordinates, covariance, variance, "
                   "range, values[, threads])");
    require_outputs(call, 3);
    const field::Points points = coordinates(call.inputs[1], 2);
    const field::NeighborMatrix neighbors = neighbor_matrix(call.inputs[0], 1, points.count, 2);
    // The nugget is fixed at 0.0 here, which is why the advice given for a degenerate outcome
    // further down does not offer one.
    const field::Covariance covariance{covariance_kind(call.inputs[2], 3),
                                       positive_scalar(call.inputs[3], 4, "variance"),
                                       positive_scalar(call.inputs[4], 5, "range"), 0.0};
    // Filled in by value_matrix, so that call has to come before the residual matrix is sized.
    std::int32_t value_columns = 0;
    const double* values = value_matrix(call.inputs[5], points.count, value_columns);
    // One thread count serves both the neighbour check and the computation.
    const int threads = field::thread_count(requested_threads(call), points.count, field::sites_per_thread);

    // One slot per site, written by check_neighbors and then read by nngp_residuals. The check
    // must therefore run first, and a fault it finds ends the call before any output array is
    // created.
    std::vector<std::int32_t> counts(static_cast<std::size_t>(points.count));
    reject_neighbor_fault(field::check_neighbors(neighbors, threads, counts.data()), 1, points.count);

    Created<double> residuals = new_doubles(points.count, value_columns);
    Created<double> variances = new_doubles(points.count, 1);
    // Same shape as input 1, so a weight sits at the row and column of its neighbour number.
    Created<double> weights = new_doubles(neighbors.rows, points.count);
    const field::ConditionalOutcome outcome =
        field::nngp_residuals(neighbors, counts.data(), points, covariance, values, value_columns, threads,
                              {residuals.data, variances.data, weights.data});
    reject_degenerate(outcome, "input 2", "move or leave out one of them",
                      "fewer or farther neighbours, or a shorter range, make it so");
    call.set_output(0, std::move(residuals.array));
    call.set_output(1, std::move(variances.array));
    call.set_output(2, std::move(weights.array));
}
