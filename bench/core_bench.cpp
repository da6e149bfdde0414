// Throughput of the normal draw and of the sweep against the plain
// std::mt19937 + std::normal_distribution versions, which give the same bits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/ratio_report.hpp"
#include "random/random_source.hpp"
#include "sweep/sweep.hpp"
#include "tests/support/nngp_problem.hpp"
#include "tests/support/reference_sweep.hpp"

namespace {

using fieldsweep::Form;
using fieldsweep::testing::NngpProblem;

// One benchmark iteration covers this many draws, which spreads the loop's own cost over them.
// Both draw benchmarks also multiply by it in SetItemsProcessed, so their rates stay per draw.
constexpr int draws_per_iteration = 4096;

// Built on the first call, which require_same_bits makes before any timing starts, and then shared
// read-only by both sweeps.
const NngpProblem& grid_problem() {
    static const NngpProblem problem = fieldsweep::testing::make_nngp_problem(256, 15);
    return problem;
}

// Updates latent in place and advances source, so successive calls continue one chain. The
// shared-entry callback ignores its site because this problem has a single shared entry.
void sweep_product(fieldsweep::RandomSource<Form::main>& source, std::vector<double>& latent) {
    const NngpProblem& p = grid_problem();
    fieldsweep::run_sweep(p.view(latent.data()), [&](std::int32_t) { return p.shared_entry; },
                          [&] { return fieldsweep::draw_normal(source); });
}

// Timing means nothing unless both sides compute the same bits.
void require_same_bits() {
    auto source = fieldsweep::fresh_random_source<Form::main>();
    fieldsweep::testing::ReferenceStream reference;
    for (int i = 0; i < 100000; ++i) {
        const double a = fieldsweep::draw_normal(source), b = reference();
        // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 as equal.
        if (std::memcmp(&a, &b, sizeof a) != 0) {
            std::fprintf(stderr, "draw %d differs from the reference\n", i);
            std::exit(2);
        }
    }
    std::vector<double> latent = grid_problem().latent, expected = latent;
    // The sweeps go on with the two streams where the 100,000 draws left them. The second sweep
    // starts from the first one's field, so a difference in values or in the number of draws used
    // carries forward into the final comparison.
    for (int sweep = 0; sweep < 2; ++sweep) {
        sweep_product(source, latent);
        fieldsweep::testing::reference_sweep(grid_problem(), expected, reference);
    }
    if (std::memcmp(latent.data(), expected.data(), latent.size() * sizeof(double)) != 0) {
        std::fprintf(stderr, "sweep differs from the reference\n");
        std::exit(2);
    }
}

void BM_draw_normal(benchmark::State& state) {
    auto source = fieldsweep::fresh_random_source<Form::main>();
    for (auto _ : state)
        for (int i = 0; i < draws_per_iteration; ++i) benchmark::DoNotOptimize(fieldsweep::draw_normal(source));
    state.SetItemsProcessed(state.iterations() * draws_per_iteration);
}

void BM_draw_normal_reference(benchmark::State& state) {
    fieldsweep::testing::ReferenceStream reference;
    for (auto _ : state)
        for (int i = 0; i < draws_per_iteration; ++i) benchmark::DoNotOptimize(reference());
    state.SetItemsProcessed(state.iterations() * draws_per_iteration);
}

void BM_run_sweep(benchmark::State& state) {
    auto source = fieldsweep::fresh_random_source<Form::main>();
    // A copy, since the sweep overwrites its field and the shared problem must keep its starting
    // values for the other benchmarks.
    std::vector<double> latent = grid_problem().latent;
    for (auto _ : state) {
        sweep_product(source, latent);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * grid_problem().site_count);
}

void BM_run_sweep_reference(benchmark::State& state) {
    fieldsweep::testing::ReferenceStream reference;
    std::vector<double> latent = grid_problem().latent;
    for (auto _ : state) {
        fieldsweep::testing::reference_sweep(grid_problem(), latent, reference);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * grid_problem().site_count);
}

// The registered names are the function names, and main pairs them by string, so renaming a
// function means changing main too.
BENCHMARK(BM_draw_normal);
BENCHMARK(BM_draw_normal_reference);
BENCHMARK(BM_run_sweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_run_sweep_reference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    require_same_bits();
    return fieldsweep::bench::run_and_compare(argc, argv,
                                              {{"BM_draw_normal", "BM_draw_normal_reference", 2.5},
                                               {"BM_run_sweep", "BM_run_sweep_reference", 1.6}});
}
