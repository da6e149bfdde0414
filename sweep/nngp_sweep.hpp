// One in-order Gibbs sweep over the sites of a nearest-neighbour Gaussian
// process field, in residual form. Plain arrays only.
//
// The prior: w_i | w_N(i) ~ N(b_i' w_N(i), f_i), every neighbour of i
// earlier than i, so that I - B is unit lower triangular and the prior
// precision is Q = (I - B)' F^-1 (I - B). Site i's data term is
// -omega_i / 2 w_i^2 + linear_i w_i. The children of i are the sites j that
// list i, b_ji the weight j gives it. Sites 1 .. n in turn draw from their
// full conditional given the current values of all others:
//   P_i    = 1/f_i + sum_j b_ji^2 / f_j + omega_i,
//   mean_i = (linear_i + (b_i' w_N(i)) / f_i + sum_j (b_ji / f_j) c_ji) / P_i,
//   c_ji   = w_j - sum_{k in N(j), k != i} b_jk w_k = r_j + b_ji w_i,
//   w_i    = z_i sqrt(1 / P_i) + mean_i,
// sums over children in increasing j, over neighbours in list order, each
// operation rounded on its own in the order written. The residuals
// r = (I - B) w are kept current as sites change (r_j = c_ji - b_ji w_i for
// each child once w_i is drawn), so a site costs its neighbours and its
// children: O(m) on average. Once site i is drawn its neighbours, all
// earlier, are final, so its residual w_i - b_i' w_N(i) is final too: the
// residuals returned are (I - B) w of the swept w, with the bits of a
// fresh computation, not the running updates'.
//
// prepare_nngp_sweep() checks the neighbour matrix and builds the children
// lists, the prior precisions and the starting residuals.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "random/exact_sqrt.hpp"

namespace fieldsweep {

// The prior as the fit keeps it: m x n matrices, column-major, column i
// site i's neighbour numbers (1-based) and their weights.
struct NngpPrior {
    std::int32_t site_count;   // n
    std::int32_t list_length;  // m
    const double* neighbors;   // m x n
    const double* weights;     // m x n
    const double* variances;   // n, positive

