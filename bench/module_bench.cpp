// The cost of a whole gridsweep call in the stand-in host (reading and
// checking the inputs, the tables, the output) against the sweep core alone,
// on the 65536-site grid problem.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/ratio_report.hpp"
#include "random/random_source.hpp"
#include "sweep/sweep.hpp"
#include "tests/standin/standin.hpp"
#include "tests/support/nngp_problem.hpp"
#include "tests/support/sweep_case.hpp"

namespace {

using fieldsweep::Form;
using fieldsweep::testing::NngpProblem;

const NngpProblem& grid_problem() {
    static const NngpProblem problem = fieldsweep::testing::make_nngp_problem(256, 15);
    return problem;
}

// inputs holds pointers to what arrays owns, and members are initialised in the order they are
// declared, so arrays must stay above inputs.
struct ModuleCall {
    standin::Module module{GRIDSWEEP_MODULE};
    std::vector<standin::ArrayPtr> arrays = fieldsweep::testing::grid_call(grid_problem()).arrays();
    std::vector<const mxArray*> inputs = fieldsweep::testing::pointers(arrays, 9);
};

// A single instance serves the check and the benchmarks. require_same_result makes the first use
// of it, so loading the module and building the inputs stay out of the timings.
ModuleCall& module_call() {
    static ModuleCall call;
    return call;
}

// A timing means nothing unless the module computes what the core computes.
void require_same_result() {
    const NngpProblem& p = grid_problem();
    // The core starts from a fresh source, so the results can agree only if the module's draws in
    // this call are also those of a fresh source.
    auto source = fieldsweep::fresh_random_source<Form::main>();
    std::vector<double> latent = p.latent;
    fieldsweep::run_sweep(p.view(latent.data()), [&](std::int32_t) { return p.shared_entry; },
                          [&] { return fieldsweep::draw_normal(source); });
    standin::Outcome outcome = module_call().module.call(1, module_call().inputs);
    // failed is tested first, so the outputs are not touched after a failed call. The 8 is the
    // size of a double: 65,536 sites make 524,288 bytes.
    if (outcome.failed || std::memcmp(outcome.outputs[0]->bytes.data(), latent.data(), latent.size() * 8) != 0) {
        std::fprintf(stderr, "the module's sweep differs from the core's: %s\n", outcome.message.c_str());
        std::exit(2);
    }
}

void BM_core_sweep(benchmark::State& state) {
    const NngpProblem& p = grid_problem();
    auto source = fieldsweep::fresh_random_source<Form::main>();
    // The sweep works in place, so each iteration continues from the field the last one left. The
    // two benchmarks below start every iteration from the input field instead.
    std::vector<double> latent = p.latent;
    for (auto _ : state) {
        fieldsweep::run_sweep(p.view(latent.data()), [&](std::int32_t) { return p.shared_entry; },
                              [&] { return fieldsweep::draw_normal(source); });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * p.site_count);
}

// What reading the inputs through the host costs without a single check:
// tables filled with three host calls a cell, then the core sweep.
void BM_unchecked_tables_and_sweep(benchmark::State& state) {
    const NngpProblem& p = grid_problem();
    const std::vector<const mxArray*>& in = module_call().inputs;
    auto source = fieldsweep::fresh_random_source<Form::main>();
    std::vector<double> latent(p.site_count);
    for (auto _ : state) {
        const auto m = static_cast<std::int32_t>(mxGetM(in[3]));
        const auto k = static_cast<std::int32_t>(mxGetN(in[4]));
        // Both tables are allocated anew in each iteration, because building them is part of the
        // cost measured here.
        std::vector<fieldsweep::NeighborList> lists(m);
        std::vector<fieldsweep::PriorEntry> entries(k);
        for (std::int32_t i = 0; i < m; ++i) {
            const mxArray* list = mxGetCell_700(in[2], i);
            // The list's values are not copied; the table keeps a pointer into the host's array
            // and the row count as its length.
            lists[i] = fieldsweep::NeighborList{mxGetPr(list), static_cast<std::int32_t>(mxGetM(list))};
        }
        for (std::int32_t e = 0; e < k; ++e)
            entries[e] = fieldsweep::PriorEntry{mxGetPr(mxGetCell_700(in[5], e)), mxGetPr(mxGetCell_700(in[4], e))[0]};
        // The sweep overwrites its field, so it gets a copy and the input array stays as it was
        // for the next iteration and for BM_module_call.
        std::copy(mxGetPr(in[3]), mxGetPr(in[3]) + m, latent.begin());
        const fieldsweep::SweepProblem problem{m, lists.data(), mxGetLogicals(in[1]), k, entries.data(),
                                               mxGetPr(in[6]), mxGetPr(in[7]), mxGetScalar(in[8]), latent.data()};
        // The shared entry comes from the problem itself; in[0] is not read in this benchmark.
        fieldsweep::run_sweep(problem, [&](std::int32_t) { return p.shared_entry; },
                              [&] { return fieldsweep::draw_normal(source); });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * p.site_count);
}

void BM_module_call(benchmark::State& state) {
    ModuleCall& call = module_call();
    for (auto _ : state) {
        // The outcome is destroyed at the end of each iteration, so releasing the outputs is timed
        // along with the call.
        standin::Outcome outcome = call.module.call(1, call.inputs);
        benchmark::DoNotOptimize(outcome.outputs.data());
    }
    state.SetItemsProcessed(state.iterations() * grid_problem().site_count);
}

BENCHMARK(BM_core_sweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unchecked_tables_and_sweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_module_call)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    require_same_result();
    using fieldsweep::bench::Comparison;
    // In each pair the first time may be at most 1.2 times the second: with a core sweep of 10 ms,
    // a module call may take 12 ms. The two partial ratios multiply to the whole one, so 1.1 for
    // the tables and 1.1 for the checks would pass singly yet give 1.21 and miss the first limit.
    return fieldsweep::bench::run_and_compare(
        argc, argv,
        {{"BM_module_call", "BM_core_sweep", 1.2, Comparison::time_ratio_at_most},
         // For the record: the share of the checks, over reading the same inputs unchecked.
         {"BM_module_call", "BM_unchecked_tables_and_sweep", 1.2, Comparison::time_ratio_at_most},
         {"BM_unchecked_tables_and_sweep", "BM_core_sweep", 1.2, Comparison::time_ratio_at_most}});
}
