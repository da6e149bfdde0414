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
#include <numeric>
#include <vector>

#include "field/parallel_blocks.hpp"
#include "field/points.hpp"

namespace fieldsweep::field {

// Each point's number in an order by coordinates, axis by axis, ties to the
// lower number.
inline std::vector<std::int32_t> order_by_place(const Points& points) {
    std::vector<std::int32_t> order(static_cast<std::size_t>(points.count));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&points](std::int32_t a, std::int32_t b) {
        for (int axis = 0; axis < points.dimension; ++axis) {
            const double x = points.at(a, axis), y = points.at(b, axis);
            if (x != y) return x < y;
        }
        return a < b;
    });
    return order;
}

inline bool same_place(const Points& points, std::int32_t a, std::int32_t b) {
    for (int axis = 0; axis < points.dimension; ++axis)
        if (points.at(a, axis) != points.at(b, axis)) return false;
    return true;
}

// The distinct places of the sites: place p at coordinates(p, axis) holds
// sites[starts[p]] .. sites[starts[p + 1] - 1], ascending.
class Places {
public:
    explicit Places(const Points& sites_points) : sites_(order_by_place(sites_points)) {
        starts_.push_back(0);
        for (std::int32_t k = 1; k <= sites_points.count; ++k)
            if (k == sites_points.count || !same_place(sites_points, sites_[k - 1], sites_[k])) starts_.push_back(k);
        const auto count = static_cast<std::int32_t>(starts_.size() - 1);
        coordinates_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(sites_points.dimension));
        for (int axis = 0; axis < sites_points.dimension; ++axis)
            for (std::int32_t p = 0; p < count; ++p)
                coordinates_[static_cast<std::size_t>(axis) * static_cast<std::size_t>(count) + p] =
                    sites_points.at(sites_[starts_[p]], axis);
        points_ = Points{coordinates_.data(), count, sites_points.dimension};
    }
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;

    const Points& points() const { return points_; }
    const std::int32_t* first_site(std::uint32_t place) const { return sites_.data() + starts_[place]; }
    const std::int32_t* end_site(std::uint32_t place) const { return sites_.data() + starts_[place + 1]; }

private:
    std::vector<std::int32_t> sites_, starts_;
    std::vector<double> coordinates_;
    Points points_{nullptr, 0, 1};
};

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
        for (const std::int32_t* site = places_.first_site(place); site != places_.end_site(place); ++site) {
            std::int32_t at = count_;
            while (at > 0 &&
                   (distance < distances_[at - 1] || (distance == distances_[at - 1] && *site < sites_[at - 1])))
                --at;
            // The place's later sites come after this one.
            if (at == wanted_) break;
            for (std::int32_t k = std::min(count_, wanted_ - 1); k > at; --k) {
                distances_[k] = distances_[k - 1];
                sites_[k] = sites_[k - 1];
            }
            distances_[at] = distance;
            sites_[at] = *site;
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
    const Places places(sites);
    // The queries by place; each run of one place is searched once.
    const std::vector<std::int32_t> order = order_by_place(queries);
    std::vector<std::int32_t> runs;
    for (std::int32_t k = 0; k < queries.count; ++k)
        if (k == 0 || !same_place(queries, order[k - 1], order[k])) runs.push_back(k);
    runs.push_back(queries.count);
    const auto run_count = static_cast<std::int64_t>(runs.size() - 1);
    const auto width = static_cast<std::size_t>(m);

    with_dimension(sites, [&](auto dimension) {
        const SiteRange all{&places.points(), 0, places.points().count};
        const KdTree<dimension()> tree(dimension(), all, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        // Allocated before the threads start: their work allocates nothing.
        std::vector<NearestOfPlaces> found(static_cast<std::size_t>(threads), NearestOfPlaces(places, m));
        parallel_blocks(run_count, threads, [&](int block, std::int64_t first, std::int64_t last) {
            const nanoflann::SearchParams exact(32, 0.0f, false);
            NearestOfPlaces& nearest = found[block];
            double query[3];
            for (std::int64_t run = first; run < last; ++run) {
                const std::int32_t head = order[runs[run]];
                for (int axis = 0; axis < dimension(); ++axis) query[axis] = queries.at(head, axis);
                nearest.start();
                tree.findNeighbors(nearest, query, exact);
                for (std::int32_t k = runs[run]; k < runs[run + 1]; ++k) {
                    const std::size_t column = static_cast<std::size_t>(order[k]) * width;
                    for (std::int32_t a = 0; a < m; ++a) numbers[column + a] = nearest.sites()[a] + 1.0;
                    std::copy(nearest.distances(), nearest.distances() + m, squared + column);
                }
            }
        });
    });
}

}  // namespace fieldsweep::field
