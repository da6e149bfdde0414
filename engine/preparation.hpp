// The prepared model: what create_model() builds once from a fit's inputs,
// and the chain's state that run() moves on (engine/iteration.hpp).
//
// Sites are stored in the sweep's passes, and within a pass by spatial
// tile, a tile's sites in a locality order (Z-order of their coordinates,
// ties by site number): the sweep then reads each tile's lists and data
// as one run of memory, and a site's neighbours lie in its own or the
// adjacent tiles' runs. The tiles are squares on the first two axes (the
// first alone in one dimension), as wide as 98 % of the sites' full
// conditionals reach; a site whose full conditional (parents, children,
// co-parents) lies within its own and the adjacent tiles is near, and
// the near sites' passes are the four (two in one dimension) classes of a
// 2 x 2 colouring of the tiles. Two near sites of one pass in different
// tiles are then never in one another's full conditional. The far sites
// follow in passes of a greedy colouring of their full-conditional graph
// among themselves (fit order, each the smallest colour none of its
// coloured far neighbours has). A pass is cut into chunks at tile
// boundaries (anywhere in a far pass): the chunks of a pass may be swept
// in any order, on any thread, with the same bits, the sites of a chunk
// one after another. Every per-site array below is indexed by storage
// position; fit_of and storage_of translate. The parents of each site are
// an int32 list in the neighbour matrix's order with their weights (the
// residual sums follow that order); the children of each site are listed
// in storage order with b_ji and b_ji / f_j, in separate arrays.
//
// Parallel loops run over chunks whose boundaries are fixed by sizes alone;
// sums are taken per chunk and the partial sums added in chunk order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model.hpp"
#include "field/conditionals.hpp"
#include "field/log_gamma.hpp"
#include "field/points.hpp"
#include "field/residuals.hpp"
#include "field/thread_pool.hpp"
#include "polyagamma/polya_gamma.hpp"
#include "random/engine.hpp"  // FIELDSWEEP_BATCH_LOOP

namespace fieldsweep::engine {

namespace detail {

// Sites per chunk of a sum over sites (and of the observations grouped by
// site); the fewest sites a chunk of one pass of the sweep (or one level of
// the whitened solve) holds before it closes at the next tile boundary.
constexpr std::int64_t sum_chunk = 2048;
constexpr std::int64_t colour_chunk = 256;
// Rows a block of the cross-product sums of beta's draws.
constexpr std::int64_t cross_block = 64;

inline std::int64_t chunk_count(std::int64_t items, std::int64_t size) { return (items + size - 1) / size; }

struct ChunkRange {
    std::int32_t first, end;
};
inline ChunkRange chunk_range(std::int64_t chunk, std::int64_t size, std::int64_t items) {
    return {static_cast<std::int32_t>(chunk * size), static_cast<std::int32_t>(std::min(items, (chunk + 1) * size))};
}

// The weights B and unit variances F of every site's conditional at one
// range, with sum_i log f_i.
struct Conditionals {
    double range = 0.0;
    std::vector<double> weights;    // one per parent entry
    std::vector<double> variances;  // n
    double log_variance_sum = 0.0;
};

inline const polyagamma::ProposalTable& proposal_table() {
    static const polyagamma::ProposalTable table = polyagamma::proposal_table<OwnMath>();
    return table;
}

// The chain's values (the model's base): all that run() moves on, so that
// a call saves and restores them as one copy. Per-site values in storage
// order.
struct ChainValues {
    std::vector<double> w, r;
    std::vector<double> beta;
    double sigma2 = 0.0, phi = 0.0, tau2 = 0.0, dispersion = 0.0;
    double log_centred_scale = 0.0, log_variance_scale = 0.0, log_whitened_scale = 0.0, log_dispersion_scale = 0.0;
    std::int64_t iteration = 0, kept = 0, range_proposals = 0, range_accepted = 0, whitened_accepted = 0;
    std::vector<double> field_mean, field_squares;
};

}  // namespace detail

class Model : public detail::ChainValues {
public:
    // The problem, in storage order.
    Family family{};
    field::CovarianceKind covariance{};
    std::int32_t n = 0, p = 0, N = 0;
    int dimension = 0;
    std::vector<double> coordinates;           // n x dimension, column-major: each conditional's distances
    // Where the range is sampled: the sites in levels of the whitened
    // move's solve (I - B') w' = r', level k solve_order[level_starts[k] ..
    // level_starts[k + 1] - 1] in storage order, every parent of a site in a
    // lower level: the sites of one level are solved in any order, on any
    // thread, with the same bits.
    std::vector<std::int64_t> level_starts;
    std::vector<std::int32_t> solve_order;
    std::vector<std::int32_t> fit_of, storage_of;
    std::vector<std::int64_t> parent_starts;   // n + 1
    std::vector<std::int32_t> parents;         // storage positions, in list order
    std::vector<std::int64_t> child_starts;    // n + 1
    // Child j of each site, in increasing storage position: j, b_ji and
    // b_ji / f_j (at the current range), and the child's parent entry naming the site.
    std::vector<std::int32_t> child_sites;
    std::vector<double> child_weights, child_scaled_weights;
    std::vector<std::int64_t> child_entry;
    std::vector<double> unit_precisions;       // 1/f_i + sum_j b_ji^2 / f_j
    std::vector<double> inverse_variances;     // 1/f_i
    // Where the covariates are kept per site, their residuals (I - B) X_sites
    // (n x p, column-major) at the current conditionals.
    std::vector<double> covariate_residuals;
    // The sweep's passes: pass k's chunks are pass_starts[k] .. pass_starts[k + 1] - 1,
    // chunk c the sites chunk_starts[c] .. chunk_starts[c + 1] - 1.
    std::vector<std::int64_t> pass_starts, chunk_starts;

