// order_maximin: a maximin ordering of sites.
//
//   order = order_maximin(coordinates)
//
// order(1) is the site nearest the mean of the coordinates; each next one
// is the site farthest from all sites before it in the order (ties to the
// lower site number). coordinates(order, :) lists the sites in that order.
#include <cstdint>
#include <vector>

#include "field/earlier_neighbors.hpp"
#include "modules/field_gateway.hpp"

const char fieldsweep::host::module_name[] = "order_maximin";

void fieldsweep::host::module_gateway(const Call& call) {
    using namespace fieldsweep::field_gateway;
    require_inputs(call, 1, 1, "order = order_maximin(coordinates)");
    require_outputs(call, 1);
    const field::Points points = coordinates(call.inputs[0], 1);

    const std::vector<std::int32_t> order = field::maximin_order(points);
    Created<double> column = new_doubles(points.count, 1);
    for (std::int32_t k = 0; k < points.count; ++k) column.data[k] = order[k] + 1.0;
    call.set_output(0, std::move(column.array));
}
