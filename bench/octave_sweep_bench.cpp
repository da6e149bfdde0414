// A whole sweep call in Octave, as the oct-file and as the MEX file, against
// the sweep core alone on the same data (the call's own input arrays, as
// Octave holds them): gridsweep on the 65,536-site grid and layersweep on
// the 800,000-site layers (bench/field_problems.hpp), in one process with an
// embedded Octave interpreter. The MEX files are loaded under other names
// (gridsweep_mex, layersweep_mex) beside the oct-files. Repeated,
// interleaved runs; medians and their ratios at the end.
#include <benchmark/benchmark.h>

#include <octave/oct.h>
#include <octave/Cell.h>
#include <octave/interpreter.h>
#include <octave/parse.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/embedded_octave.hpp"
#include "bench/field_problems.hpp"
#include "bench/ratio_report.hpp"
#include "host/host.hpp"
#include "random/random_source.hpp"
#include "sweep/sweep.hpp"

namespace {

using fieldsweep::Form;
using fieldsweep::bench::FieldProblem;

// Copies the values into a new n x 1 array, so the Octave value owns its data and shares no memory
// with the vector. An empty vector gives a 0 x 1 array.
octave_value column(const std::vector<double>& values) {
    NDArray a(dim_vector(static_cast<octave_idx_type>(values.size()), 1));
    std::copy(values.begin(), values.end(), a.fortran_vec());
    return octave_value(a);
}

// Wraps each inner vector as an n x 1 column in its own cell. The flag sets the cell array's shape
// only: three columns give a 1 x 3 cell when it is true and a 3 x 1 cell when it is false.
Cell cells(const std::vector<std::vector<double>>& columns, bool as_row) {
    const auto n = static_cast<octave_idx_type>(columns.size());
    Cell c(as_row ? dim_vector(1, n) : dim_vector(n, 1));
    for (octave_idx_type i = 0; i < n; ++i) c(i) = column(columns[i]);
    return c;
}

// The call's inputs as a script holds them.
octave_value_list call_inputs(const FieldProblem& p, bool layered) {
    boolNDArray mask(dim_vector(p.site_count, 1));
    // Any nonzero entry becomes true, giving the call a logical array.
    for (std::int32_t i = 0; i < p.site_count; ++i) mask(i) = p.own_entry_mask[i] != 0;
    Cell variances(dim_vector(1, static_cast<octave_idx_type>(p.variances.size())));
    for (std::size_t e = 0; e < p.variances.size(); ++e) variances(e) = octave_value(p.variances[e]);
    octave_value_list in;
    // The positions are the argument order of the call, and refer_to_inputs reads the same ones
    // back (2, 4, 5, 6 and 7), so a change here must be made there too.
    in(0) = p.shared_flag;
    in(1) = mask;
    in(2) = cells(p.neighbor_numbers, false);
    in(3) = column(p.latent);
    in(4) = variances;
    in(5) = cells(p.weights, true);
    in(6) = column(p.omega);
    in(7) = column(p.response);
    in(8) = p.offset;
    // The layered call takes ten arguments, the grid call nine.
    if (layered) in(9) = p.shared_base;
    return in;
}

// One module's problem in two forms: as arguments for the interpreted call and as raw tables for
// the core. The tables point into the arrays held by `inputs`, so `inputs` must be filled before
// refer_to_inputs and left unchanged for as long as view is used.
struct Subject {
    std::string module;
    FieldProblem problem;
    std::int32_t (*shared_entry)(std::int32_t) = nullptr;
    octave_value_list inputs;
    // The sweep's tables over the data of `inputs`, for the core alone.
    std::vector<fieldsweep::NeighborList> lists;
    std::vector<fieldsweep::PriorEntry> entries;
    const double* omega = nullptr;
    const double* response = nullptr;

