// earlier_neighbors: the nearest earlier neighbours of each site.
//
//   neighbor_lists = earlier_neighbors(coordinates, m)
//
// Cell i of the M x 1 result holds the min(m, i - 1) sites before site i
// nearest to it, nearest first, ties to the lower site number: the
// neighbour lists gridsweep and layersweep take.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "field/earlier_neighbors.hpp"
#include "modules/field_gateway.hpp"

const char fieldsweep::host::module_name[] = "earlier_neighbors";

void fieldsweep::host::module_gateway(const Call& call) {
    using namespace fieldsweep::field_gateway;
    require_inputs(call, 2, 2, "neighbor_lists = earlier_neighbors(coordinates, m)");
    require_outputs(call, 1);
    const field::Points points = coordinates(call.inputs[0], 1);
    const std::int32_t m = count_from_one(call.inputs[1], 2, "m");

    const field::NeighborTable table = field::earlier_neighbors(points, m);
    std::vector<double*> columns;
    NewArray lists = new_columns(points.count, [m](std::int32_t i) { return std::min(m, i); }, columns);
    for (std::int32_t i = 0; i < points.count; ++i)
        for (std::size_t k = table.starts[i]; k < table.starts[i + 1]; ++k)
            columns[i][k - table.starts[i]] = table.sites[k] + 1.0;
    call.set_output(0, std::move(lists));
}
