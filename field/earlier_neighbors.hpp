// The nearest earlier neighbours of each site, and the maximin ordering.
//
// Both searches run on nanoflann k-d trees and order sites by exact squared
// distance (points.hpp), ties going to the lower site number, so that their
// results are the same on every machine: a tree only proposes candidates,
// every candidate it could have missed lies strictly farther away.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "field/points.hpp"

namespace fieldsweep::field {

// Site i's neighbours are sites[starts[i]] .. sites[starts[i + 1] - 1],
// 0-based, nearest first.
struct NeighborTable {
    std::vector<std::size_t> starts;
    std::vector<std::int32_t> sites;
};

// nanoflann's result set for the k nearest of the sites below `limit`, in
// the order (squared distance, site number). It reports the k-th distance,
// widened (search_radius_covering), as the radius still worth searching,
// so that no site tying with the k-th is pruned.
class NearestBelow {
public:
    explicit NearestBelow(std::int32_t capacity)
        : capacity_(capacity), distances_(static_cast<std::size_t>(capacity)), sites_(distances_.size()) {}

    // A new query: nothing found yet. The search stops (exhausted()) once
    // it has been offered more than `later_allowed` sites not below the limit.
    void start(std::int32_t wanted, std::size_t later_allowed = std::numeric_limits<std::size_t>::max()) {
        wanted_ = std::min(wanted, capacity_);
        count_ = 0;
        radius_ = std::numeric_limits<double>::infinity();
        later_allowed_ = later_allowed;
    }
    bool exhausted() const { return later_allowed_ == 0; }
    // Which tree the next proposals come from (its indices are relative to
    // `first`), and which of its sites count.
    void search_range(std::int32_t first, std::int32_t limit) {
        first_ = first;
        limit_ = limit;
    }

    bool addPoint(double distance, std::uint32_t index) {
        const std::int32_t site = first_ + static_cast<std::int32_t>(index);
        if (site >= limit_) return --later_allowed_ != 0;
        std::int32_t at = count_;
        while (at > 0 && (distance < distances_[at - 1] || (distance == distances_[at - 1] && site < sites_[at - 1])))
            --at;
        if (at == wanted_) return true;
        const std::int32_t last = std::min(count_, wanted_ - 1);
        for (std::int32_t k = last; k > at; --k) {
            distances_[k] = distances_[k - 1];
            sites_[k] = sites_[k - 1];
        }
        distances_[at] = distance;
        sites_[at] = site;
        if (count_ < wanted_) ++count_;
        if (count_ == wanted_) radius_ = search_radius_covering(distances_[wanted_ - 1]);
        return true;
    }
    double worstDist() const { return radius_; }
    bool full() const { return count_ == wanted_; }

    std::int32_t count() const { return count_; }
    const std::int32_t* sites() const { return sites_.data(); }

private:
    std::int32_t capacity_, wanted_ = 0, count_ = 0, first_ = 0, limit_ = 0;
    double radius_ = std::numeric_limits<double>::infinity();
    std::size_t later_allowed_ = 0;
    std::vector<double> distances_;
    std::vector<std::int32_t> sites_;
};

// k-d trees over consecutive ranges of sites that double in length: sites
// 0 .. 511, then 512 .. 1023, 1024 .. 2047, and so on. The sites before
// site i are the whole ranges before its own and the start of its own, so
// every search goes to a few trees that never change, and the later sites
// it must pass over (in its own range) are no more than the earlier sites
// of the ranges before.
template <int Dimension>
class DoublingTrees {
public:
    static constexpr std::int32_t first_length = 512;

    explicit DoublingTrees(const Points& points) {
        for (std::int32_t first = 0; first < points.count;) {
            const std::int32_t length = std::max(first, first_length);
            const std::int32_t size = std::min(length, points.count - first);
            ranges_.push_back(SiteRange{&points, first, size});
            first += size;
        }
        // The trees keep references to their ranges, which stay put from here on.
        for (const SiteRange& range : ranges_)
            trees_.push_back(std::make_unique<KdTree<Dimension>>(Dimension, range,
                                                      nanoflann::KDTreeSingleIndexAdaptorParams(16)));
    }

