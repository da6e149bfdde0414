// The native fit engine: its bits on any number of threads and however the
// iterations are split into calls; the colouring its sweep relies on; its
// chain against the exact Gaussian posterior; the faults create_model()
// reports; an interrupted call leaving the chain as it was.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/model.hpp"
#include "polyagamma/polya_gamma.hpp"
#include "random/counter_normal.hpp"
#include "tests/support/engine_problem.hpp"
#include "tests/support/same_bits.hpp"

namespace fieldsweep {
namespace {

using engine::Family;
using testing::EngineProblem;
using testing::EngineProblemShape;
using testing::make_engine_problem;
using testing::with_known_offset;
using testing::same_bits;

std::unique_ptr<engine::Model> made(const EngineProblem& problem, int threads = 1) {
    engine::CreateFault fault;
    auto model = engine::create_model(problem.inputs(), field::module_pool(), threads, fault);
    EXPECT_EQ(fault.kind, engine::CreateFault::none);
    return model;
}

// Everything a run leaves: its draws (row by row, so that the draws of
// calls concatenate), fields, the field summary and the chain's state.
struct Outputs {
    std::vector<double> draws, fields, summary;
};

void run_into(engine::Model& model, std::int64_t iterations, int threads, Outputs& out) {
    const std::int64_t kept = engine::kept_draws(model, iterations), fields = engine::kept_fields(model, iterations);
    const std::int64_t columns = engine::draw_columns(engine::covariate_count(model));
    std::vector<double> draws(static_cast<std::size_t>(kept * columns));
    std::vector<double> field_draws(static_cast<std::size_t>(fields * engine::site_count(model)));
    ASSERT_EQ(engine::run(model, iterations, field::module_pool(), threads, draws.data(), field_draws.data(),
                          [] { return false; }),
              engine::RunOutcome::completed);
    for (std::int64_t k = 0; k < kept; ++k)
        for (std::int64_t c = 0; c < columns; ++c) out.draws.push_back(draws[c * kept + k]);
    out.fields.insert(out.fields.end(), field_draws.begin(), field_draws.end());
}

void add_summary(const engine::Model& model, Outputs& out) {
    std::vector<double> mean(static_cast<std::size_t>(engine::site_count(model))), sd(mean.size());
    engine::field_summary(model, mean.data(), sd.data());
    const engine::ChainState s = engine::chain_state(model);
    out.summary = mean;
    out.summary.insert(out.summary.end(), sd.begin(), sd.end());
    out.summary.insert(out.summary.end(), s.beta.begin(), s.beta.end());
    out.summary.insert(out.summary.end(),
                       {static_cast<double>(s.iteration), s.sigma2, s.phi, s.tau2, s.dispersion, s.centred_scale,
                        s.variance_scale, s.whitened_scale, s.dispersion_scale, static_cast<double>(s.range_proposals),
                        static_cast<double>(s.range_accepted)});
}

::testing::AssertionResult same_outputs(const Outputs& got, const Outputs& expected) {
    for (const auto part : {&Outputs::draws, &Outputs::fields, &Outputs::summary}) {
        const ::testing::AssertionResult same = same_bits(got.*part, expected.*part);
        if (!same) return same;
    }
    return ::testing::AssertionSuccess();
}

Outputs run_whole(const EngineProblem& problem, std::int64_t iterations, int threads) {
    auto model = made(problem, threads);
    Outputs out;
    run_into(*model, iterations, threads, out);
    add_summary(*model, out);
    return out;
}

// Binomial data with repeated observations (no centred beta), bernoulli and
// gaussian with the centred draw, binomial and bernoulli with known
// offsets; the burn-in ends within the run, and the range moves every other
// iteration.
std::vector<EngineProblem> bit_problems() {
    std::vector<EngineProblem> problems;
    problems.push_back(make_engine_problem({900, 10, 3, 1, Family::bernoulli, 3}));
    problems.push_back(make_engine_problem({700, 8, 2, 2, Family::binomial, 4}));
    problems.push_back(make_engine_problem({800, 12, 4, 1, Family::gaussian, 5}));
    problems.push_back(with_known_offset(make_engine_problem({600, 8, 2, 2, Family::binomial, 10})));
    problems.push_back(with_known_offset(make_engine_problem({600, 8, 3, 1, Family::bernoulli, 11})));
    problems.push_back(with_known_offset(make_engine_problem({600, 8, 2, 2, Family::negative_binomial, 13})));
    // Every Polya-Gamma draw from the approximation.
    for (const Family family : {Family::negative_binomial, Family::binomial}) {
        problems.push_back(make_engine_problem({500, 8, 2, 1, family, 14}));
        problems.back().settings.approximate_polya_gamma = true;
    }
    return problems;
}

// A gaussian y given eta = o + X beta + w is y - o given X beta + w: the
// model of y with the offset o runs with the bits of the model of y - o,
// with the centred draw of beta and without (two observations a site).
TEST(Engine, AGaussianOffsetIsTheFitOfYLessIt) {
    for (std::int32_t repeats : {1, 2}) {
        const EngineProblem offset = with_known_offset(make_engine_problem({500, 8, 3, repeats, Family::gaussian, 12}));
        EngineProblem less = offset;
        less.known_offset.clear();
        for (std::int32_t o = 0; o < less.N; ++o) less.y[o] = offset.y[o] - offset.known_offset[o];
        EXPECT_TRUE(same_outputs(run_whole(offset, 40, 2), run_whole(less, 40, 2))) << repeats;
    }
}

TEST(Engine, ThreadCountsGiveTheSameBits) {
    for (const EngineProblem& problem : bit_problems()) {
        const Outputs one = run_whole(problem, 40, 1);
        for (int threads : {2, 3, 8}) EXPECT_TRUE(same_outputs(run_whole(problem, 40, threads), one)) << threads;
    }
    // Enough sites for several chunks in each of the sweep's tile passes,
    // through a sweep that predicts from the parents.
    const EngineProblem tiled = make_engine_problem({8000, 15, 3, 1, Family::bernoulli, 9});
    const std::int64_t iterations = engine::detail::residual_refresh + 2;
    EXPECT_TRUE(same_outputs(run_whole(tiled, iterations, 8), run_whole(tiled, iterations, 1)));
}

// The negative binomial's kept log-likelihood against its formula in long
// double (lgammal), at the chain's state when the draw was kept: known
// offsets, two observations a site, r sampled.
TEST(Engine, NegativeBinomialLogLikelihoodIsItsFormula) {
    const EngineProblem problem = with_known_offset(make_engine_problem({300, 8, 2, 2, Family::negative_binomial, 15}));
    auto model = made(problem);
    Outputs out;
    run_into(*model, problem.settings.burn_in + 3, 1, out);
    const engine::ChainSnapshot state = engine::chain_snapshot(*model);
    const std::int64_t columns = engine::draw_columns(problem.p);
    const double* const last = &out.draws[out.draws.size() - static_cast<std::size_t>(columns)];
    const long double r = state.dispersion;
    ASSERT_EQ(last[problem.p + 3], state.dispersion);
    long double exact = 0.0L;
    for (std::int32_t o = 0; o < problem.N; ++o) {
        long double eta = static_cast<long double>(problem.known_offset[o]) + state.w[problem.site_of[o]];
        for (std::int32_t j = 0; j < problem.p; ++j)
            eta += static_cast<long double>(problem.X[static_cast<std::size_t>(j) * problem.N + o]) * state.beta[j];
        const long double y = problem.y[o], mu = std::exp(eta);
        exact += std::lgamma(y + r) - std::lgamma(r) - std::lgamma(y + 1.0L) + y * std::log(mu / (mu + r)) +
                 r * std::log(r / (mu + r));
    }
    EXPECT_NEAR(last[problem.p + 4], static_cast<double>(exact), 1e-11 * std::fabs(static_cast<double>(exact)));
}

TEST(Engine, OneIterationACallGivesTheBitsOfOneCall) {
    for (const EngineProblem& problem : bit_problems()) {
        const Outputs whole = run_whole(problem, 50, 2);
        auto model = made(problem);
        Outputs pieces;
        for (int call = 0; call < 50; ++call) run_into(*model, 1, 2, pieces);
        add_summary(*model, pieces);
        EXPECT_TRUE(same_outputs(pieces, whole));
    }
}

// The model's conditionals, computed several sites at a time in storage
// order, must be nngp_conditionals' bits (sites in the fit's order) at
// every range, whether the range is sampled or not. Sites near the start
// have fewer neighbours than the rest.
TEST(Engine, ConditionalsAreThoseOfTheField) {
    EngineProblem problem = make_engine_problem({500, 9, 2, 1, Family::bernoulli, 6});
    problem.covariance = field::CovarianceKind::matern52;
    const std::int32_t n = problem.n, m = problem.m;
    std::vector<NeighborList> lists(n);
    std::vector<double> weights(static_cast<std::size_t>(m) * n), variances(n);
    std::vector<double*> columns(n);
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t count = 0;
        while (count < m && problem.neighbor_numbers[i * m + count] != 0.0) ++count;
        lists[i] = {&problem.neighbor_numbers[i * m], count};
        columns[i] = &weights[i * m];
    }
    for (bool sampled : {true, false}) {
        problem.settings.sample_phi = sampled;
        auto model = made(problem);
        for (double range : {0.05, 0.3}) {
            ASSERT_EQ(engine::detail::compute_conditionals(*model, range, field::module_pool(), 2, model->proposed,
                                                           nullptr, nullptr)
                          .kind,
                      field::ConditionalOutcome::computed);
            ASSERT_EQ(field::nngp_conditionals({problem.coordinates.data(), n, 2}, lists.data(),
                                               {problem.covariance, 1.0, range, 0.0}, columns.data(),
                                               variances.data())
                          .kind,
                      field::ConditionalOutcome::computed);
            std::vector<double> model_weights(weights.size(), 0.0), model_variances(n);
            for (std::int32_t s = 0; s < n; ++s) {
                const std::int32_t i = model->fit_of[s];
                const std::int64_t first = model->parent_starts[s];
                ASSERT_EQ(model->parent_starts[s + 1] - first, lists[i].count);
                model_variances[i] = model->proposed.variances[s];
                for (std::int32_t k = 0; k < lists[i].count; ++k)
                    model_weights[i * m + k] = model->proposed.weights[first + k];
            }
            EXPECT_TRUE(same_bits(model_variances, variances)) << sampled << " " << range;
            EXPECT_TRUE(same_bits(model_weights, weights)) << sampled << " " << range;
        }
    }
}

// No two sites of one pass, in different chunks, in each other's full
// conditional (parents, children, the children's other parents): in the
// plane, on a line (two tile classes) and in three dimensions (tiled on two
// axes); most sites in the tiles' passes.
TEST(Engine, NoTwoChunksOfAPassShareAFullConditional) {
    const EngineProblem problem = make_engine_problem({3000, 15, 2, 1, Family::bernoulli, 8});
    // The plane's coordinates, the first axis alone, and a third axis added.
    std::vector<double> coordinates = problem.coordinates;
    for (std::int32_t i = 0; i < problem.n; ++i) coordinates.push_back(problem.coordinates[i] * 0.5);
    for (int dimension : {1, 2, 3}) {
        engine::ModelInputs inputs = problem.inputs();
        inputs.points = {coordinates.data(), problem.n, dimension};
        engine::CreateFault fault;
        const auto model = engine::create_model(inputs, field::module_pool(), 1, fault);
        ASSERT_TRUE(model);
        const engine::Model& m = *model;
        std::vector<std::int64_t> chunk(static_cast<std::size_t>(m.n), -1), pass(static_cast<std::size_t>(m.n), -1);
        ASSERT_EQ(m.pass_starts.front(), 0);
        ASSERT_EQ(m.chunk_starts.front(), 0);
        ASSERT_EQ(m.pass_starts.back() + 1, static_cast<std::int64_t>(m.chunk_starts.size()));
        ASSERT_EQ(m.chunk_starts.back(), m.n);
        for (std::size_t k = 0; k + 1 < m.pass_starts.size(); ++k)
            for (std::int64_t c = m.pass_starts[k]; c < m.pass_starts[k + 1]; ++c)
                for (std::int64_t i = m.chunk_starts[c]; i < m.chunk_starts[c + 1]; ++i) {
                    chunk[i] = c;
                    pass[i] = static_cast<std::int64_t>(k);
                }
        const std::int64_t near_passes = dimension == 1 ? 2 : 4;
        EXPECT_GT(m.chunk_starts[m.pass_starts[near_passes]], m.n * 9 / 10) << dimension;
        for (std::int32_t i = 0; i < m.n; ++i)
            engine::detail::visit_full_conditional(m, i, [&](std::int32_t other) {
                ASSERT_TRUE(pass[other] != pass[i] || chunk[other] == chunk[i])
                    << dimension << ": " << i << " and " << other;
            });
    }
}

// The kept residuals r = w - B w, updated site by site and refreshed on a
// schedule, stay within rounding of a fresh computation: through range
// moves, beta's shifts of w and r and the sweep's w - r predictions.
TEST(Engine, KeptResidualsStayWithinRoundingOfTheField) {
    EngineProblem problem = make_engine_problem({2000, 10, 3, 1, Family::bernoulli, 12});
    problem.settings.burn_in = 0;
    problem.settings.range_every = 3;
    const auto model = made(problem);
    engine::Model& m = *model;
    Outputs out;
    double worst = 0.0;
    for (std::int64_t t = 0; t < 2 * engine::detail::residual_refresh + 5; ++t) {
        run_into(m, 1, 1, out);
        double largest = 0.0, off = 0.0;
        for (std::int32_t i = 0; i < m.n; ++i) {
            const double fresh = m.w[i] - engine::detail::parent_prediction(m, m.current.weights.data(), m.w.data(), i);
            off = std::max(off, std::fabs(fresh - m.r[i]));
            largest = std::max(largest, std::fabs(m.r[i]));
        }
        worst = std::max(worst, off / largest);
    }
    EXPECT_GT(m.range_accepted, 0);
    EXPECT_LT(worst, 1e-13);
}

TEST(Engine, EveryParentIsSolvedInALowerLevel) {
    const EngineProblem problem = make_engine_problem({3000, 15, 2, 1, Family::bernoulli, 8});
    ASSERT_TRUE(problem.settings.sample_phi);
    const auto model = made(problem);
    const engine::Model& m = *model;
    ASSERT_EQ(m.level_starts.front(), 0);
    ASSERT_EQ(m.level_starts.back(), m.n);
    std::vector<std::int32_t> level(static_cast<std::size_t>(m.n), -1);
    for (std::size_t l = 0; l + 1 < m.level_starts.size(); ++l)
        for (std::int64_t k = m.level_starts[l]; k < m.level_starts[l + 1]; ++k) {
            ASSERT_EQ(level[m.solve_order[k]], -1) << "site " << m.solve_order[k] << " solved twice";
            level[m.solve_order[k]] = static_cast<std::int32_t>(l);
        }
    EXPECT_GT(m.level_starts.size(), 3u);
    for (std::int32_t i = 0; i < m.n; ++i)
        for (std::int64_t e = m.parent_starts[i]; e < m.parent_starts[i + 1]; ++e)
            ASSERT_LT(level[m.parents[e]], level[i]) << "site " << i << ", parent " << m.parents[e];
}

// With sigma2, phi and tau2 fixed, (beta, w) given y is Gaussian: the
// chain's means of beta and w, and the field's sd, against the exact dense
// posterior, with the centred draw of beta and without it. Monte Carlo
// errors from batch means.
TEST(Engine, GaussianChainFindsTheExactPosterior) {
    for (bool centred : {true, false}) {
        EngineProblem problem = make_engine_problem({150, 6, 2, 1, Family::gaussian, 11});
        problem.per_site_covariates = centred;
        problem.settings = {false, false, false, 200, 1, 1, 1, 21u, false, false};
        problem.starting = {{0.0, 0.0}, 0.8, 0.2, 0.3, 1.0};
        const std::int32_t n = problem.n, p = problem.p;

        // The prior precision of w: (I - B)' (sigma2 F)^-1 (I - B).
        std::vector<double> weights(static_cast<std::size_t>(problem.m) * n), variances(n);
        std::vector<NeighborList> lists(n);
        std::vector<double*> columns(n);
        for (std::int32_t i = 0; i < n; ++i) {
            std::int32_t count = 0;
            while (count < problem.m && problem.neighbor_numbers[i * problem.m + count] != 0.0) ++count;
            lists[i] = {&problem.neighbor_numbers[i * problem.m], count};
            columns[i] = &weights[i * problem.m];
        }
        ASSERT_EQ(field::nngp_conditionals({problem.coordinates.data(), n, 2}, lists.data(),
                                           {field::CovarianceKind::exponential, 1.0, problem.starting.phi, 0.0},
                                           columns.data(), variances.data())
                      .kind,
                  field::ConditionalOutcome::computed);
        Eigen::MatrixXd IB = Eigen::MatrixXd::Identity(n, n);
        for (std::int32_t i = 0; i < n; ++i)
            for (std::int32_t k = 0; k < lists[i].count; ++k)
                IB(i, static_cast<int>(lists[i].indices[k]) - 1) -= weights[i * problem.m + k];
        Eigen::VectorXd inverse_variances(n);
        for (std::int32_t i = 0; i < n; ++i) inverse_variances(i) = 1.0 / (problem.starting.sigma2 * variances[i]);
        const std::int32_t d = p + n;
        Eigen::MatrixXd precision = Eigen::MatrixXd::Zero(d, d);
        precision.bottomRightCorner(n, n) = IB.transpose() * inverse_variances.asDiagonal() * IB;
        Eigen::VectorXd linear = Eigen::VectorXd::Zero(d);
        for (std::int32_t j = 0; j < p; ++j) precision(j, j) += 1.0 / problem.priors.beta_covariance[j * p + j];
        // y_o = x_o' beta + w_s(o) + e_o: each observation adds a'a / tau2, a'y / tau2.
        const double tau2 = problem.starting.tau2;
        for (std::int32_t o = 0; o < problem.N; ++o) {
            Eigen::VectorXd a = Eigen::VectorXd::Zero(d);
            for (std::int32_t j = 0; j < p; ++j) a(j) = problem.X[j * problem.N + o];
            a(p + problem.site_of[o]) = 1.0;
            precision += a * a.transpose() / tau2;
            linear += a * problem.y[o] / tau2;
        }
        const Eigen::LLT<Eigen::MatrixXd> factor(precision);
        const Eigen::VectorXd mean = factor.solve(linear);
        const Eigen::VectorXd sd = factor.solve(Eigen::MatrixXd::Identity(d, d)).diagonal().cwiseSqrt();

        auto model = made(problem);
        const std::int64_t iterations = 200 + 8000;
        const std::int64_t kept = engine::kept_draws(*model, iterations);
        std::vector<double> draws(static_cast<std::size_t>(kept * engine::draw_columns(p))), fields(static_cast<std::size_t>(kept * n));
        ASSERT_EQ(engine::run(*model, iterations, field::module_pool(), 1, draws.data(), fields.data(),
                              [] { return false; }),
                  engine::RunOutcome::completed);
        // z of a chain mean against the exact mean, its error from 40 batch
        // means.
        const std::int64_t batches = 40, size = kept / batches;
        const auto z_of = [&](auto&& value, double exact) {
            double total = 0.0, squares = 0.0;
            for (std::int64_t b = 0; b < batches; ++b) {
                double sum = 0.0;
                for (std::int64_t k = b * size; k < (b + 1) * size; ++k) sum += value(k);
                const double batch = sum / size;
                total += batch;
                squares += batch * batch;
            }
            const double average = total / batches;
            const double error = std::sqrt((squares / batches - average * average) / (batches - 1));
            return (average - exact) / error;
        };
        for (std::int32_t j = 0; j < p; ++j)
            EXPECT_LT(std::fabs(z_of([&](std::int64_t k) { return draws[j * kept + k]; }, mean(j))), 4.0)
                << "beta " << j << (centred ? ", centred" : "");
        // The field alone mixes slowly along the intercept (which no site's
        // data tell from the field's mean), a mode shared by every site's
        // error: the linear predictor x_i' beta + w_i at each site has none.
        const Eigen::MatrixXd covariance = factor.solve(Eigen::MatrixXd::Identity(d, d));
        double z_squares = 0.0;
        std::int32_t beyond = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            Eigen::VectorXd a = Eigen::VectorXd::Zero(d);
            for (std::int32_t j = 0; j < p; ++j) a(j) = problem.X_sites[j * n + i];
            a(p + i) = 1.0;
            const auto predictor = [&](std::int64_t k) {
                double value = fields[k * n + i];
                for (std::int32_t j = 0; j < p; ++j) value += a(j) * draws[j * kept + k];
                return value;
            };
            const double z = z_of(predictor, a.dot(mean));
            z_squares += z * z;
            if (std::fabs(z) > 3.5) ++beyond;
        }
        EXPECT_GT(z_squares / n, 0.6) << (centred ? "centred" : "");
        EXPECT_LT(z_squares / n, 1.6) << (centred ? "centred" : "");
        EXPECT_LE(beyond, 2) << (centred ? "centred" : "");
        std::vector<double> field_mean(n), field_sd(n), ratios(n);
        engine::field_summary(*model, field_mean.data(), field_sd.data());
        for (std::int32_t i = 0; i < n; ++i) ratios[i] = field_sd[i] / sd(p + i);
        std::sort(ratios.begin(), ratios.end());
        EXPECT_NEAR(ratios[n / 2], 1.0, 0.05) << (centred ? "centred" : "");
        EXPECT_GT(ratios[n / 20], 0.85);
        EXPECT_LT(ratios[n - n / 20], 1.15);
    }
}

