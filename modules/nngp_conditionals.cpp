// nngp_conditionals: each site's conditional given its neighbours under a
// stationary covariance.
//
//   [weights, variances] = nngp_conditionals(neighbor_lists, coordinates,
//                                            covariance, variance, range)
//   [...] = nngp_conditionals(..., nugget)
//
// weights{i} pairs with neighbor_lists{i}; variances(i) is the conditional
// variance of site i. covariance names the function of the distance.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "field/conditionals.hpp"
#include "modules/field_gateway.hpp"

namespace {

using fieldsweep::field::CovarianceKind;

struct NamedCovariance {
    const char* name;
    CovarianceKind kind;
};
constexpr NamedCovariance covariances[] = {{"exponential", CovarianceKind::exponential},
                                           {"matern32", CovarianceKind::matern32},
                                           {"matern52", CovarianceKind::matern52},
                                           {"squared_exponential", CovarianceKind::squared_exponential}};

}  // namespace

const char fieldsweep::host::module_name[] = "nngp_conditionals";

void fieldsweep::host::module_gateway(const Call& call) {
    using namespace fieldsweep::field_gateway;
    require_inputs(call, 5, 6,
                   "[weights, variances] = nngp_conditionals(neighbor_lists, coordinates, covariance, variance, "
                   "range[, nugget])");
    require_outputs(call, 2);
    const field::Points points = coordinates(call.inputs[1], 2);
    const std::vector<NeighborList> lists = neighbor_lists(call.inputs[0], 1, points.count);
    char name[64];
    name_input(call.inputs[2], 3, "covariance", "exponential", name, sizeof name);
    const NamedCovariance* named = nullptr;
    for (const NamedCovariance& c : covariances)
        if (std::strcmp(c.name, name) == 0) named = &c;
    if (named == nullptr)
        reject("unknownCovariance",
               "input 3 (covariance) is '%s'; the covariances are 'exponential', 'matern32', 'matern52' and "
               "'squared_exponential'",
               name);
    field::Covariance covariance{named->kind, positive_scalar(call.inputs[3], 4, "variance"),
                                 positive_scalar(call.inputs[4], 5, "range"), 0.0};
    if (call.input_count == 6) {
        covariance.nugget = real_numeric_scalar(call.inputs[5], 6, "nugget");
        if (!(covariance.nugget >= 0.0 && covariance.nugget < std::numeric_limits<double>::infinity()))
            reject("negativeNugget", "input 6 (nugget) is %g; it must be finite and at least 0", covariance.nugget);
    }

    std::vector<double*> weight_columns;
    NewArray weights = new_columns(points.count, [&](std::int32_t i) { return lists[i].count; }, weight_columns);
    Created<double> variances = new_doubles(points.count, 1);
    const field::ConditionalOutcome outcome =
        field::nngp_conditionals(points, lists.data(), covariance, weight_columns.data(), variances.data);
    switch (outcome.kind) {
        case field::ConditionalOutcome::computed:
            break;
        case field::ConditionalOutcome::repeated_site:
            reject("repeatedCoordinates",
                   "sites %d and %d have the same coordinates (input 2), which makes the conditional of site %d "
                   "degenerate; give a positive nugget (input 6) or move or leave out one of them",
                   std::min(outcome.first, outcome.second) + 1, std::max(outcome.first, outcome.second) + 1,
                   outcome.site + 1);
        case field::ConditionalOutcome::not_positive_definite:
        case field::ConditionalOutcome::variance_not_positive:
            reject("notPositiveDefinite",
                   "the covariance of site %d and its neighbours is not numerically positive definite, or too close "
                   "to singular for its conditional variance to have a correct digit; a positive nugget (input 6), "
                   "fewer or farther neighbours, or a shorter range make it so",
                   outcome.site + 1);
    }
    call.set_output(0, std::move(weights));
    call.set_output(1, std::move(variances.array));
}
