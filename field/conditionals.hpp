// The conditionals of a nearest-neighbour Gaussian process prior: for each
// site i with the neighbour set N (listed sites, in the order listed),
//   w_i | w_N ~ N(b' w_N, f),  b = C(N,N)^-1 C(N,i),  f = C(i,i) - C(i,N) b,
// with C from a stationary covariance of the distance between sites. Each
// small C(N,N) is factorised in place by Eigen's pivoted Cholesky (LDL')
// decomposition; the two triangular solves with its factor follow.
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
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
    std::vector<double> factor, place, distances;
    explicit ConditionalWorkspace(std::int32_t largest_count)
        : factor(static_cast<std::size_t>(largest_count) * static_cast<std::size_t>(largest_count)),
          place(3 * static_cast<std::size_t>(largest_count)),
          distances(pair_count(largest_count)) {}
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
    const std::int32_t n = std::max(count, 0);
    const bool exact_places_matter = covariance.nugget == 0.0;
    Eigen::Map<Eigen::MatrixXd> c(workspace.factor.data(), n, n);
    Eigen::Map<Eigen::VectorXd> b(weights, n);
    for (std::int32_t a = 0; a < n; ++a) {
        const double to_site = *distances++;
        if (exact_places_matter && to_site == 0.0) return {ConditionalOutcome::repeated_site, site, neighbors[a], site};
        b(a) = covariance.at_distance(to_site);
        c(a, a) = covariance.at_site();
        for (std::int32_t other = a + 1; other < n; ++other) {
            const double between = *distances++;
            if (exact_places_matter && between == 0.0)
                return {ConditionalOutcome::repeated_site, site, neighbors[a], neighbors[other]};
            c(other, a) = covariance.at_distance(between);
        }
    }
    // C(N,N) = P' L D L' P, L unit lower triangular: Eigen's pivoted
    // LDL' decomposition in place, which reads the lower triangle only
    // and takes no square root (a library's, on some platforms, rounds
    // differently from one build to another).
    // A pivot within the factorisation's rounding, about n u C(i,i) (u the
    // unit roundoff), leaves C(N,N) singular to working precision: b is
    // then rounding in its null direction, and refused.
    Eigen::LDLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> factorised(c);
    const auto d = factorised.vectorD();
    const double unit_roundoff = 0.5 * std::numeric_limits<double>::epsilon();
    const double smallest_pivot = static_cast<double>(n) * unit_roundoff * covariance.at_site();
    for (std::int32_t a = 0; a < n; ++a)
        if (!(d(a) > smallest_pivot)) return {ConditionalOutcome::not_positive_definite, site};

    // f = C(i,i) - C(i,N) b = C(i,i) - y' D^-1 y with y = L^-1 P C(N,i);
    // b = P' L'^-1 D^-1 y. The solves are written out in a fixed order
    // of operations: Eigen's own reduce in an order that can depend on
    // how the data happen to be aligned.
    b = factorised.transpositionsP() * b;
    for (std::int32_t a = 0; a < n; ++a) {
        double rest = b(a);
        for (std::int32_t k = 0; k < a; ++k) {
            const double term = c(a, k) * b(k);
            rest = rest - term;
        }
        b(a) = rest;
    }
    double explained = 0.0;
    for (std::int32_t a = 0; a < n; ++a) {
        const double scaled = b(a) / d(a);
        const double term = b(a) * scaled;
        explained = explained + term;
        b(a) = scaled;
    }
    for (std::int32_t a = n; a-- > 0;) {
        double rest = b(a);
        for (std::int32_t k = a + 1; k < n; ++k) {
            const double term = c(k, a) * b(k);
            rest = rest - term;
        }
        b(a) = rest;
    }
    b = factorised.transpositionsP().transpose() * b;
    const double f = covariance.at_site() - explained;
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
    for (std::int32_t a = 0; a < n; ++a) weight_sum = weight_sum + std::fabs(b(a));
    const double rounding = static_cast<double>(n + 1) * unit_roundoff;
    if (!(f > rounding * (weight_sum * weight_sum) * covariance.at_site()))
        return {ConditionalOutcome::not_positive_definite, site};
    *variance = f;
    return {};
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
