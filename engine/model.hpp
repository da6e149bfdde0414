// The prepared model of a spatial fit and its chain: checked once when it is
// made, then run for any number of iterations a call, natively.
//
// The implementation: engine/preparation.hpp (the model), engine/iteration.hpp
// (the sampler's steps, in order).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "field/conditionals.hpp"
#include "field/points.hpp"
#include "field/residuals.hpp"
#include "field/thread_pool.hpp"

namespace fieldsweep::engine {

// negative_binomial: y ~ NB(mean e^eta, dispersion r), var y = mu + mu^2 / r.
enum class Family { bernoulli, binomial, gaussian, negative_binomial };

struct Priors {
    std::vector<double> beta_mean;        // p
    std::vector<double> beta_covariance;  // p x p, column-major, symmetric positive definite
    double sigma2_shape, sigma2_scale;    // inverse-gamma
    double tau2_shape, tau2_scale;        // inverse-gamma
    double phi_lower, phi_upper;          // uniform
    // A gamma on the negative binomial's r, truncated at most_dispersion.
    double dispersion_shape, dispersion_rate;
};

struct Starting {
    std::vector<double> beta;  // p
    double sigma2, phi, tau2, dispersion;
};

struct Settings {
    bool sample_sigma2, sample_phi, sample_tau2;
    std::int64_t burn_in;      // >= 0
    std::int64_t thin;         // >= 1
    std::int64_t field_thin;   // keep every field_thin-th kept field draw; 0: none
    std::int64_t range_every;  // >= 1
    std::uint32_t seed;        // the chain's seed
    bool sample_dispersion;    // r (negative_binomial)
    // Every Polya-Gamma draw from the shifted-gamma approximation
    // (polyagamma/approximate.hpp) instead of the exact sampler.
    bool approximate_polya_gamma;
};

// What a model is made from; borrowed by create_model() only (the model
// copies what it keeps). Sites in the fit's order, every listed neighbour
// earlier than its site.
struct ModelInputs {
    Family family;
    field::CovarianceKind covariance;
    field::Points points;             // n sites
    field::NeighborMatrix neighbors;  // m x n, 1-based numbers, then zeros
    std::int32_t observation_count;   // N >= 1
    const std::int32_t* site_of;      // N, 0-based site of each observation
    const double* y;                  // N
    const double* trials;             // N, whole numbers >= 1 (read for bernoulli and binomial only)
    std::int32_t covariate_count;     // p >= 1
    const double* X;                  // N x p, column-major
    const double* X_sites;            // n x p, column-major, or nullptr: no centred draw of beta
    // N, a known term of each observation's linear predictor
    // eta = known_offset + X beta + w(site), or nullptr: none.
    const double* known_offset;
    Priors priors;
    Starting starting;
    Settings settings;
};

// Why create_model() made no model.
struct CreateFault {
    enum Kind { none, neighbors, not_earlier, conditionals, beta_covariance };
    Kind kind = none;
    // kind == neighbors; kind == not_earlier: the entry (site, row, number)
    // naming a site not earlier than its own (neighbor.kind is none).
    field::NeighborFault neighbor;
    field::ConditionalOutcome conditional;  // kind == conditionals (at the starting range); fit's site numbers
    // kind == beta_covariance: the prior covariance of beta is not positive definite.
};

class Model;

// The chain's state as a caller may read it.
struct ChainState {
    std::int64_t iteration;     // iterations run so far
    std::vector<double> beta;   // p
    double sigma2, phi, tau2, dispersion;
    double centred_scale, variance_scale, whitened_scale, dispersion_scale;  // the proposals' scales
    std::int64_t range_proposals;   // range iterations after the burn-in
    std::int64_t range_accepted;    // of their centred moves, accepted
    std::int64_t whitened_accepted; // of their whitened moves, accepted
};

// A chain's complete state, per-site values in the fit's order: a model
// made from the same inputs and set to it (set_chain) runs on with the bits
// of the chain it was read from (chain_snapshot), its randoms being keyed
// by the iteration.
struct ChainSnapshot {
    std::int64_t iteration;          // iterations run so far
    std::int64_t kept;               // draws kept so far
    std::int64_t range_proposals, range_accepted, whitened_accepted;  // as in ChainState
    std::vector<double> beta;        // p
    double sigma2, phi, tau2, dispersion;
    double log_centred_scale, log_variance_scale, log_whitened_scale, log_dispersion_scale;  // the proposals' log scales
    std::vector<double> w, r;        // n: the field and its residuals (I - B) w, as the chain updated them
    std::vector<double> field_mean, field_squares;  // n: the kept fields' running mean and sums of squares
};

enum class RunOutcome { completed, interrupted };

// Checks the neighbour matrix (its form, and every neighbour earlier than
// its site), the prior covariance of beta and the conditionals at the
// starting range and builds the model, or returns nullptr with the fault.
// Throws std::bad_alloc. What the caller checks first is listed at its
// definition (engine/preparation.hpp).
inline std::unique_ptr<Model> create_model(const ModelInputs& inputs, field::ThreadPool& pool, int threads,
                                           CreateFault& fault);

constexpr std::int64_t draw_columns(std::int64_t p) { return p + 5; }

// The negative binomial's counts and r are at most 2^30, so that b = y + r of
// its Polya-Gamma draws stays below 2^31, polyagamma::draw_real's bound.
constexpr double most_dispersion = 1073741824.0;

inline std::int32_t site_count(const Model& model);
inline std::int32_t covariate_count(const Model& model);
// Of the next `iterations` iterations, how many draws are kept, and how many
// of those keep the field.
inline std::int64_t kept_draws(const Model& model, std::int64_t iterations);
inline std::int64_t kept_fields(const Model& model, std::int64_t iterations);

// Runs `iterations` (>= 0) more iterations. Kept draw k of this call is row k of
// `draws`, a kept x draw_columns(p) column-major matrix (kept = kept_draws()):
// beta_1 .. beta_p, sigma2, phi, tau2, r, log-likelihood. Every parameter
// has its column in every family, so that a column means one thing: a
// family without tau2 (all but gaussian) or r (all but negative_binomial)
// keeps its starting value there. Kept field j is
// column j of `fields` (n x kept_fields(), the fit's site order). stop() is
// asked between iterations; when it says yes the model is put back as it
// was before the call and `interrupted` returned. A precision of beta that
// rounding leaves not positive definite puts the model back too, and throws
// std::domain_error; a linear predictor that overflows (covariates or known
// offsets near the largest double), std::overflow_error.
template <class Stop>
RunOutcome run(Model& model, std::int64_t iterations, field::ThreadPool& pool, int threads, double* draws,
               double* fields, Stop&& stop);

inline ChainState chain_state(const Model& model);
inline ChainSnapshot chain_snapshot(const Model& model);
// The kept draws and the range iterations after the burn-in that
// `iteration` iterations give under the model's settings: what a snapshot's
// kept and range_proposals must be.
inline std::int64_t kept_after(const Model& model, std::int64_t iteration);
inline std::int64_t range_proposals_after(const Model& model, std::int64_t iteration);
// Sets the chain to `snapshot`, the conditionals computed at its range, and
// returns their outcome (sites in the fit's numbers); unless computed, the
// model is left as it was. Preconditions, checked by the caller: beta of p
// and the per-site values of n entries, every value finite, sigma2 and tau2
// positive, r in (0, most_dispersion], phi within the prior's bounds, field_squares >= 0, iteration
// from 0, kept and range_proposals as kept_after and range_proposals_after
// give, range_accepted and whitened_accepted 0 .. range_proposals.
inline field::ConditionalOutcome set_chain(Model& model, const ChainSnapshot& snapshot, field::ThreadPool& pool,
                                           int threads);
// The field's mean and sd at each site (fit order) over all kept draws so far.
inline void field_summary(const Model& model, double* mean, double* sd);

}  // namespace fieldsweep::engine

#include "engine/preparation.hpp"
#include "engine/iteration.hpp"
#include "engine/snapshot.hpp"
