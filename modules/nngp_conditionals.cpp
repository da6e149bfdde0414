// nngp_conditionals: each site's conditional given its neighbours under a
// stationary covariance.
//
//   [weights, variances] = nngp_conditionals(neighbor_lists, coordinates,
//                                            covariance, variance, range)
//   [...] = nngp_conditionals(..., nugget)
//
// weights{i} pairs with neighbor_lists{i}; variances(i) is the conditional
// variance of site i. covariance names the function of the distance.
#include <cstdint>
#include <limits>
#include <vector>

#include "field/conditionals.hpp"
#include "modules/field_gateway.hpp"

// Reads and checks the arguments, then lets the field library compute each site's conditional
// straight into arrays created for the host. The coordinates are read before the neighbour lists
// because their count tells how many sites the lists and both results must cover. A degenerate
// outcome is turned into an error before either output is set.
const char fieldsweep::host::module_name[] = "nngp_conditionals";

void fieldsweep::host::module_gateway(const Call& call) {
    using namespace fieldsweep::field_gateway;
    require_inputs(call, 5, 6,
                   "[weights, variances] = nngp_conditionals(neighbor_lists, coordinates, covariance, variance, "
                   "range[, nugget])");
    require_outputs(call, 2);
    const field::Points points = coordinates(call.inputs[1], 2);
    const std::vector<NeighborList> lists = neighbor_lists(call.inputs[0], 1, points.count);
    field::Covariance covariance{covariance_kind(call.inputs[2], 3), positive_scalar(call.inputs[3], 4, "variance"),
                                 positive_scalar(call.inputs[4], 5, "range"), 0.0};
    // With five inputs the nugget keeps the 0.0 given above.
    if (call.input_count == 6) {
        covariance.nugget = real_numeric_scalar(call.inputs[5], 6, "nugget");
        // Written as a negated range so that NaN, which fails both comparisons, is refused along
        // with negative and infinite values.
        if (!(covariance.nugget >= 0.0 && covariance.nugget < std::numeric_limits<double>::infinity()))
            reject("negativeNugget", "input 6 (nugget) is %g; it must be finite and at least 0", covariance.nugget);
    }

    std::vector<double*> weight_columns;
    // Each site's weight column is as long as its own list, so a site with 3 neighbours gets 3
    // weights. The data pointers collected in weight_columns are where the computation below
    // writes.
    NewArray weights = new_columns(points.count, [&](std::int32_t i) { return lists[i].count; }, weight_columns);
    Created<double> variances = new_doubles(points.count, 1);
    const field::ConditionalOutcome outcome =
        field::nngp_conditionals(points, lists.data(), covariance, weight_columns.data(), variances.data);
    reject_degenerate(outcome, "input 2", "give a positive nugget (input 6) or move or leave out one of them",
                      "a positive nugget (input 6), fewer or farther neighbours, or a shorter range make it so");
    call.set_output(0, std::move(weights));
    call.set_output(1, std::move(variances.array));
}
