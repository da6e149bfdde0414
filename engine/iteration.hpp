// The sampler's iteration, step by step in its order (the interpreted
// reference, toolbox/fieldsweep_run_chain.m, takes the same steps):
//   1. omega, per observation, and the data summed per site;
//   2. one Gibbs sweep of w, pass by pass (tile classes, then far sites);
//   3. the range, centred (sigma2 integrated out);
//   4. sigma2, conjugate; 5. sigma2, non-centred;
//   6. the range, non-centred (the whitened field held);
//   7. beta, non-centred then centred; 8. tau2 (gaussian), or r, the
//   negative binomial's dispersion;
//   9. the kept draw.
//
// The negative binomial's augmentation (Polson, Scott and Windle): with
// psi = eta - log r, its likelihood is
//   Gamma(y + r) / (Gamma(r) y!) e^(y psi) / (1 + e^psi)^(y + r)
//     = Gamma(y + r) / (Gamma(r) y!) 2^-(y + r) e^(kappa psi) E[e^(-omega psi^2 / 2)],
// omega ~ PG(y + r, 0), kappa = (y - r) / 2: the binomial's with y + r trials
// at psi. Given omega ~ PG(y + r, psi), the data's term in eta is then
//   kappa psi - omega psi^2 / 2 = (kappa + omega log r) eta - omega eta^2 / 2 + const,
// a normal pseudo-observation kappa / omega + log r of eta with precision
// omega: the sweep and beta's draws take the binomial's sums with the
// offsets less log r. r itself moves by Metropolis on the likelihood with
// omega integrated out, after beta; omega is drawn afresh from its full
// conditional at the next iteration's start.
// Every random number is Philox4x32-10 under the key (seed, the purpose's
// CounterUse) at the counter (index, attempt, iteration): a function of the
// seed, the iteration and what it is for alone, so neither the thread
// count nor how the iterations are split into calls changes a bit. Every
// logarithm and exponential is the project's own (field/logarithm.hpp,
// field/exponential.hpp; OwnMath where a sampler takes them), so that
// Linux and Windows builds give the same bits.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "engine/model.hpp"
#include "engine/preparation.hpp"
#include "field/exponential.hpp"
#include "field/log_gamma.hpp"
#include "field/logarithm.hpp"
#include "polyagamma/approximate.hpp"
#include "polyagamma/fractional.hpp"
#include "random/counter_normal.hpp"
#include "random/exact_sqrt.hpp"

