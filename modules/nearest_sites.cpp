// nearest_sites: the nearest sites of new points.
//
//   neighbors = nearest_sites(coordinates, new_coordinates, m)
//   [neighbors, squared_distances] = nearest_sites(...)
//
// Column j of the m x k result holds the m sites nearest to new point j,
// nearest first by exact squared distance, ties to the lower site number.
#include <cmath>
#include <cstdint>

#include "field/nearest_sites.hpp"
#include "modules/field_gateway.hpp"

// New points are searched one after another on each thread.
constexpr std::int64_t points_per_thread = 4096;

const char fieldsweep::host::module_name[] = "nearest_sites";

void fieldsweep::host::module_gateway(const Call& call) {
    using namespace fieldsweep::field_gateway;
    require_inputs(call, 3, 3, "[neighbors, squared_distances] = nearest_sites(coordinates, new_coordinates, m)");
    require_outputs(call, 2);
    const field::Points sites = coordinates(call.inputs[0], 1);
    const field::Points queries = coordinates(call.inputs[1], 2);
    if (queries.dimension != sites.dimension)
        reject("dimensionMismatch", "input 2 (new_coordinates) has %d columns, input 1 (coordinates) %d; they must agree",
               queries.dimension, sites.dimension);
    const double m = real_numeric_scalar(call.inputs[2], 3, "m");
    if (!(m >= 0.0 && m <= static_cast<double>(sites.count)) || std::floor(m) != m)
        reject("badCount", "input 3 (m) is %g; it must be a whole number from 0 to the %d sites", m, sites.count);

    const auto wanted = static_cast<std::int32_t>(m);
    Created<double> neighbors = new_doubles(wanted, queries.count);
    Created<double> squared = new_doubles(wanted, queries.count);
    field::nearest_sites(sites, queries, wanted, field::thread_count(0.0, queries.count, points_per_thread),
                         neighbors.data, squared.data);
    call.set_output(0, std::move(neighbors.array));
    call.set_output(1, std::move(squared.array));
}
