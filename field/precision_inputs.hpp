// Sweep inputs from a sparse precision matrix Q. For x ~ N(0, Q^-1), site
// j's full conditional is
//   x_j | rest ~ N(sum over i != j of -Q(i,j) / Q(j,j) x_i, 1 / Q(j,j)),
// so its neighbours are the rows of the off-diagonal non-zeros of column
// j. Sites whose conditionals agree bit for bit (weights in list order and
// variance) can share one prior entry; the most common such conditional
// (of the field, or of each block for the layer module) is shared, every
// other site owns an entry, laid out as the module's entry rule requires.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "random/truncation.hpp"

namespace fieldsweep::field {

// An M x M sparse matrix in compressed columns, as both hosts hold one:
// column j's entries are values[starts[j]] .. values[starts[j + 1] - 1],
// in rows rows[...], 0-based.
template <class Index>
struct SparseColumns {
    std::int32_t order;
    const Index* starts;
    const Index* rows;
    const double* values;
};

// The first fault of a Q, if any; row and column 0-based.
struct PrecisionFault {
    enum Kind { none, malformed, not_finite, diagonal_not_positive, not_symmetric };
    Kind kind = none;
    std::int32_t row = -1, column = -1;
};

// Entries must be finite, rows increasing within each column, the
// diagonal present and positive, and Q(i,j) == Q(j,i) exactly (stored
// zeros count as absent).
template <class Index>
PrecisionFault check_precision(const SparseColumns<Index>& q) {
    const std::int32_t m = q.order;
    if (q.starts[0] != 0) return {PrecisionFault::malformed, -1, 0};
    // Column by column: structure, finiteness, diagonal; and the transpose
    // of the non-zeros, whose columns are filled in increasing row order.
    std::vector<std::size_t> transposed_starts(static_cast<std::size_t>(m) + 1, 0);
    for (std::int32_t j = 0; j < m; ++j) {
        if (q.starts[j + 1] < q.starts[j]) return {PrecisionFault::malformed, -1, j};
        bool diagonal = false;
        for (Index k = q.starts[j]; k < q.starts[j + 1]; ++k) {
            const Index row = q.rows[k];
            if (static_cast<std::uint64_t>(row) >= static_cast<std::uint64_t>(m) || (k > q.starts[j] && row <= q.rows[k - 1]))
                return {PrecisionFault::malformed, -1, j};
            const auto i = static_cast<std::int32_t>(row);
            if (!std::isfinite(q.values[k])) return {PrecisionFault::not_finite, i, j};
            if (i == j) {
                if (!(q.values[k] > 0.0)) return {PrecisionFault::diagonal_not_positive, j, j};
                diagonal = true;
            }
            if (q.values[k] != 0.0) ++transposed_starts[i + 1];
        }
        if (!diagonal) return {PrecisionFault::diagonal_not_positive, j, j};
    }
    std::partial_sum(transposed_starts.begin(), transposed_starts.end(), transposed_starts.begin());
    const std::size_t nonzero_count = transposed_starts[m];
    std::vector<std::int32_t> transposed_rows(nonzero_count);
    std::vector<double> transposed_values(nonzero_count);
    std::vector<std::size_t> next(transposed_starts.begin(), transposed_starts.end() - 1);
    for (std::int32_t j = 0; j < m; ++j)
        for (Index k = q.starts[j]; k < q.starts[j + 1]; ++k)
            if (q.values[k] != 0.0) {
                const std::size_t slot = next[q.rows[k]]++;
                transposed_rows[slot] = j;
                transposed_values[slot] = q.values[k];
            }
    // Column j of the transpose must hold column j's non-zeros: a merge of
    // the two increasing row lists, to the first row where they differ.
    for (std::int32_t j = 0; j < m; ++j) {
        Index k = q.starts[j];
        std::size_t t = transposed_starts[j];
        for (;;) {
            while (k < q.starts[j + 1] && q.values[k] == 0.0) ++k;
            const bool more = k < q.starts[j + 1], more_transposed = t < transposed_starts[j + 1];
            if (!more && !more_transposed) break;
            const std::int32_t row = more ? static_cast<std::int32_t>(q.rows[k]) : m;
            const std::int32_t transposed_row = more_transposed ? transposed_rows[t] : m;
            if (row != transposed_row || transposed_values[t] != q.values[k])
                return {PrecisionFault::not_symmetric, std::min(row, transposed_row), j};
            ++k, ++t;
        }
    }
    return {};
}

// Each site's full conditional: its neighbours (0-based, increasing),
// weights paired with them, and variance.
struct FullConditionals {
    std::vector<std::size_t> starts;  // site j: starts[j] .. starts[j + 1] - 1
    std::vector<std::int32_t> neighbors;
    std::vector<double> weights;
    std::vector<double> variances;