// Where the data say nothing (gaussian, tau2 fixed and huge), the posterior
// of sigma2 and phi is their prior: the centred and non-centred moves of
// both, with their Jacobians, must leave sigma2 ~ IG(3, 2) (mean 1,
// variance 1) and phi ~ U(0.05, 0.45).
TEST(Engine, RangeAndVarianceMovesKeepThePriorWhereTheDataSayNothing) {
    EngineProblem problem = make_engine_problem({40, 4, 1, 1, Family::gaussian, 13});
    problem.priors.sigma2_shape = 3.0;
    problem.priors.sigma2_scale = 2.0;
    problem.priors.phi_lower = 0.05;
    problem.priors.phi_upper = 0.45;
    problem.starting = {{0.0}, 1.0, 0.2, 1e8, 1.0};
    problem.settings = {true, true, false, 500, 1, 0, 1, 31u, false, false};
    auto model = made(problem);
    const std::int64_t iterations = 500 + 40000;
    const std::int64_t kept = engine::kept_draws(*model, iterations);
    std::vector<double> draws(static_cast<std::size_t>(kept * engine::draw_columns(1)));
    ASSERT_EQ(engine::run(*model, iterations, field::module_pool(), 1, draws.data(), nullptr, [] { return false; }),
              engine::RunOutcome::completed);
    // z of the mean of f(draw) against `exact`, its error from 40 batch
    // means; P(sigma2 < 0.5) = P(Gamma(3, rate 2) > 2) = 13 exp(-4).
    const auto z_of = [&](std::int64_t column, auto&& f, double exact) {
        const std::int64_t batches = 40, size = kept / batches;
        double total = 0.0, squares = 0.0;
        for (std::int64_t b = 0; b < batches; ++b) {
            double sum = 0.0;
            for (std::int64_t k = b * size; k < (b + 1) * size; ++k) sum += f(draws[column * kept + k]);
            total += sum / size;
            squares += (sum / size) * (sum / size);
        }
        const double average = total / batches;
        return (average - exact) / std::sqrt((squares / batches - average * average) / (batches - 1));
    };
    const auto identity = [](double x) { return x; };
    EXPECT_LT(std::fabs(z_of(1, identity, 1.0)), 4.0) << "sigma2 mean";
    EXPECT_LT(std::fabs(z_of(1, [](double x) { return x < 0.5 ? 1.0 : 0.0; }, 13.0 * std::exp(-4.0))), 4.0) << "sigma2 < 0.5";
    EXPECT_LT(std::fabs(z_of(2, identity, 0.25)), 4.0) << "phi mean";
    EXPECT_LT(std::fabs(z_of(2, [](double x) { return x < 0.15 ? 1.0 : 0.0; }, 0.25)), 4.0) << "phi < 0.15";
    const engine::ChainState state = engine::chain_state(*model);
    EXPECT_GT(state.range_accepted, state.range_proposals / 5);
}

