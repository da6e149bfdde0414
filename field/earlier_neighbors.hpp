// The nearest earlier neighbours of each site, and the maximin ordering.
//
// Both searches run on nanoflann k-d trees and order sites by exact squared
// distance (points.hpp), ties going to the lower site number, so that their
// results are the same on every machine: a tree only proposes candidates,
// every candidate it could have missed lies strictly farther away.
//
// The trees hold places, not sites: sites at equal coordinates share one
// place, so that a search meets a place of a thousand sites once and takes
// from it only the lowest sites it needs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The distinct coordinates of the sites, numbered in the order of their
// first sites. Coordinates that compare equal (0 and -0 too) are one place:
// their squared distances to anything are the same bits.
struct Places {
    int dimension;
    std::vector<double> coordinates;     // column-major, a place's first site's
    std::vector<std::int32_t> place_of;  // of each site
    // Place p's sites, ascending: sites[starts[p]] .. sites[starts[p + 1] - 1].
    std::vector<std::size_t> starts;
    std::vector<std::int32_t> sites;
    bool one_site_each;  // place p is site p

    std::int32_t count() const { return static_cast<std::int32_t>(starts.size() - 1); }
    Points points() const { return {coordinates.data(), count(), dimension}; }
    std::int32_t first_site(std::int32_t place) const { return sites[starts[place]]; }
};

// Every bit of the input moves the low bits the hash table takes, so that
// coordinates differing only in their high bits (a grid) spread.
inline std::uint64_t mixed_bits(std::uint64_t bits) {
    bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9u;
    bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebu;
    return bits ^ (bits >> 31);
}

inline bool same_coordinates(const Points& points, std::int32_t a, std::int32_t b) {
    for (int axis = 0; axis < points.dimension; ++axis)
        if (points.at(a, axis) != points.at(b, axis)) return false;
    return true;
}

// Finds the places through a hash table of the coordinates' bits, in time
// linear in the number of sites.
inline Places distinct_places(const Points& points) {
    const std::int32_t m = points.count;
    Places places{points.dimension, {}, std::vector<std::int32_t>(static_cast<std::size_t>(m)), {}, {}, false};
    std::vector<std::int32_t> first_sites;
    std::size_t slots = 2;
    while (slots < 2 * static_cast<std::size_t>(m)) slots *= 2;
    std::vector<std::int32_t> place_at(slots, -1);
    for (std::int32_t i = 0; i < m; ++i) {
        std::uint64_t hash = 0;
        for (int axis = 0; axis < points.dimension; ++axis) {
            const double value = points.at(i, axis) == 0.0 ? 0.0 : points.at(i, axis);  // -0 as 0
            std::uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            hash = mixed_bits(hash ^ bits);
        }
        std::size_t slot = hash & (slots - 1);
        while (place_at[slot] >= 0 && !same_coordinates(points, first_sites[place_at[slot]], i))
            slot = (slot + 1) & (slots - 1);
        if (place_at[slot] < 0) {
            place_at[slot] = static_cast<std::int32_t>(first_sites.size());
            first_sites.push_back(i);
        }
        places.place_of[i] = place_at[slot];
    }

    const std::size_t count = first_sites.size();
    places.coordinates.resize(count * static_cast<std::size_t>(points.dimension));
    for (int axis = 0; axis < points.dimension; ++axis)
        for (std::size_t p = 0; p < count; ++p)
            places.coordinates[axis * count + p] = points.at(first_sites[p], axis);
    places.starts.assign(count + 1, 0);
    for (std::int32_t place : places.place_of) ++places.starts[place + 1];
    for (std::size_t p = 0; p < count; ++p) places.starts[p + 1] += places.starts[p];
    std::vector<std::size_t> next(places.starts.begin(), places.starts.end() - 1);
    places.sites.resize(static_cast<std::size_t>(m));
    for (std::int32_t i = 0; i < m; ++i) places.sites[next[places.place_of[i]]++] = i;
    places.one_site_each = count == static_cast<std::size_t>(m);
    return places;
}

