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
// children: O(m) on average.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "random/exact_sqrt.hpp"

namespace fieldsweep {

// The prior as the fit keeps it: m x n matrices, column-major, column i
// site i's neighbour numbers (1-based) and their weights; entries past a
// site's count are not read.
struct NngpPrior {
    std::int32_t site_count;     // n
    std::int32_t list_length;    // m
    const double* neighbors;     // m x n
    const std::int32_t* counts;  // n
    const double* weights;       // m x n
    const double* variances;     // n

    std::size_t entry(std::int32_t site, std::int32_t k) const {
        return static_cast<std::size_t>(site) * static_cast<std::size_t>(list_length) + static_cast<std::size_t>(k);
    }
    // Neighbour k of a site, 0-based.
    std::int32_t neighbor(std::int32_t site, std::int32_t k) const {
        return static_cast<std::int32_t>(neighbors[entry(site, k)]) - 1;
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

// Checks every column, in site order, and sets each site's count (its
// entries before the first zero): an entry is a whole number naming an
// earlier site, or zero; no nonzero entry follows a zero or repeats one
// before it; the weight of each nonzero entry is finite. Stops at the first
// fault. counts: n of them.
inline NngpNeighborFault check_nngp_neighbors(const double* neighbors, const double* weights, std::int32_t rows,
                                              std::int32_t sites, std::int32_t* counts) {
    // listed_by[s]: the last site whose column named site s.
    std::vector<std::int32_t> listed_by(static_cast<std::size_t>(sites), -1);
    const auto m = static_cast<std::size_t>(rows);
    for (std::int32_t i = 0; i < sites; ++i) {
        const double* column = neighbors + static_cast<std::size_t>(i) * m;
        const double* column_weights = weights + static_cast<std::size_t>(i) * m;
        std::int32_t count = 0;
        while (count < rows && column[count] != 0.0) ++count;
        counts[i] = count;
        for (std::int32_t k = 0; k < rows; ++k) {
            const double v = column[k];
            if (k >= count) {
                if (v != 0.0) return {NngpNeighborFault::after_zero, i, k, v};
                continue;
            }
            if (!(v >= 1.0 && v <= static_cast<double>(sites) && std::floor(v) == v))
                return {NngpNeighborFault::not_a_site, i, k, v};
            if (v > static_cast<double>(i)) return {NngpNeighborFault::not_earlier, i, k, v};
            std::int32_t& listed = listed_by[static_cast<std::size_t>(v) - 1];
            if (listed == i) return {NngpNeighborFault::repeated, i, k, v};
            listed = i;
            if (!std::isfinite(column_weights[k])) return {NngpNeighborFault::weight_not_finite, i, k, column_weights[k]};
        }
    }
    return {};
}

// r = (I - B) w: r_i = w_i - sum_k b_ik w_N(i)k, the sum in list order.
inline void nngp_residuals_of(const NngpPrior& prior, const double* w, double* r) {
    for (std::int32_t i = 0; i < prior.site_count; ++i) {
        double predicted = 0.0;
        for (std::int32_t k = 0; k < prior.counts[i]; ++k) {
            const double term = prior.weights[prior.entry(i, k)] * w[prior.neighbor(i, k)];
            predicted = predicted + term;
        }
        r[i] = w[i] - predicted;
    }
}

// Each site's children (starts[i] .. starts[i + 1] - 1, in increasing j),
// with b_ji and b_ji / f_j, and each site's prior precision
// 1/f_i + sum_j b_ji^2 / f_j.
struct NngpChildren {
    std::vector<std::size_t> starts;
    std::vector<std::int32_t> sites;
    std::vector<double> weights;
    std::vector<double> scaled_weights;
    std::vector<double> prior_precisions;
};

inline NngpChildren nngp_children(const NngpPrior& prior) {
    const auto n = static_cast<std::size_t>(prior.site_count);
    NngpChildren children;
    children.starts.assign(n + 1, 0);
    for (std::int32_t j = 0; j < prior.site_count; ++j)
        for (std::int32_t k = 0; k < prior.counts[j]; ++k) ++children.starts[prior.neighbor(j, k) + 1];
    for (std::size_t i = 0; i < n; ++i) children.starts[i + 1] += children.starts[i];
    const std::size_t total = children.starts[n];
    children.sites.resize(total);
    children.weights.resize(total);
    children.scaled_weights.resize(total);
    children.prior_precisions.resize(n);
    for (std::size_t i = 0; i < n; ++i) children.prior_precisions[i] = 1.0 / prior.variances[i];

    std::vector<std::size_t> next(children.starts.begin(), children.starts.end() - 1);
    for (std::int32_t j = 0; j < prior.site_count; ++j) {
        const double f = prior.variances[j];
        for (std::int32_t k = 0; k < prior.counts[j]; ++k) {
            const std::int32_t i = prior.neighbor(j, k);
            const double b = prior.weights[prior.entry(j, k)];
            const std::size_t e = next[i]++;
            children.sites[e] = j;
            children.weights[e] = b;
            children.scaled_weights[e] = b / f;
            const double square = b * b;
            const double term = square / f;
            children.prior_precisions[i] = children.prior_precisions[i] + term;
        }
    }
    return children;
}

// Preconditions, which the sweep relies on and does not test: every
// neighbour numbered in a count is a whole number naming an earlier site,
// none twice in a column; counts lie in 0 .. m; variances are positive.
//
// w: the current values in, the swept values out. residuals: n values of
// scratch in, (I - B) w of the swept w out, recomputed from it (not the
// running updates). DrawNormal: double(std::int32_t site), called once per
// site in site order.
template <class DrawNormal>
void nngp_sweep(const NngpPrior& prior, const NngpData& data, double* w, double* residuals,
                DrawNormal&& draw_normal) {
    const NngpChildren children = nngp_children(prior);
    const std::int32_t* const child_sites = children.sites.data();
    const double* const child_weights = children.weights.data();
    const double* const scaled_weights = children.scaled_weights.data();
    double* const r = residuals;
    nngp_residuals_of(prior, w, r);

    for (std::int32_t i = 0; i < prior.site_count; ++i) {
        double predicted = 0.0;
        for (std::int32_t k = 0; k < prior.counts[i]; ++k) {
            const double term = prior.weights[prior.entry(i, k)] * w[prior.neighbor(i, k)];
            predicted = predicted + term;
        }
        const double old = w[i];
        const std::size_t first = children.starts[i], end = children.starts[i + 1];

        double q = data.linear[i];
        const double own = predicted / prior.variances[i];
        q = q + own;
        for (std::size_t e = first; e < end; ++e) {
            const double restored = child_weights[e] * old;
            const double c = r[child_sites[e]] + restored;
            const double term = scaled_weights[e] * c;
            q = q + term;
        }
        const double p = children.prior_precisions[i] + data.omega[i];
        const double mean = q / p;
        const double sd = exact_sqrt(1.0 / p);
        const double z = draw_normal(i);
        const double x = z * sd;
        const double drawn = x + mean;
        w[i] = drawn;

        for (std::size_t e = first; e < end; ++e) {
            const std::int32_t j = child_sites[e];
            const double restored = child_weights[e] * old;
            const double c = r[j] + restored;
            const double removed = child_weights[e] * drawn;
            r[j] = c - removed;
        }
    }
    nngp_residuals_of(prior, w, r);
}

}  // namespace fieldsweep