TEST(Engine, CreateReportsWhatItRefuses) {
    const EngineProblem good = make_engine_problem({60, 4, 2, 1, Family::bernoulli, 2});
    struct Case {
        const char* what;
        void (*spoil)(EngineProblem&);
        engine::CreateFault::Kind kind;
        std::int32_t site, row;
    };
    const Case cases[] = {
        {"a number past the sites", [](EngineProblem& p) { p.neighbor_numbers[4 * 30 + 1] = 61.0; },
         engine::CreateFault::neighbors, 30, 1},
        {"a later site", [](EngineProblem& p) { p.neighbor_numbers[4 * 20 + 2] = 41.0; },
         engine::CreateFault::not_earlier, 20, 2},
        {"a site at its neighbour's place",
         [](EngineProblem& p) {
             const auto neighbour = static_cast<std::int32_t>(p.neighbor_numbers[4 * 25]) - 1;
             p.coordinates[25] = p.coordinates[neighbour];
             p.coordinates[p.n + 25] = p.coordinates[p.n + neighbour];
         },
         engine::CreateFault::conditionals, 25, -1},
        {"a site its smooth covariance cannot tell from its neighbour",
         [](EngineProblem& p) {
             const auto neighbour = static_cast<std::int32_t>(p.neighbor_numbers[4 * 40]) - 1;
             p.coordinates[40] = p.coordinates[neighbour] + 1e-9;
             p.coordinates[p.n + 40] = p.coordinates[p.n + neighbour];
             p.covariance = field::CovarianceKind::squared_exponential;
         },
         engine::CreateFault::conditionals, 40, -1},
        {"a prior covariance not positive definite", [](EngineProblem& p) { p.priors.beta_covariance[1] = 20.0; },
         engine::CreateFault::beta_covariance, -1, -1},
    };
    for (const Case& c : cases) {
        EngineProblem problem = good;
        c.spoil(problem);
        engine::CreateFault fault;
        EXPECT_EQ(engine::create_model(problem.inputs(), field::module_pool(), 2, fault), nullptr) << c.what;
        EXPECT_EQ(fault.kind, c.kind) << c.what;
        if (c.kind == engine::CreateFault::conditionals && c.site >= 0) {
            EXPECT_EQ(fault.conditional.site, c.site) << c.what;
        }
        if (c.kind == engine::CreateFault::neighbors || c.kind == engine::CreateFault::not_earlier) {
            EXPECT_EQ(fault.neighbor.site, c.site) << c.what;
            EXPECT_EQ(fault.neighbor.row, c.row) << c.what;
        }
    }
}

