// The engine's iteration on simulated bernoulli (or negative-binomial)
// problems: 65,536 and 262,144 scattered sites, 15 neighbours, an intercept
// and 5 covariates, every parameter sampled, every iteration kept (its
// log-likelihood and the field's running mean and sd). For range_every 1 and 10, on 1 and 8
// threads (at most the idle cores): the median over runs of the time per
// iteration, whole and step by step. Targets (whole iteration): 65,536
// sites 6 ms on 1 thread, 2 ms on 8; 262,144 sites 25 ms and 7 ms. Where
// the range is sampled, also one range proposal's conditionals alone, in ns
// a site (target at 65,536 sites: 200 ns on 1 thread).
//
// Usage: engine_bench [--fixed-range] [--negative-binomial] [--approximate] [sites ...]
//   (default: 65536 262144)
// --fixed-range: the range is not sampled (the fixed-covariance steps alone).
// --negative-binomial: geometric counts, of mean 5.3 at 16,384 sites
//   (tests/support/engine_problem.hpp), r sampled.
// --approximate: every Polya-Gamma draw from the approximation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/model.hpp"
#include "field/parallel_blocks.hpp"
#include "tests/support/engine_problem.hpp"

namespace {

using namespace fieldsweep;
using Clock = std::chrono::steady_clock;
using engine::detail::Step;

constexpr int step_count = 9;  // Step's eight and the kept draw
const char* const step_names[step_count] = {"omega", "sweep", "range c", "sigma2", "range nc",
                                            "beta",  "tau2",  "r",       "kept"};
constexpr int runs = 9;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds per iteration over `iterations` iterations: the whole, then each step's.
std::vector<double> time_iterations(engine::Model& model, int threads, std::int64_t iterations) {
    field::ThreadPool& pool = field::module_pool();
    std::vector<double> seconds(step_count + 1, 0.0);
    std::vector<double> draws(static_cast<std::size_t>(engine::draw_columns(engine::covariate_count(model))));
    const auto start = Clock::now();
    for (std::int64_t k = 0; k < iterations; ++k) {
        auto mark = Clock::now();
        const auto lap = [&](int step) {
            const auto now = Clock::now();
            seconds[1 + step] += std::chrono::duration<double>(now - mark).count();
            mark = now;
        };
        engine::detail::iterate(model, pool, threads, [&](Step step) { lap(static_cast<int>(step)); });
        engine::detail::keep_draw(model, pool, threads, draws.data(), 1, 0, nullptr);
        lap(step_count - 1);
    }
    seconds[0] = std::chrono::duration<double>(Clock::now() - start).count();
    for (double& s : seconds) s = s * 1e3 / static_cast<double>(iterations);
    return seconds;
}

// Nanoseconds a site of one proposal's conditionals, at ranges about the
// chain's (median of `runs`).
double conditionals_ns(engine::Model& model, int threads) {
    field::ThreadPool& pool = field::module_pool();
    std::vector<double> ns;
    for (int run = 0; run <= runs; ++run) {
        const double range = model.phi * (run % 2 == 0 ? 1.01 : 0.99);
        const auto start = Clock::now();
        engine::detail::compute_conditionals(model, range, pool, threads, model.proposed, nullptr, nullptr);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (run > 0) ns.push_back(seconds * 1e9 / static_cast<double>(engine::site_count(model)));
    }
    return median(ns);
}

void measure(std::int32_t sites, bool fixed_range, engine::Family family, bool approximate) {
    std::printf("\n%d scattered sites, 15 neighbours, p = 6, %s%s (building...)\n", sites,
                family == engine::Family::bernoulli ? "bernoulli" : "negative binomial",
                approximate ? ", approximate Polya-Gamma draws" : "");
    std::fflush(stdout);
    testing::EngineProblem problem = testing::make_engine_problem({sites, 15, 6, 1, family, 17});
    problem.settings.approximate_polya_gamma = approximate;
    problem.settings.burn_in = 0;
    problem.settings.field_thin = 0;
    problem.settings.sample_phi = !fixed_range;
    const int idle = field::idle_cores();
    for (std::int64_t range_every : {1, 10}) {
        if (fixed_range && range_every != 10) continue;
        problem.settings.range_every = range_every;
        for (int wanted : {1, 8}) {
            const int threads = std::min(wanted, idle);
            engine::CreateFault fault;
            const auto model = engine::create_model(problem.inputs(), field::module_pool(), threads, fault);
            if (!model) {
                std::printf("create_model refused (%d)\n", static_cast<int>(fault.kind));
                std::exit(1);
            }
            if (!fixed_range && range_every == 1)
                std::printf("%d thread%s: one proposal's conditionals %.1f ns a site\n", threads,
                            threads == 1 ? "" : "s", conditionals_ns(*model, threads));
            time_iterations(*model, threads, 3);  // warm
            std::vector<std::vector<double>> figures(step_count + 1);
            const std::int64_t per_run = 2 * range_every;
            for (int run = 0; run < runs; ++run) {
                const std::vector<double> ms = time_iterations(*model, threads, per_run);
                for (int s = 0; s <= step_count; ++s) figures[s].push_back(ms[s]);
            }
            std::printf("range_every %2lld, %d thread%s (%d wanted, %d idle cores): %7.3f ms/iteration |",
                        static_cast<long long>(range_every), threads, threads == 1 ? " " : "s", wanted, idle,
                        median(figures[0]));
            for (int s = 0; s < step_count; ++s)
                if (median(figures[s + 1]) > 0.0) std::printf(" %s %.3f", step_names[s], median(figures[s + 1]));
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int32_t> sizes;
    bool fixed_range = false;
    engine::Family family = engine::Family::bernoulli;
    bool approximate = false;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--fixed-range") == 0)
            fixed_range = true;
        else if (std::strcmp(argv[a], "--negative-binomial") == 0)
            family = engine::Family::negative_binomial;
        else if (std::strcmp(argv[a], "--approximate") == 0)
            approximate = true;
        else
            sizes.push_back(static_cast<std::int32_t>(std::atoi(argv[a])));
    }
    if (sizes.empty()) sizes = {65536, 262144};
    std::printf("median of %d runs; each step's figure is its time per iteration (range steps: averaged over\n"
                "all iterations, so they show what range_every leaves of them)\n",
                runs);
    for (std::int32_t n : sizes) measure(n, fixed_range, family, approximate);
    return 0;
}
