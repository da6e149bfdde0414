// The conditionals of a nearest-neighbour Gaussian process and the
// residuals r = (I - B) v of values under them, on several threads.
//
// The neighbours come as an m x n matrix, column i site i's list: 1-based
// site numbers, the nonzero ones first, then zeros. The sites are split in
// contiguous blocks, one per thread; each site's conditional is
// conditional_of_site(), each residual a sum in list order, so the bits do
// not depend on the number of threads. A block stops at its first failure;
// the lowest failing block's is the one reported.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/conditionals.hpp"
#include "field/parallel_blocks.hpp"
#include "field/points.hpp"

namespace fieldsweep::field {

// An m x n matrix of neighbour numbers, column-major.
struct NeighborMatrix {
    const double* numbers;
    std::int32_t rows;   // m
    std::int32_t sites;  // n

    const double* column(std::int32_t site) const {
        return numbers + static_cast<std::size_t>(site) * static_cast<std::size_t>(rows);
    }
};

// The first entry of a column that breaks the form, if any.
struct NeighborFault {
    enum Kind { none, not_a_site, itself, repeated, after_zero };
    Kind kind = none;
    std::int32_t site = -1;  // 0-based, the site whose column it is
    std::int32_t row = -1;   // 0-based entry of the column
    double number = 0.0;
};

// Below this many sites per thread, starting a thread costs more than it saves.
constexpr std::int64_t sites_per_thread = 2048;

// Checks every column of `neighbors` and writes each site's count (its
// number of nonzero entries) into counts. An entry is a whole number naming
// a site 1 .. n other than the column's own, or zero; no nonzero entry
// follows a zero or repeats an earlier one.
inline NeighborFault check_neighbors(const NeighborMatrix& neighbors, int threads, std::int32_t* counts) {
    std::vector<NeighborFault> faults(static_cast<std::size_t>(threads));
    const double last_site = static_cast<double>(neighbors.sites);
    parallel_blocks(neighbors.sites, threads, [&](int block, std::int64_t first, std::int64_t last) {
        for (auto i = static_cast<std::int32_t>(first); i < last; ++i) {
            const double* column = neighbors.column(i);
            std::int32_t count = 0;
            while (count < neighbors.rows && column[count] != 0.0) ++count;
            counts[i] = count;
            NeighborFault fault;
            for (std::int32_t k = 0; k < neighbors.rows && fault.kind == NeighborFault::none; ++k) {
                const double v = column[k];
                if (k >= count) {
                    if (v != 0.0) fault = {NeighborFault::after_zero, i, k, v};
                } else if (!(v >= 1.0 && v <= last_site && std::floor(v) == v)) {
                    fault = {NeighborFault::not_a_site, i, k, v};
                } else if (v == static_cast<double>(i) + 1.0) {
                    fault = {NeighborFault::itself, i, k, v};
                } else {
                    for (std::int32_t earlier = 0; earlier < k; ++earlier)
                        if (column[earlier] == v) fault = {NeighborFault::repeated, i, k, v};
                }
            }
            if (fault.kind != NeighborFault::none) {
                faults[block] = fault;
                return;
            }
        }
    });
    for (const NeighborFault& fault : faults)
        if (fault.kind != NeighborFault::none) return fault;
    return {};
}

// n x c values, column-major, and where the results go: residuals n x c,
// variances n, weights m x n (zero past each count, as given).
struct ResidualOutputs {
    double* residuals;
    double* variances;
    double* weights;
};

// Every site's conditional and the residuals of `value_columns` columns of
// values. Preconditions: check_neighbors() found no fault and gave counts;
// finite coordinates.
inline ConditionalOutcome nngp_residuals(const NeighborMatrix& neighbors, const std::int32_t* counts,
                                         const Points& points, const Covariance& covariance, const double* values,
                                         std::int32_t value_columns, int threads, const ResidualOutputs& out) {
    const auto n = static_cast<std::size_t>(neighbors.sites);
    const std::int32_t largest = neighbors.sites == 0 ? 0 : *std::max_element(counts, counts + neighbors.sites);
    // One per block, made before the threads start.
    std::vector<ConditionalWorkspace> workspaces(static_cast<std::size_t>(threads), ConditionalWorkspace(largest));
    std::vector<ConditionalOutcome> outcomes(static_cast<std::size_t>(threads));
    parallel_blocks(neighbors.sites, threads, [&](int block, std::int64_t first, std::int64_t last) {
        ConditionalWorkspace& workspace = workspaces[block];
        SiteNeighbors sites[conditional_lanes];
        ConditionalOutcome lane_outcomes[conditional_lanes];
        for (auto start = static_cast<std::int32_t>(first); start < last; start += conditional_lanes) {
            const int active = static_cast<int>(std::min<std::int64_t>(conditional_lanes, last - start));
            for (int l = 0; l < active; ++l) {
                const std::int32_t i = start + l;
                const double* numbers = neighbors.column(i);
                std::int32_t* const positions = workspace.positions_of(l);
                for (std::int32_t k = 0; k < counts[i]; ++k) positions[k] = neighbor_position(numbers[k]);
                sites[l] = {i, positions, counts[i],
                            out.weights + static_cast<std::size_t>(i) * static_cast<std::size_t>(neighbors.rows),
                            &out.variances[i]};
            }
            conditionals_of_sites(points, sites, active, covariance, workspace, lane_outcomes);
            for (int l = 0; l < active; ++l) {
                if (lane_outcomes[l].kind != ConditionalOutcome::computed) {
                    outcomes[block] = lane_outcomes[l];
                    return;
                }
                const std::int32_t i = start + l;
                const double* numbers = neighbors.column(i);
                const double* weights = sites[l].weights;
                for (std::size_t j = 0; j < static_cast<std::size_t>(value_columns); ++j) {
                    const double* column = values + j * n;
                    double predicted = 0.0;
                    for (std::int32_t k = 0; k < counts[i]; ++k) {
                        const double term = weights[k] * column[static_cast<std::size_t>(numbers[k]) - 1];
                        predicted = predicted + term;
                    }
                    out.residuals[j * n + static_cast<std::size_t>(i)] = column[i] - predicted;
                }
            }
        }
    });
    for (const ConditionalOutcome& outcome : outcomes)
        if (outcome.kind != ConditionalOutcome::computed) return outcome;
    return {};
}

}  // namespace fieldsweep::field