// The k nearest of the sites offered so far, in the order (squared
// distance, site number). The k-th distance, widened
// (search_radius_covering), is the radius still worth searching, so that no
// site tying with the k-th is pruned.
class NearestSoFar {
public:
    explicit NearestSoFar(std::int32_t capacity)
        : capacity_(capacity), distances_(static_cast<std::size_t>(capacity)), sites_(distances_.size()) {}

    // Nothing found yet; k = min(wanted, capacity).
    void start(std::int32_t wanted) {
        wanted_ = std::min(wanted, capacity_);
        count_ = 0;
        radius_ = std::numeric_limits<double>::infinity();
    }
    // Whether the site is among the nearest so far.
    bool insert(double distance, std::int32_t site) {
        std::int32_t at = count_;
        while (at > 0 && (distance < distances_[at - 1] || (distance == distances_[at - 1] && site < sites_[at - 1])))
            --at;
        if (at == wanted_) return false;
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
    double radius() const { return radius_; }
    bool full() const { return count_ == wanted_; }
    std::int32_t count() const { return count_; }
    const std::int32_t* sites() const { return sites_.data(); }
    const double* distances() const { return distances_.data(); }

private:
    std::int32_t capacity_, wanted_ = 0, count_ = 0;
    double radius_ = std::numeric_limits<double>::infinity();
    std::vector<double> distances_;
    std::vector<std::int32_t> sites_;
};

// nanoflann's result set for the k nearest of the sites below a site, from
// a tree of places. A place gives its sites in ascending order until one is
// not among the k nearest, as none after it can be.
class NearestBelow {
public:
    NearestBelow(const Places& places, std::int32_t capacity) : places_(places), nearest_(capacity) {}

    // A new query for the sites below `site`, which are those of the places
    // below `place_limit`: nothing found yet. The search stops (exhausted())
    // once it has been offered more than `later_allowed` later places.
    void start(std::int32_t site, std::int32_t place_limit, std::int32_t wanted,
               std::size_t later_allowed = std::numeric_limits<std::size_t>::max()) {
        site_ = site;
        place_limit_ = place_limit;
        nearest_.start(wanted);
        later_allowed_ = later_allowed;
    }
    bool exhausted() const { return later_allowed_ == 0; }
    // The place the next proposals' indices count from.
    void search_from(std::int32_t first_place) { first_place_ = first_place; }

    bool addPoint(double distance, std::uint32_t index) {
        const std::int32_t place = first_place_ + static_cast<std::int32_t>(index);
        if (place >= place_limit_) return --later_allowed_ != 0;
        // Distinct sites spare the search a look-up per proposal.
        if (places_.one_site_each) return nearest_.insert(distance, place), true;
        const std::int32_t* site = places_.sites.data() + places_.starts[place];
        const std::int32_t* const end = places_.sites.data() + places_.starts[place + 1];
        while (site != end && *site < site_ && nearest_.insert(distance, *site)) ++site;
        return true;
    }
    double worstDist() const { return nearest_.radius(); }
    bool full() const { return nearest_.full(); }

    std::int32_t count() const { return nearest_.count(); }
    const std::int32_t* sites() const { return nearest_.sites(); }

private:
    const Places& places_;
    NearestSoFar nearest_;
    std::int32_t site_ = 0, place_limit_ = 0, first_place_ = 0;
    std::size_t later_allowed_ = 0;
};

// k-d trees over consecutive ranges of places that double in length:
// places 0 .. 511, then 512 .. 1023, 1024 .. 2047, and so on. The places
// before place p are the whole ranges before its own and the start of its
// own, so every search goes to a few trees that never change, and the later
// places it must pass over (in its own range) are no more than the earlier
// places of the ranges before.
template <int Dimension>
class DoublingTrees {
public:
    static constexpr std::int32_t first_length = 512;

