// The m nearest sites of new points, by exact squared distance (points.hpp),
// ties to the lower site number, as earlier_neighbors orders them.
//
// Sites at one place share one point of the k-d tree, which carries their
// numbers in ascending order: a search takes from a place only the numbers
// that still fit, so however many sites share a place, a search costs what
// one site there would. New points at one place are searched once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "field/earlier_neighbors.hpp"
#include "field/parallel_blocks.hpp"
#include "field/points.hpp"

namespace fieldsweep::field {

// nanoflann's result set for the `wanted` nearest sites, offered place by
// place: a place gives its sites in ascending order until one is not among
// the nearest, as none after it can be.
class NearestOfPlaces {
public:
    NearestOfPlaces(const Places& places, std::int32_t wanted) : places_(places), wanted_(wanted), nearest_(wanted) {}

    void start() { nearest_.start(wanted_); }
    bool addPoint(double distance, std::uint32_t place) {
        for (std::size_t k = places_.starts[place]; k < places_.starts[place + 1]; ++k)
            if (!nearest_.insert(distance, places_.sites[k])) break;
        return true;
    }
    double worstDist() const { return nearest_.radius(); }
    bool full() const { return nearest_.full(); }

    const std::int32_t* sites() const { return nearest_.sites(); }
    const double* distances() const { return nearest_.distances(); }

private:
    const Places& places_;
    std::int32_t wanted_;
    NearestSoFar nearest_;
};

// For each new point j, the 1-based numbers of its m nearest sites, nearest
// first, into numbers[j * m ...] and their squared distances into
// squared[j * m ...].
// Preconditions: finite coordinates of one dimension; 0 <= m <= sites.count.
inline void nearest_sites(const Points& sites, const Points& queries, std::int32_t m, int threads,
                          double* numbers, double* squared) {
    if (m == 0 || queries.count == 0) return;
    const Places places = distinct_places(sites);
    const Points place_points = places.points();
    // The queries by place; each place is searched once.
    const Places query_places = distinct_places(queries);
    const Points query_points = query_places.points();
    const auto width = static_cast<std::size_t>(m);

    with_dimension(sites, [&](auto dimension) {
        const SiteRange all{&place_points, 0, place_points.count};
        const KdTree<dimension()> tree(dimension(), all, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        // Allocated before the threads start: their work allocates nothing.
        std::vector<NearestOfPlaces> found(static_cast<std::size_t>(threads), NearestOfPlaces(places, m));
        parallel_blocks(query_places.count(), threads, [&](int block, std::int64_t first, std::int64_t last) {
            const nanoflann::SearchParams exact(32, 0.0f, false);
            NearestOfPlaces& nearest = found[block];
            double query[3];
            for (std::int64_t place = first; place < last; ++place) {
                const auto p = static_cast<std::int32_t>(place);
                for (int axis = 0; axis < dimension(); ++axis) query[axis] = query_points.at(p, axis);
                nearest.start();
                tree.findNeighbors(nearest, query, exact);
                for (std::size_t k = query_places.starts[p]; k < query_places.starts[p + 1]; ++k) {
                    const std::size_t column = static_cast<std::size_t>(query_places.sites[k]) * width;
                    for (std::int32_t a = 0; a < m; ++a) numbers[column + a] = nearest.sites()[a] + 1.0;
                    std::copy(nearest.distances(), nearest.distances() + m, squared + column);
                }
            }
        });
    });
}

}  // namespace fieldsweep::field