    // Through the oct-file binding, which reaches the data in place.
    void refer_to_inputs() {
        namespace host = fieldsweep::host;
        // Gives the address of the element held in `inputs` itself, not of a temporary copy, so
        // the pointers taken from it last beyond this function.
        const auto input = [this](int k) { return &inputs(k); };
        for (std::int32_t i = 0; i < problem.site_count; ++i) {
            const host::Array* list = host::cell(input(2), i);
            // Appends, so refer_to_inputs is to be called once per subject; a second call would
            // double `lists` and `entries`, and with them the entry count that view passes on.
            lists.push_back({host::doubles(list), static_cast<std::int32_t>(host::rows(list))});
        }
        for (std::size_t e = 0; e < problem.variances.size(); ++e) {
            const auto k = static_cast<std::int32_t>(e);
            entries.push_back({host::doubles(host::cell(input(5), k)), host::scalar(host::cell(input(4), k))});
        }
        omega = host::doubles(input(6));
        response = host::doubles(input(7));
    }
    // The sweep updates `latent` in place, so the caller passes a buffer of its own. The mask
    // comes from `problem`, since the call's copy was converted to logical.
    fieldsweep::SweepProblem view(double* latent) const {
        return {problem.site_count, lists.data(), problem.own_entry_mask.data(), static_cast<std::int32_t>(entries.size()),
                entries.data(),      omega,        response,                      problem.offset,
                latent};
    }
};

// Copies the starting field, so repeated calls begin from the same state and leave the subject
// unchanged.
std::vector<double> core_sweep_from_fresh_source(const Subject& s) {
    auto source = fieldsweep::fresh_random_source<Form::main>();
    std::vector<double> latent = s.problem.latent;
    fieldsweep::run_sweep(s.view(latent.data()), s.shared_entry, [&] { return fieldsweep::draw_normal(source); });
    return latent;
}

// A timing means nothing unless each call computes what the core computes.
bool same_result(const Subject& s, const std::string& function) {
    // Clearing the function first makes the module start again from its initial random state, to
    // match the fresh source used for the expected values.
    octave::feval("clear", octave_value_list(octave_value(function)), 0);
    const octave_value_list out = octave::feval(function, s.inputs, 1);
    const std::vector<double> expected = core_sweep_from_fresh_source(s);
    const NDArray result = out(0).array_value();
    // The sizes are compared first so that memcmp stays within both arrays. The match is bit for
    // bit: 0.0 and -0.0 would count as different.
    if (result.numel() == static_cast<octave_idx_type>(expected.size()) &&
        std::memcmp(result.data(), expected.data(), expected.size() * sizeof(double)) == 0)
        return true;
    std::fprintf(stderr, "%s: the module's sweep differs from the core's\n", function.c_str());
    return false;
}

// Each iteration passes the same inputs through the interpreter, so argument handling and the
// creation of the result are part of the time.
void time_call(benchmark::State& state, const Subject* s, std::string function) {
    for (auto _ : state) {
        octave_value_list out = octave::feval(function, s->inputs, 1);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * s->problem.site_count);
}

void time_core(benchmark::State& state, const Subject* s) {
    // Source and field are set up once, outside the timed loop. Each iteration therefore sweeps on
    // from the field the last one left, with no copy in the measured time.
    auto source = fieldsweep::fresh_random_source<Form::main>();
    std::vector<double> latent = s->problem.latent;
    for (auto _ : state) {
        fieldsweep::run_sweep(s->view(latent.data()), s->shared_entry,
                              [&] { return fieldsweep::draw_normal(source); });
        // Makes the compiler treat the writes to `latent` as observed, so the sweep isn't
        // optimised away.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s->problem.site_count);
}

}  // namespace

int main(int argc, char** argv) {
    octave::interpreter interpreter;
    // Status 2 marks a failed setup, apart from the 1 that run_and_compare returns for a missed
    // target.
    if (!fieldsweep::bench::start_octave(interpreter, {})) return 2;
    // The MEX files under names of their own, in a folder of their own.
    namespace fs = std::filesystem;
    // The process id keeps runs going on at the same time out of each other's folder.
    const fs::path mex_dir = fs::temp_directory_path() / ("fieldsweep_bench_mex_" + std::to_string(::getpid()));
    fs::create_directories(mex_dir);
    // Octave finds a function by its file name, so the copy gridsweep_mex.mex can be called beside
    // the oct-file gridsweep.
    for (const char* module : {"gridsweep", "layersweep"})
        fs::copy_file(fs::path(OCTAVE_MEX_DIR) / (std::string(module) + ".mex"),
                      mex_dir / (std::string(module) + "_mex.mex"), fs::copy_options::overwrite_existing);
    for (const std::string& dir : {std::string(OCTAVE_OCT_DIR), mex_dir.string()})
        octave::feval("addpath", octave_value_list(octave_value(dir)), 0);

    fieldsweep::host::octfile::CallStorage storage;  // for refer_to_inputs; the inputs need no conversion
    const fieldsweep::host::octfile::CallScope scope(storage);
    static Subject subjects[2];
    subjects[0].module = "gridsweep";
    subjects[0].problem = fieldsweep::bench::grid_problem();
    subjects[0].shared_entry = fieldsweep::bench::grid_shared_entry;
    subjects[1].module = "layersweep";
    subjects[1].problem = fieldsweep::bench::layer_problem();
    subjects[1].shared_entry = fieldsweep::bench::layer_shared_entry;
    std::vector<fieldsweep::bench::Comparison> comparisons;
    using fieldsweep::bench::Comparison;
    // By reference, because the registered benchmarks keep the address of `s` and use it only
    // later, in run_and_compare.
    for (Subject& s : subjects) {
        s.inputs = call_inputs(s.problem, s.module == "layersweep");
        s.refer_to_inputs();
        // Both modules must reproduce the core's bits before anything is registered for timing.
        if (!same_result(s, s.module) || !same_result(s, s.module + "_mex")) {
            fs::remove_all(mex_dir);
            return 2;
        }
        // These names are also the keys under which the medians are looked up, so the comparisons
        // below reuse the same strings.
        const std::string oct = s.module + "_oct_call", mex = s.module + "_mex_call", core = s.module + "_core_sweep";
        benchmark::RegisterBenchmark(oct.c_str(), time_call, &s, s.module)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(mex.c_str(), time_call, &s, s.module + "_mex")
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(core.c_str(), time_core, &s)->Unit(benchmark::kMillisecond)->UseRealTime();
        // The one pair with a target: with a core median of 10 ms, an oct-file call of 16 ms gives
        // 1.6 and meets it, while 17 ms gives 1.7 and makes the exit status 1.
        comparisons.push_back({oct, core, 1.6, Comparison::time_ratio_at_most});
        comparisons.push_back({mex, core, 0.0, Comparison::time_ratio_reported});
        // Printed as a speed-up, the MEX time over the oct-file time, so above 1 the oct-file is
        // faster. The 0.0 isn't used as a bound.
        comparisons.push_back({oct, mex, 0.0, Comparison::reported_only});
    }
    // The timings run here; the status is kept so that the folder can be removed before returning.
    const int status = fieldsweep::bench::run_and_compare(argc, argv, comparisons);
    fs::remove_all(mex_dir);
    return status;
}