// stop() says yes before the third iteration of a call: the chain's state
// and summary are those before the call, and the next call gives the bits
// of an uninterrupted chain. The range moves every iteration, so the
// conditionals the call accepted are put back too.
TEST(Engine, AnInterruptedCallLeavesTheChainAsItWas) {
    EngineProblem problem = make_engine_problem({500, 8, 3, 1, Family::bernoulli, 6});
    problem.settings.range_every = 1;
    problem.settings.burn_in = 4;
    auto model = made(problem, 2), reference = made(problem, 2), probe = made(problem, 2);
    Outputs first, before, ignored;
    run_into(*model, 10, 2, first);
    run_into(*reference, 10, 2, ignored);
    run_into(*probe, 12, 2, ignored);
    add_summary(*model, before);
    ASSERT_NE(engine::chain_state(*probe).phi, engine::chain_state(*model).phi) << "no range move to put back";

    int asked = 0;
    std::vector<double> draws(static_cast<std::size_t>(10 * engine::draw_columns(problem.p))), fields(10 * problem.n);
    EXPECT_EQ(engine::run(*model, 10, field::module_pool(), 2, draws.data(), fields.data(), [&] { return ++asked == 3; }),
              engine::RunOutcome::interrupted);
    Outputs after;
    add_summary(*model, after);
    EXPECT_TRUE(same_bits(after.summary, before.summary));

    Outputs next, expected;
    run_into(*model, 10, 2, next);
    add_summary(*model, next);
    run_into(*reference, 10, 2, expected);
    add_summary(*reference, expected);
    EXPECT_TRUE(same_outputs(next, expected));
}

