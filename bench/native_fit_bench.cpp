// What a native fit costs in Octave beyond the engine's own iterations, on
// one problem in one process: bench/bernoulli_problem.m (scattered sites,
// 15 neighbours, an intercept and five covariates, 'bernoulli', every
// parameter sampled), prepared by fieldsweep_fit in an embedded Octave
// interpreter. The same chain (seed 1001) runs two ways side by side:
//   - in Octave: a fieldsweep_model's RUN calls, and whole
//     fieldsweep_native_chain calls (model creation, calls sized by the
//     progress interval, the kept draws collected, the field summary);
//   - in C++: engine::create_model and engine::run on the problem's own
//     arrays, as the module gets them.
// Both must give the same draws bit for bit (checked: else it is not one
// problem). Medians of alternated rounds: the time to make a model, and
// milliseconds an iteration, on 1 and 8 threads (at most the idle cores,
// the same number both ways).
//
// Usage: native_fit_bench [sites [range_every]]   (default: 65536 10)
#include <octave/oct.h>
#include <octave/interpreter.h>
#include <octave/oct-map.h>
#include <octave/parse.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/embedded_octave.hpp"
#include "engine/model.hpp"
#include "field/parallel_blocks.hpp"

namespace {

using namespace fieldsweep;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void evaluate(const std::string& code) {
    int status = 0;
    try {
        octave::interpreter::the_interpreter()->eval_string(code, true, status, 0);
    } catch (const octave::execution_exception& e) {
        std::fprintf(stderr, "Octave: %s\n", e.message().c_str());
        std::exit(1);
    }
}

// The problem struct's arrays, kept alive while a model is made from them.
struct ProblemArrays {
    NDArray coordinates, neighbors, y, trials, X, X_sites, offset;
    std::vector<std::int32_t> site_of;
    engine::ModelInputs inputs{};
};

NDArray field_array(const octave_scalar_map& map, const char* name) { return map.getfield(name).array_value(); }
double field_scalar(const octave_scalar_map& map, const char* name) { return map.getfield(name).double_value(); }

std::vector<double> values(const NDArray& a) { return std::vector<double>(a.data(), a.data() + a.numel()); }

// engine::ModelInputs from fieldsweep_fit's problem and the chain's seed,
// as fieldsweep_model hands them to the module.
std::unique_ptr<ProblemArrays> model_inputs(const octave_scalar_map& problem, std::uint32_t seed) {
    auto arrays = std::make_unique<ProblemArrays>();
    ProblemArrays& a = *arrays;
    a.coordinates = field_array(problem, "coordinates");
    a.neighbors = field_array(problem, "neighbors");
    a.y = field_array(problem, "y");
    a.trials = field_array(problem, "trials");
    a.X = field_array(problem, "X");
    a.X_sites = field_array(problem, "X_sites");
    a.offset = field_array(problem, "offset");
    const NDArray sites = field_array(problem, "site_of");
    for (octave_idx_type o = 0; o < sites.numel(); ++o) a.site_of.push_back(static_cast<std::int32_t>(sites(o)) - 1);
    const auto n = static_cast<std::int32_t>(a.coordinates.rows());
    const auto p = static_cast<std::int32_t>(a.X.cols());
    const octave_scalar_map priors = problem.getfield("priors").scalar_map_value();
    const octave_scalar_map starting = problem.getfield("starting").scalar_map_value();
    const octave_scalar_map sample = problem.getfield("sample").scalar_map_value();
    const NDArray sigma2 = field_array(priors, "sigma2"), tau2 = field_array(priors, "tau2"),
                  phi = field_array(priors, "phi"), r = field_array(priors, "r");
    a.inputs = {engine::Family::bernoulli,
                field::CovarianceKind::exponential,
                {a.coordinates.data(), n, static_cast<std::int32_t>(a.coordinates.cols())},
                {a.neighbors.data(), static_cast<std::int32_t>(a.neighbors.rows()), n},
                static_cast<std::int32_t>(a.site_of.size()),
                a.site_of.data(),
                a.y.data(),
                a.trials.data(),
                p,
                a.X.data(),
                a.X_sites.numel() == 0 ? nullptr : a.X_sites.data(),
                a.offset.data(),
                {values(field_array(priors, "beta_mean")), values(field_array(priors, "beta_covariance")), sigma2(0),
                 sigma2(1), tau2(0), tau2(1), phi(0), phi(1), r(0), r(1)},
                {values(field_array(starting, "beta")), field_scalar(starting, "sigma2"),
                 field_scalar(starting, "phi"), field_scalar(starting, "tau2"), field_scalar(starting, "r")},
                {field_scalar(sample, "sigma2") != 0.0, field_scalar(sample, "phi") != 0.0,
                 field_scalar(sample, "tau2") != 0.0, static_cast<std::int64_t>(field_scalar(problem, "burn_in")),
                 static_cast<std::int64_t>(field_scalar(problem, "thin")),
                 static_cast<std::int64_t>(field_scalar(problem, "field_thin")),
                 static_cast<std::int64_t>(field_scalar(problem, "range_every")), seed,
                 field_scalar(sample, "r") != 0.0, problem.getfield("polyagamma").string_value() == "approximate"}};
    return arrays;
}

std::unique_ptr<engine::Model> engine_model(const ProblemArrays& arrays, int threads) {
    engine::CreateFault fault;
    auto model = engine::create_model(arrays.inputs, field::module_pool(), threads, fault);
    if (!model) {
        std::fprintf(stderr, "create_model refused the problem (%d)\n", static_cast<int>(fault.kind));
        std::exit(1);
    }
    return model;
}

// `iterations` more iterations of the engine alone; the kept draws.
std::vector<double> engine_run(engine::Model& model, std::int64_t iterations, int threads) {
    std::vector<double> draws(static_cast<std::size_t>(engine::kept_draws(model, iterations)) *
                              static_cast<std::size_t>(engine::draw_columns(engine::covariate_count(model))));
    std::vector<double> fields(static_cast<std::size_t>(engine::site_count(model)) *
                               static_cast<std::size_t>(engine::kept_fields(model, iterations)));
    engine::run(model, iterations, field::module_pool(), threads, draws.data(), fields.data(), [] { return false; });
    return draws;
}

// The kept draws of the chain struct (a RUN's or fieldsweep_native_chain's)
// in the Octave variable `chain`, as a draw_columns(p)-column matrix.
std::vector<double> octave_draws(const std::string& chain) {
    evaluate("bench_values = [" + chain + ".beta, " + chain + ".sigma2, " + chain + ".phi, " + chain + ".tau2, " + chain + ".r, " +
             chain + ".log_likelihood];");
    return values(octave::interpreter::the_interpreter()->varval("bench_values").array_value());
}

void report(const char* what, double octave_ms, double engine_ms) {
    std::printf("  %-44s Octave %9.2f ms   engine %9.2f ms   ratio %.3f\n", what, octave_ms, engine_ms,
                octave_ms / engine_ms);
}

void measure(int wanted, std::int64_t run_iterations, std::int64_t chain_iterations) {
    const int threads = std::min(wanted, field::idle_cores());
    const std::string t = std::to_string(threads);
    std::printf("%d thread%s (%d wanted), load %.1f:\n", threads, threads == 1 ? "" : "s", wanted,
                [] { double l[1] = {0}; return getloadavg(l, 1) == 1 ? l[0] : -1.0; }());
    std::fflush(stdout);
    octave::interpreter& interpreter = *octave::interpreter::the_interpreter();
    const octave_scalar_map problem = interpreter.varval("problem").scalar_map_value();
    const auto arrays = model_inputs(problem, 1001u);
    const std::int64_t burn_in = static_cast<std::int64_t>(field_scalar(problem, "burn_in"));

    // A model made: fieldsweep_model (the module's checks of every input
    // included) against create_model.
    std::vector<double> octave_s, engine_s;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        evaluate("made = fieldsweep_model(problem, 1, " + t + "); clear made");
        octave_s.push_back(seconds_since(start));
        start = Clock::now();
        engine_model(*arrays, threads);
        engine_s.push_back(seconds_since(start));
    }
    report("a model made (the whole, not an iteration)", 1e3 * median(octave_s), 1e3 * median(engine_s));