namespace fieldsweep::engine {

namespace detail {

inline DrawIndex draw_at(std::int64_t iteration, std::uint32_t index) {
    return {static_cast<std::uint64_t>(iteration), index};
}

// Gamma(shape, 1) by Marsaglia and Tsang; below shape 1 through
// Gamma(shape + 1) U^(1/shape).
inline double gamma_draw(double shape, CounterStream& stream) {
    double boost = 1.0;
    if (shape < 1.0) {
        boost = field::exponential(field::logarithm(source_uniform(stream)) / shape);
        shape = shape + 1.0;
    }
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / exact_sqrt(9.0 * d);
    for (;;) {
        const double x = source_normal(stream);
        const double t = 1.0 + c * x;
        const double v = (t * t) * t;
        if (!(v > 0.0)) continue;
        const double u = source_uniform(stream);
        const double bound = ((((x * x) / 2.0) + d) - d * v) + d * field::logarithm(v);
        if (field::logarithm(u) < bound) return (d * v) * boost;
    }
}

inline double inverse_gamma_draw(double shape, double scale, CounterStream stream) {
    return scale / gamma_draw(shape, stream);
}

// `slots` sums over the sites: term(first, end, out) adds a chunk's into
// out[0 .. slots - 1] (zeroed); the chunks' partial sums are added in chunk
// order.
template <int slots, class Term>
std::array<double, slots> site_sums(Model& m, field::ThreadPool& pool, int threads, Term&& term) {
    const std::int64_t stride = m.partial_stride();
    pool.for_chunks(m.site_chunks(), threads, [&](std::int64_t chunk) {
        double* const out = m.partials.data() + chunk * stride;
        std::fill(out, out + slots, 0.0);
        const ChunkRange sites = chunk_range(chunk, sum_chunk, m.n);
        term(sites.first, sites.end, out);
    });
    std::array<double, slots> total{};
    for (std::int64_t chunk = 0; chunk < m.site_chunks(); ++chunk)
        for (int s = 0; s < slots; ++s) total[s] = total[s] + m.partials[chunk * stride + s];
    return total;
}

// apply(i) for every site, in chunks.
template <class Apply>
void for_sites(Model& m, field::ThreadPool& pool, int threads, Apply&& apply) {
    pool.for_chunks(m.site_chunks(), threads, [&](std::int64_t chunk) {
        const ChunkRange sites = chunk_range(chunk, sum_chunk, m.n);
        for (std::int32_t i = sites.first; i < sites.end; ++i) apply(i);
    });
}

// The polar method's first attempt in every lane of `block`: its pair, and
// whether it is accepted (a rejected lane's pair is garbage). A batch loop,
// in loops the compiler vectorises (the logarithm's among them), each lane
// with the scalar bits.
FIELDSWEEP_BATCH_LOOP inline void first_polar_pairs(const PhiloxLanes& block, double* first, double* second,
                                                    bool* accepted) {
    double x[philox_lanes], y[philox_lanes], s[philox_lanes], log_s[philox_lanes];
    for (int l = 0; l < philox_lanes; ++l) {
        const std::uint32_t words[4] = {block.words[0][l], block.words[1][l], block.words[2][l], block.words[3][l]};
        const PolarAttempt candidate = polar_attempt<Form::main>(words);
        x[l] = candidate.x;
        y[l] = candidate.y;
        s[l] = candidate.s;
    }
    for (int l = 0; l < philox_lanes; ++l) log_s[l] = field::logarithm(s[l]);
    // polar_pair<Form::main>'s operations, with the square root that vectorises.
    for (int l = 0; l < philox_lanes; ++l) {
        const double m = field::detail::lane_sqrt((log_s[l] * -2.0) / s[l]);
        first[l] = y[l] * m;
        second[l] = x[l] * m;
    }
    for (int l = 0; l < philox_lanes; ++l) accepted[l] = accepts<Form::main>(s[l]);
}

// f(family) with the family as a compile-time constant
// (std::integral_constant), so that its choices leave the loops over the
// observations.
template <class F>
void with_family(Family family, F&& f) {
    switch (family) {
        case Family::bernoulli:
            return f(std::integral_constant<Family, Family::bernoulli>{});
        case Family::binomial:
            return f(std::integral_constant<Family, Family::binomial>{});
        case Family::gaussian:
            return f(std::integral_constant<Family, Family::gaussian>{});
        case Family::negative_binomial:
            return f(std::integral_constant<Family, Family::negative_binomial>{});
    }
}

// omega_o ~ PG(b, c), b = trials_o or (negative binomial) y_o + r: exact, or
// from the approximation where the settings ask.
template <Family family, bool approximate>
double polya_gamma_draw(const Model& m, std::int64_t g, double c, const polyagamma::ProposalTable& table,
                        CounterStream& stream) {
    constexpr bool negative_binomial = family == Family::negative_binomial;
    const double b = negative_binomial ? m.y[g] + m.dispersion : static_cast<double>(m.trials[g]);
    if constexpr (approximate)
        return polyagamma::draw_approximate<OwnMath>(polyagamma::shifted_gamma<OwnMath>(b, c), stream);
    if constexpr (negative_binomial) return polyagamma::draw_real<OwnMath>(b, c, table, stream);
    return polyagamma::draw<OwnMath>(m.trials[g], c, table, stream);
}

// The linear term of observation g's data in eta (gaussian: y / tau2;
// negative binomial: (y - r) / 2, of eta - log r).
template <Family family>
double observation_kappa(const Model& m, std::int64_t g, double inverse_tau2) {
    if constexpr (family == Family::gaussian) return m.y[g] * inverse_tau2;
    if constexpr (family == Family::negative_binomial) return (m.y[g] - m.dispersion) / 2.0;
    return m.kappa[g];
}

// The shift of the negative binomial's linear predictor, log r (0 for the
// other families).
inline double eta_shift(const Model& m) {
    return m.family == Family::negative_binomial ? field::logarithm(m.dispersion) : 0.0;
}

// 1. omega_o ~ PG(trials_o, offset_o + w_s(o)) (gaussian: 1/tau2; negative
// binomial: PG(y_o + r, offset_o + w_s(o) - log r)), and the data terms of
// each site: site_omega = sum omega_o, site_linear = sum (kappa_o - omega_o
// (offset_o - log r)), over its observations in order. In the
// same pass, the sweep's normals: the two variates of one pair for the
// sites stored at 2k and 2k + 1 (chunks start at even positions). The
// Philox blocks most draws take are drawn philox_lanes at a time: the
// Polya-Gamma draws' first two attempts, the pairs' first.
template <Family family, bool approximate>
void draw_omega_of(Model& m, field::ThreadPool& pool, int threads, std::int64_t t) {
    constexpr bool gaussian = family == Family::gaussian;
    constexpr bool negative_binomial = family == Family::negative_binomial;
    const polyagamma::ProposalTable& table = proposal_table();
    const CounterKey key{m.settings.seed, CounterUse::fit_omega};
    const CounterKey normal_key{m.settings.seed, CounterUse::fit_sweep};
    const double precision = 1.0 / m.tau2;
    const double shift = eta_shift(m);
    const auto iteration = static_cast<std::uint64_t>(t);
    pool.for_chunks(m.site_chunks(), threads, [&](std::int64_t chunk) {
        const ChunkRange sites = chunk_range(chunk, sum_chunk, m.n);
        PhiloxLanes first, second;
        std::uint32_t index[philox_lanes];
        std::int64_t g = m.observation_starts[sites.first];
        const std::int64_t last = m.observation_starts[sites.end];
        std::int64_t lanes_from = g;  // the first observation whose blocks are in `first` and `second`
        for (std::int32_t i = sites.first; i < sites.end; ++i) {
            double site_omega = 0.0, site_linear = 0.0;
            for (; g < m.observation_starts[i + 1]; ++g) {
                const double offset = negative_binomial ? m.offset[g] - shift : m.offset[g];
                const double eta = offset + m.w[i];
                // Finite covariates can still overflow here; a Polya-Gamma
                // draw of an infinite or NaN tilt would never end.
                if (!std::isfinite(eta)) throw std::overflow_error("a linear predictor is not finite");
                double omega;
                if (gaussian) {
                    omega = precision;
                } else {
                    if (g == lanes_from + philox_lanes || g == m.observation_starts[sites.first]) {
                        lanes_from = g;
                        for (int l = 0; l < philox_lanes; ++l)
                            index[l] = static_cast<std::uint32_t>(m.observation_index[std::min(g + l, last - 1)]);
                        counter_words_lanes(key, iteration, index, 0, first);
                        counter_words_lanes(key, iteration, index, 1, second);
                    }
                    CounterStream stream(key, draw_at(t, index[g - lanes_from]), first, second,
                                         static_cast<int>(g - lanes_from));
                    omega = polya_gamma_draw<family, approximate>(m, g, eta, table, stream);
                }
                const double kappa = observation_kappa<family>(m, g, precision);
                m.omega[g] = omega;
                site_omega = site_omega + omega;
                const double product = omega * offset;
                const double linear = kappa - product;
                site_linear = site_linear + linear;
            }
            m.site_omega[i] = site_omega;
            m.site_linear[i] = site_linear;
        }
        double firsts[philox_lanes], seconds[philox_lanes];
        bool accepted[philox_lanes];
        for (std::int32_t i = sites.first; i < sites.end; i += 2 * philox_lanes) {
            for (int l = 0; l < philox_lanes; ++l) index[l] = static_cast<std::uint32_t>(i / 2 + l);
            counter_words_lanes(normal_key, iteration, index, 0, first);
            first_polar_pairs(first, firsts, seconds, accepted);
            for (int l = 0; l < philox_lanes && i + 2 * l < sites.end; ++l) {
                const std::int32_t site = i + 2 * l;
                const NormalPair pair =
                    accepted[l] ? NormalPair{firsts[l], seconds[l]}
                                : counter_normal_pair<OwnMath>(normal_key, draw_at(t, index[l]), 1);
                m.normals[site] = pair.first;
                if (site + 1 < sites.end) m.normals[site + 1] = pair.second;
            }
        }
    });
}

inline void draw_omega(Model& m, field::ThreadPool& pool, int threads, std::int64_t t) {
    with_family(m.family, [&](auto family) {
        if (m.settings.approximate_polya_gamma)
            draw_omega_of<family, true>(m, pool, threads, t);
        else
            draw_omega_of<family, false>(m, pool, threads, t);
    });
}

// Every residual_refresh-th sweep (by iteration number) predicts each
// site from its parents; the others take the prediction as w_i - r_i,
// which saves the parents' reads but whose rounding drifts from it:
// measured at 65,536 sites, 2.5e-15 of max |r| after 100 sweeps, 7e-15
// after 1,000. An accepted range move takes residuals computed afresh.
constexpr std::int64_t residual_refresh = 100;

// 2. The sweep, in the residual form of sweep/nngp_sweep.hpp with the prior
// variances sigma2 f: the prior's part of site i's precision and linear
// term is taken at unit variances, then scaled by 1/sigma2. Each r_i is
// kept current as its parents are drawn. One division a site: the
// conditional's variance. Pass by pass, each pass's chunks on the pool.
template <bool from_parents>
void sweep_passes(Model& m, field::ThreadPool& pool, int threads) {
    const double inverse_sigma2 = 1.0 / m.sigma2;
    const double* const b = m.current.weights.data();
    const double* const inverse_f = m.inverse_variances.data();
    double* const w = m.w.data();
    double* const r = m.r.data();
    const std::int32_t* const child_sites = m.child_sites.data();
    const double* const child_weights = m.child_weights.data();
    const double* const child_scaled_weights = m.child_scaled_weights.data();
    const auto update = [&](std::int32_t i) {
        const double old = w[i];
        const double predicted = from_parents ? parent_prediction(m, b, w, i) : old - r[i];
        const std::int64_t first = m.child_starts[i], end = m.child_starts[i + 1];
        // The children's terms in two sums (alternate children), halving the chain of dependent additions.
        const auto child_term = [&](std::int64_t e) {
            const double restored = child_weights[e] * old;
            const double c = r[child_sites[e]] + restored;
            return child_scaled_weights[e] * c;
        };
        double prior = predicted * inverse_f[i], other = 0.0;
        std::int64_t e = first;
        for (; e + 2 <= end; e += 2) {
            const double term = child_term(e), next = child_term(e + 1);
            prior = prior + term;
            other = other + next;
        }
        if (e < end) prior = prior + child_term(e);
        prior = prior + other;
        const double scaled_prior = prior * inverse_sigma2;
        const double q = m.site_linear[i] + scaled_prior;
        const double scaled_precision = m.unit_precisions[i] * inverse_sigma2;
        const double precision = scaled_precision + m.site_omega[i];
        const double variance = 1.0 / precision;
        const double mean = q * variance;
        const double x = m.normals[i] * exact_sqrt(variance);
        const double drawn = x + mean;
        w[i] = drawn;
        r[i] = drawn - predicted;
        for (std::int64_t e = first; e < end; ++e) {
            const std::int32_t child = child_sites[e];
            const double restored = child_weights[e] * old;
            const double c = r[child] + restored;
            const double removed = child_weights[e] * drawn;
            r[child] = c - removed;
        }
    };
    const std::int64_t passes = static_cast<std::int64_t>(m.pass_starts.size()) - 1;
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        const std::int64_t first = m.pass_starts[pass];
        pool.for_chunks(m.pass_starts[pass + 1] - first, threads, [&](std::int64_t chunk) {
            const std::int64_t end = m.chunk_starts[first + chunk + 1];
            for (std::int64_t i = m.chunk_starts[first + chunk]; i < end; ++i) update(static_cast<std::int32_t>(i));
        });
    }
}

inline void sweep_field(Model& m, field::ThreadPool& pool, int threads, std::int64_t t) {
    if (t % residual_refresh == 0)
        sweep_passes<true>(m, pool, threads);
    else
        sweep_passes<false>(m, pool, threads);
}

// Q = sum_i r_i^2 / f_i.
inline double residual_squares(Model& m, field::ThreadPool& pool, int threads, const double* r, const double* f) {
    return site_sums<1>(m, pool, threads, [&](std::int32_t first, std::int32_t end, double* out) {
        for (std::int32_t i = first; i < end; ++i) {
            const double square = r[i] * r[i];
            out[0] = out[0] + square / f[i];
        }
    })[0];
}

// D(phi) of the centred range move from sum log f and Q.
inline double range_log_density(const Model& m, double log_variance_sum, double squares) {
    const double value = -log_variance_sum / 2.0;
    if (m.settings.sample_sigma2) {
        const double shape = m.priors.sigma2_shape + static_cast<double>(m.n) / 2.0;
        return value - shape * field::logarithm(m.priors.sigma2_scale + squares / 2.0);
    }
    return value - squares / (2.0 * m.sigma2);
}

// Robbins-Monro towards an acceptance rate of 0.44 (exp(-Inf) = 0).
inline void adapt(double& log_scale, double log_ratio, double step_count) {
    const double rate = std::min(1.0, field::exponential(log_ratio));
    const double power = field::exponential(0.6 * field::logarithm(step_count));  // step_count^0.6
    log_scale = log_scale + (rate - 0.44) / power;
}

inline bool within_range_prior(const Model& m, double range) {
    return range >= m.priors.phi_lower && range <= m.priors.phi_upper;
}

// The accepted range's conditionals become the current ones.
inline void take_proposed_conditionals(Model& m, field::ThreadPool& pool, int threads) {
    std::swap(m.current, m.proposed);
    m.phi = m.current.range;
    refresh_children(m, pool, threads);
}

// 3. The centred range move.
inline void move_range_centred(Model& m, field::ThreadPool& pool, int threads, std::int64_t t) {
    const std::uint32_t seed = m.settings.seed;
    const double z = counter_normal<OwnMath>({seed, CounterUse::fit_centred_proposal}, draw_at(t, 0));
    const double proposal = m.phi * field::exponential(field::exponential(m.log_centred_scale) * z);
    double log_ratio = -std::numeric_limits<double>::infinity();
    if (within_range_prior(m, proposal) &&
        compute_conditionals(m, proposal, pool, threads, m.proposed, m.w.data(), m.trial_r.data()).kind ==
            field::ConditionalOutcome::computed) {
        const double proposed_squares =
            residual_squares(m, pool, threads, m.trial_r.data(), m.proposed.variances.data());
        const double squares = residual_squares(m, pool, threads, m.r.data(), m.current.variances.data());
        log_ratio = ((range_log_density(m, m.proposed.log_variance_sum, proposed_squares) -
                      range_log_density(m, m.current.log_variance_sum, squares)) +
                     field::logarithm(proposal)) -
                    field::logarithm(m.phi);
    }
    const bool accept =
        field::logarithm(counter_uniform({seed, CounterUse::fit_centred_accept}, draw_at(t, 0))) < log_ratio;
    if (accept) {
        take_proposed_conditionals(m, pool, threads);
        std::swap(m.r, m.trial_r);
    }
    if (t <= m.settings.burn_in) {
        adapt(m.log_centred_scale, log_ratio, static_cast<double>(t) / static_cast<double>(m.settings.range_every));
    } else {
        ++m.range_proposals;
        if (accept) ++m.range_accepted;
    }
}

// 4. sigma2 | w, phi ~ IG(a + n/2, b + Q/2).
inline void draw_sigma2(Model& m, field::ThreadPool& pool, int threads, std::int64_t t) {
    const double squares = residual_squares(m, pool, threads, m.r.data(), m.current.variances.data());
    m.sigma2 = inverse_gamma_draw(m.priors.sigma2_shape + static_cast<double>(m.n) / 2.0,
                                  m.priors.sigma2_scale + squares / 2.0,
                                  CounterStream({m.settings.seed, CounterUse::fit_sigma2_gamma}, draw_at(t, 0)));
}

// 5. The non-centred sigma2 move, v = w / sqrt(sigma2) held.
inline double variance_log_density(const Model& m, double x, double linear, double quadratic) {
    const double log_prior = (-m.priors.sigma2_shape) * field::logarithm(x) - m.priors.sigma2_scale / x;
    return (log_prior + exact_sqrt(x) * linear) - (x * quadratic) / 2.0;
}

inline void move_sigma2_noncentred(Model& m, field::ThreadPool& pool, int threads, std::int64_t t) {
    const std::uint32_t seed = m.settings.seed;
    const double root = exact_sqrt(m.sigma2);
    const std::array<double, 2> sums = site_sums<2>(m, pool, threads, [&](std::int32_t first, std::int32_t end, double* out) {
        for (std::int32_t i = first; i < end; ++i) {
            const double v = m.w[i] / root;
            const double linear = v * m.site_linear[i];
            out[0] = out[0] + linear;
            const double quadratic = m.site_omega[i] * (v * v);
            out[1] = out[1] + quadratic;
        }
    });
    const double z = counter_normal<OwnMath>({seed, CounterUse::fit_variance_proposal}, draw_at(t, 0));
    const double proposal = m.sigma2 * field::exponential(field::exponential(m.log_variance_scale) * z);
    const double log_ratio =
        variance_log_density(m, proposal, sums[0], sums[1]) - variance_log_density(m, m.sigma2, sums[0], sums[1]);
    if (field::logarithm(counter_uniform({seed, CounterUse::fit_variance_accept}, draw_at(t, 0))) < log_ratio) {
        const double stretch = exact_sqrt(proposal / m.sigma2);
        for_sites(m, pool, threads, [&](std::int32_t i) {
            m.w[i] = m.w[i] * stretch;
            m.r[i] = m.r[i] * stretch;
        });
        m.sigma2 = proposal;
    }
    if (t <= m.settings.burn_in) adapt(m.log_variance_scale, log_ratio, static_cast<double>(t));
}

// ell(w) = sum_i (site_linear_i w_i - site_omega_i w_i^2 / 2).
inline double data_log_density(Model& m, field::ThreadPool& pool, int threads, const double* w) {
    return site_sums<1>(m, pool, threads, [&](std::int32_t first, std::int32_t end, double* out) {
        for (std::int32_t i = first; i < end; ++i) {
            const double linear = m.site_linear[i] * w[i];
            const double quadratic = m.site_omega[i] * (w[i] * w[i]);
            const double term = linear - quadratic / 2.0;
            out[0] = out[0] + term;
        }
    })[0];
}

// 6. The non-centred range move: v_i = r_i / sqrt(sigma2 f_i) held, so
// r'_i = r_i sqrt(f'_i / f_i) and (I - B') w' = r', solved level by level
// (each w'_i once its parents' are known: the bits of the solve in the
// fit's order).
inline void move_range_whitened(Model& m, field::ThreadPool& pool, int threads, std::int64_t t) {
    const std::uint32_t seed = m.settings.seed;
    const double z = counter_normal<OwnMath>({seed, CounterUse::fit_whitened_proposal}, draw_at(t, 0));
    const double proposal = m.phi * field::exponential(field::exponential(m.log_whitened_scale) * z);
    double log_ratio = -std::numeric_limits<double>::infinity();
    if (within_range_prior(m, proposal) &&
        compute_conditionals(m, proposal, pool, threads, m.proposed, nullptr, nullptr).kind ==
            field::ConditionalOutcome::computed) {
        const double* const f = m.current.variances.data();
        const double* const f_proposed = m.proposed.variances.data();
        const double* const b = m.proposed.weights.data();
        const std::int64_t levels = static_cast<std::int64_t>(m.level_starts.size()) - 1;
        for (std::int64_t level = 0; level < levels; ++level) {
            const std::int64_t first = m.level_starts[level], size = m.level_starts[level + 1] - first;
            pool.for_chunks(chunk_count(size, colour_chunk), threads, [&](std::int64_t chunk) {
                const ChunkRange part = chunk_range(chunk, colour_chunk, size);
                for (std::int32_t k = part.first; k < part.end; ++k) {
                    const std::int32_t i = m.solve_order[first + k];
                    m.trial_r[i] = m.r[i] * exact_sqrt(f_proposed[i] / f[i]);
                    m.trial_w[i] = m.trial_r[i] + parent_prediction(m, b, m.trial_w.data(), i);
                }
            });
        }
        log_ratio = ((data_log_density(m, pool, threads, m.trial_w.data()) -
                      data_log_density(m, pool, threads, m.w.data())) +
                     field::logarithm(proposal)) -
                    field::logarithm(m.phi);
    }
    const bool accept =
        field::logarithm(counter_uniform({seed, CounterUse::fit_whitened_accept}, draw_at(t, 0))) < log_ratio;
    if (accept) {
        take_proposed_conditionals(m, pool, threads);
        std::swap(m.w, m.trial_w);
        std::swap(m.r, m.trial_r);
    }
    if (t <= m.settings.burn_in)
        adapt(m.log_whitened_scale, log_ratio, static_cast<double>(t) / static_cast<double>(m.settings.range_every));
    else if (accept)
        ++m.whitened_accepted;
}

// beta ~ N(P^-1 l, P^-1) from P's lower triangle (column-major, in
// precision[0 .. p^2)) and l (in precision[p^2 ..)): beta = L^-T (L^-1 l + z).
inline void draw_beta_given(Model& m, double* sums, CounterUse use, std::int64_t t) {
    const std::int32_t p = m.p;
    double* const precision = sums;
    double* const linear = sums + static_cast<std::size_t>(p) * p;
    for (std::int32_t k = 0; k < p * p; ++k) precision[k] = precision[k] + m.prior_precision[k];
    for (std::int32_t j = 0; j < p; ++j) linear[j] = linear[j] + m.prior_linear[j];
    // The factor goes where the last chunk's partial sums were: nothing reads them again.
    double* const root = m.partials.data() + (m.site_chunks() - 1) * m.partial_stride();
    if (!cholesky(precision, p, root))
        throw std::domain_error("a precision of beta is not positive definite");
    forward_solve(root, p, linear);
    for (std::int32_t j = 0; j < p; ++j)
        linear[j] =
            linear[j] + counter_normal<OwnMath>({m.settings.seed, use}, draw_at(t, static_cast<std::uint32_t>(j)));
    backward_solve(root, p, linear);
    std::copy(linear, linear + p, m.beta.begin());
}

// sum_r x[r] y[r] over a block, in four partial sums (rows r mod 4) held as
// four lanes, the tail's rows added to the first, then (s0 + s1) + (s2 + s3).
inline double block_dot(const double* x, const double* y, std::int64_t rows) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    std::int64_t r = 0;
    for (; r + 4 <= rows; r += 4)
        for (int lane = 0; lane < 4; ++lane) {
            const double term = x[r + lane] * y[r + lane];
            s[lane] = s[lane] + term;
        }
    for (; r < rows; ++r) {
        const double term = x[r] * y[r];
        s[0] = s[0] + term;
    }
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// Adds a block of rows' terms to P's lower triangle and to l:
// P_jk += sum_r weighted_j[r] a_k[r]; l_j += sum_r a_j[r] target[r], or
// weighted_j[r] target[r] where the target is weighted too. Column j of the
// block: a_j at a + j a_step, weighted_j = a_j weight at weighted + j
// cross_block. A batch loop: the lanes of block_dot vectorise.
FIELDSWEEP_BATCH_LOOP inline void add_cross_block(const double* a, std::size_t a_step, const double* weighted,
                                                  const double* target, bool weighted_target, std::int64_t rows,
                                                  std::int32_t p, double* out) {
    double* const linear = out + static_cast<std::size_t>(p) * p;
    for (std::int32_t j = 0; j < p; ++j) {
        const double* const weighted_j = weighted + j * cross_block;
        for (std::int32_t k = j; k < p; ++k)
            out[j * p + k] = out[j * p + k] + block_dot(weighted_j, a + k * a_step, rows);
        linear[j] = linear[j] + block_dot(weighted_target ? weighted_j : a + j * a_step, target, rows);
    }
}

// The P and l sums of one draw of beta, `term(first, end, out, work)`
// adding a chunk's (work: the chunk's cross_stride() doubles), combined in
// chunk order.
template <class Term>
void beta_sums(Model& m, field::ThreadPool& pool, int threads, double* total, Term&& term) {
    const std::int64_t stride = m.partial_stride();
    const std::int32_t size = m.p * m.p + m.p;
    pool.for_chunks(m.site_chunks(), threads, [&](std::int64_t chunk) {
        double* const out = m.partials.data() + chunk * stride;
        std::fill(out, out + size, 0.0);
        const ChunkRange sites = chunk_range(chunk, sum_chunk, m.n);
        term(sites.first, sites.end, out, m.cross_work.data() + chunk * m.cross_stride());
    });
    std::fill(total, total + size, 0.0);
    for (std::int64_t chunk = 0; chunk < m.site_chunks(); ++chunk)
        for (std::int32_t s = 0; s < size; ++s) total[s] = total[s] + m.partials[chunk * stride + s];
}

// 7. beta, non-centred (w held), then centred (u = w + X_sites beta held);
// then the offsets known_offset + X beta of the new beta.
inline void draw_beta(Model& m, field::ThreadPool& pool, int threads, std::int64_t t, double* sums) {
    const std::int32_t p = m.p;
    const auto N = static_cast<std::size_t>(m.N);
    const double precision = 1.0 / m.tau2;
    const double shift = eta_shift(m);
    beta_sums(m, pool, threads, sums, [&](std::int32_t first, std::int32_t end, double* out, double* work) {
        double* const target = m.observation_targets.data();
        const bool offset_known = !m.known_offset.empty();
        with_family(m.family, [&](auto family) {
            for (std::int32_t i = first; i < end; ++i)
                for (std::int64_t g = m.observation_starts[i]; g < m.observation_starts[i + 1]; ++g) {
                    const double kappa = observation_kappa<family>(m, g, precision);
                    // eta less X beta: the field and the known offset (less log r).
                    double held = offset_known ? m.known_offset[g] + m.w[i] : m.w[i];
                    if (family == Family::negative_binomial) held = held - shift;
                    const double product = m.omega[g] * held;
                    target[g] = kappa - product;
                }
        });
        const std::int64_t last = m.observation_starts[end];
        for (std::int64_t g = m.observation_starts[first]; g < last; g += cross_block) {
            const std::int64_t rows = std::min(cross_block, last - g);
            for (std::int32_t j = 0; j < p; ++j)
                for (std::int64_t r = 0; r < rows; ++r)
                    work[j * cross_block + r] = m.X[j * N + g + r] * m.omega[g + r];
            add_cross_block(&m.X[g], N, work, target + g, false, rows, p, out);
        }
    });
    draw_beta_given(m, sums, CounterUse::fit_beta_noncentred, t);
    if (!m.centred) {
        compute_offsets(m, pool, threads);
        return;
    }

    const double* const RX = m.covariate_residuals.data();
    const double* const inverse_f = m.inverse_variances.data();
    const double inverse_sigma2 = 1.0 / m.sigma2;
    const auto n = static_cast<std::size_t>(m.n);
    beta_sums(m, pool, threads, sums, [&](std::int32_t first, std::int32_t end, double* out, double* work) {
        for (std::int32_t block = first; block < end; block += static_cast<std::int32_t>(cross_block)) {
            const std::int64_t rows = std::min<std::int64_t>(cross_block, end - block);
            // The shifts X_sites beta and (I - B) X_sites beta, in work before it holds the weighted rows.
            combine_rows(&m.X_sites[block], n, m.beta.data(), p, rows, work);
            combine_rows(RX + block, n, m.beta.data(), p, rows, work + cross_block);
            for (std::int64_t k = 0; k < rows; ++k) {
                m.trial_w[block + k] = m.w[block + k] + work[k];
                m.trial_r[block + k] = m.r[block + k] + work[cross_block + k];
            }
            for (std::int32_t j = 0; j < p; ++j)
                for (std::int64_t k = 0; k < rows; ++k) {
                    const double weight = inverse_sigma2 * inverse_f[block + k];
                    work[j * cross_block + k] = RX[j * n + block + k] * weight;
                }
            add_cross_block(RX + block, n, work, &m.trial_r[block], true, rows, p, out);
        }
    });
    draw_beta_given(m, sums, CounterUse::fit_beta_centred, t);
    pool.for_chunks(m.site_chunks(), threads, [&](std::int64_t chunk) {
        const ChunkRange sites = chunk_range(chunk, sum_chunk, m.n);
        double* const shift = m.cross_work.data() + chunk * m.cross_stride();
        for (std::int32_t block = sites.first; block < sites.end; block += static_cast<std::int32_t>(cross_block)) {
            const std::int64_t rows = std::min<std::int64_t>(cross_block, sites.end - block);
            combine_rows(&m.X_sites[block], n, m.beta.data(), p, rows, shift);
            combine_rows(RX + block, n, m.beta.data(), p, rows, shift + cross_block);
            for (std::int64_t k = 0; k < rows; ++k) {
                m.w[block + k] = m.trial_w[block + k] - shift[k];
                m.r[block + k] = m.trial_r[block + k] - shift[cross_block + k];
            }
        }
        observation_offsets(m, sites.first, sites.end);
    });
}

// sum over the observations of term(y_o, eta_o, trials_o), eta = offset + w_s,
// with after_site(i) once a site's observations are summed.
template <class Term, class AfterSite>
double observation_sum(Model& m, field::ThreadPool& pool, int threads, Term&& term, AfterSite&& after_site) {
    const bool gaussian = m.family == Family::gaussian;
    return site_sums<1>(m, pool, threads, [&](std::int32_t first, std::int32_t end, double* out) {
        for (std::int32_t i = first; i < end; ++i) {
            for (std::int64_t g = m.observation_starts[i]; g < m.observation_starts[i + 1]; ++g) {
                const double eta = m.offset[g] + m.w[i];
                out[0] = out[0] + term(m.y[g], eta, gaussian ? 1.0 : static_cast<double>(m.trials[g]));
            }
            after_site(i);
        }
    })[0];
}

// 8. tau2 ~ IG(a_tau + N/2, b_tau + sum (y - eta)^2 / 2).
inline void draw_tau2(Model& m, field::ThreadPool& pool, int threads, std::int64_t t) {
    const double squares = observation_sum(
        m, pool, threads,
        [](double y, double eta, double) {
            const double e = y - eta;
            return e * e;
        },
        [](std::int32_t) {});
    m.tau2 = inverse_gamma_draw(m.priors.tau2_shape + static_cast<double>(m.N) / 2.0,
                                m.priors.tau2_scale + squares / 2.0,
                                CounterStream({m.settings.seed, CounterUse::fit_tau2_gamma}, draw_at(t, 0)));
}

// log(1 + e^x), formed without overflow.
[[gnu::always_inline]] inline double softplus(double x) {
    return std::max(x, 0.0) + field::logarithm_1p(field::exponential(-std::fabs(x)));
}

// terms[k] = y_k eta_k - trials_k log(1 + e^eta_k) for the eta_k in
// terms. A lane loop (AVX-512 as well as AVX2, as the conditionals): the
// exponential and logarithm vectorise, each lane with the scalar bits.
FIELDSWEEP_LANE_LOOP inline void binomial_terms(const double* y, const std::int32_t* trials, std::int64_t count,
                                                double* terms) {
    for (std::int64_t k = 0; k < count; ++k) {
        const double eta = terms[k];
        const double total = static_cast<double>(trials[k]) * softplus(eta);
        terms[k] = y[k] * eta - total;
    }
}

// The negative binomial's: terms[k] = y_k psi_k - (y_k + r) log(1 + e^psi_k),
// psi_k = eta_k - log r, for the eta_k in terms.
FIELDSWEEP_LANE_LOOP inline void negative_binomial_terms(const double* y, double r, double log_r, std::int64_t count,
                                                         double* terms) {
    for (std::int64_t k = 0; k < count; ++k) {
        const double psi = terms[k] - log_r;
        const double b = y[k] + r;
        const double total = b * softplus(psi);
        terms[k] = y[k] * psi - total;
    }
}

// sum over the observations of batch(first, count, terms)'s terms, batch
// given each chunk's eta = offset + w in terms (the scratch of draw_beta),
// added site by site in order, with after_site(i) (see observation_sum).
template <class Batch, class AfterSite>
double batch_sum(Model& m, field::ThreadPool& pool, int threads, Batch&& batch, AfterSite&& after_site) {
    double* const terms = m.observation_targets.data();
    return site_sums<1>(m, pool, threads, [&](std::int32_t first, std::int32_t end, double* out) {
        for (std::int32_t i = first; i < end; ++i)
            for (std::int64_t g = m.observation_starts[i]; g < m.observation_starts[i + 1]; ++g)
                terms[g] = m.offset[g] + m.w[i];
        const std::int64_t from = m.observation_starts[first];
        batch(from, m.observation_starts[end] - from, terms + from);
        for (std::int32_t i = first; i < end; ++i) {
            for (std::int64_t g = m.observation_starts[i]; g < m.observation_starts[i + 1]; ++g)
                out[0] = out[0] + terms[g];
            after_site(i);
        }
    })[0];
}

// The negative binomial's log-likelihood at dispersion r but for the
// constant -sum log y!.
template <class AfterSite>
double negative_binomial_log_likelihood(Model& m, field::ThreadPool& pool, int threads, double r,
                                        AfterSite&& after_site) {
    const double log_r = field::logarithm(r);
    const double data = batch_sum(
        m, pool, threads,
        [&](std::int64_t from, std::int64_t count, double* terms) {
            negative_binomial_terms(m.y.data() + from, r, log_r, count, terms);
        },
        after_site);
    double gammas = 0.0;  // sum_o log Gamma(y_o + r) - log Gamma(r)
    for (std::size_t k = 0; k < m.distinct_counts.size(); ++k) {
        const double term = m.count_frequencies[k] * field::log_gamma_ratio(r, m.distinct_counts[k]);
        gammas = gammas + term;
    }
    return data + gammas;
}

// 8. r by random-walk Metropolis on log r, under the likelihood of y given
// eta (omega integrated out) and r's gamma prior (truncated at
// most_dispersion, far beyond any sensible prior's reach); the proposal's
// scale adapts in the burn-in. Its log density, the Jacobian of log r included:
// loglik(r) + shape log r - rate r.
inline double dispersion_log_density(Model& m, field::ThreadPool& pool, int threads, double r) {
    const double prior = m.priors.dispersion_shape * field::logarithm(r) - m.priors.dispersion_rate * r;
    return negative_binomial_log_likelihood(m, pool, threads, r, [](std::int32_t) {}) + prior;
}

inline void move_dispersion(Model& m, field::ThreadPool& pool, int threads, std::int64_t t) {
    const std::uint32_t seed = m.settings.seed;
    const double z = counter_normal<OwnMath>({seed, CounterUse::fit_dispersion_proposal}, draw_at(t, 0));
    const double proposal = m.dispersion * field::exponential(field::exponential(m.log_dispersion_scale) * z);
    double log_ratio = -std::numeric_limits<double>::infinity();
    if (proposal > 0.0 && proposal <= most_dispersion) {
        const double difference =
            dispersion_log_density(m, pool, threads, proposal) - dispersion_log_density(m, pool, threads, m.dispersion);
        if (!std::isnan(difference)) log_ratio = difference;
    }
    if (field::logarithm(counter_uniform({seed, CounterUse::fit_dispersion_accept}, draw_at(t, 0))) < log_ratio)
        m.dispersion = proposal;
    if (t <= m.settings.burn_in) adapt(m.log_dispersion_scale, log_ratio, static_cast<double>(t));
}

// The log-likelihood of the data given eta, with after_site(i) (see observation_sum).
template <class AfterSite>
double log_likelihood(Model& m, field::ThreadPool& pool, int threads, AfterSite&& after_site) {
    if (m.family == Family::gaussian) {
        const double log_scale = field::logarithm(2.0 * 3.14159265358979323846 * m.tau2);
        const double tau2 = m.tau2;
        return -observation_sum(
                   m, pool, threads,
                   [&](double y, double eta, double) {
                       const double e = y - eta;
                       return log_scale + (e * e) / tau2;
                   },
                   after_site) /
               2.0;
    }
    if (m.family == Family::negative_binomial)
        return negative_binomial_log_likelihood(m, pool, threads, m.dispersion, after_site) + m.log_constant;
    return batch_sum(
               m, pool, threads,
               [&](std::int64_t from, std::int64_t count, double* terms) {
                   binomial_terms(m.y.data() + from, m.trials.data() + from, count, terms);
               },
               after_site) +
           m.log_constant;
}

// The steps of an iteration, as iterate() reports each one done.
enum class Step { omega, sweep, range_centred, sigma2, range_whitened, beta, tau2, dispersion };

// One iteration, t = m.iteration + 1; done(step) after each step taken (a
// benchmark's clock).
template <class Done>
void iterate(Model& m, field::ThreadPool& pool, int threads, Done&& done) {
    const std::int64_t t = m.iteration + 1;
    const bool range_iteration = m.settings.sample_phi && t % m.settings.range_every == 0;
    draw_omega(m, pool, threads, t);
    done(Step::omega);
    sweep_field(m, pool, threads, t);
    done(Step::sweep);
    if (range_iteration) {
        move_range_centred(m, pool, threads, t);
        done(Step::range_centred);
    }
    if (m.settings.sample_sigma2) {
        draw_sigma2(m, pool, threads, t);
        move_sigma2_noncentred(m, pool, threads, t);
        done(Step::sigma2);
    }
    if (range_iteration) {
        move_range_whitened(m, pool, threads, t);
        done(Step::range_whitened);
    }
    draw_beta(m, pool, threads, t, m.beta_system.data());
    done(Step::beta);
    if (m.family == Family::gaussian && m.settings.sample_tau2) {
        draw_tau2(m, pool, threads, t);
        done(Step::tau2);
    }
    if (m.family == Family::negative_binomial && m.settings.sample_dispersion) {
        move_dispersion(m, pool, threads, t);
        done(Step::dispersion);
    }
    m.iteration = t;
}

// Copies of equal sizes: restoring allocates nothing.
inline void save_chain(Model& m) { m.saved = static_cast<const ChainValues&>(m); }

// The conditionals at the saved range are computed afresh: the same bits
// as when it was accepted.
inline void restore_chain(Model& m, field::ThreadPool& pool, int threads) {
    static_cast<ChainValues&>(m) = m.saved;
    compute_offsets(m, pool, threads);
    if (m.current.range != m.phi) {
        compute_conditionals(m, m.phi, pool, threads, m.proposed, nullptr, nullptr);
        take_proposed_conditionals(m, pool, threads);
    }
}

// 9. The kept draw: its row of `draws`, and in the log-likelihood's pass
// over the sites the running mean and squares of the field and, every
// field_thin-th, the field in the fit's order.
inline void keep_draw(Model& m, field::ThreadPool& pool, int threads, double* draws, std::int64_t rows,
                      std::int64_t row, double* fields) {
    const std::int32_t p = m.p;
    for (std::int32_t j = 0; j < p; ++j) draws[j * rows + row] = m.beta[j];
    draws[(p + 0) * rows + row] = m.sigma2;
    draws[(p + 1) * rows + row] = m.phi;
    draws[(p + 2) * rows + row] = m.tau2;
    draws[(p + 3) * rows + row] = m.dispersion;
    const std::int64_t k = ++m.kept;
    const double inverse_count = 1.0 / static_cast<double>(k);
    draws[(p + 4) * rows + row] = log_likelihood(m, pool, threads, [&](std::int32_t i) {
        const double deviation = m.w[i] - m.field_mean[i];
        const double step = deviation * inverse_count;
        m.field_mean[i] = m.field_mean[i] + step;
        const double product = deviation * (m.w[i] - m.field_mean[i]);
        m.field_squares[i] = m.field_squares[i] + product;
        if (fields) fields[m.fit_of[i]] = m.w[i];
    });
}

}  // namespace detail