// beta's cross-product sums over a block, in their four partial sums,
// against the plain sums: every row counted once, tails of every length,
// the target weighted or not.
TEST(Engine, BlockCrossProductsAddEveryRow) {
    using engine::detail::cross_block;
    for (const std::int32_t p : {1, 3, 6})
        for (const std::int64_t rows : {std::int64_t{1}, std::int64_t{3}, std::int64_t{4}, std::int64_t{5},
                                        cross_block - 1, cross_block})
            for (const bool weighted_target : {false, true}) {
                std::vector<double> a(static_cast<std::size_t>(p) * cross_block), weighted(a.size()),
                    weight(cross_block), target(cross_block);
                for (std::int64_t r = 0; r < rows; ++r) {
                    weight[r] = 0.5 + static_cast<double>(r % 7);
                    target[r] = static_cast<double>(r % 5) - 2.0;
                    for (std::int32_t j = 0; j < p; ++j) {
                        a[j * cross_block + r] = static_cast<double>((3 * r + j) % 11) - 5.0;
                        weighted[j * cross_block + r] = a[j * cross_block + r] * weight[r];
                    }
                }
                std::vector<double> out(static_cast<std::size_t>(p) * p + p, 1.0), expected(out);
                engine::detail::add_cross_block(a.data(), cross_block, weighted.data(), target.data(), weighted_target,
                                                rows, p, out.data());
                for (std::int64_t r = 0; r < rows; ++r)
                    for (std::int32_t j = 0; j < p; ++j) {
                        const double aj = a[j * cross_block + r];
                        for (std::int32_t k = j; k < p; ++k) expected[j * p + k] += aj * weight[r] * a[k * cross_block + r];
                        expected[p * p + j] += (weighted_target ? aj * weight[r] : aj) * target[r];
                    }
                // Small whole numbers and halves: every sum is exact in either order.
                EXPECT_TRUE(same_bits(out, expected)) << "p " << p << " rows " << rows << " " << weighted_target;
            }
}

