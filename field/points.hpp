// Sites with coordinates, and what the k-d tree searches over them share:
// one squared distance, summed in axis order so that equal coordinates give
// equal bits wherever it is computed, and nanoflann's view of a range of
// sites.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <nanoflann.hpp>

namespace fieldsweep::field {

// M sites in 1, 2 or 3 dimensions, column-major as the hosts hold an
// M x d matrix: coordinate a of site i is coordinates[a * M + i]. Finite.
struct Points {
    const double* coordinates;
    std::int32_t count;
    int dimension;

    double at(std::int32_t site, int axis) const {
        return coordinates[static_cast<std::size_t>(axis) * static_cast<std::size_t>(count) +
                           static_cast<std::size_t>(site)];
    }
};

// The squared distance from `query` (dimension values) to site `site`.
inline double squared_distance(const double* query, const Points& points, std::int32_t site) {
    double sum = 0.0;
    for (int axis = 0; axis < points.dimension; ++axis) {
        const double difference = query[axis] - points.at(site, axis);
        const double square = difference * difference;
        sum = sum + square;
    }
    return sum;
}

inline double squared_distance(const Points& points, std::int32_t a, std::int32_t b) {
    double query[3];
    for (int axis = 0; axis < points.dimension; ++axis) query[axis] = points.at(a, axis);
    return squared_distance(query, points, b);
}

// Sites first .. first + size - 1 as nanoflann's data set; its indices are
// relative to `first`.
struct SiteRange {
    const Points* points;
    std::int32_t first;
    std::int32_t size;

    std::size_t kdtree_get_point_count() const { return static_cast<std::size_t>(size); }
    double kdtree_get_pt(std::uint32_t index, std::size_t axis) const {
        return points->at(first + static_cast<std::int32_t>(index), static_cast<int>(axis));
    }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};

// nanoflann's metric, with the leaf distances computed exactly as
// squared_distance() computes them, so the searches see the bits their
// results are ordered by.
struct ExactSquaredDistance {
    using ElementType = double;
    using DistanceType = double;

    const SiteRange& range;
    explicit ExactSquaredDistance(const SiteRange& r) : range(r) {}

    double evalMetric(const double* query, std::uint32_t index, std::size_t) const {
        return squared_distance(query, *range.points, range.first + static_cast<std::int32_t>(index));
    }
    template <class U, class V>
    double accum_dist(U a, V b, std::size_t) const {
        const double difference = a - b;
        return difference * difference;
    }
};

// A tree for sites in `Dimension` (1, 2 or 3) dimensions.
template <int Dimension>
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<ExactSquaredDistance, SiteRange, Dimension, std::uint32_t>;

// Calls f.template operator()<d>() with the points' dimension d as a constant.
template <class F>
decltype(auto) with_dimension(const Points& points, F&& f) {
    switch (points.dimension) {
        case 1: return f(std::integral_constant<int, 1>{});
        case 2: return f(std::integral_constant<int, 2>{});
        default: return f(std::integral_constant<int, 3>{});
    }
}

// The tree prunes a cell when a bound on its distance, summed with
// rounding of its own, exceeds the radius it is given, and keeps only sites
// strictly nearer than it. Handing it a radius widened far beyond that
// rounding, and at least to the next double, keeps every site at exactly
// the radius in the search.
inline double search_radius_covering(double squared) {
    const double infinity = std::numeric_limits<double>::infinity();
    if (squared == infinity) return squared;
    return std::max(squared * (1.0 + 0x1p-30), std::nextafter(squared, infinity));
}

}  // namespace fieldsweep::field