    std::vector<std::int64_t> observation_starts;  // n + 1: each site's observations
    std::vector<std::int32_t> observation_index;   // their numbers in the inputs, increasing
    std::vector<double> y, kappa, X;               // grouped; X column-major (N x p)
    std::vector<std::int32_t> trials;
    // The log-likelihood's term free of eta and r: the sum of the log
    // binomial coefficients, or (negative binomial) of -log y!.
    double log_constant = 0.0;
    // The negative binomial's distinct counts, increasing, and how many
    // observations have each: sum_o log Gamma(y_o + r) - log Gamma(r) is
    // summed over these.
    std::vector<std::int64_t> distinct_counts;
    std::vector<double> count_frequencies;
    bool centred = false;
    std::vector<double> X_sites;                   // n x p, column-major

    std::vector<double> prior_precision, prior_linear;  // S0^-1 (p x p), S0^-1 m0
    Priors priors;
    Settings settings{};

    // The conditionals at the chain's range (and a proposal's), and
    // known_offset + X beta at the chain's beta (N, grouped). Whatever
    // changes `current` goes through refresh_children(), which keeps what
    // the sweep and the centred beta draw derive from it; whatever changes
    // beta refreshes `offset`.
    detail::Conditionals current, proposed;
    std::vector<double> offset;
    // The known offsets of the observations (N, grouped), or empty: none,
    // or all zero. A gaussian model holds none: its y are y - known_offset.
    std::vector<double> known_offset;

    // Work space, sized once.
    std::vector<double> omega, observation_targets;  // N, grouped
    std::vector<double> site_omega, site_linear;     // n
    std::vector<double> normals;                     // n: the sweep's standard normals
    std::vector<double> trial_w, trial_r;            // n: a proposal's field and residuals
    std::vector<double> partials;                    // per chunk, p^2 + p + 2 each
    std::vector<double> beta_system;                 // P (p x p) and l (p) of a draw of beta
    std::vector<double> cross_work;                  // per chunk, 2 p cross_block each
    std::vector<field::ConditionalWorkspace> workspaces;  // one per chunk of sites
    std::vector<std::int32_t> neighbor_scratch;      // per chunk, the longest list each
    std::vector<field::ConditionalOutcome> outcomes;  // per chunk
    std::int32_t longest_list = 0;

    // The chain's values when the current call began, put back when it is
    // interrupted or fails.
    detail::ChainValues saved;

