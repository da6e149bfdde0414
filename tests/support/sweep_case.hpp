// A sweep call as plain data: host arrays for the modules, and the result
// the sweep core gives for it, to compare a module's output against.
#pragma once

#include <cstdint>
#include <vector>

#include "random/random_source.hpp"
#include "sweep/sweep.hpp"
#include "tests/standin/standin.hpp"
#include "tests/support/nngp_problem.hpp"

namespace fieldsweep::testing {

struct SweepCase {
    double shared_flag = 0.0;
    std::vector<std::uint8_t> mask;
    std::vector<std::vector<double>> neighbors;  // 1-based, per site
    std::vector<double> latent;
    std::vector<double> variances;
    std::vector<std::vector<double>> weights;
    std::vector<double> omega, response;
    double offset = 0.25;
    double shared_base = 0.0;

    int site_count() const { return static_cast<int>(latent.size()); }

    // The ten inputs, in the callers' order.
    std::vector<standin::ArrayPtr> arrays() const {
        std::vector<standin::ArrayPtr> lists, variance_cells, weight_cells;
        for (const auto& list : neighbors) lists.push_back(standin::column(list));
        for (double v : variances) variance_cells.push_back(standin::scalar(v));
        for (const auto& w : weights) weight_cells.push_back(standin::column(w));
        std::vector<standin::ArrayPtr> a;
        a.push_back(standin::scalar(shared_flag));
        a.push_back(standin::logicals(mask));
        a.push_back(standin::cell_column(std::move(lists)));
        a.push_back(standin::column(latent));
        a.push_back(standin::cell_row(std::move(variance_cells)));
        a.push_back(standin::cell_row(std::move(weight_cells)));
        a.push_back(standin::column(omega));
        a.push_back(standin::column(response));
        a.push_back(standin::scalar(offset));
        a.push_back(standin::scalar(shared_base));
        return a;
    }

    // What the sweep core gives with this entry rule from this source.
    template <Form form, class Rule>
    std::vector<double> expected(Rule rule, RandomSource<form>& source) const {
        return swept(rule, [&source] { return draw_normal(source); });
    }

    // What the sweep core gives with this entry rule and these normal draws.
    template <class Rule, class DrawNormal>
    std::vector<double> swept(Rule rule, DrawNormal&& draw) const {
        std::vector<NeighborList> lists;
        for (const auto& list : neighbors) lists.push_back(NeighborList{list.data(), static_cast<std::int32_t>(list.size())});
        std::vector<PriorEntry> entries;
        for (std::size_t e = 0; e < variances.size(); ++e) entries.push_back(PriorEntry{weights[e].data(), variances[e]});
        std::vector<double> result = latent;
        const SweepProblem problem{site_count(),   lists.data(),     mask.data(), static_cast<std::int32_t>(entries.size()),
                                   entries.data(), omega.data(),     response.data(), offset, result.data()};
        run_sweep(problem, rule, draw);
        return result;
    }
};

// M sites, K entries, every site listing up to `max_neighbors` sites
// anywhere in the field; the first `own` sites have entries of their own.
inline SweepCase random_case(int site_count, int entry_count, int own, int max_neighbors = 4, std::uint64_t seed = 3) {
    DataGenerator gen{seed};
    SweepCase c;
    c.mask.assign(site_count, 0);
    for (int i = 0; i < own; ++i) c.mask[i] = 1;
    c.neighbors.resize(site_count);
    for (auto& list : c.neighbors) {
        const int n = gen.below(max_neighbors + 1);
        for (int j = 0; j < n; ++j) list.push_back(1.0 + gen.below(site_count) + 0.5 * gen.uniform());
    }
    for (int e = 0; e < entry_count; ++e) {
        c.variances.push_back(0.5 + gen.uniform());
        std::vector<double> w;
        for (int j = 0; j < max_neighbors; ++j) w.push_back(gen.uniform() * 0.2 - 0.05);
        c.weights.push_back(w);
    }
    for (int i = 0; i < site_count; ++i) {
        c.latent.push_back(gen.uniform() - 0.5);
        c.omega.push_back(0.1 + gen.uniform());
        c.response.push_back(gen.below(2));
    }
    return c;
}

// The grid problem as a gridsweep call.
inline SweepCase grid_call(const NngpProblem& p) {
    SweepCase c;
    c.shared_flag = p.shared_flag;
    c.mask = p.own_entry_mask;
    c.neighbors = p.neighbor_numbers;
    c.latent = p.latent;
    c.variances = p.variances;
    c.weights = p.weights;
    c.omega = p.omega;
    c.response = p.response;
    c.offset = p.offset;
    return c;
}

inline std::vector<const mxArray*> pointers(const std::vector<standin::ArrayPtr>& arrays, std::size_t count) {
    std::vector<const mxArray*> p;
    for (std::size_t i = 0; i < count && i < arrays.size(); ++i) p.push_back(arrays[i].get());
    return p;
}

inline std::vector<double> column_values(const mxArray& array) {
    const auto* first = reinterpret_cast<const double*>(array.bytes.data());
    return std::vector<double>(first, first + array.rows * array.columns);
}

}  // namespace fieldsweep::testing