    // The nearest of the sites before `site`, by exact squared distance.
    void search_earlier(const double* query, std::int32_t site, NearestBelow& found) const {
        std::size_t own = 0;
        while (own + 1 < ranges_.size() && ranges_[own + 1].first <= site) ++own;
        const nanoflann::SearchParams exact(32, 0.0f, false);
        // The whole ranges before, the longest first, then the start of its own.
        for (std::size_t t = own; t-- > 0;) {
            found.search_range(ranges_[t].first, site);
            trees_[t]->findNeighbors(found, query, exact);
        }
        found.search_range(ranges_[own].first, site);
        trees_[own]->findNeighbors(found, query, exact);
    }

private:
    std::vector<SiteRange> ranges_;
    std::vector<std::unique_ptr<KdTree<Dimension>>> trees_;
};

// For each site, the min(neighbor_count, i) nearest among sites 0 .. i-1.
// neighbor_count >= 1. Each search goes first to one tree over all sites,
// passing over the later ones: in most orders the nearest earlier sites are
// among the nearest of all. Where later sites crowd a search (more than
// 64 neighbor_count + 256 of them proposed), it starts again on the
// doubling trees, whose cost no order can inflate.
inline NeighborTable earlier_neighbors(const Points& points, std::int32_t neighbor_count) {
    NeighborTable table;
    const std::int32_t m = points.count;  // sites
    table.starts.resize(static_cast<std::size_t>(m) + 1);
    table.starts[0] = 0;
    for (std::int32_t i = 0; i < m; ++i)
        table.starts[i + 1] = table.starts[i] + static_cast<std::size_t>(std::min(neighbor_count, i));
    table.sites.resize(table.starts[m]);
    if (m < 2) return table;

    with_dimension(points, [&](auto dimension) {
        const SiteRange all{&points, 0, m};
        const KdTree<dimension()> tree(dimension(), all, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        const DoublingTrees<dimension()> trees(points);
        const nanoflann::SearchParams exact(32, 0.0f, false);
        NearestBelow found(std::min(neighbor_count, m - 1));
        const std::size_t later_allowed = 64 * static_cast<std::size_t>(std::min(neighbor_count, m)) + 256;
        double query[3];
        for (std::int32_t i = 1; i < m; ++i) {
            for (int axis = 0; axis < dimension(); ++axis) query[axis] = points.at(i, axis);
            found.start(std::min(neighbor_count, i), later_allowed);
            if (i >= DoublingTrees<dimension()>::first_length) {
                found.search_range(0, i);
                tree.findNeighbors(found, query, exact);
            }
            if (i < DoublingTrees<dimension()>::first_length || found.exhausted()) {
                found.start(std::min(neighbor_count, i));
                trees.search_earlier(query, i, found);
            }
            std::copy(found.sites(), found.sites() + found.count(), table.sites.begin() + table.starts[i]);
        }
    });
    return table;
}

// A binary heap of sites by a key, greatest first, ties to the lower site;
// a site's key may only fall while the site is in the heap.
class SitesByKey {
public:
    // All sites but `left_out`.
    SitesByKey(std::int32_t count, const double* keys, std::int32_t left_out)
        : keys_(keys), position_(static_cast<std::size_t>(count), -1) {
        heap_.reserve(position_.size());
        for (std::int32_t s = 0; s < count; ++s)
            if (s != left_out) heap_.push_back(s);
        for (std::size_t at = 0; at < heap_.size(); ++at) position_[heap_[at]] = static_cast<std::int32_t>(at);
        for (auto at = static_cast<std::int32_t>(heap_.size() / 2); at-- > 0;) sift_down(at);
    }
    bool empty() const { return heap_.empty(); }
    bool contains(std::int32_t site) const { return position_[site] >= 0; }
    std::int32_t pop() {
        const std::int32_t top = heap_[0];
        position_[top] = -1;
        const std::int32_t last = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) {
            heap_[0] = last;
            position_[last] = 0;
            sift_down(0);
        }
        return top;
    }
    // After the key of `site` fell.
    void fell(std::int32_t site) { sift_down(position_[site]); }

private:
    bool before(std::int32_t a, std::int32_t b) const {
        return keys_[a] > keys_[b] || (keys_[a] == keys_[b] && a < b);
    }
    void sift_down(std::int32_t at) {
        const auto size = static_cast<std::int32_t>(heap_.size());
        const std::int32_t site = heap_[at];
        for (;;) {
            std::int32_t child = 2 * at + 1;
            if (child >= size) break;
            if (child + 1 < size && before(heap_[child + 1], heap_[child])) ++child;
            if (!before(heap_[child], site)) break;
            heap_[at] = heap_[child];
            position_[heap_[at]] = at;
            at = child;
        }
        heap_[at] = site;
        position_[site] = at;
    }

    const double* keys_;
    std::vector<std::int32_t> heap_, position_;
};

// nanoflann's result set that lowers, for each unplaced site within the
// radius, its squared distance to the placed sites.
class LowerDistances {
public:
    LowerDistances(double radius, std::vector<double>& distance, SitesByKey& unplaced)
        : radius_(search_radius_covering(radius)), distance_(distance), unplaced_(unplaced) {}
    bool addPoint(double d, std::uint32_t index) {
        const auto site = static_cast<std::int32_t>(index);
        if (d < distance_[site] && unplaced_.contains(site)) {
            distance_[site] = d;
            unplaced_.fell(site);
        }
        return true;
    }
    double worstDist() const { return radius_; }
    bool full() const { return true; }

private:
    double radius_;
    std::vector<double>& distance_;
    SitesByKey& unplaced_;
};

// The maximin ordering: first the site nearest the mean of the coordinates,
// then again and again the site farthest from all sites already placed;
// ties by exact squared distance go to the lower site number. Returns the
// 0-based sites in the order they are placed.
inline std::vector<std::int32_t> maximin_order(const Points& points) {
    const std::int32_t m = points.count;
    std::vector<std::int32_t> order;
    order.reserve(static_cast<std::size_t>(m));
    if (m == 0) return order;

    double centre[3] = {0.0, 0.0, 0.0};
    for (int axis = 0; axis < points.dimension; ++axis) {
        for (std::int32_t i = 0; i < m; ++i) centre[axis] = centre[axis] + points.at(i, axis);
        centre[axis] = centre[axis] / static_cast<double>(m);
    }
    std::int32_t first = 0;
    double nearest = std::numeric_limits<double>::infinity();
    for (std::int32_t i = 0; i < m; ++i) {
        const double d = squared_distance(centre, points, i);
        if (d < nearest) nearest = d, first = i;
    }

    // Each unplaced site's squared distance to the nearest placed one.
    std::vector<double> distance(static_cast<std::size_t>(m));
    for (std::int32_t i = 0; i < m; ++i) distance[i] = squared_distance(points, first, i);
    order.push_back(first);
    SitesByKey unplaced(m, distance.data(), first);

    const SiteRange all{&points, 0, m};
    with_dimension(points, [&](auto dimension) {
        const KdTree<dimension()> tree(dimension(), all, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        const nanoflann::SearchParams exact(32, 0.0f, false);
        double query[3];
        while (!unplaced.empty()) {
            const std::int32_t next = unplaced.pop();
            order.push_back(next);
            // Only sites nearer to the new one than its distance to the placed
            // ones, the greatest of all, come nearer to the placed sites.
            LowerDistances lower(distance[next], distance, unplaced);
            for (int axis = 0; axis < dimension(); ++axis) query[axis] = points.at(next, axis);
            tree.findNeighbors(lower, query, exact);
        }
    });
    return order;
}

}  // namespace fieldsweep::field
