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

namespace detail {

// Each per-site value of the chain (storage order) with the snapshot's
// (fit order): apply(stored, in_fit_order).
template <class Chain, class Snapshot, class Apply>
void per_site_values(Chain& chain, Snapshot& snapshot, Apply&& apply) {
    apply(chain.w, snapshot.w);
    apply(chain.r, snapshot.r);
    apply(chain.field_mean, snapshot.field_mean);
    apply(chain.field_squares, snapshot.field_squares);
}

}  // namespace detail

inline ChainSnapshot chain_snapshot(const Model& model) {
    ChainSnapshot s{model.iteration,          model.kept,
                    model.range_proposals,    model.range_accepted,
                    model.whitened_accepted,  model.beta,
                    model.sigma2,             model.phi,
                    model.tau2,               model.dispersion,
                    model.log_centred_scale,  model.log_variance_scale,
                    model.log_whitened_scale, model.log_dispersion_scale,
                    {}, {}, {}, {}};
    detail::per_site_values(model, s, [&](const std::vector<double>& stored, std::vector<double>& in_fit_order) {
        in_fit_order.resize(static_cast<std::size_t>(model.n));
        for (std::int32_t i = 0; i < model.n; ++i) in_fit_order[model.fit_of[i]] = stored[i];
    });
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
    model.dispersion = snapshot.dispersion;
    model.log_dispersion_scale = snapshot.log_dispersion_scale;
    model.log_centred_scale = snapshot.log_centred_scale;
    model.log_variance_scale = snapshot.log_variance_scale;
    model.log_whitened_scale = snapshot.log_whitened_scale;
    detail::per_site_values(model, snapshot, [&](std::vector<double>& stored, const std::vector<double>& in_fit_order) {
        for (std::int32_t i = 0; i < model.n; ++i) stored[i] = in_fit_order[model.fit_of[i]];
    });
    detail::compute_offsets(model, pool, threads);
    return {};
}

}  // namespace fieldsweep::engine