    // RUN calls against engine::run, the models past the burn-in.
    evaluate("bench_model = fieldsweep_model(problem, 1, " + t + "); run(bench_model, " + std::to_string(burn_in) +
             ");");
    const auto model = engine_model(*arrays, threads);
    engine_run(*model, burn_in, threads);
    octave_s.clear();
    engine_s.clear();
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
        const std::string code = "last = run(bench_model, " + std::to_string(run_iterations) + ", " + t + ");";
        auto start = Clock::now();
        evaluate(code);
        octave_s.push_back(seconds_since(start));
        start = Clock::now();
        const std::vector<double> draws = engine_run(*model, run_iterations, threads);
        engine_s.push_back(seconds_since(start));
        same = same && draws == octave_draws("last");
    }
    evaluate("clear bench_model");
    const double per = 1e3 / static_cast<double>(run_iterations);
    report(("run calls of " + std::to_string(run_iterations) + " iterations, an iteration").c_str(),
           per * median(octave_s), per * median(engine_s));

    // Whole chains: fieldsweep_native_chain against create_model, engine::run and the field summary.
    for (const double progress : {0.0, 10.0}) {
        octave_s.clear();
        engine_s.clear();
        for (int r = 0; r < rounds; ++r) {
            auto start = Clock::now();
            evaluate("chain_problem = problem; chain_problem.iterations = " + std::to_string(chain_iterations) +
                     "; chain_problem.threads = " + t + "; chain_problem.progress = " + std::to_string(progress) +
                     "; chain = fieldsweep_native_chain(chain_problem, 1);");
            octave_s.push_back(seconds_since(start));
            start = Clock::now();
            const auto chain_model = engine_model(*arrays, threads);
            const std::vector<double> draws = engine_run(*chain_model, chain_iterations, threads);
            std::vector<double> mean(static_cast<std::size_t>(engine::site_count(*chain_model))), sd(mean.size());
            engine::field_summary(*chain_model, mean.data(), sd.data());
            engine_s.push_back(seconds_since(start));
            same = same && draws == octave_draws("chain");
        }
        const std::string what = "a chain of " + std::to_string(chain_iterations) + ", progress " +
                                 std::to_string(static_cast<int>(progress)) + " s, an iteration";
        const double per_chain = 1e3 / static_cast<double>(chain_iterations);
        report(what.c_str(), per_chain * median(octave_s), per_chain * median(engine_s));
    }
    std::printf("  the same draws both ways: %s\n", same ? "yes" : "NO");
    std::fflush(stdout);
    if (!same) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const long sites = argc > 1 ? std::atol(argv[1]) : 65536;
    const long range_every = argc > 2 ? std::atol(argv[2]) : 10;
    octave::interpreter interpreter;
    if (!bench::start_octave(interpreter, {FIELDSWEEP_OCTAVE_DIR, EXAMPLES_DIR})) return 2;
    evaluate("addpath('" BENCH_DIR "', '-end');");  // after the modules: bench/ has scripts of their names
    std::printf("native fit at %ld scattered sites, range_every %ld; medians of %d alternated rounds\n", sites,
                range_every, rounds);
    std::fflush(stdout);
    const auto start = Clock::now();
    evaluate("[coordinates, y, X] = bernoulli_problem(" + std::to_string(sites) +
             "); [~, problem] = fieldsweep_fit(coordinates, y, X, 'neighbors', 15, 'progress', 0, 'keep_field', "
             "'none', 'seed', 1, 'range_every', " + std::to_string(range_every) +
             ", 'iterations', 10, 'burn_in', 5, 'chains', 1); problem.burn_in = 2 * problem.range_every;");
    std::printf("problem made (fieldsweep_fit of 10 iterations included) in %.1f s\n", seconds_since(start));
    const std::int64_t run_iterations = 2 * range_every, chain_iterations = 4 * range_every + 2 * range_every;
    for (const int wanted : {1, 8}) measure(wanted, run_iterations, chain_iterations);
    return 0;
}
