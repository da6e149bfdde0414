// The conditionals of a nearest-neighbour Gaussian process prior: for each
// site i with the neighbour set N (listed sites, in the order listed),
//   w_i | w_N ~ N(b' w_N, f),  b = C(N,N)^-1 C(N,i),  f = C(i,i) - C(i,N) b,
// with C from a stationary covariance of the distance between sites.
//
// They are computed for several sites at once, one site a lane: each step
// is a loop over the lanes doing the same correctly rounded operations in
// each, so that the compiler may vectorise it at any width and every lane
// still gives the bits of a site computed alone. The distances come from
// the coordinates, the covariances from one exp (field/exponential.hpp)
// and each small C(N,N) is factorised by an unpivoted LDL' decomposition
// of our own: no library factors a batch of small matrices lane by lane,
// and one that factors them one by one would leave the lanes idle.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "field/exponential.hpp"
#include "field/points.hpp"
#include "random/exact_sqrt.hpp"
#include "random/truncation.hpp"
#include "sweep/sweep.hpp"

// The lane loops use only correctly rounded IEEE operations (no fused
// multiply-adds: -ffp-contract=off), with the same bits in every
// instruction set, so where the loader can pick a version per processor
// they get AVX-512 and AVX2 ones too. FIELDSWEEP_BASELINE_ISA_ONLY turns
// that off (a test compares the two).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(FIELDSWEEP_BASELINE_ISA_ONLY)
#define FIELDSWEEP_LANE_LOOP [[gnu::noinline, gnu::target_clones("arch=x86-64-v4", "avx2", "default")]]
#else
#define FIELDSWEEP_LANE_LOOP [[gnu::noinline]]
#endif

namespace fieldsweep::field {

enum class CovarianceKind { exponential, matern32, matern52, squared_exponential };

// variance rho at squared distance q, with `scale`
// Covariance::distance_scale(): rho(s) of the scaled distance
// s = sqrt(q) scale, the square root taken by `root`, but for the squared
// exponential, which needs no distance: rho there is exp(-(q scale^2) / 2).
// The variance multiplies the exp within it (one rounding fewer).
template <CovarianceKind kind, typename SquareRoot>
[[gnu::always_inline]] inline double covariance_of(double squared_distance, double scale, double variance,
                                                   SquareRoot root) {
    if constexpr (kind == CovarianceKind::squared_exponential) {
        return scaled_exponential_of_nonpositive(squared_distance * (-0.5 * (scale * scale)), variance);
    } else {
        const double s = root(squared_distance) * scale;
        const double exp_times_variance = scaled_exponential_of_nonpositive(-s, variance);
        if constexpr (kind == CovarianceKind::exponential) {
            return exp_times_variance;
        } else if constexpr (kind == CovarianceKind::matern32) {
            return (1.0 + s) * exp_times_variance;
        } else {
            const double polynomial = (1.0 + s) + (s * s) * (1.0 / 3.0);
            return polynomial * exp_times_variance;
        }
    }
}

// variance * rho(d / range) between distinct sites (even at distance 0);
// variance + nugget between a site and itself. variance, range > 0;
// nugget >= 0. Every covariance the project evaluates, in the modules, the
// engine and prediction, is between()'s: the same bits wherever a squared
// distance is found.
struct Covariance {
    CovarianceKind kind;
    double variance;
    double range;
    double nugget;

