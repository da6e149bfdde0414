// The sweep problems of the host benchmarks, as users' fields look: layers
// of grid sites in row order, each site conditioned on its 10 nearest
// earlier sites of its layer. Interior sites, whose neighbours lie in the
// common pattern, share their layer's entry; the sites of the first two
// rows and of the two columns at each edge own theirs (1,528 of a 256 x 256
// grid).
#pragma once

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "sweep/sweep.hpp"
#include "tests/support/nngp_problem.hpp"

namespace fieldsweep::bench {

constexpr int neighbors_per_site = 10;

struct FieldProblem {
    std::int32_t site_count = 0;
    std::vector<std::uint8_t> own_entry_mask;
    std::vector<std::vector<double>> neighbor_numbers;  // 1-based, per site
    std::vector<double> variances;                      // per entry
    std::vector<std::vector<double>> weights;           // per entry, neighbors_per_site each
    std::vector<double> omega, response, latent;
    double shared_flag = 0.0, offset = 0.25, shared_base = 0.0;

    std::vector<NeighborList> neighbor_lists;  // views of the vectors above
    std::vector<PriorEntry> entries;

    SweepProblem view(double* working_latent) const {
        return SweepProblem{site_count,
                            neighbor_lists.data(),
                            own_entry_mask.data(),
                            static_cast<std::int32_t>(entries.size()),
                            entries.data(),
                            omega.data(),
                            response.data(),
                            offset,
                            working_latent};
    }
};

namespace detail {

inline void add_entry(FieldProblem& p, testing::DataGenerator& gen) {
    std::vector<double> w;
    for (int j = 0; j < neighbors_per_site; ++j) w.push_back((gen.uniform() - 0.3) * 0.12);
    p.weights.push_back(w);
    p.variances.push_back(0.5 + gen.uniform());
}

// A layer of rows x columns sites, numbered on from the sites already there.
inline void add_grid_layer(FieldProblem& p, std::int32_t rows, std::int32_t columns, testing::DataGenerator& gen) {
    const std::int32_t first = p.site_count;
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < columns; ++c) {
            // The nearest earlier sites; the 10 nearest of an interior site
            // lie within two rows back and two columns either side.
            std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> candidates;  // distance², -order, site
            for (std::int32_t dr = -4; dr <= 0; ++dr)
                for (std::int32_t dc = -10; dc <= 10; ++dc) {
                    const std::int32_t rr = r + dr, cc = c + dc;
                    if (rr < 0 || cc < 0 || cc >= columns || (dr == 0 && dc >= 0)) continue;
                    const std::int32_t site = first + rr * columns + cc;
                    candidates.emplace_back(dr * dr + dc * dc, -site, site);
                }
            std::sort(candidates.begin(), candidates.end());
            std::vector<double> list;
            for (std::size_t k = 0; k < candidates.size() && k < neighbors_per_site; ++k)
                list.push_back(std::get<2>(candidates[k]) + 1.0);
            p.neighbor_numbers.push_back(list);
            const bool interior = r >= 2 && c >= 2 && c < columns - 2;
            p.own_entry_mask.push_back(interior ? 0 : 1);
            if (!interior) add_entry(p, gen);
            p.omega.push_back(0.05 + 0.25 * gen.uniform());
            p.response.push_back(gen.uniform() < 0.5 ? 0.0 : 1.0);
            p.latent.push_back(gen.uniform() - 0.5);
        }
    }
    p.site_count += rows * columns;
}

// Entries up to `count`, then the views.
inline void finish(FieldProblem& p, std::size_t count, testing::DataGenerator& gen) {
    while (p.variances.size() < count) add_entry(p, gen);
    for (const std::vector<double>& list : p.neighbor_numbers)
        p.neighbor_lists.push_back(NeighborList{list.data(), static_cast<std::int32_t>(list.size())});
    for (std::size_t e = 0; e < p.variances.size(); ++e)
        p.entries.push_back(PriorEntry{p.weights[e].data(), p.variances[e]});
}

}  // namespace detail

// gridsweep's problem: a 256 x 256 grid, shared_flag 6, so the interior
// shares entry (256 + 1) * 6 = 1542, past the 1,528 own entries.
inline FieldProblem grid_problem() {
    testing::DataGenerator gen{1};
    FieldProblem p;
    detail::add_grid_layer(p, 256, 256, gen);
    p.shared_flag = 6;
    detail::finish(p, 1543, gen);
    return p;
}
inline std::int32_t grid_shared_entry(std::int32_t) { return 1542; }

// layersweep's problem: four layers of 400 x 500 sites (800,000), 2,592
// own entries each; K = 4 * 2593, so with shared_flag 1 and shared_base
// 2591 the interior of layer b shares entry b * 2593 + 2592.
inline FieldProblem layer_problem() {
    testing::DataGenerator gen{2};
    FieldProblem p;
    for (int layer = 0; layer < 4; ++layer) detail::add_grid_layer(p, 400, 500, gen);
    p.shared_flag = 1;
    p.shared_base = 2591;
    detail::finish(p, 4 * 2593, gen);
    return p;
}
inline std::int32_t layer_shared_entry(std::int32_t site) { return site / 200000 * 2593 + 2592; }

}  // namespace fieldsweep::bench
