// The prepared model and its chain (engine/model.hpp declares the
// interface): first version, which checks the neighbour matrix and counts
// iterations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model.hpp"

namespace fieldsweep::engine {

// Holds a chain's settings, position and running counts, and advances it by counting alone: no
// parameter is drawn. create_model builds the object only once the neighbour matrix passes its
// check; run then moves the iteration and kept counts forward together. kept_draws and kept_fields
// work out from that same state what a coming run would keep, so they are to be called before it.
class Model {
public:
    std::int32_t n = 0, p = 0, N = 0;
    Settings settings{};
    ChainState state{};
    std::int64_t kept = 0;
    std::vector<double> field_mean, field_squares;
};

inline std::unique_ptr<Model> create_model(const ModelInputs& inputs, field::ThreadPool&, int, CreateFault& fault) {
    // Cleared first, so a fault kind left from an earlier call does not outlive a successful one.
    fault = {};
    std::vector<std::int32_t> counts(static_cast<std::size_t>(inputs.neighbors.sites));
    fault.neighbor = field::check_neighbors(inputs.neighbors, 1, counts.data());
    if (fault.neighbor.kind != field::NeighborFault::none) {
        fault.kind = CreateFault::neighbors;
        return nullptr;
    }
    auto model = std::make_unique<Model>();
    model->n = inputs.points.count;
    model->p = inputs.covariate_count;
    model->N = inputs.observation_count;
    model->settings = inputs.settings;
    model->state = {0, inputs.starting.beta, inputs.starting.sigma2, inputs.starting.phi, inputs.starting.tau2,
                    0.5, 0.5, 0.5, 0, 0};
    model->field_mean.assign(static_cast<std::size_t>(model->n), 0.0);
    model->field_squares.assign(static_cast<std::size_t>(model->n), 0.0);
    return model;
}

inline std::int32_t site_count(const Model& model) { return model.n; }
inline std::int32_t covariate_count(const Model& model) { return model.p; }

// Counts the coming iterations that lie past burn-in by a multiple of thin, which must not be
// zero. With burn_in 10, thin 5 and iteration 12, eight more iterations keep 15 and 20, giving 2.
inline std::int64_t kept_draws(const Model& model, std::int64_t iterations) {
    std::int64_t kept = 0;
    for (std::int64_t t = model.state.iteration + 1; t <= model.state.iteration + iterations; ++t)
        if (t > model.settings.burn_in && (t - model.settings.burn_in) % model.settings.thin == 0) ++kept;
    return kept;
}

inline std::int64_t kept_fields(const Model& model, std::int64_t iterations) {
    if (model.settings.field_thin == 0) return 0;
    // The difference of the two quotients counts the multiples of field_thin crossed, wherever
    // earlier runs ended: with field_thin 3, kept 2 and two more draws, 4 / 3 - 2 / 3 = 1.
    const std::int64_t before = model.kept, after = before + kept_draws(model, iterations);
    return after / model.settings.field_thin - before / model.settings.field_thin;
}

template <class Stop>
RunOutcome run(Model& model, std::int64_t iterations, field::ThreadPool&, int, double*, double*, Stop&& stop) {
    // State and kept count are saved as a pair, so a stop at any iteration undoes the whole call.
    const ChainState before = model.state;
    const std::int64_t kept_before = model.kept;
    for (std::int64_t k = 0; k < iterations; ++k) {
        if (stop()) {
            model.state = before;
            model.kept = kept_before;
            return RunOutcome::interrupted;
        }
        // Must precede the increment, since kept_draws starts from the iteration after the current
        // one.
        model.kept += kept_draws(model, 1);
        ++model.state.iteration;
    }
    return RunOutcome::completed;
}

inline ChainState chain_state(const Model& model) { return model.state; }

// Both mean and sd need room for n values.
inline void field_summary(const Model& model, double* mean, double* sd) {
    std::copy(model.field_mean.begin(), model.field_mean.end(), mean);
    std::fill(sd, sd + model.n, 0.0);
}

}  // namespace fieldsweep::engine