inline std::int64_t kept_draws(const Model& model, std::int64_t iterations) {
    const std::int64_t burn_in = model.settings.burn_in, thin = model.settings.thin;
    const std::int64_t before = std::max<std::int64_t>(model.iteration - burn_in, 0);
    const std::int64_t after = std::max<std::int64_t>(model.iteration + iterations - burn_in, 0);
    return after / thin - before / thin;
}

inline std::int64_t kept_fields(const Model& model, std::int64_t iterations) {
    const std::int64_t every = model.settings.field_thin;
    if (every == 0) return 0;
    return (model.kept + kept_draws(model, iterations)) / every - model.kept / every;
}

template <class Stop>
RunOutcome run(Model& model, std::int64_t iterations, field::ThreadPool& pool, int threads, double* draws,
               double* fields, Stop&& stop) {
    threads = std::max(threads, 1);
    const std::int64_t rows = kept_draws(model, iterations);
    detail::save_chain(model);
    std::int64_t row = 0, field = 0;
    try {
        for (std::int64_t k = 0; k < iterations; ++k) {
            if (stop()) {
                detail::restore_chain(model, pool, threads);
                return RunOutcome::interrupted;
            }
            detail::iterate(model, pool, threads, [](detail::Step) {});
            const std::int64_t after = model.iteration - model.settings.burn_in;
            if (after > 0 && after % model.settings.thin == 0) {
                const bool keeps_field =
                    model.settings.field_thin > 0 && (model.kept + 1) % model.settings.field_thin == 0;
                double* const column = keeps_field ? fields + field++ * static_cast<std::int64_t>(model.n) : nullptr;
                detail::keep_draw(model, pool, threads, draws, rows, row++, column);
            }
        }
    } catch (...) {
        detail::restore_chain(model, pool, threads);
        throw;
    }
    return RunOutcome::completed;
}

inline ChainState chain_state(const Model& model) {
    return {model.iteration,
            model.beta,
            model.sigma2,
            model.phi,
            model.tau2,
            model.dispersion,
            field::exponential(model.log_centred_scale),
            field::exponential(model.log_variance_scale),
            field::exponential(model.log_whitened_scale),
            field::exponential(model.log_dispersion_scale),
            model.range_proposals,
            model.range_accepted,
            model.whitened_accepted};
}

// sd = sqrt(squares / max(kept - 1, 1)), as the interpreted chain forms it.
inline void field_summary(const Model& model, double* mean, double* sd) {
    const auto divisor = static_cast<double>(std::max<std::int64_t>(model.kept - 1, 1));
    for (std::int32_t i = 0; i < model.n; ++i) {
        mean[model.fit_of[i]] = model.field_mean[i];
        sd[model.fit_of[i]] = exact_sqrt(model.field_squares[i] / divisor);
    }
}

}  // namespace fieldsweep::engine