    explicit DoublingTrees(const Points& places) {
        for (std::int32_t first = 0; first < places.count;) {
            const std::int32_t length = std::max(first, first_length);
            const std::int32_t size = std::min(length, places.count - first);
            ranges_.push_back(SiteRange{&places, first, size});
            first += size;
        }
        // The trees keep references to their ranges, which stay put from here on.
        for (const SiteRange& range : ranges_)
            trees_.push_back(std::make_unique<KdTree<Dimension>>(Dimension, range,
                                                      nanoflann::KDTreeSingleIndexAdaptorParams(16)));
    }

    // The nearest of the sites at the places before `place_limit` (`found`
    // was started with it), by exact squared distance.
    void search_earlier(const double* query, std::int32_t place_limit, NearestBelow& found) const {
        std::size_t own = 0;
        while (own + 1 < ranges_.size() && ranges_[own + 1].first <= place_limit) ++own;
        const nanoflann::SearchParams exact(32, 0.0f, false);
        // The whole ranges before, the longest first, then the start of its own.
        for (std::size_t t = own; t-- > 0;) {
            found.search_from(ranges_[t].first);
            trees_[t]->findNeighbors(found, query, exact);
        }
        found.search_from(ranges_[own].first);
        trees_[own]->findNeighbors(found, query, exact);
    }

private:
    std::vector<SiteRange> ranges_;
    std::vector<std::unique_ptr<KdTree<Dimension>>> trees_;
};

// For each site, the min(neighbor_count, i) nearest among sites 0 .. i-1.
// neighbor_count >= 1. The places before site i are those whose first site
// comes before it. Each search goes first to one tree over all places, passing over the
// later ones: in most orders the nearest earlier sites are among the
// nearest of all. Where later places crowd a search (more than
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

    const Places places = distinct_places(points);
    const Points at = places.points();
    with_dimension(points, [&](auto dimension) {
        constexpr std::int32_t first_length = DoublingTrees<dimension()>::first_length;
        const SiteRange all{&at, 0, at.count};
        const KdTree<dimension()> tree(dimension(), all, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        const DoublingTrees<dimension()> trees(at);
        const nanoflann::SearchParams exact(32, 0.0f, false);
        NearestBelow found(places, std::min(neighbor_count, m - 1));
        const std::size_t later_allowed = 64 * static_cast<std::size_t>(std::min(neighbor_count, m)) + 256;
        std::int32_t places_before = 1;  // those of sites 0 .. i-1
        double query[3];
        for (std::int32_t i = 1; i < m; ++i) {
            for (int axis = 0; axis < dimension(); ++axis) query[axis] = points.at(i, axis);
            const std::int32_t wanted = std::min(neighbor_count, i);
            found.start(i, places_before, wanted, later_allowed);
            if (places_before >= first_length) {
                found.search_from(0);
                tree.findNeighbors(found, query, exact);
            }
            if (places_before < first_length || found.exhausted()) {
                found.start(i, places_before, wanted);
                trees.search_earlier(query, places_before, found);
            }
            std::copy(found.sites(), found.sites() + found.count(), table.sites.begin() + table.starts[i]);
            if (places_before < at.count && places.first_site(places_before) == i) ++places_before;
        }
    });
    return table;
}

// A binary heap of places by a key, greatest first, ties to the lower
// place; a place's key may only fall while the place is in the heap.
class PlacesByKey {
public:
    // All places but `left_out`.
    PlacesByKey(std::int32_t count, const double* keys, std::int32_t left_out)
        : keys_(keys), position_(static_cast<std::size_t>(count), -1) {
        heap_.reserve(position_.size());
        for (std::int32_t p = 0; p < count; ++p)
            if (p != left_out) heap_.push_back(p);
        for (std::size_t at = 0; at < heap_.size(); ++at) position_[heap_[at]] = static_cast<std::int32_t>(at);
        for (auto at = static_cast<std::int32_t>(heap_.size() / 2); at-- > 0;) sift_down(at);
    }
    bool empty() const { return heap_.empty(); }
    bool contains(std::int32_t place) const { return position_[place] >= 0; }
    std::int32_t top() const { return heap_[0]; }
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
    // After the key of `place` fell.
    void fell(std::int32_t place) { sift_down(position_[place]); }

private:
    bool before(std::int32_t a, std::int32_t b) const {
        return keys_[a] > keys_[b] || (keys_[a] == keys_[b] && a < b);
    }
    void sift_down(std::int32_t at) {
        const auto size = static_cast<std::int32_t>(heap_.size());
        const std::int32_t place = heap_[at];
        for (;;) {
            std::int32_t child = 2 * at + 1;
            if (child >= size) break;
            if (child + 1 < size && before(heap_[child + 1], heap_[child])) ++child;
            if (!before(heap_[child], place)) break;
            heap_[at] = heap_[child];
            position_[heap_[at]] = at;
            at = child;
        }
        heap_[at] = place;
        position_[place] = at;
    }

