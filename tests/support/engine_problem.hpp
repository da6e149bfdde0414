// A fit problem for the engine's tests, digest and benchmark: scattered
// sites in the unit square in maximin order, each conditioned on its
// nearest earlier sites, an intercept and covariates per site, and data of
// one family drawn around a smooth surface. Built from a fixed integer
// hash, polynomials and the project's own exponential, so it is the same
// on every platform (the Windows build's digest is compared with Linux's).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/model.hpp"
#include "field/earlier_neighbors.hpp"
#include "field/exponential.hpp"
#include "field/logarithm.hpp"
#include "tests/support/nngp_problem.hpp"

namespace fieldsweep::testing {

// Builds a complete set of model inputs from a small shape: sites are scattered and reordered,
// neighbours found, covariates drawn, observations simulated, and priors, starting values and
// settings filled in. The steps depend on that order, since neighbours refer to the reordered
// sites and observations use their coordinates and covariates. All random values come from one
// generator, so adding, removing or moving a draw changes everything drawn after it. EngineProblem
// owns the arrays, and inputs() gives the engine pointers into them.
struct EngineProblemShape {
    std::int32_t sites = 400;
    std::int32_t neighbors = 10;
    std::int32_t covariates = 3;     // the intercept among them
    std::int32_t repeats = 1;        // observations a site
    engine::Family family = engine::Family::bernoulli;
    std::uint64_t seed = 1;
};

struct EngineProblem {
    std::int32_t n = 0, p = 0, N = 0, m = 0;
    engine::Family family{};
    field::CovarianceKind covariance = field::CovarianceKind::exponential;
    std::vector<double> coordinates, neighbor_numbers, y, trials, X, X_sites;
    std::vector<double> known_offset;  // N, or empty: none
    std::vector<std::int32_t> site_of;
    engine::Priors priors;
    engine::Starting starting;
    engine::Settings settings;
    bool per_site_covariates = true;

    engine::ModelInputs inputs() const {
        return {family,
                covariance,
                {coordinates.data(), n, 2},
                {neighbor_numbers.data(), m, n},
                N,
                site_of.data(),
                y.data(),
                trials.data(),
                p,
                X.data(),
                per_site_covariates ? X_sites.data() : nullptr,
                known_offset.empty() ? nullptr : known_offset.data(),
                priors,
                starting,
                settings};
    }
};

inline EngineProblem make_engine_problem(const EngineProblemShape& shape) {
    DataGenerator gen{shape.seed};
    EngineProblem problem;
    const std::int32_t n = shape.sites, p = shape.covariates, N = shape.sites * shape.repeats;
    problem.n = n;
    problem.p = p;
    problem.N = N;
    problem.m = shape.neighbors;
    problem.family = shape.family;

    std::vector<double> scattered(2 * static_cast<std::size_t>(n));
    for (double& v : scattered) v = gen.uniform();
    const std::vector<std::int32_t> order = field::maximin_order({scattered.data(), n, 2});
    problem.coordinates.resize(scattered.size());
    for (std::int32_t i = 0; i < n; ++i)
        for (int axis = 0; axis < 2; ++axis) problem.coordinates[axis * n + i] = scattered[axis * n + order[i]];
    const field::NeighborTable table = field::earlier_neighbors({problem.coordinates.data(), n, 2}, shape.neighbors);
    problem.neighbor_numbers.assign(static_cast<std::size_t>(shape.neighbors) * n, 0.0);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::size_t k = table.starts[i]; k < table.starts[i + 1]; ++k)
            problem.neighbor_numbers[static_cast<std::size_t>(i) * shape.neighbors + (k - table.starts[i])] =
                table.sites[k] + 1.0;

    problem.X_sites.resize(static_cast<std::size_t>(n) * p);
    for (std::int32_t i = 0; i < n; ++i) {
        problem.X_sites[i] = 1.0;
        for (std::int32_t j = 1; j < p; ++j) problem.X_sites[static_cast<std::size_t>(j) * n + i] = gen.uniform() - 0.5;
    }
    problem.site_of.resize(static_cast<std::size_t>(N));
    problem.X.resize(static_cast<std::size_t>(N) * p);
    problem.y.resize(static_cast<std::size_t>(N));
    problem.trials.assign(static_cast<std::size_t>(N), 1.0);
    for (std::int32_t o = 0; o < N; ++o) {
        const std::int32_t i = o % n;
        problem.site_of[o] = i;
        double eta = 0.0;
        for (std::int32_t j = 0; j < p; ++j) {
            problem.X[static_cast<std::size_t>(j) * N + o] = problem.X_sites[static_cast<std::size_t>(j) * n + i];
            eta += (j % 2 == 0 ? 0.5 : -0.5) * problem.X_sites[static_cast<std::size_t>(j) * n + i];
        }
        const double x = problem.coordinates[i], yc = problem.coordinates[n + i];
        // -T3(u) T2(v) over [-1, 1]^2: a wave and a half across, one down.
        const double u = 2.0 * x - 1.0, v = 2.0 * yc - 1.0;
        eta += (u * (3.0 - 4.0 * (u * u))) * (2.0 * (v * v) - 1.0);
        if (shape.family == engine::Family::gaussian) {
            problem.y[o] = eta + 0.3 * (gen.uniform() - 0.5);
        } else if (shape.family == engine::Family::negative_binomial) {
            // Geometric counts of mean e^(eta + 1): the negative binomial of r = 1.
            const double mean = field::exponential(eta + 1.0);
            problem.y[o] = std::floor(field::logarithm(1.0 - gen.uniform()) / field::logarithm(mean / (1.0 + mean)));
        } else {
            if (shape.family == engine::Family::binomial) problem.trials[o] = 1.0 + gen.below(4);
            double successes = 0.0;
            for (int k = 0; k < problem.trials[o]; ++k)
                if (gen.uniform() < 1.0 / (1.0 + field::exponential(-eta))) successes += 1.0;
            problem.y[o] = successes;
        }
    }
    problem.per_site_covariates = shape.repeats == 1;

    problem.priors.beta_mean.assign(static_cast<std::size_t>(p), 0.0);
    problem.priors.beta_covariance.assign(static_cast<std::size_t>(p) * p, 0.0);
    for (std::int32_t j = 0; j < p; ++j) problem.priors.beta_covariance[static_cast<std::size_t>(j) * p + j] = 10.0;
    problem.priors.sigma2_shape = 2.0;
    problem.priors.sigma2_scale = 1.0;
    problem.priors.tau2_shape = 2.0;
    problem.priors.tau2_scale = 0.1;
    problem.priors.phi_lower = 0.01;
    problem.priors.phi_upper = 1.0;
    problem.priors.dispersion_shape = 1.0;
    problem.priors.dispersion_rate = 0.05;
    problem.starting = {std::vector<double>(static_cast<std::size_t>(p), 0.0), 1.0, 0.1, 0.5, 1.0};
    problem.settings = {true, true, true, 10, 1, 5, 2, 7u, true, false};
    return problem;
}

// The problem with a known offset of each observation, varying over the
// sites and among a site's observations.
inline EngineProblem with_known_offset(EngineProblem problem) {
    problem.known_offset.resize(static_cast<std::size_t>(problem.N));
    for (std::int32_t o = 0; o < problem.N; ++o)
        problem.known_offset[o] = 0.8 * std::sin(7.0 * problem.coordinates[problem.site_of[o]]) - 0.1 * (o % 3);
    return problem;
}

}  // namespace fieldsweep::testing
