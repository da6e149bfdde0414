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

    double between(double squared_distance) const {
        const double r = exact_sqrt(squared_distance) / range;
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

// The working space of one site's conditional, for up to `capacity`
// neighbours; one per thread.
struct ConditionalScratch {
    explicit ConditionalScratch(std::int32_t capacity)
        : factor(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(capacity)),
          place(3 * static_cast<std::size_t>(capacity)),
          sites(static_cast<std::size_t>(capacity)) {}
    std::vector<double> factor, place;
    std::vector<std::int32_t> sites;
};

// Site i's weights (one per listed neighbour, into `weights`) and its
// conditional variance (into `variance`). Preconditions: finite
// coordinates; every listed number names a site other than i; the scratch
// holds the list's count. Without a nugget, site i at the same place as one
// of its neighbours, or two neighbours at one place, make the conditional
// degenerate and are reported as such; so is a factorisation that fails.
inline ConditionalOutcome conditional_of_site(const Points& points, std::int32_t i, const NeighborList& list,
                                              const Covariance& covariance, ConditionalScratch& scratch,
                                              double* weights, double* variance) {
    const bool exact_places_matter = covariance.nugget == 0.0;
    double* const place = scratch.place.data();
    std::int32_t* const sites = scratch.sites.data();
    const std::int32_t n = std::max(list.count, 0);
    for (std::int32_t a = 0; a < n; ++a) {
        sites[a] = neighbor_position(list.indices[a]);
        for (int axis = 0; axis < points.dimension; ++axis) place[3 * a + axis] = points.at(sites[a], axis);
    }
    Eigen::Map<Eigen::MatrixXd> c(scratch.factor.data(), n, n);
    Eigen::Map<Eigen::VectorXd> b(weights, n);
    for (std::int32_t a = 0; a < n; ++a) {
        const double to_site = squared_distance(&place[3 * a], points, i);
        if (exact_places_matter && to_site == 0.0) return {ConditionalOutcome::repeated_site, i, sites[a], i};
        b(a) = covariance.between(to_site);
        c(a, a) = covariance.at_site();
        for (std::int32_t other = a + 1; other < n; ++other) {
            const double between = squared_distance(&place[3 * a], points, sites[other]);
            if (exact_places_matter && between == 0.0)
                return {ConditionalOutcome::repeated_site, i, sites[a], sites[other]};
            c(other, a) = covariance.between(between);
        }
    }
    // C(N,N) = P' L D L' P, L unit lower triangular: Eigen's pivoted
    // LDL' decomposition in place, which reads the lower triangle only
    // and takes no square root (a library's, on some platforms, rounds
    // differently from one build to another).
    Eigen::LDLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> factorised(c);
    const auto d = factorised.vectorD();
    for (std::int32_t a = 0; a < n; ++a)
        if (!(d(a) > 0.0)) return {ConditionalOutcome::not_positive_definite, i};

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
    if (!(f > 0.0)) return {ConditionalOutcome::variance_not_positive, i};
    *variance = f;
    return {};
}

// For every site in order, its conditional_of_site() into weights[i] and
// variances[i]; the first site without one stops the loop and is reported.
inline ConditionalOutcome nngp_conditionals(const Points& points, const NeighborList* lists,
                                            const Covariance& covariance, double* const* weights,
                                            double* variances) {
    std::int32_t largest = 0;
    for (std::int32_t i = 0; i < points.count; ++i) largest = std::max(largest, lists[i].count);
    ConditionalScratch scratch(largest);
    for (std::int32_t i = 0; i < points.count; ++i) {
        const ConditionalOutcome outcome =
            conditional_of_site(points, i, lists[i], covariance, scratch, weights[i], &variances[i]);
        if (outcome.kind != ConditionalOutcome::computed) return outcome;
    }
    return {};
}

}  // namespace fieldsweep::field