    std::int64_t site_chunks() const { return detail::chunk_count(n, detail::sum_chunk); }
    std::int64_t partial_stride() const { return static_cast<std::int64_t>(p) * p + p + 2; }
    std::int64_t cross_stride() const { return 2 * static_cast<std::int64_t>(p) * detail::cross_block; }
};

namespace detail {

// sum_k b_ik x_k over site i's parents k, accumulated from 0 in list order
// (weights by parent entry; x_k at values[k * step]): the prediction of a
// site from its parents that every residual and solve of I - B uses.
inline double parent_prediction(const Model& m, const double* weights, const double* values, std::int32_t i,
                                std::size_t step = 1) {
    double predicted = 0.0;
    for (std::int64_t e = m.parent_starts[i]; e < m.parent_starts[i + 1]; ++e) {
        const double term = weights[e] * values[static_cast<std::size_t>(m.parents[e]) * step];
        predicted = predicted + term;
    }
    return predicted;
}

// Interleaves the bits of the coordinates, each scaled to [0, 2^bits) over
// the sites' range on its axis.
inline std::vector<std::uint64_t> morton_codes(const field::Points& points) {
    const int d = points.dimension;
    const int bits = d == 1 ? 63 : 63 / d;
    const double top = std::ldexp(1.0, bits) - 1.0;
    std::vector<std::uint64_t> codes(static_cast<std::size_t>(points.count), 0);
    for (int axis = 0; axis < d; ++axis) {
        double low = 0.0, high = 0.0;
        for (std::int32_t i = 0; i < points.count; ++i) {
            const double x = points.at(i, axis);
            if (i == 0 || x < low) low = x;
            if (i == 0 || x > high) high = x;
        }
        const double width = high - low;
        for (std::int32_t i = 0; i < points.count; ++i) {
            // In [0, top] for finite coordinates; a zero width puts every site at 0.
            const double scaled = width > 0.0 ? std::min(top, std::max(0.0, (points.at(i, axis) - low) / width * top)) : 0.0;
            const auto cell = static_cast<std::uint64_t>(scaled);
            for (int b = 0; b < bits; ++b)
                codes[i] |= ((cell >> b) & 1u) << (static_cast<std::uint64_t>(b) * d + axis);
        }
    }
    return codes;
}

// Every site's conditional at `range` into `out`, each chunk of sites on
// its own; with `values` (the field, storage order), also the residuals
// (I - B) values into `residuals`. A refusal, if any: a chunk's first,
// or with `lowest_site` the refusal of the lowest site in the fit's order.
inline field::ConditionalOutcome compute_conditionals(Model& model, double range, field::ThreadPool& pool, int threads,
                                                      Conditionals& out, const double* values, double* residuals,
                                                      bool lowest_site = false) {
    const field::Points points{model.coordinates.data(), model.n, model.dimension};
    const field::Covariance covariance{model.covariance, 1.0, range, 0.0};
    double* const partials = model.partials.data();
    const std::int64_t stride = model.partial_stride();
    pool.for_chunks(model.site_chunks(), threads, [&](std::int64_t chunk) {
        const ChunkRange sites = chunk_range(chunk, sum_chunk, model.n);
        field::ConditionalOutcome& outcome = model.outcomes[chunk];
        outcome = {};
        double log_sum = 0.0;
        field::SiteNeighbors lane_sites[field::conditional_lanes];
        field::ConditionalOutcome lane_outcomes[field::conditional_lanes];
        for (std::int32_t block = sites.first; block < sites.end; block += field::conditional_lanes) {
            const int active = static_cast<int>(std::min<std::int32_t>(field::conditional_lanes, sites.end - block));
            for (int l = 0; l < active; ++l) {
                const std::int32_t i = block + l;
                const std::int64_t first = model.parent_starts[i];
                lane_sites[l] = {i, model.parents.data() + first,
                                 static_cast<std::int32_t>(model.parent_starts[i + 1] - first),
                                 out.weights.data() + first, &out.variances[i]};
            }
            field::conditionals_of_sites(points, lane_sites, active, covariance, model.workspaces[chunk],
                                         lane_outcomes);
            // Every lane's logarithm in one loop, which vectorises (a refused site's is not added).
            double log_variances[field::conditional_lanes];
            for (int l = 0; l < active; ++l) log_variances[l] = field::logarithm(out.variances[block + l]);
            for (int l = 0; l < active; ++l) {
                const std::int32_t i = block + l;
                const field::ConditionalOutcome& site_outcome = lane_outcomes[l];
                if (site_outcome.kind != field::ConditionalOutcome::computed) {
                    if (outcome.kind == field::ConditionalOutcome::computed ||
                        model.fit_of[site_outcome.site] < model.fit_of[outcome.site])
                        outcome = site_outcome;
                    if (!lowest_site) return;
                    continue;
                }
                log_sum = log_sum + log_variances[l];
                if (values) residuals[i] = values[i] - parent_prediction(model, out.weights.data(), values, i);
            }
        }
        partials[chunk * stride] = log_sum;
    });
    const field::ConditionalOutcome* refused = nullptr;
    for (const field::ConditionalOutcome& outcome : model.outcomes)
        if (outcome.kind != field::ConditionalOutcome::computed &&
            (!refused || model.fit_of[outcome.site] < model.fit_of[refused->site]))
            refused = &outcome;
    if (refused) return *refused;
    double log_sum = 0.0;
    for (std::int64_t chunk = 0; chunk < model.site_chunks(); ++chunk) log_sum = log_sum + partials[chunk * stride];
    out.log_variance_sum = log_sum;
    out.range = range;
    return {};
}

// What the current conditionals give the sweep and the centred draw of
// beta: the children's weights b_ji, b_ji / f_j, the unit prior precisions
// 1/f_i + sum_j b_ji^2 / f_j (children in storage order), 1/f_i, and the
// covariates' residuals (I - B) X_sites (a proposal is not charged with
// these: only an accepted one needs them).
inline void refresh_children(Model& model, field::ThreadPool& pool, int threads) {
    const Conditionals& c = model.current;
    const std::int32_t p = model.centred ? model.p : 0;
    pool.for_chunks(model.site_chunks(), threads, [&](std::int64_t chunk) {
        const ChunkRange sites = chunk_range(chunk, sum_chunk, model.n);
        for (std::int32_t i = sites.first; i < sites.end; ++i) {
            for (std::int32_t j = 0; j < p; ++j) {
                const double* const column = model.X_sites.data() + static_cast<std::size_t>(j) * model.n;
                model.covariate_residuals[static_cast<std::size_t>(j) * model.n + i] =
                    column[i] - parent_prediction(model, c.weights.data(), column, i);
            }
            const double inverse_variance = 1.0 / c.variances[i];
            model.inverse_variances[i] = inverse_variance;
            double precision = inverse_variance;
            for (std::int64_t e = model.child_starts[i]; e < model.child_starts[i + 1]; ++e) {
                const double b = c.weights[model.child_entry[e]];
                const double f = c.variances[model.child_sites[e]];
                model.child_weights[e] = b;
                model.child_scaled_weights[e] = b / f;
                const double square = b * b;
                const double term = square / f;
                precision = precision + term;
            }
            model.unit_precisions[i] = precision;
        }
    });
}

// The levels of the solve with I - B: a site's is one more than its
// parents' highest (0 without parents), found in the fit's order.
inline void level_sites(Model& m) {
    const std::int32_t n = m.n;
    std::vector<std::int32_t> level(static_cast<std::size_t>(n), 0);
    std::int32_t levels = 0;
    for (std::int32_t site = 0; site < n; ++site) {
        const std::int32_t i = m.storage_of[site];
        std::int32_t l = 0;
        for (std::int64_t e = m.parent_starts[i]; e < m.parent_starts[i + 1]; ++e) l = std::max(l, level[m.parents[e]] + 1);
        level[i] = l;
        levels = std::max(levels, l + 1);
    }
    m.level_starts.assign(static_cast<std::size_t>(levels) + 1, 0);
    for (std::int32_t i = 0; i < n; ++i) ++m.level_starts[level[i] + 1];
    for (std::int32_t l = 0; l < levels; ++l) m.level_starts[l + 1] += m.level_starts[l];
    m.solve_order.resize(static_cast<std::size_t>(n));
    std::vector<std::int64_t> next(m.level_starts.begin(), m.level_starts.end() - 1);
    for (std::int32_t i = 0; i < n; ++i) m.solve_order[next[level[i]]++] = i;
}

// visit(j) for every site j in site i's full conditional: its parents, its
// children and the children's other parents (i itself among these).
template <class Visit>
void visit_full_conditional(const Model& model, std::int32_t i, Visit&& visit) {
    for (std::int64_t e = model.parent_starts[i]; e < model.parent_starts[i + 1]; ++e) visit(model.parents[e]);
    for (std::int64_t e = model.child_starts[i]; e < model.child_starts[i + 1]; ++e) {
        const std::int32_t child = model.child_sites[e];
        visit(child);
        for (std::int64_t k = model.parent_starts[child]; k < model.parent_starts[child + 1]; ++k)
            visit(model.parents[k]);
    }
}

// Bits of x at the even places, of y at the odd ones.
inline std::uint64_t interleave(std::uint32_t x, std::uint32_t y) {
    std::uint64_t code = 0;
    for (int b = 0; b < 32; ++b)
        code |= ((static_cast<std::uint64_t>(x) >> b & 1u) << (2 * b)) | ((static_cast<std::uint64_t>(y) >> b & 1u) << (2 * b + 1));
    return code;
}

// Each site's pass of the sweep and tile (see the top of this file), by
// the index of the lists linked into `model`.
struct SweepLayout {
    std::int32_t near_passes = 0;     // passes 0 .. near_passes - 1 hold the near sites
    std::vector<std::int32_t> pass;   // n
    std::vector<std::uint64_t> tile;  // n: Z-order of a near site's tile indices; 0 for far sites
};

inline SweepLayout sweep_layout(const Model& model, const field::Points& points) {
    const std::int32_t n = model.n;
    const int axes = std::min(points.dimension, 2);
    SweepLayout layout;
    layout.near_passes = axes == 1 ? 2 : 4;
    layout.pass.assign(static_cast<std::size_t>(n), 0);
    layout.tile.assign(static_cast<std::size_t>(n), 0);
    if (n == 0) return layout;
    // The tiles' side: the 98 % quantile of the sites' reach, the largest
    // distance on a tiled axis to a site of their full conditional; at
    // most 2^20 tiles an axis.
    std::vector<double> reach(static_cast<std::size_t>(n), 0.0);
    for (std::int32_t i = 0; i < n; ++i)
        visit_full_conditional(model, i, [&](std::int32_t j) {
            for (int axis = 0; axis < axes; ++axis)
                reach[i] = std::max(reach[i], std::fabs(points.at(i, axis) - points.at(j, axis)));
        });
    std::vector<double> sorted = reach;
    const auto at = sorted.begin() + static_cast<std::ptrdiff_t>((static_cast<std::int64_t>(n) - 1) * 98 / 100);
    std::nth_element(sorted.begin(), at, sorted.end());
    constexpr double most_tiles = 1048576.0;
    double low[2] = {0.0, 0.0}, width = 0.0;
    for (int axis = 0; axis < axes; ++axis) {
        double high = points.at(0, axis);
        low[axis] = high;
        for (std::int32_t i = 1; i < n; ++i) {
            low[axis] = std::min(low[axis], points.at(i, axis));
            high = std::max(high, points.at(i, axis));
        }
        width = std::max(width, high - low[axis]);
    }
    double side = std::max(*at, width / most_tiles);
    if (!(side > 0.0)) side = 1.0;  // every site at one place: one tile
    std::vector<std::uint32_t> cell(static_cast<std::size_t>(n) * 2, 0);
    for (std::int32_t i = 0; i < n; ++i)
        for (int axis = 0; axis < axes; ++axis)
            cell[2 * static_cast<std::size_t>(i) + axis] =
                static_cast<std::uint32_t>(std::min(most_tiles, std::floor((points.at(i, axis) - low[axis]) / side)));
    std::vector<bool> near(static_cast<std::size_t>(n), true);
    for (std::int32_t i = 0; i < n; ++i) {
        visit_full_conditional(model, i, [&](std::int32_t j) {
            for (int axis = 0; axis < 2; ++axis) {
                const std::uint32_t a = cell[2 * static_cast<std::size_t>(i) + axis], b = cell[2 * static_cast<std::size_t>(j) + axis];
                if ((a > b ? a - b : b - a) > 1) near[i] = false;
            }
        });
        const std::uint32_t x = cell[2 * static_cast<std::size_t>(i)], y = cell[2 * static_cast<std::size_t>(i) + 1];
        if (near[i]) {
            layout.pass[i] = static_cast<std::int32_t>((x & 1u) + 2 * (y & 1u));
            layout.tile[i] = interleave(x, y);
        }
    }
    std::vector<std::int32_t> colour(static_cast<std::size_t>(n), -1);
    std::vector<std::int32_t> taken;  // taken[c] == i: colour c is a far neighbour's of site i
    for (std::int32_t i = 0; i < n; ++i) {
        if (near[i]) continue;
        visit_full_conditional(model, i, [&](std::int32_t j) {
            if (colour[j] >= 0) taken[colour[j]] = i;
        });
        std::int32_t c = 0;
        while (c < static_cast<std::int32_t>(taken.size()) && taken[c] == i) ++c;
        if (c == static_cast<std::int32_t>(taken.size())) taken.push_back(-1);
        colour[i] = c;
        layout.pass[i] = layout.near_passes + c;
    }
    return layout;
}

// The parents and children lists in the storage order fit_of gives, and
// storage_of.
inline void link_sites(Model& m, const field::NeighborMatrix& neighbors, const std::vector<std::int32_t>& counts) {
    const std::int32_t n = m.n;
    m.storage_of.resize(static_cast<std::size_t>(n));
    for (std::int32_t s = 0; s < n; ++s) m.storage_of[m.fit_of[s]] = s;
    m.parent_starts.assign(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t s = 0; s < n; ++s) m.parent_starts[s + 1] = m.parent_starts[s] + counts[m.fit_of[s]];
    m.parents.resize(static_cast<std::size_t>(m.parent_starts[n]));
    m.child_starts.assign(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t s = 0; s < n; ++s) {
        const double* column = neighbors.column(m.fit_of[s]);
        for (std::int64_t k = 0; k < m.parent_starts[s + 1] - m.parent_starts[s]; ++k) {
            const std::int32_t parent = m.storage_of[field::neighbor_position(column[k])];
            m.parents[m.parent_starts[s] + k] = parent;
            ++m.child_starts[parent + 1];
        }
    }
    for (std::int32_t s = 0; s < n; ++s) m.child_starts[s + 1] += m.child_starts[s];
    const auto entries = static_cast<std::size_t>(m.parent_starts[n]);
    m.child_sites.resize(entries);
    m.child_weights.assign(entries, 0.0);
    m.child_scaled_weights.assign(entries, 0.0);
    m.child_entry.resize(entries);
    std::vector<std::int64_t> next(m.child_starts.begin(), m.child_starts.end() - 1);
    for (std::int32_t s = 0; s < n; ++s)
        for (std::int64_t e = m.parent_starts[s]; e < m.parent_starts[s + 1]; ++e) {
            const std::int64_t at = next[m.parents[e]]++;
            m.child_sites[at] = s;
            m.child_entry[at] = e;
        }
}

// x_k' beta for the rows k < rows of a column-major block (x_kj at
// x[k + j column_step]) into out[k]: each a sum from 0 over the
// coefficients in order, the rows side by side (a loop that vectorises).
FIELDSWEEP_BATCH_LOOP inline void combine_rows(const double* x, std::size_t column_step, const double* beta,
                                               std::int32_t p, std::int64_t rows, double* out) {
    for (std::int64_t k = 0; k < rows; ++k) out[k] = 0.0;
    for (std::int32_t j = 0; j < p; ++j) {
        const double* const column = x + j * column_step;
        const double coefficient = beta[j];
        for (std::int64_t k = 0; k < rows; ++k) {
            const double term = column[k] * coefficient;
            out[k] = out[k] + term;
        }
    }
}

// offset = known_offset + X beta for the observations of sites first .. end - 1.
inline void observation_offsets(Model& m, std::int32_t first, std::int32_t end) {
    const std::int64_t from = m.observation_starts[first], to = m.observation_starts[end];
    for (std::int64_t g = from; g < to; g += cross_block)
        combine_rows(&m.X[g], static_cast<std::size_t>(m.N), m.beta.data(), m.p, std::min(cross_block, to - g),
                     &m.offset[g]);
    if (!m.known_offset.empty())
        for (std::int64_t g = from; g < to; ++g) m.offset[g] = m.known_offset[g] + m.offset[g];
}

inline void compute_offsets(Model& m, field::ThreadPool& pool, int threads) {
    pool.for_chunks(m.site_chunks(), threads, [&](std::int64_t chunk) {
        const ChunkRange sites = chunk_range(chunk, sum_chunk, m.n);
        observation_offsets(m, sites.first, sites.end);
    });
}

// The lower Cholesky factor of the p x p matrix A (its lower triangle read,
// column-major) into L, in plain loops in a fixed order; false if a pivot
// is not positive.
inline bool cholesky(const double* A, std::int32_t p, double* L) {
    for (std::int32_t j = 0; j < p; ++j) {
        double squares = 0.0;
        for (std::int32_t k = 0; k < j; ++k) {
            const double term = L[k * p + j] * L[k * p + j];
            squares = squares + term;
        }
        const double pivot = A[j * p + j] - squares;
        if (!(pivot > 0.0)) return false;
        L[j * p + j] = exact_sqrt(pivot);
        for (std::int32_t i = j + 1; i < p; ++i) {
            double products = 0.0;
            for (std::int32_t k = 0; k < j; ++k) {
                const double term = L[k * p + i] * L[k * p + j];
                products = products + term;
            }
            L[j * p + i] = (A[j * p + i] - products) / L[j * p + j];
        }
        for (std::int32_t i = 0; i < j; ++i) L[j * p + i] = 0.0;
    }
    return true;
}

// x = L^-1 b and x = L^-T b, in place.
inline void forward_solve(const double* L, std::int32_t p, double* x) {
    for (std::int32_t i = 0; i < p; ++i) {
        double products = 0.0;
        for (std::int32_t k = 0; k < i; ++k) {
            const double term = L[k * p + i] * x[k];
            products = products + term;
        }
        x[i] = (x[i] - products) / L[i * p + i];
    }
}
inline void backward_solve(const double* L, std::int32_t p, double* x) {
    for (std::int32_t i = p; i-- > 0;) {
        double products = 0.0;
        for (std::int32_t k = i + 1; k < p; ++k) {
            const double term = L[i * p + k] * x[k];
            products = products + term;
        }
        x[i] = (x[i] - products) / L[i * p + i];
    }
}

}  // namespace detail

// Preconditions, checked by the caller: n >= 1 sites with finite
// coordinates; site_of in [0, n); finite y, X, X_sites, known_offset
// (and y - known_offset, gaussian); trials whole
// numbers in [1, 2^31) with 0 <= y <= trials (bernoulli, binomial); y
// whole numbers in [0, most_dispersion] (negative_binomial); p >= 1;
// positive priors' parameters, phi_lower < phi_upper; a starting phi within
// them, positive sigma2 and tau2, r in (0, most_dispersion]; settings in
// their ranges.
inline std::unique_ptr<Model> create_model(const ModelInputs& inputs, field::ThreadPool& pool, int threads,
                                           CreateFault& fault) {
    using namespace detail;
    fault = {};
    const std::int32_t n = inputs.points.count, p = inputs.covariate_count, N = inputs.observation_count;
    std::vector<std::int32_t> counts(static_cast<std::size_t>(n));
    fault.neighbor = field::check_neighbors(inputs.neighbors, 1, counts.data());
    if (fault.neighbor.kind == field::NeighborFault::none) {
        for (std::int32_t i = 0; i < n && fault.kind == CreateFault::none; ++i)
            for (std::int32_t k = 0; k < counts[i]; ++k) {
                const double number = inputs.neighbors.column(i)[k];
                if (number > static_cast<double>(i)) {
                    fault.kind = CreateFault::not_earlier;
                    fault.neighbor = {field::NeighborFault::none, i, k, number};
                    break;
                }
            }
        if (fault.kind != CreateFault::none) return nullptr;
    } else {
        fault.kind = CreateFault::neighbors;
        return nullptr;
    }

    auto model = std::make_unique<Model>();
    Model& m = *model;
    m.family = inputs.family;
    m.covariance = inputs.covariance;
    m.n = n;
    m.p = p;
    m.N = N;
    m.dimension = inputs.points.dimension;
    m.priors = inputs.priors;
    m.settings = inputs.settings;

    // The sweep's passes and tiles, found with the lists in the fit's
    // order, then the sites stored pass by pass, tile by tile, in Z-order.
    {
        m.fit_of.resize(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) m.fit_of[i] = i;
        link_sites(m, inputs.neighbors, counts);
        const SweepLayout layout = sweep_layout(m, inputs.points);
        const std::vector<std::uint64_t> codes = morton_codes(inputs.points);
        std::sort(m.fit_of.begin(), m.fit_of.end(), [&](std::int32_t a, std::int32_t b) {
            if (layout.pass[a] != layout.pass[b]) return layout.pass[a] < layout.pass[b];
            if (layout.tile[a] != layout.tile[b]) return layout.tile[a] < layout.tile[b];
            return codes[a] != codes[b] ? codes[a] < codes[b] : a < b;
        });
        link_sites(m, inputs.neighbors, counts);
        // A chunk closes at the first tile boundary (any site of a far pass)
        // once it holds colour_chunk sites, and at the end of its pass.
        m.pass_starts.assign(1, 0);
        m.chunk_starts.assign(1, 0);
        for (std::int32_t s = 1; s <= n; ++s) {
            const std::int32_t previous = m.fit_of[s - 1];
            const bool pass_ends = s == n || layout.pass[m.fit_of[s]] != layout.pass[previous];
            const bool boundary = pass_ends || layout.pass[previous] >= layout.near_passes ||
                                  layout.tile[m.fit_of[s]] != layout.tile[previous];
            if (pass_ends || (boundary && s - m.chunk_starts.back() >= colour_chunk)) m.chunk_starts.push_back(s);
            if (pass_ends) m.pass_starts.push_back(static_cast<std::int64_t>(m.chunk_starts.size()) - 1);
        }
    }
    for (std::int32_t s = 0; s < n; ++s) m.longest_list = std::max(m.longest_list, counts[s]);
    const auto entries = static_cast<std::size_t>(m.parent_starts[n]);
    m.unit_precisions.resize(static_cast<std::size_t>(n));
    m.inverse_variances.resize(static_cast<std::size_t>(n));
    m.coordinates.resize(static_cast<std::size_t>(n) * m.dimension);
    for (int axis = 0; axis < m.dimension; ++axis)
        for (std::int32_t s = 0; s < n; ++s)
            m.coordinates[static_cast<std::size_t>(axis) * n + s] = inputs.points.at(m.fit_of[s], axis);

    // Observations grouped by site, in their order within a site.
    m.observation_starts.assign(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t o = 0; o < N; ++o) ++m.observation_starts[m.storage_of[inputs.site_of[o]] + 1];
    for (std::int32_t s = 0; s < n; ++s) m.observation_starts[s + 1] += m.observation_starts[s];
    m.observation_index.resize(static_cast<std::size_t>(N));
    {
        std::vector<std::int64_t> next(m.observation_starts.begin(), m.observation_starts.end() - 1);
        for (std::int32_t o = 0; o < N; ++o) m.observation_index[next[m.storage_of[inputs.site_of[o]]]++] = o;
    }
    const bool gaussian = m.family == Family::gaussian;
    const bool negative_binomial = m.family == Family::negative_binomial;
    const bool binary = !gaussian && !negative_binomial;
    const double* const known = inputs.known_offset;
    const bool offset_known = known && std::any_of(known, known + N, [](double o) { return o != 0.0; });
    m.known_offset.resize(offset_known && !gaussian ? static_cast<std::size_t>(N) : 0);
    m.y.resize(static_cast<std::size_t>(N));
    m.kappa.resize(binary ? static_cast<std::size_t>(N) : 0);
    m.trials.resize(binary ? static_cast<std::size_t>(N) : 0);
    m.X.resize(static_cast<std::size_t>(N) * p);
    double log_binomial = 0.0;
    for (std::int32_t g = 0; g < N; ++g) {
        const std::int32_t o = m.observation_index[g];
        // A gaussian y given eta = o + X beta + w is y - o given X beta + w.
        m.y[g] = gaussian && offset_known ? inputs.y[o] - known[o] : inputs.y[o];
        if (!m.known_offset.empty()) m.known_offset[g] = known[o];
        for (std::int32_t j = 0; j < p; ++j)
            m.X[static_cast<std::size_t>(j) * N + g] = inputs.X[static_cast<std::size_t>(j) * N + o];
        if (binary) {
            const double t = inputs.trials[o];
            m.trials[g] = static_cast<std::int32_t>(t);
            m.kappa[g] = m.y[g] - t / 2.0;
            // log (t choose y) = log Gamma(t + 1) - log Gamma(y + 1) - log (t - y)!,
            // on our own log Gamma, as the negative binomial's: the same bits
            // on every build.
            const auto failures = static_cast<std::int64_t>(t - m.y[g]);
            const double coefficient =
                field::log_gamma_ratio(m.y[g] + 1.0, failures) - field::log_gamma_ratio(1.0, failures);
            log_binomial = log_binomial + coefficient;
        }
    }
    m.log_constant = log_binomial;
    if (negative_binomial) {
        std::vector<std::int64_t> sorted(static_cast<std::size_t>(N));
        for (std::int32_t g = 0; g < N; ++g) sorted[g] = static_cast<std::int64_t>(m.y[g]);
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            if (k == 0 || sorted[k] != sorted[k - 1]) {
                m.distinct_counts.push_back(sorted[k]);
                m.count_frequencies.push_back(0.0);
            }
            m.count_frequencies.back() = m.count_frequencies.back() + 1.0;
        }
        double log_factorials = 0.0;
        for (std::size_t k = 0; k < m.distinct_counts.size(); ++k) {
            const double term = m.count_frequencies[k] * field::log_gamma_ratio(1.0, m.distinct_counts[k]);
            log_factorials = log_factorials + term;
        }
        m.log_constant = -log_factorials;
    }
    m.centred = inputs.X_sites != nullptr;
    if (m.centred) {
        m.covariate_residuals.resize(static_cast<std::size_t>(n) * p);
        m.X_sites.resize(static_cast<std::size_t>(n) * p);
        for (std::int32_t s = 0; s < n; ++s)
            for (std::int32_t j = 0; j < p; ++j)
                m.X_sites[static_cast<std::size_t>(j) * n + s] =
                    inputs.X_sites[static_cast<std::size_t>(j) * n + m.fit_of[s]];
    }

