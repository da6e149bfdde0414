// One in-order Gibbs sweep over the sites of a latent Gaussian field.
//
// Site i draws from its full conditional: a prior with mean sum_j w_j x_k(j)
// and variance v from the site's prior entry, combined with a data term of
// precision omega[i], value response[i] - 0.5 and offset * omega[i]. New values
// are stored at once, so later sites see them. Plain arrays only.
#pragma once

#include <cstdint>

#include "random/exact_sqrt.hpp"

namespace fieldsweep {

struct NeighborList {
    const double* indices;  // 1-based site numbers, truncated toward zero
    std::int32_t count;     // how many of them are used; <= 0: none
};

struct PriorEntry {
    const double* weights;  // weight j pairs with neighbour j of the site using the entry
    double variance;
};

struct SweepProblem {
    std::int32_t site_count;
    const NeighborList* neighbor_lists;  // site_count lists
    const std::uint8_t* own_entry_mask;  // nonzero: the site takes the next entry of its own
    std::int32_t entry_count;
    const PriorEntry* entries;  // entry_count entries
    const double* omega;
    const double* response;
    double offset;
    double* latent;  // current values in, swept values out
};

// Preconditions, which the sweep relies on and does not test: every entry
// index used lies in [0, entry_count) (the k-th site with a nonzero mask byte
// uses entry k; the others use rule(i)); every neighbour number used
// truncates to 1 .. site_count; an entry holds at least as many weights as
// each site using it has neighbours.
//
// EntryRule: std::int32_t(std::int32_t site) for sites with a zero mask byte,
// called once each, in site order. DrawNormal: double(), one call per site in
// site order. The operations below are rounded one by one in this order;
// callers rely on the exact bits.
//
// sweep_sites() sweeps sites first .. end - 1 only, so that a caller can
// check the sites' lists block by block, each just before it is swept; the
// preconditions then hold for those sites. own_entries_before: how many sites
// before `first` have a nonzero mask byte. Sweeping consecutive ranges in
// order is run_sweep() over their union.
template <class EntryRule, class DrawNormal>
inline void sweep_sites(const SweepProblem& problem, std::int32_t first, std::int32_t end,
                        std::int32_t own_entries_before, EntryRule rule, DrawNormal&& draw_normal) {
    const NeighborList* const neighbor_lists = problem.neighbor_lists;
    const std::uint8_t* const own_entry_mask = problem.own_entry_mask;
    const PriorEntry* const entries = problem.entries;
    const double* const omega = problem.omega;
    const double* const response = problem.response;
    const double offset = problem.offset;
    double* const latent = problem.latent;

    std::int32_t own_entry = own_entries_before - 1;
    for (std::int32_t i = first; i < end; ++i) {
        const std::int32_t e = own_entry_mask[i] != 0 ? ++own_entry : rule(i);
        const PriorEntry entry = entries[e];
        const NeighborList neighbors = neighbor_lists[i];

        double sum = +0.0;
        for (std::int32_t j = 0; j < neighbors.count; ++j) {
            // Neighbour numbers lie in [1, site_count + 1), where truncation
            // at 64 bits equals truncation at 32, and needs no sign extension.
            const std::int64_t k = static_cast<std::int64_t>(neighbors.indices[j]) - 1;
            const double term = latent[k] * entry.weights[j];
            sum = sum + term;
        }

        const double v = entry.variance;
        const double w = omega[i];
        double a = 1.0 / v;
        a = a + w;
        const double t = 1.0 / a;
        double q = sum / v;
        q = q + response[i];
        q = q - 0.5;
        const double data_offset = w * offset;
        q = q - data_offset;
        const double mean = q * t;
        const double sd = exact_sqrt(t);
        const double z = draw_normal();
        const double x = z * sd;
        latent[i] = x + mean;
    }
}

template <class EntryRule, class DrawNormal>
inline void run_sweep(const SweepProblem& problem, EntryRule rule, DrawNormal&& draw_normal) {
    sweep_sites(problem, 0, problem.site_count, 0, rule, draw_normal);
}

}  // namespace fieldsweep
