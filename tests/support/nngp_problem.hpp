// A nearest-neighbour-Gaussian-process-like sweep problem for tests and
// benchmarks: a square grid of sites in row order, each conditioned on 10 to
// 15 earlier sites close to it. Sites in the first rows own their prior
// entries; all others share one entry, as the grid module's rule arranges.
// Built from a fixed integer hash, so it is the same on every platform.
#pragma once

#include <cstdint>
#include <vector>

#include "sweep/sweep.hpp"

namespace fieldsweep::testing {

// splitmix64: a tiny, well-mixed integer generator for building test data.
struct DataGenerator {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
    std::int32_t below(std::int32_t bound) { return static_cast<std::int32_t>(next() % static_cast<std::uint64_t>(bound)); }
};

struct NngpProblem {
    static constexpr int max_neighbors = 15;

    std::int32_t side = 0;
    std::int32_t site_count = 0;
    std::int32_t entry_count = 0;
    std::int32_t shared_entry = 0;  // the entry of every site without one of its own
    double shared_flag = 0.0;       // the grid module's input 1 that selects shared_entry
    std::vector<std::vector<double>> neighbor_numbers;  // 1-based, per site
    std::vector<std::vector<double>> weights;           // per entry
    std::vector<double> variances;                      // per entry
    std::vector<std::uint8_t> own_entry_mask;
    std::vector<double> omega, response, latent;
    double offset = 0.25;

    // Plain-array views for the sweep; they refer into the vectors above.
    std::vector<NeighborList> neighbor_lists;
    std::vector<PriorEntry> entries;

    SweepProblem view(double* working_latent) const {
        return SweepProblem{site_count,     neighbor_lists.data(), own_entry_mask.data(), entry_count, entries.data(),
                            omega.data(),   response.data(),       offset,                working_latent};
    }
};

// side * side sites; the first own_rows rows own their entries.
inline NngpProblem make_nngp_problem(std::int32_t side = 256, std::int32_t own_rows = 15, std::uint64_t seed = 1) {
    DataGenerator gen{seed};
    NngpProblem p;
    p.side = side;
    p.site_count = side * side;
    const std::int32_t own_count = own_rows * side;
    // The grid rule gives entry (side + 1) * flag; pick the flag whose entry
    // follows the own entries.
    const std::int32_t flag = (own_count + side) / (side + 1);
    p.shared_flag = flag;
    p.shared_entry = (side + 1) * flag;
    p.entry_count = p.shared_entry + 1;

    p.own_entry_mask.assign(p.site_count, 0);
    for (std::int32_t i = 0; i < own_count; ++i) p.own_entry_mask[i] = 1;

    p.neighbor_numbers.resize(p.site_count);
    for (std::int32_t i = 0; i < p.site_count; ++i) {
        const std::int32_t wanted = 10 + gen.below(6);
        std::vector<double>& list = p.neighbor_numbers[i];
        // Candidates: the sites within three rows before this one.
        const std::int32_t window = i < 3 * side ? i : 3 * side;
        for (std::int32_t n = 0; n < wanted && n < window; ++n) {
            const std::int32_t back = 1 + gen.below(window);
            list.push_back(static_cast<double>(i - back + 1));  // 1-based
        }
    }

    p.weights.resize(p.entry_count);
    p.variances.resize(p.entry_count);
    for (std::int32_t e = 0; e < p.entry_count; ++e) {
        for (int j = 0; j < NngpProblem::max_neighbors; ++j) p.weights[e].push_back((gen.uniform() - 0.3) * 0.12);
        p.variances[e] = 0.5 + gen.uniform();
    }

    p.omega.resize(p.site_count);
    p.response.resize(p.site_count);
    p.latent.resize(p.site_count);
    for (std::int32_t i = 0; i < p.site_count; ++i) {
        p.omega[i] = 0.05 + 0.25 * gen.uniform();
        p.response[i] = gen.uniform() < 0.5 ? 0.0 : 1.0;
        p.latent[i] = gen.uniform() - 0.5;
    }

    for (const std::vector<double>& list : p.neighbor_numbers)
        p.neighbor_lists.push_back(NeighborList{list.data(), static_cast<std::int32_t>(list.size())});
    for (std::int32_t e = 0; e < p.entry_count; ++e) p.entries.push_back(PriorEntry{p.weights[e].data(), p.variances[e]});
    return p;
}

}  // namespace fieldsweep::testing
