// A chain's complete state read from and set into a model, in the fit's
// site order (the storage order is the model's own affair), so that a fit
// saved with its chains' states runs on later, elsewhere, with the bits of
// one uninterrupted run.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/iteration.hpp"
#include "engine/model.hpp"
#include "engine/preparation.hpp"

namespace fieldsweep::engine {

inline ChainSnapshot chain_snapshot(const Model& model) {
    ChainSnapshot s{model.iteration,          model.kept,
                    model.range_proposals,    model.range_accepted,
                    model.whitened_accepted,  model.beta,
                    model.sigma2,             model.phi,
                    model.tau2,               model.log_centred_scale,
                    model.log_variance_scale, model.log_whitened_scale,
                    {}, {}, {}, {}};
    for (std::vector<double>* v : {&s.w, &s.r, &s.field_mean, &s.field_squares})
        v->resize(static_cast<std::size_t>(model.n));
    for (std::int32_t i = 0; i < model.n; ++i) {
        const std::int32_t site = model.fit_of[i];
        s.w[site] = model.w[i];
        s.r[site] = model.r[i];
        s.field_mean[site] = model.field_mean[i];
        s.field_squares[site] = model.field_squares[i];
    }
    return s;
}

inline std::int64_t kept_after(const Model& model, std::int64_t iteration) {
    return std::max<std::int64_t>(iteration - model.settings.burn_in, 0) / model.settings.thin;
}

// Range iterations are those t with t % range_every == 0; after the burn-in
// their moves count as proposals (engine/iteration.hpp).
inline std::int64_t range_proposals_after(const Model& model, std::int64_t iteration) {
    if (!model.settings.sample_phi) return 0;
    const std::int64_t every = model.settings.range_every;
    return iteration / every - std::min(iteration, model.settings.burn_in) / every;
}

inline field::ConditionalOutcome set_chain(Model& model, const ChainSnapshot& snapshot, field::ThreadPool& pool,
                                           int threads) {
    threads = std::max(threads, 1);
    if (model.current.range != snapshot.phi) {
        field::ConditionalOutcome outcome =
            detail::compute_conditionals(model, snapshot.phi, pool, threads, model.proposed, nullptr, nullptr, true);
        if (outcome.kind != field::ConditionalOutcome::computed) {
            for (std::int32_t* site : {&outcome.site, &outcome.first, &outcome.second})
                if (*site >= 0) *site = model.fit_of[*site];
            return outcome;
        }
        detail::take_proposed_conditionals(model, pool, threads);
    }
    model.iteration = snapshot.iteration;
    model.kept = snapshot.kept;
    model.range_proposals = snapshot.range_proposals;
    model.range_accepted = snapshot.range_accepted;
    model.whitened_accepted = snapshot.whitened_accepted;
    model.beta = snapshot.beta;
    model.sigma2 = snapshot.sigma2;
    model.phi = snapshot.phi;
    model.tau2 = snapshot.tau2;
    model.log_centred_scale = snapshot.log_centred_scale;
    model.log_variance_scale = snapshot.log_variance_scale;
    model.log_whitened_scale = snapshot.log_whitened_scale;
    for (std::int32_t i = 0; i < model.n; ++i) {
        const std::int32_t site = model.fit_of[i];
        model.w[i] = snapshot.w[site];
        model.r[i] = snapshot.r[site];
        model.field_mean[i] = snapshot.field_mean[site];
        model.field_squares[i] = snapshot.field_squares[site];
    }
    detail::compute_offsets(model, pool, threads);
    return {};
}

}  // namespace fieldsweep::engine