    // The prior of beta: S0^-1 and S0^-1 m0 through S0's Cholesky factor.
    m.prior_precision.assign(static_cast<std::size_t>(p) * p, 0.0);
    m.prior_linear = inputs.priors.beta_mean;
    {
        std::vector<double> root(static_cast<std::size_t>(p) * p);
        if (!cholesky(inputs.priors.beta_covariance.data(), p, root.data())) {
            fault.kind = CreateFault::beta_covariance;
            return nullptr;
        }
        for (std::int32_t j = 0; j < p; ++j) {
            double* const column = m.prior_precision.data() + static_cast<std::size_t>(j) * p;
            column[j] = 1.0;
            forward_solve(root.data(), p, column);
            backward_solve(root.data(), p, column);
        }
        forward_solve(root.data(), p, m.prior_linear.data());
        backward_solve(root.data(), p, m.prior_linear.data());
    }

    // Work space, then the conditionals at the starting range.
    m.omega.resize(static_cast<std::size_t>(N));
    m.observation_targets.resize(static_cast<std::size_t>(N));
    m.offset.resize(static_cast<std::size_t>(N));
    for (std::vector<double>* v : {&m.site_omega, &m.site_linear, &m.normals, &m.trial_w, &m.trial_r, &m.w, &m.r,
                                   &m.field_mean, &m.field_squares})
        v->assign(static_cast<std::size_t>(n), 0.0);
    m.beta_system.resize(static_cast<std::size_t>(p) * p + p);
    m.partials.resize(static_cast<std::size_t>(m.site_chunks() * m.partial_stride()));
    m.cross_work.resize(static_cast<std::size_t>(m.site_chunks() * m.cross_stride()));
    m.workspaces.assign(static_cast<std::size_t>(m.site_chunks()), field::ConditionalWorkspace(m.longest_list));
    m.outcomes.resize(static_cast<std::size_t>(m.site_chunks()));
    if (m.settings.sample_phi) {
        level_sites(m);
    }
    for (Conditionals* c : {&m.current, &m.proposed}) {
        c->weights.resize(entries);
        c->variances.resize(static_cast<std::size_t>(n));
    }
    m.beta = inputs.starting.beta;
    m.sigma2 = inputs.starting.sigma2;
    m.phi = inputs.starting.phi;
    m.tau2 = inputs.starting.tau2;
    m.dispersion = inputs.starting.dispersion;
    m.log_centred_scale = m.log_variance_scale = m.log_whitened_scale = m.log_dispersion_scale =
        field::logarithm(0.5);
    compute_offsets(m, pool, threads);
    field::ConditionalOutcome outcome =
        compute_conditionals(m, m.phi, pool, threads, m.current, m.w.data(), m.r.data(), true);
    if (outcome.kind != field::ConditionalOutcome::computed) {
        // Sites in the fit's numbers.
        for (std::int32_t* site : {&outcome.site, &outcome.first, &outcome.second})
            if (*site >= 0) *site = m.fit_of[*site];
        fault.kind = CreateFault::conditionals;
        fault.conditional = outcome;
        return nullptr;
    }
    refresh_children(m, pool, threads);
    return model;
}

inline std::int32_t site_count(const Model& model) { return model.n; }
inline std::int32_t covariate_count(const Model& model) { return model.p; }

}  // namespace fieldsweep::engine