// The Polya-Gamma sampler on a Philox stream keeps its law: the mean and
// variance of PG(b, c) across the switches of the sampler.
TEST(Engine, PolyaGammaDrawsOnCounterStreamsHaveTheirMoments) {
    const polyagamma::ProposalTable table = polyagamma::proposal_table();
    struct Case {
        std::int32_t b;
        double c;
    };
    for (const Case k : {Case{1, 0.0}, Case{1, 1.0}, Case{1, 3.5}, Case{3, 12.0}}) {
        const int count = 40000;
        double sum = 0.0, squares = 0.0;
        for (int i = 0; i < count; ++i) {
            CounterStream stream({9u, CounterUse::fit_omega}, {static_cast<std::uint64_t>(k.b), static_cast<std::uint32_t>(i)});
            const double x = polyagamma::draw(k.b, k.c, table, stream);
            sum += x;
            squares += x * x;
        }
        const double mean = k.c == 0.0 ? k.b / 4.0 : k.b * std::tanh(k.c / 2.0) / (2.0 * k.c);
        const double variance = k.c == 0.0 ? k.b / 24.0
                                           : k.b * (std::sinh(k.c) - k.c) / (4.0 * k.c * k.c * k.c) /
                                                 (std::cosh(k.c / 2.0) * std::cosh(k.c / 2.0));
        const double sample_mean = sum / count, sample_variance = squares / count - sample_mean * sample_mean;
        EXPECT_LT(std::fabs(sample_mean - mean), 4.0 * std::sqrt(variance / count)) << k.b << " " << k.c;
        EXPECT_NEAR(sample_variance / variance, 1.0, 0.06) << k.b << " " << k.c;
    }
}

}  // namespace
}  // namespace fieldsweep
