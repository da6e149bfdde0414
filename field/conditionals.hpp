// The conditionals of a nearest-neighbour Gaussian process prior: for each
// site i with the neighbour set N (listed sites, in the order listed),
//   w_i | w_N ~ N(b' w_N, f),  b = C(N,N)^-1 C(N,i),  f = C(i,i) - C(i,N) b,
// with C from a stationary covariance of the distance between sites. Each
// small C(N,N) is assembled straight into the caller's workspace and
// factorised there by a pivoted LDL' decomposition written out in plain
// loops; the two triangular solves with its factor follow. Nothing is
// allocated a site, and every sum is taken in a fixed order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "field/points.hpp"
#include "random/exact_sqrt.hpp"
#include "random/truncation.hpp"
#include "sweep/sweep.hpp"

namespace fieldsweep::field {

enum class CovarianceKind { exponential, matern32, matern52, squared_exponential };

// variance * rho(d / range) between distinct sites (even at distance 0);
// variance + nugget between a site and itself. variance, range > 0;
// nugget >= 0.
struct Covariance {
    CovarianceKind kind;
    double variance;
    double range;
    double nugget;

    double between(double squared_distance) const { return at_distance(exact_sqrt(squared_distance)); }
    double at_distance(double distance) const {
        const double r = distance / range;
        double correlation = 0.0;
        switch (kind) {
            case CovarianceKind::exponential:
                correlation = std::exp(-r);
                break;
            case CovarianceKind::matern32: {
                const double s = 1.7320508075688772 * r;  // sqrt(3) r
                correlation = (1.0 + s) * std::exp(-s);
                break;
            }
            case CovarianceKind::matern52: {
                const double s = 2.23606797749979 * r;  // sqrt(5) r
                const double square = s * s;
                const double polynomial = (1.0 + s) + square / 3.0;
                correlation = polynomial * std::exp(-s);
                break;
            }
            case CovarianceKind::squared_exponential: {
                const double square = r * r;
                correlation = std::exp(-0.5 * square);
                break;
            }
        }
        return variance * correlation;
    }
    double at_site() const { return variance + nugget; }
};

// Why a site has no conditional, if it has none.
struct ConditionalOutcome {
    enum Kind { computed, repeated_site, not_positive_definite, variance_not_positive };
    Kind kind = computed;
    std::int32_t site = -1;  // 0-based, the site whose conditional it is
    std::int32_t first = -1, second = -1;  // repeated_site: two sites of it at one place
};

// Neighbour numbers as the sweep reads them: 1-based doubles, truncated.
inline std::int32_t neighbor_position(double number) { return truncate_to_int32(number) - 1; }

// What conditional_of_site() works in, for lists of up to `largest_count`
// neighbours: the caller owns one (one per thread) and passes it to each call.
struct ConditionalWorkspace {
    std::vector<double> factor, place, distances, multipliers;
    std::vector<std::int32_t> swaps;  // the factorisation's: row k exchanged with row swaps[k]
    explicit ConditionalWorkspace(std::int32_t largest_count)
        : factor(static_cast<std::size_t>(largest_count) * static_cast<std::size_t>(largest_count)),
          place(3 * static_cast<std::size_t>(largest_count)),
          distances(pair_count(largest_count)),
          multipliers(static_cast<std::size_t>(std::max(largest_count, 0))),
          swaps(static_cast<std::size_t>(std::max(largest_count, 0))) {}
    // The distances of a site with `count` neighbours.
    static std::size_t pair_count(std::int32_t count) {
        const auto n = static_cast<std::size_t>(std::max(count, 0));
        return n * (n + 1) / 2;
    }
};

// The distances conditional_from_distances() reads, into `distances`
// (ConditionalWorkspace::pair_count(count) of them): for each neighbour a in
// list order, its distance to the site, then to each later neighbour, each
// the square root of squared_distance(). They depend on the places alone,
// so a caller that computes the conditionals at many ranges may keep them.
inline void neighbor_distances(const Points& points, std::int32_t site, const std::int32_t* neighbors,
                               std::int32_t count, double* place, double* distances) {
    const std::int32_t n = std::max(count, 0);
    for (std::int32_t a = 0; a < n; ++a)
        for (int axis = 0; axis < points.dimension; ++axis) place[3 * a + axis] = points.at(neighbors[a], axis);
    for (std::int32_t a = 0; a < n; ++a) {
        *distances++ = exact_sqrt(squared_distance(&place[3 * a], points, site));
        for (std::int32_t other = a + 1; other < n; ++other)
            *distances++ = exact_sqrt(squared_distance(&place[3 * a], points, neighbors[other]));
    }
}

namespace detail {

// Exchanges rows and columns k < q of the symmetric n x n matrix whose
// lower triangle (column-major, leading dimension n) is `c`, the first k
// columns holding finished columns of its factor (their rows k and q are
// exchanged too).
inline void exchange_symmetric(double* c, std::int32_t n, std::int32_t k, std::int32_t q) {
    const auto at = [&](std::int32_t row, std::int32_t column) -> double& {
        return c[static_cast<std::size_t>(column) * static_cast<std::size_t>(n) + static_cast<std::size_t>(row)];
    };
    for (std::int32_t j = 0; j < k; ++j) std::swap(at(k, j), at(q, j));
    std::swap(at(k, k), at(q, q));
    for (std::int32_t j = k + 1; j < q; ++j) std::swap(at(j, k), at(q, j));
    for (std::int32_t i = q + 1; i < n; ++i) std::swap(at(i, k), at(i, q));
}

// conditional_from_distances() for `fixed` neighbours (0: any number).
template <std::int32_t fixed>
ConditionalOutcome conditional_of_size(std::int32_t site, const std::int32_t* neighbors, std::int32_t count,
                                       const double* distances, const Covariance& covariance,
                                       ConditionalWorkspace& workspace, double* weights, double* variance) {
    const std::int32_t n = fixed > 0 ? fixed : std::max(count, 0);
    const auto size = static_cast<std::size_t>(n);
    const bool exact_places_matter = covariance.nugget == 0.0;
    const double at_site = covariance.at_site();
    // C(N,N)'s lower triangle, column-major, then its factor; C(N,i) in b.
    double* const c = workspace.factor.data();
    double* const b = weights;
    for (std::int32_t a = 0; a < n; ++a) {
        double* const column = c + a * size;
        const double to_site = *distances++;
        if (exact_places_matter && to_site == 0.0) return {ConditionalOutcome::repeated_site, site, neighbors[a], site};
        b[a] = covariance.at_distance(to_site);
        column[a] = at_site;
        for (std::int32_t other = a + 1; other < n; ++other) {
            const double between = *distances++;
            if (exact_places_matter && between == 0.0)
                return {ConditionalOutcome::repeated_site, site, neighbors[a], neighbors[other]};
            column[other] = covariance.at_distance(between);
        }
    }
    // C(N,N) = P' L D L' P, L unit lower triangular, in place (L below the
    // diagonal, D on it), with no square root: each step pivots on the
    // largest remaining diagonal entry (the first of equal ones), then
    // takes its column's multipliers out of the columns to its right.
    // A pivot within the factorisation's rounding, about n u C(i,i) (u the
    // unit roundoff), leaves C(N,N) singular to working precision: b is
    // then rounding in its null direction, and refused. The pivots
    // decrease, so the first such pivot ends the factorisation.
    const double unit_roundoff = 0.5 * std::numeric_limits<double>::epsilon();
    const double smallest_pivot = static_cast<double>(n) * unit_roundoff * at_site;
    std::int32_t* const swaps = workspace.swaps.data();
    double* const multipliers = workspace.multipliers.data();
    for (std::int32_t k = 0; k < n; ++k) {
        // Without branches: which entry is largest is no pattern to predict.
        std::int32_t q = k;
        double largest = std::fabs(c[k * size + k]);
        for (std::int32_t j = k + 1; j < n; ++j) {
            const double entry = std::fabs(c[j * size + j]);
            const bool larger = entry > largest;
            q = larger ? j : q;
            largest = larger ? entry : largest;
        }
        swaps[k] = q;
        if (q != k) detail::exchange_symmetric(c, n, k, q);
        double* const column = c + k * size;
        const double pivot = column[k];
        if (!(pivot > smallest_pivot)) return {ConditionalOutcome::not_positive_definite, site};
        for (std::int32_t j = k + 1; j < n; ++j) multipliers[j] = column[j] / pivot;
        for (std::int32_t j = k + 1; j < n; ++j) {
            const double multiplier = multipliers[j];
            double* __restrict const target = c + j * size;
            const double* __restrict const entries = column;
            for (std::int32_t i = j; i < n; ++i) {
                const double term = entries[i] * multiplier;
                target[i] = target[i] - term;
            }
        }
        for (std::int32_t j = k + 1; j < n; ++j) column[j] = multipliers[j];
    }

    // f = C(i,i) - C(i,N) b = C(i,i) - y' D^-1 y with y = L^-1 P C(N,i);
    // b = P' L'^-1 D^-1 y. Each solve takes a column of L at a time: each
    // entry's terms in the order of the columns (no chain of dependent
    // sums).
    for (std::int32_t k = 0; k < n; ++k) std::swap(b[k], b[swaps[k]]);
    for (std::int32_t k = 0; k < n; ++k) {
        const double* const column = c + k * size;
        const double known = b[k];
        for (std::int32_t a = k + 1; a < n; ++a) {
            const double term = column[a] * known;
            b[a] = b[a] - term;
        }
    }
    double explained = 0.0;
    for (std::int32_t a = 0; a < n; ++a) {
        const double scaled = b[a] / c[a * size + a];
        const double term = b[a] * scaled;
        explained = explained + term;
        b[a] = scaled;
    }
    for (std::int32_t a = n; a-- > 0;) {
        const double known = b[a];
        for (std::int32_t k = 0; k < a; ++k) {
            const double term = c[k * size + a] * known;
            b[k] = b[k] - term;
        }
    }
    for (std::int32_t k = n; k-- > 0;) std::swap(b[k], b[swaps[k]]);
    const double f = at_site - explained;
    if (!(f > 0.0)) return {ConditionalOutcome::variance_not_positive, site};
    // f is the quadratic form [1; -b]' C [1; -b] of the covariance C of the
    // site and its neighbours, whose entries are at most C(i,i): an error E
    // in C (rounding of the covariance function, of the factorisation, of
    // the solves) moves it by [1; -b]' E [1; -b], to first order up to
    // (n + 1) u (1 + |b|_1)^2 C(i,i). A smaller f may have no correct digit,
    // and is refused. Against quad-precision references on 240,000 random
    // clusters of 2 to 16 sites, with the pivot rule above: 1 kept f in
    // 5,000 was off by more than a tenth; 1 refused f in 40 would have been
    // right to three digits.
    double weight_sum = 1.0;
    for (std::int32_t a = 0; a < n; ++a) weight_sum = weight_sum + std::fabs(b[a]);
    const double rounding = static_cast<double>(n + 1) * unit_roundoff;
    if (!(f > rounding * (weight_sum * weight_sum) * at_site))
        return {ConditionalOutcome::not_positive_definite, site};
    *variance = f;
    return {};
}

}  // namespace detail

// Site `site`'s conditional given the `count` sites at 0-based positions
// `neighbors`: its weights, into weights[0 .. count - 1], and its variance,
// into *variance when it is computed. Preconditions: finite coordinates;
// distinct neighbours, none of them the site, count within the workspace's.
// Without a nugget, a site at the same place as one of its neighbours, or
// two neighbours of a site at one place, make the conditional degenerate
// and are reported as such; so is a factorisation that fails, and a
// variance that rounding leaves with no correct digit. conditional_of_site()
// finds the distances; conditional_from_distances() takes those
// neighbor_distances() gave, with the same bits.
inline ConditionalOutcome conditional_from_distances(std::int32_t site, const std::int32_t* neighbors,
                                                     std::int32_t count, const double* distances,
                                                     const Covariance& covariance, ConditionalWorkspace& workspace,
                                                     double* weights, double* variance) {
    // The usual list lengths are worked with the length known to the
    // compiler, which then lays the short loops out in full: the same
    // operations in the same order, so the same bits, in half the time.
    switch (count) {
        case 10: return detail::conditional_of_size<10>(site, neighbors, count, distances, covariance, workspace, weights, variance);
        case 15: return detail::conditional_of_size<15>(site, neighbors, count, distances, covariance, workspace, weights, variance);
        case 20: return detail::conditional_of_size<20>(site, neighbors, count, distances, covariance, workspace, weights, variance);
        default: return detail::conditional_of_size<0>(site, neighbors, count, distances, covariance, workspace, weights, variance);
    }
}

inline ConditionalOutcome conditional_of_site(const Points& points, std::int32_t site, const std::int32_t* neighbors,
                                              std::int32_t count, const Covariance& covariance,
                                              ConditionalWorkspace& workspace, double* weights, double* variance) {
    neighbor_distances(points, site, neighbors, count, workspace.place.data(), workspace.distances.data());
    return conditional_from_distances(site, neighbors, count, workspace.distances.data(), covariance, workspace,
                                      weights, variance);
}

// For every site, its weights (one per listed neighbour, into weights[i])
// and conditional variance, as conditional_of_site() gives them; the first
// site without one ends the computation. Preconditions: those of
// conditional_of_site(), for 1-based neighbour numbers.
inline ConditionalOutcome nngp_conditionals(const Points& points, const NeighborList* lists,
                                            const Covariance& covariance, double* const* weights,
                                            double* variances) {
    std::int32_t largest = 0;
    for (std::int32_t i = 0; i < points.count; ++i) largest = std::max(largest, lists[i].count);
    ConditionalWorkspace workspace(largest);
    std::vector<std::int32_t> neighbors(static_cast<std::size_t>(largest));
    for (std::int32_t i = 0; i < points.count; ++i) {
        const std::int32_t n = std::max(lists[i].count, 0);
        for (std::int32_t a = 0; a < n; ++a) neighbors[a] = neighbor_position(lists[i].indices[a]);
        const ConditionalOutcome outcome =
            conditional_of_site(points, i, neighbors.data(), n, covariance, workspace, weights[i], &variances[i]);
        if (outcome.kind != ConditionalOutcome::computed) return outcome;
    }
    return {};
}

}  // namespace fieldsweep::field