    // What multiplies a distance to give rho's argument: 1 / range, times
    // sqrt(3) or sqrt(5) for the Matern covariances.
    double distance_scale() const {
        switch (kind) {
            case CovarianceKind::matern32: return 1.7320508075688772 / range;
            case CovarianceKind::matern52: return 2.23606797749979 / range;
            default: return 1.0 / range;
        }
    }
    double between(double squared_distance) const {
        const double scale = distance_scale();
        const auto root = [](double q) { return exact_sqrt(q); };
        using Kind = CovarianceKind;
        switch (kind) {
            case Kind::exponential: return covariance_of<Kind::exponential>(squared_distance, scale, variance, root);
            case Kind::matern32: return covariance_of<Kind::matern32>(squared_distance, scale, variance, root);
            case Kind::matern52: return covariance_of<Kind::matern52>(squared_distance, scale, variance, root);
            case Kind::squared_exponential:
                return covariance_of<Kind::squared_exponential>(squared_distance, scale, variance, root);
        }
        return 0.0;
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

// The sites computed together.
constexpr int conditional_lanes = 8;

// One site of conditionals_of_sites(): the `count` sites at 0-based
// positions `neighbors`, and where its weights (count of them) and
// variance go.
struct SiteNeighbors {
    std::int32_t site;
    const std::int32_t* neighbors;
    std::int32_t count;
    double* weights;
    double* variance;
};

// What conditionals_of_sites() works in, for lists of up to
// `largest_count` neighbours: the caller owns one (one per thread) and
// passes it to each call. Each array holds conditional_lanes values per
// entry, lanes last.
struct ConditionalWorkspace {
    std::int32_t largest;
    std::vector<double> places;    // (largest + 1) x 3: each neighbour's coordinates, then the site's
    std::vector<double> factor;    // largest x largest: C(N,N), then L and D of its LDL' (L D above)
    std::vector<double> solution;  // largest: C(N,i), then b
    std::vector<double> inverse_pivots;  // largest: 1 / D
    std::vector<std::uint64_t> zero_distance;  // a flag per lane: a distance in its list is 0
    std::vector<std::int32_t> positions;  // conditional_lanes x largest, for callers' neighbour positions
    explicit ConditionalWorkspace(std::int32_t largest_count)
        : largest(std::max(largest_count, 0)),
          places(3 * static_cast<std::size_t>(largest + 1) * conditional_lanes),
          factor(static_cast<std::size_t>(largest) * static_cast<std::size_t>(largest) * conditional_lanes),
          solution(static_cast<std::size_t>(largest) * conditional_lanes),
          inverse_pivots(static_cast<std::size_t>(largest) * conditional_lanes),
          zero_distance(conditional_lanes),
          positions(static_cast<std::size_t>(largest) * conditional_lanes) {}
    std::int32_t* positions_of(int lane) { return positions.data() + static_cast<std::size_t>(lane) * largest; }
};

namespace detail {

constexpr int lanes = conditional_lanes;
using Lanes = double[lanes];

// The square root of each lane. Where the compiler may inline it (with no
// errno to set) std::sqrt is the correctly rounded instruction, which it
// may vectorise; unoptimised, a library's sqrt may be called, and not
// every library's is correctly rounded.
[[gnu::always_inline]] inline double lane_sqrt(double x) {
#if defined(__NO_MATH_ERRNO__) && defined(__OPTIMIZE__)
    return std::sqrt(x);
#else
    return exact_sqrt(x);
#endif
}

// Each lane's squared distance between places `a` and `other`, as
// squared_distance() gives it with a listed first, or its square root
// where the covariance takes one; a lane's flag is set where the distance
// is 0.
template <CovarianceKind kind, int dimension>
[[gnu::always_inline]] inline void lane_distance(const double* __restrict places, std::int32_t a,
                                                 std::int32_t other, Lanes& distance, std::uint64_t (&zero)[lanes]) {
    // The first axis's square starts the sum (0 + it would be it: it is
    // never -0).
    const auto square_along = [&](int axis, int l) {
        const double difference = places[static_cast<std::size_t>(3 * a + axis) * lanes + l] -
                                  places[static_cast<std::size_t>(3 * other + axis) * lanes + l];
        return difference * difference;
    };
    Lanes sum;
    for (int l = 0; l < lanes; ++l) sum[l] = square_along(0, l);
    for (int axis = 1; axis < dimension; ++axis)
        for (int l = 0; l < lanes; ++l) sum[l] = sum[l] + square_along(axis, l);
    for (int l = 0; l < lanes; ++l) {
        zero[l] |= static_cast<std::uint64_t>(sum[l] == 0.0);
        distance[l] = kind == CovarianceKind::squared_exponential ? sum[l] : lane_sqrt(sum[l]);
    }
}

// covariance_of()'s square root where lane_distance() has taken it.
struct TakenRoot {
    [[gnu::always_inline]] double operator()(double root) const { return root; }
};

// The covariances in flight: each distance is found two covariances ahead
// of the exponential that takes it, so that the square root's latency
// overlaps the arithmetic before it instead of holding it up. In locals
// (registers), not an array in memory: stores of the covariances would
// often hold up its loads (addresses equal modulo 4096).
template <CovarianceKind kind, int dimension>
struct LaneDistancePipeline {
    const double* places;
    double scale, variance;
    Lanes older, newer;
    double* older_out = nullptr;
    double* newer_out = nullptr;
    std::uint64_t zero[lanes] = {};

    // The covariance of the older pair in flight.
    [[gnu::always_inline]] void finish_older() {
        if (!older_out) return;
        for (int l = 0; l < lanes; ++l) older_out[l] = covariance_of<kind>(older[l], scale, variance, TakenRoot{});
    }
    [[gnu::always_inline]] void add(std::int32_t a, std::int32_t other, double* out) {
        Lanes fresh;
        lane_distance<kind, dimension>(places, a, other, fresh, zero);
        finish_older();
        for (int l = 0; l < lanes; ++l) older[l] = newer[l];
        older_out = newer_out;
        for (int l = 0; l < lanes; ++l) newer[l] = fresh[l];
        newer_out = out;
    }
    [[gnu::always_inline]] void flush() {
        finish_older();
        for (int l = 0; l < lanes; ++l) older[l] = newer[l];
        older_out = newer_out;
        finish_older();
    }
};

// The covariances of each lane's site with its neighbours (into solution)
// and among them (the lower triangle of factor, n x n, diagonal included),
// from the places: neighbour a against the site (places' entry n), then
// against each later neighbour. A lane's flag is set where one of the
// distances is 0 (padding included).
template <CovarianceKind kind, int dimension>
[[gnu::always_inline]] inline void lane_covariances(const double* __restrict places, std::int32_t n,
                                                    const Covariance& covariance, double* __restrict solution,
                                                    double* __restrict factor,
                                                    std::uint64_t* __restrict zero_distance) {
    const double at_site = covariance.at_site();
    LaneDistancePipeline<kind, dimension> pipeline{places, covariance.distance_scale(), covariance.variance, {}, {}};
    for (std::int32_t a = 0; a < n; ++a) {
        pipeline.add(a, n, solution + static_cast<std::size_t>(a) * lanes);
        double* const diagonal = factor + static_cast<std::size_t>(a * n + a) * lanes;
        for (int l = 0; l < lanes; ++l) diagonal[l] = at_site;
        for (std::int32_t other = a + 1; other < n; ++other)
            pipeline.add(a, other, factor + static_cast<std::size_t>(other * n + a) * lanes);
    }
    pipeline.flush();
    for (int l = 0; l < lanes; ++l) zero_distance[l] |= pipeline.zero[l];
}

// What lane_covariances() reads and writes.
struct LaneCovariances {
    const double* places;
    std::int32_t n;
    int dimension;
    const Covariance& covariance;
    double* solution;
    double* factor;
    std::uint64_t* zero_distance;
};

// lane_covariances() compiled for each dimension, so that its lane loops
// have fixed lengths.
template <CovarianceKind kind>
[[gnu::always_inline]] inline void lane_covariances_in(const LaneCovariances& in) {
    if (in.dimension == 1)
        lane_covariances<kind, 1>(in.places, in.n, in.covariance, in.solution, in.factor, in.zero_distance);
    else if (in.dimension == 2)
        lane_covariances<kind, 2>(in.places, in.n, in.covariance, in.solution, in.factor, in.zero_distance);
    else
        lane_covariances<kind, 3>(in.places, in.n, in.covariance, in.solution, in.factor, in.zero_distance);
}

// ... and for each kind of covariance.
[[gnu::always_inline]] inline void lane_covariances_of_kind(const LaneCovariances& in) {
    using Kind = CovarianceKind;
    switch (in.covariance.kind) {
        case Kind::exponential: return lane_covariances_in<Kind::exponential>(in);
        case Kind::matern32: return lane_covariances_in<Kind::matern32>(in);
        case Kind::matern52: return lane_covariances_in<Kind::matern52>(in);
        case Kind::squared_exponential: return lane_covariances_in<Kind::squared_exponential>(in);
    }
}

// target -= x y in each lane, the product rounded first.
[[gnu::always_inline]] inline void lane_subtract_product(double* __restrict target, const double* __restrict x,
                                                         const double* __restrict y) {
    for (int l = 0; l < lanes; ++l) {
        const double term = x[l] * y[l];
        target[l] = target[l] - term;
    }
}

// out = 1 / x in each lane.
[[gnu::always_inline]] inline void lane_reciprocal(double* __restrict out, const double* __restrict x) {
    for (int l = 0; l < lanes; ++l) out[l] = 1.0 / x[l];
}

// Entry (i, j), i >= j, of L D in factor (n x n): C(i,j), there, less
// L(i,m) (L D)(j,m), m = 0 .. j - 1 in order, with L in the columns before
// j and L D above the diagonal, at (m, j). A function, as every step of the
// lane loops: a lambda is compiled for the baseline instruction set, and
// where it is not inlined its loop runs there.
[[gnu::always_inline]] inline double* lane_eliminate(double* factor, std::int32_t n, std::int32_t i, std::int32_t j) {
    const std::size_t row = static_cast<std::size_t>(n) * lanes;
    double* const sum = factor + i * row + static_cast<std::size_t>(j) * lanes;
    const double* const l_row = factor + i * row;
    const double* const ld_column = factor + static_cast<std::size_t>(j) * lanes;
    for (std::int32_t m = 0; m < j; ++m) lane_subtract_product(sum, l_row + m * lanes, ld_column + m * row);
    return sum;
}

// kept = x, then x = x factor, in each lane.
[[gnu::always_inline]] inline void lane_scale(double* __restrict x, double* __restrict kept,
                                              const double* __restrict factor) {
    for (int l = 0; l < lanes; ++l) {
        kept[l] = x[l];
        x[l] = x[l] * factor[l];
    }
}

// The first pair of sites at one place in `site`'s neighbourhood, in the
// order lane_covariances() takes them, if there is one.
inline ConditionalOutcome repeated_site(const Points& points, const SiteNeighbors& s) {
    for (std::int32_t a = 0; a < s.count; ++a) {
        if (squared_distance(points, s.neighbors[a], s.site) == 0.0)
            return {ConditionalOutcome::repeated_site, s.site, s.neighbors[a], s.site};
        for (std::int32_t other = a + 1; other < s.count; ++other)
            if (squared_distance(points, s.neighbors[a], s.neighbors[other]) == 0.0)
                return {ConditionalOutcome::repeated_site, s.site, s.neighbors[a], s.neighbors[other]};
    }
    return {};
}

}  // namespace detail

// The conditionals of `active` (1 to conditional_lanes) sites at once, each
// with the bits it would have alone, each site's outcome into outcomes[]
// (weights and variance are written for computed ones). Preconditions:
// finite coordinates; distinct neighbours, none of them the site, counts
// within the workspace's.
//
// Refused, as for a site alone: without a nugget, a site at the same place
// as one of its neighbours, or two neighbours of a site at one place
// (repeated_site: the first such pair in the order of the distances); a
// pivot of C(N,N)'s LDL' factorisation in list order not above n u C(i,i),
// with u the unit roundoff (not_positive_definite); a variance f not
// positive (variance_not_positive) or with no correct digit
// (not_positive_definite; see below).
FIELDSWEEP_LANE_LOOP inline void conditionals_of_sites(const Points& points, const SiteNeighbors* sites, int active,
                                                      const Covariance& covariance, ConditionalWorkspace& w,
                                                      ConditionalOutcome* outcomes) {
    using detail::lanes;
    using detail::Lanes;
    // Lanes past `active` repeat the first site. A lane with fewer
    // neighbours than the longest list, n, is padded to n with neighbours
    // uncorrelated with all others (C = at_site on the diagonal, 0 off it),
    // put after its own: they leave every operation on its own entries
    // unchanged, so its bits are those of the site alone.
    const SiteNeighbors* lane_site[lanes];
    std::int32_t counts[lanes];
    std::int32_t n = 0;
    for (int l = 0; l < lanes; ++l) {
        lane_site[l] = &sites[l < active ? l : 0];
        counts[l] = std::max(lane_site[l]->count, 0);
        n = std::max(n, counts[l]);
    }
    const int dimension = points.dimension;
    const auto at = [](double* array, std::int32_t entry) { return array + static_cast<std::size_t>(entry) * lanes; };
    double* const places = w.places.data();
    for (int l = 0; l < lanes; ++l) {
        const SiteNeighbors& s = *lane_site[l];
        for (std::int32_t a = 0; a < counts[l]; ++a) {
            const std::int32_t neighbor = s.neighbors[a];
            for (int axis = 0; axis < dimension; ++axis) at(places, 3 * a + axis)[l] = points.at(neighbor, axis);
        }
        for (int axis = 0; axis < dimension; ++axis) {
            for (std::int32_t a = counts[l]; a < n; ++a) at(places, 3 * a + axis)[l] = 0.0;
            at(places, 3 * n + axis)[l] = points.at(s.site, axis);
        }
    }
    double* const c = w.factor.data();
    double* const b = w.solution.data();
    std::uint64_t* const zero_distance = w.zero_distance.data();
    std::fill(zero_distance, zero_distance + lanes, std::uint64_t{0});
    detail::lane_covariances_of_kind({places, n, dimension, covariance, b, c, zero_distance});
    const auto entry = [n](std::int32_t row, std::int32_t column) { return row * n + column; };
    // The padding's entries: set to what they are, then (below) its rows of
    // L and its part of the solution to +0 exactly, whatever rounding
    // left there, so that they add exactly nothing to the lane's own.
    const auto clear_padding = [&](bool with_diagonal) {
        for (int l = 0; l < lanes; ++l)
            for (std::int32_t a = counts[l]; a < n; ++a) {
                for (std::int32_t k = 0; k < a; ++k) at(c, entry(a, k))[l] = 0.0;
                if (with_diagonal) at(c, entry(a, a))[l] = covariance.at_site();
                at(b, a)[l] = 0.0;
            }
    };
    clear_padding(true);

    // C(N,N) = L D L', L unit lower triangular, column by column: entry
    // (i, j), i >= j, of L D is C(i,j) less L(i,m) (L D)(j,m) for m = 0 ..
    // j - 1 in that order, summed in a register (the updates, in their
    // order, of an elimination that subtracts column by column from every
    // later entry, with its bits and one store an entry), and L(i,j) is it
    // times 1 / D(j). L D is kept in the upper triangle, at (j, i), for the
    // later columns. Pivoting would pick different columns in different
    // lanes.
    double* const inverse_pivots = w.inverse_pivots.data();
    for (std::int32_t j = 0; j < n; ++j) {
        double* const inverse = at(inverse_pivots, j);
        detail::lane_reciprocal(inverse, detail::lane_eliminate(c, n, j, j));
        for (std::int32_t i = j + 1; i < n; ++i)
            detail::lane_scale(detail::lane_eliminate(c, n, i, j), at(c, entry(j, i)), inverse);
    }
    clear_padding(false);

    // f = C(i,i) - C(i,N) b = C(i,i) - y' D^-1 y with y = L^-1 C(N,i);
    // b = L'^-1 D^-1 y.
    for (std::int32_t a = 0; a < n; ++a) {
        for (std::int32_t k = 0; k < a; ++k) detail::lane_subtract_product(at(b, a), at(c, entry(a, k)), at(b, k));
    }
    Lanes explained = {};
    for (std::int32_t a = 0; a < n; ++a) {
        double* const y = at(b, a);
        const double* inverse = at(inverse_pivots, a);
        for (int l = 0; l < lanes; ++l) {
            const double scaled = y[l] * inverse[l];
            const double term = y[l] * scaled;
            explained[l] = explained[l] + term;
            y[l] = scaled;
        }
    }
    for (std::int32_t a = n; a-- > 0;) {
        for (std::int32_t k = a + 1; k < n; ++k) detail::lane_subtract_product(at(b, a), at(c, entry(k, a)), at(b, k));
    }
    Lanes weight_sum, f;
    for (int l = 0; l < lanes; ++l) {
        weight_sum[l] = 1.0;
        f[l] = covariance.at_site() - explained[l];
    }
    for (std::int32_t a = 0; a < n; ++a) {
        const double* weight = at(b, a);
        for (int l = 0; l < lanes; ++l) weight_sum[l] = weight_sum[l] + std::fabs(weight[l]);
    }

    const double unit_roundoff = 0.5 * std::numeric_limits<double>::epsilon();
    for (int l = 0; l < active; ++l) {
        const SiteNeighbors& s = *lane_site[l];
        ConditionalOutcome& outcome = outcomes[l];
        outcome = {};
        if (covariance.nugget == 0.0 && zero_distance[l]) {
            outcome = detail::repeated_site(points, s);
            if (outcome.kind != ConditionalOutcome::computed) continue;
        }
        // A pivot within the factorisation's rounding, about n u C(i,i),
        // leaves C(N,N) singular to working precision: b is then rounding
        // in its null direction, and refused.
        const double smallest_pivot = static_cast<double>(counts[l]) * unit_roundoff * covariance.at_site();
        bool pivots_positive = true;
        for (std::int32_t a = 0; a < counts[l]; ++a)
            pivots_positive = pivots_positive && at(c, entry(a, a))[l] > smallest_pivot;
        if (!pivots_positive) {
            outcome = {ConditionalOutcome::not_positive_definite, s.site};
            continue;
        }
        if (!(f[l] > 0.0)) {
            outcome = {ConditionalOutcome::variance_not_positive, s.site};
            continue;
        }
        // f is the quadratic form [1; -b]' C [1; -b] of the covariance C of
        // the site and its neighbours, whose entries are at most C(i,i): an
        // error E in C (rounding of the covariance function, of the
        // factorisation, of the solves) moves it by [1; -b]' E [1; -b], to
        // first order up to (n + 1) u (1 + |b|_1)^2 C(i,i). A smaller f may
        // have no correct digit, and is refused.
        const double rounding = static_cast<double>(counts[l] + 1) * unit_roundoff;
        if (!(f[l] > rounding * (weight_sum[l] * weight_sum[l]) * covariance.at_site())) {
            outcome = {ConditionalOutcome::not_positive_definite, s.site};
            continue;
        }
        for (std::int32_t a = 0; a < counts[l]; ++a) s.weights[a] = at(b, a)[l];
        *s.variance = f[l];
    }
}

// Site `site`'s conditional given the `count` sites at 0-based positions
// `neighbors`: its weights, into weights[0 .. count - 1], and its variance,
// into *variance when it is computed; as conditionals_of_sites() gives it.
inline ConditionalOutcome conditional_of_site(const Points& points, std::int32_t site, const std::int32_t* neighbors,
                                              std::int32_t count, const Covariance& covariance,
                                              ConditionalWorkspace& workspace, double* weights, double* variance) {
    const SiteNeighbors one{site, neighbors, count, weights, variance};
    ConditionalOutcome outcome;
    conditionals_of_sites(points, &one, 1, covariance, workspace, &outcome);
    return outcome;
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
    SiteNeighbors sites[conditional_lanes];
    ConditionalOutcome outcomes[conditional_lanes];
    for (std::int32_t first = 0; first < points.count; first += conditional_lanes) {
        const int active = static_cast<int>(std::min<std::int32_t>(conditional_lanes, points.count - first));
        for (int l = 0; l < active; ++l) {
            const std::int32_t i = first + l;
            const std::int32_t n = std::max(lists[i].count, 0);
            std::int32_t* const positions = workspace.positions_of(l);
            for (std::int32_t a = 0; a < n; ++a) positions[a] = neighbor_position(lists[i].indices[a]);
            sites[l] = {i, positions, n, weights[i], &variances[i]};
        }
        conditionals_of_sites(points, sites, active, covariance, workspace, outcomes);
        for (int l = 0; l < active; ++l)
            if (outcomes[l].kind != ConditionalOutcome::computed) return outcomes[l];
    }
    return {};
}

}  // namespace fieldsweep::field