    const double* keys_;
    std::vector<std::int32_t> heap_, position_;
};

// nanoflann's result set that lowers, for each unplaced place within the
// radius, its squared distance to the placed sites.
class LowerDistances {
public:
    LowerDistances(double radius, std::vector<double>& distance, PlacesByKey& unplaced)
        : radius_(search_radius_covering(radius)), distance_(distance), unplaced_(unplaced) {}
    bool addPoint(double d, std::uint32_t index) {
        const auto place = static_cast<std::int32_t>(index);
        if (d < distance_[place] && unplaced_.contains(place)) {
            distance_[place] = d;
            unplaced_.fell(place);
        }
        return true;
    }
    double worstDist() const { return radius_; }
    bool full() const { return true; }

private:
    double radius_;
    std::vector<double>& distance_;
    PlacesByKey& unplaced_;
};

// The maximin ordering: first the site nearest the mean of the coordinates,
// then again and again the site farthest from all sites already placed;
// ties by exact squared distance go to the lower site number. Returns the
// 0-based sites in the order they are placed.
//
// The sites of a place are equally far from the placed ones, so each place
// comes in with its first site, in the order of its distance; once the
// farthest site left is at distance 0 (a copy of a placed one, or one whose
// distance underflows), all that are left tie there and follow in site order.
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

    const Places places = distinct_places(points);
    const Points at = places.points();
    // Each unplaced place's squared distance to the nearest placed site.
    std::vector<double> distance(static_cast<std::size_t>(at.count));
    const std::int32_t first_place = places.place_of[first];
    for (std::int32_t p = 0; p < at.count; ++p) distance[p] = squared_distance(at, first_place, p);
    std::vector<bool> placed(static_cast<std::size_t>(m), false);
    order.push_back(first);
    placed[first] = true;
    PlacesByKey unplaced(at.count, distance.data(), first_place);

    const SiteRange all{&at, 0, at.count};
    with_dimension(points, [&](auto dimension) {
        const KdTree<dimension()> tree(dimension(), all, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        const nanoflann::SearchParams exact(32, 0.0f, false);
        double query[3];
        while (!unplaced.empty() && distance[unplaced.top()] > 0.0) {
            const std::int32_t next = unplaced.pop();
            order.push_back(places.first_site(next));
            placed[places.first_site(next)] = true;
            // Only places nearer to the new one than its distance to the
            // placed sites, the greatest of all, come nearer to the placed sites.
            LowerDistances lower(distance[next], distance, unplaced);
            for (int axis = 0; axis < dimension(); ++axis) query[axis] = at.at(next, axis);
            tree.findNeighbors(lower, query, exact);
        }
    });
    for (std::int32_t i = 0; i < m; ++i)
        if (!placed[i]) order.push_back(i);
    return order;
}

}  // namespace fieldsweep::field
