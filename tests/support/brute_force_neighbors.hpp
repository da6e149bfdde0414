// The nearest earlier neighbours by brute force: every earlier site's exact
// squared distance, sorted by (distance, site). For checking the k-d tree
// search, in tests and benchmarks only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "field/points.hpp"

namespace fieldsweep::testing {

// Site i's list: its min(m, i) nearest earlier sites, 0-based, nearest first.
inline std::vector<std::int32_t> brute_force_earlier(const field::Points& points, std::int32_t site,
                                                     std::int32_t m) {
    std::vector<std::pair<double, std::int32_t>> candidates(static_cast<std::size_t>(site));
    for (std::int32_t j = 0; j < site; ++j) candidates[j] = {field::squared_distance(points, site, j), j};
    const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(m), candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end());
    std::vector<std::int32_t> nearest(kept);
    for (std::size_t k = 0; k < kept; ++k) nearest[k] = candidates[k].second;
    return nearest;
}

}  // namespace fieldsweep::testing