    std::int32_t count(std::int32_t site) const {
        return static_cast<std::int32_t>(starts[site + 1] - starts[site]);
    }
};

// Q must pass check_precision().
template <class Index>
FullConditionals full_conditionals(const SparseColumns<Index>& q) {
    FullConditionals fc;
    const std::int32_t m = q.order;
    fc.starts.resize(static_cast<std::size_t>(m) + 1);
    fc.variances.resize(static_cast<std::size_t>(m));
    fc.starts[0] = 0;
    for (std::int32_t j = 0; j < m; ++j) {
        std::size_t count = 0;
        for (Index k = q.starts[j]; k < q.starts[j + 1]; ++k)
            count += static_cast<std::int32_t>(q.rows[k]) != j && q.values[k] != 0.0;
        fc.starts[j + 1] = fc.starts[j] + count;
    }
    fc.neighbors.resize(fc.starts[m]);
    fc.weights.resize(fc.starts[m]);
    for (std::int32_t j = 0; j < m; ++j) {
        double diagonal = 0.0;
        for (Index k = q.starts[j]; k < q.starts[j + 1]; ++k)
            if (static_cast<std::int32_t>(q.rows[k]) == j) diagonal = q.values[k];
        std::size_t at = fc.starts[j];
        for (Index k = q.starts[j]; k < q.starts[j + 1]; ++k) {
            if (static_cast<std::int32_t>(q.rows[k]) == j || q.values[k] == 0.0) continue;
            fc.neighbors[at] = static_cast<std::int32_t>(q.rows[k]);
            fc.weights[at] = -(q.values[k] / diagonal);
            ++at;
        }
        fc.variances[j] = 1.0 / diagonal;
    }
    return fc;
}

// The first site whose conditional rounding takes out of the doubles (a
// diagonal so small against its column that 1 / Q(j,j) or a weight
// overflows), or -1.
inline std::int32_t first_site_not_finite(const FullConditionals& fc) {
    const auto m = static_cast<std::int32_t>(fc.variances.size());
    for (std::int32_t j = 0; j < m; ++j) {
        bool finite = std::isfinite(fc.variances[j]);
        for (std::size_t k = fc.starts[j]; k < fc.starts[j + 1]; ++k) finite = finite && std::isfinite(fc.weights[k]);
        if (!finite) return j;
    }
    return -1;
}

enum class SweepModule { grid, layer };

// Which entry each site takes, and the module inputs that select them.
struct EntryLayout {
    std::vector<std::uint8_t> own_entry_mask;  // 1: the site's own entry, in site order from entry 0
    std::int32_t entry_count = 0;
    double shared_flag = 0.0;
    double shared_base = 0.0;  // layersweep only
    // The entries that sharing sites take, with the site whose conditional
    // each holds (0-based); entries neither own nor shared are unused.
    std::vector<std::int32_t> shared_entries, shared_representatives;
};

namespace detail {

inline std::uint64_t bits_of(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// The conditional of a site as the sweep reads it: variance, then weights.
inline bool same_conditional(const FullConditionals& fc, std::int32_t a, std::int32_t b) {
    if (fc.count(a) != fc.count(b) || bits_of(fc.variances[a]) != bits_of(fc.variances[b])) return false;
    // Through data(): with no weights at all there is no element to index.
    const std::size_t bytes = static_cast<std::size_t>(fc.count(a)) * sizeof(double);
    return bytes == 0 || std::memcmp(fc.weights.data() + fc.starts[a], fc.weights.data() + fc.starts[b], bytes) == 0;
}

inline bool conditional_before(const FullConditionals& fc, std::int32_t a, std::int32_t b) {
    if (fc.count(a) != fc.count(b)) return fc.count(a) < fc.count(b);
    if (bits_of(fc.variances[a]) != bits_of(fc.variances[b])) return bits_of(fc.variances[a]) < bits_of(fc.variances[b]);
    for (std::int32_t k = 0; k < fc.count(a); ++k) {
        const std::uint64_t x = bits_of(fc.weights[fc.starts[a] + k]), y = bits_of(fc.weights[fc.starts[b] + k]);
        if (x != y) return x < y;
    }
    return false;
}

// The sites first .. first + count - 1 with the most common conditional
// among them (ties: the one whose first site comes first), if at least two
// sites have it; else none.
inline std::vector<std::int32_t> most_common_conditional(const FullConditionals& fc, std::int32_t first,
                                                         std::int32_t count) {
    std::vector<std::int32_t> sites(static_cast<std::size_t>(count));
    std::iota(sites.begin(), sites.end(), first);
    std::stable_sort(sites.begin(), sites.end(),
                     [&](std::int32_t a, std::int32_t b) { return conditional_before(fc, a, b); });
    std::size_t best_begin = 0, best_length = 0;
    for (std::size_t begin = 0; begin < sites.size();) {
        std::size_t end = begin + 1;
        while (end < sites.size() && same_conditional(fc, sites[begin], sites[end])) ++end;
        // Stable: a run starts at its lowest site.
        const std::size_t length = end - begin;
        if (length > best_length || (length == best_length && sites[begin] < sites[best_begin]))
            best_begin = begin, best_length = length;
        begin = end;
    }
    if (best_length < 2) return {};
    std::vector<std::int32_t> group(sites.begin() + static_cast<std::ptrdiff_t>(best_begin),
                                    sites.begin() + static_cast<std::ptrdiff_t>(best_begin + best_length));
    std::sort(group.begin(), group.end());
    return group;
}

}  // namespace detail

// gridsweep: the sharing sites take entry trunc(sqrt(M) + 1) * flag, with
// flag (at most 255) the least that puts it past the own entries. When no
// flag can, or no conditional is common to two sites, every site owns its
// entry. layersweep: block b (of the four of M / 4 sites) shares entry
// b * K / 4 + flag * (shared_base + 1); with N own entries, flag 1,
// shared_base N - 1 and K = 4 (N + 1) put the four past the own ones.
inline EntryLayout entry_layout(const FullConditionals& fc, SweepModule module) {
    const auto m = static_cast<std::int32_t>(fc.variances.size());
    EntryLayout layout;
    layout.own_entry_mask.assign(static_cast<std::size_t>(m), 1);
    std::vector<std::vector<std::int32_t>> groups;
    if (module == SweepModule::grid) {
        groups.push_back(detail::most_common_conditional(fc, 0, m));
    } else {
        const std::int32_t block_length = m / 4;
        for (std::int32_t b = 0; b < 4 && block_length > 0; ++b)
            groups.push_back(detail::most_common_conditional(fc, b * block_length, block_length));
    }
    std::int64_t sharing = 0;
    for (const auto& group : groups) sharing += static_cast<std::int64_t>(group.size());
    const std::int64_t own_count = m - sharing;

    // Where the shared entries go, if the module's rule can put them past the own ones.
    if (module == SweepModule::grid && sharing > 0) {
        const std::int64_t stride = truncate_to_int32(std::sqrt(static_cast<double>(m)) + 1.0);
        const std::int64_t flag = (own_count + stride - 1) / stride;
        if (flag <= 255) {
            layout.shared_flag = static_cast<double>(flag);
            layout.shared_entries.push_back(static_cast<std::int32_t>(flag * stride));
            layout.shared_representatives.push_back(groups[0][0]);
            layout.entry_count = layout.shared_entries[0] + 1;
        }
    } else if (module == SweepModule::layer && sharing > 0 && 4 * (own_count + 1) <= std::numeric_limits<std::int32_t>::max()) {
        const auto range_length = static_cast<std::int32_t>(own_count + 1);
        layout.shared_flag = 1.0;
        layout.shared_base = static_cast<double>(own_count) - 1.0;
        layout.entry_count = 4 * range_length;
        for (std::size_t b = 0; b < groups.size(); ++b) {
            if (groups[b].empty()) continue;
            layout.shared_entries.push_back(static_cast<std::int32_t>(b) * range_length + range_length - 1);
            layout.shared_representatives.push_back(groups[b][0]);
        }
    }
    if (layout.shared_entries.empty()) {
        layout.entry_count = m;  // every site owns its entry
        return layout;
    }
    for (const auto& group : groups)
        for (std::int32_t site : group) layout.own_entry_mask[site] = 0;
    return layout;
}

}  // namespace fieldsweep::field
