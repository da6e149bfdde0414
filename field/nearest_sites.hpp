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

// nanoflann's result set for the `wanted` nearest sites, in the order
// (squared distance, site number), offered place by place. It reports the
// last one's distance, widened (search_radius_covering), as the radius still
// worth searching, so that no site tying with it is pruned.
class NearestOfPlaces {
public:
    NearestOfPlaces(const Places& places, std::int32_t wanted)
        : places_(places), wanted_(wanted), distances_(static_cast<std::size_t>(wanted)),
          sites_(distances_.size()) {}

    void start() {
        count_ = 0;
        radius_ = std::numeric_limits<double>::infinity();
    }
    bool addPoint(double distance, std::uint32_t place) {
        for (std::size_t k = places_.starts[place]; k < places_.starts[place + 1]; ++k) {
            const std::int32_t site = places_.sites[k];
            std::int32_t at = count_;
            while (at > 0 &&
                   (distance < distances_[at - 1] || (distance == distances_[at - 1] && site < sites_[at - 1])))
                --at;
            // The place's later sites come after this one.
            if (at == wanted_) break;
            for (std::int32_t k = std::min(count_, wanted_ - 1); k > at; --k) {
                distances_[k] = distances_[k - 1];
                sites_[k] = sites_[k - 1];
            }
            distances_[at] = distance;
            sites_[at] = site;
            if (count_ < wanted_) ++count_;
        }
        if (count_ == wanted_) radius_ = search_radius_covering(distances_[wanted_ - 1]);
        return true;
    }
    double worstDist() const { return radius_; }
    bool full() const { return count_ == wanted_; }

    const std::int32_t* sites() const { return sites_.data(); }
    const double* distances() const { return distances_.data(); }

private:
    const Places& places_;
    std::int32_t wanted_, count_ = 0;
    double radius_ = std::numeric_limits<double>::infinity();
    std::vector<double> distances_;
    std::vector<std::int32_t> sites_;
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