    std::size_t entry(std::int32_t site, std::int32_t k) const {
        return static_cast<std::size_t>(site) * static_cast<std::size_t>(list_length) + static_cast<std::size_t>(k);
    }
};

struct NngpData {
    const double* omega;   // n, >= 0
    const double* linear;  // n
};

// The first entry of the neighbour matrix that breaks its form, if any.
struct NngpNeighborFault {
    enum Kind { none, not_a_site, not_earlier, repeated, after_zero, weight_not_finite };
    Kind kind = none;
    std::int32_t site = -1;  // 0-based: the site whose column holds the entry
    std::int32_t row = -1;   // 0-based entry of the column
    double value = 0.0;      // the entry (the weight, for weight_not_finite)
};

// Child j of a site, with b_ji and b_ji / f_j; `parent` serves only while
// the lists are built.
struct NngpChild {
    double weight;
    double scaled_weight;
    std::int32_t site;
    std::int32_t parent;
};

struct NngpTables {
    std::vector<std::int32_t> counts;       // each site's neighbours: its entries before the first zero
    std::vector<std::size_t> child_starts;  // site i's children: child_starts[i] .. child_starts[i + 1] - 1
    std::unique_ptr<NngpChild[]> children;  // each site's in increasing j
    std::vector<double> prior_precisions;   // 1/f_i + sum_j b_ji^2 / f_j, over the children in order
};

// Checks the neighbour matrix, in site order, and builds the tables, with
// the starting residuals (I - B) w in `residuals`. An entry is a whole number
// naming an earlier site, or zero; no nonzero entry follows a zero or
// repeats one before it; the weight of each nonzero entry is finite. Stops
// at the first fault, the tables then unusable. Preconditions: positive
// variances.
//
// In a scattered order of sites (maximin, say) a site's parents lie
// anywhere before it, and an entry sent straight to its parent's list is a
// cache miss. So the parents are taken in at most 256 groups of
// consecutive sites: the check counts each group's entries, a second pass
// sends each entry to its group's part of the lists (256 places written in
// order), and each group, whose entries and lists a cache holds, is then
// sorted in place into its parents' lists. Every step keeps the entries in
// site order, so each list is in increasing j.
inline NngpNeighborFault prepare_nngp_sweep(const NngpPrior& prior, const double* w, double* residuals,
                                            NngpTables& tables) {
    const std::int32_t n = prior.site_count, m = prior.list_length;
    int shift = 0;
    while ((static_cast<std::int64_t>(n) - 1) >> shift >= 256) ++shift;
    const std::int32_t group_count = n == 0 ? 0 : ((n - 1) >> shift) + 1;
    std::vector<std::size_t> group_starts(static_cast<std::size_t>(group_count) + 1, 0);

    tables.counts.assign(static_cast<std::size_t>(n), 0);
    // last_child[i]: the last site found listing site i, which finds a site
    // listed twice; set at i's own turn, before any of its children's.
    const std::unique_ptr<std::int32_t[]> last_child(new std::int32_t[static_cast<std::size_t>(n)]);
    for (std::int32_t j = 0; j < n; ++j) {
        last_child[j] = -1;
        const double* column = prior.neighbors + prior.entry(j, 0);
        const double* column_weights = prior.weights + prior.entry(j, 0);
        std::int32_t count = 0;
        while (count < m && column[count] != 0.0) ++count;
        for (std::int32_t k = count; k < m; ++k)
            if (column[k] != 0.0) return {NngpNeighborFault::after_zero, j, k, column[k]};
        double predicted = 0.0;
        for (std::int32_t k = 0; k < count; ++k) {
            const double v = column[k];
            if (!(v >= 1.0 && v <= static_cast<double>(n) && std::floor(v) == v))
                return {NngpNeighborFault::not_a_site, j, k, v};
            if (v > static_cast<double>(j)) return {NngpNeighborFault::not_earlier, j, k, v};
            const double b = column_weights[k];
            if (!std::isfinite(b)) return {NngpNeighborFault::weight_not_finite, j, k, b};
            const auto i = static_cast<std::int32_t>(v) - 1;
            if (last_child[i] == j) return {NngpNeighborFault::repeated, j, k, v};
            last_child[i] = j;
            ++group_starts[static_cast<std::size_t>(i >> shift) + 1];
            const double product = b * w[i];
            predicted = predicted + product;
        }
        tables.counts[j] = count;
        residuals[j] = w[j] - predicted;
    }
    for (std::int32_t g = 0; g < group_count; ++g) group_starts[g + 1] += group_starts[g];
    const std::size_t total = group_count == 0 ? 0 : group_starts[group_count];

    tables.children.reset(new NngpChild[total]);
    NngpChild* const children = tables.children.get();
    std::vector<std::size_t> group_ends(group_starts.begin(), group_starts.end() - (group_count == 0 ? 0 : 1));
    for (std::int32_t j = 0; j < n; ++j)
        for (std::int32_t k = 0; k < tables.counts[j]; ++k) {
            const auto i = static_cast<std::int32_t>(prior.neighbors[prior.entry(j, k)]) - 1;
            children[group_ends[static_cast<std::size_t>(i >> shift)]++] =
                NngpChild{prior.weights[prior.entry(j, k)], 0.0, j, i};
        }

    // Each group's entries, sorted in place through a copy of them.
    tables.child_starts.assign(static_cast<std::size_t>(n) + 1, total);
    tables.prior_precisions.resize(static_cast<std::size_t>(n));
    std::vector<std::size_t> next(std::size_t{1} << shift);
    std::vector<NngpChild> group;
    for (std::int32_t g = 0; g < group_count; ++g) {
        const std::int32_t first = g << shift;
        const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(n, std::int64_t{first} + (std::int64_t{1} << shift)));
        group.assign(children + group_starts[g], children + group_starts[g + 1]);
        std::fill(next.begin(), next.end(), 0);
        for (const NngpChild& entry : group) ++next[entry.parent - first];
        std::size_t start = group_starts[g];
        for (std::int32_t i = first; i < end; ++i) {
            tables.child_starts[i] = start;
            start += next[i - first];
            next[i - first] = tables.child_starts[i];
            tables.prior_precisions[i] = 1.0 / prior.variances[i];
        }
        for (NngpChild entry : group) {
            const double f = prior.variances[entry.site];
            entry.scaled_weight = entry.weight / f;
            children[next[entry.parent - first]++] = entry;
            const double square = entry.weight * entry.weight;
            const double term = square / f;
            tables.prior_precisions[entry.parent] = tables.prior_precisions[entry.parent] + term;
        }
    }
    return {};
}

// Preconditions, which the sweep relies on and does not test:
// prepare_nngp_sweep() found no fault with this prior, and the residuals
// are those it left or that the last sweep with it returned.
//
// w: the current values in, the swept values out; residuals: (I - B) w in
// and out. DrawNormal: double(std::int32_t site), called once per site in
// site order.
template <class DrawNormal>
void nngp_sweep(const NngpPrior& prior, const NngpTables& tables, const NngpData& data, double* w,
                double* residuals, DrawNormal&& draw_normal) {
    const NngpChild* const children = tables.children.get();
    double* const r = residuals;
    for (std::int32_t i = 0; i < prior.site_count; ++i) {
        const double* column = prior.neighbors + prior.entry(i, 0);
        const double* column_weights = prior.weights + prior.entry(i, 0);
        double predicted = 0.0;
        for (std::int32_t k = 0; k < tables.counts[i]; ++k) {
            const double term = column_weights[k] * w[static_cast<std::size_t>(column[k]) - 1];
            predicted = predicted + term;
        }
        const double old = w[i];
        const std::size_t first = tables.child_starts[i], end = tables.child_starts[i + 1];

        double q = data.linear[i];
        const double own = predicted / prior.variances[i];
        q = q + own;
        for (std::size_t e = first; e < end; ++e) {
            const NngpChild child = children[e];
            const double restored = child.weight * old;
            const double c = r[child.site] + restored;
            const double term = child.scaled_weight * c;
            q = q + term;
        }
        const double p = tables.prior_precisions[i] + data.omega[i];
        const double mean = q / p;
        const double sd = exact_sqrt(1.0 / p);
        const double z = draw_normal(i);
        const double x = z * sd;
        const double drawn = x + mean;
        w[i] = drawn;
        r[i] = drawn - predicted;

        for (std::size_t e = first; e < end; ++e) {
            const NngpChild child = children[e];
            const double restored = child.weight * old;
            const double c = r[child.site] + restored;
            const double removed = child.weight * drawn;
            r[child.site] = c - removed;
        }
    }
}

}  // namespace fieldsweep
