// polyagamma against the demo's interpreted Polya-Gamma draws
// (examples/polya_gamma_draw.m), both called through one embedded Octave
// interpreter in one process: 65,536 draws of PG(1, c), c spread as a fitted
// field's log odds (normal, mean 0.3 and standard deviation 1.7: the spread
// of the demo's log odds, intercept 0.3 plus a field of variance 3); and
// polyagamma's exact draws of PG(b, c) for b = 10, 100 and 1000 (binomial
// data of that many trials), and its approximate draws for b = 1 to 1000,
// all per call of 65,536 elements against exact PG(1, c), the target for
// approximate draws of b = 100 being at most 3 times exact b = 1. Repeated,
// interleaved runs; the ratios of the medians at the end.
#include <benchmark/benchmark.h>

#include <random>
#include <utility>

#include "bench/embedded_octave.hpp"
#include "bench/ratio_report.hpp"

namespace {

ColumnVector log_odds(octave_idx_type n) {
    std::mt19937_64 engine(12);
    std::normal_distribution<double> normal(0.3, 1.7);
    ColumnVector c(n);
    for (octave_idx_type i = 0; i < n; ++i) c(i) = normal(engine);
    return c;
}

void time_calls(benchmark::State& state, const char* function, const octave_value_list& arguments) {
    for (auto _ : state) {
        octave_value omega = octave::feval(function, arguments, 1)(0);
        benchmark::DoNotOptimize(omega);
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}

}  // namespace

int main(int argc, char** argv) {
    octave::interpreter interpreter;
    if (!fieldsweep::bench::start_octave(interpreter, {POLYAGAMMA_OCTAVE_DIR, EXAMPLES_DIR})) return 2;

    const octave_value c(log_odds(65536));
    const struct {
        const char* name;
        double count;
        bool approximate;
    } calls[] = {{"polyagamma_65536", 1.0, false},
                 {"polyagamma_b10_65536", 10.0, false},
                 {"polyagamma_b100_65536", 100.0, false},
                 {"polyagamma_b1000_65536", 1000.0, false},
                 {"polyagamma_approximate_b1_65536", 1.0, true},
                 {"polyagamma_approximate_b10_65536", 10.0, true},
                 {"polyagamma_approximate_b100_65536", 100.0, true},
                 {"polyagamma_approximate_b1000_65536", 1000.0, true}};
    for (const auto& [name, count, approximate] : calls) {
        octave_value_list native;
        native(0) = octave_value(count);
        native(1) = c;
        if (approximate) native(2) = octave_value("approximate");
        benchmark::RegisterBenchmark(name, time_calls, "polyagamma", native)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("polya_gamma_draw_65536", time_calls, "polya_gamma_draw", octave_value_list(c))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    using fieldsweep::bench::Comparison;
    return fieldsweep::bench::run_and_compare(
        argc, argv,
        {{"polyagamma_65536", "polya_gamma_draw_65536", 10.0},
         {"polyagamma_b10_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_b100_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_b1000_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_approximate_b1_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_approximate_b10_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_approximate_b100_65536", "polyagamma_65536", 3.0, Comparison::time_ratio_at_most},
         {"polyagamma_approximate_b1000_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported}});
}
