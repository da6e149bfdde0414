// polyagamma against the demo's interpreted Polya-Gamma draws
// (examples/polya_gamma_draw.m), both called through one embedded Octave
// interpreter in one process: 65,536 draws of PG(1, c), c spread as a fitted
// field's log odds (normal, mean 0.3 and standard deviation 1.7: the spread
// of the demo's log odds, intercept 0.3 plus a field of variance 3); and
// polyagamma's exact draws of PG(b, c) for b = 10, 100 and 1000 (binomial
// data of that many trials), and its approximate draws for b = 1 to 1000,
// all per call of 65,536 elements against exact PG(1, c), the target for
// approximate draws of b = 100 being at most 3 times exact b = 1. Then the
// cores alone, without the host: 1,024 draws of PG(b, c) at one c (0, 1 or
// 5), b whole (1 to 1000) or not (0.5, 10.5), exact and approximate, against
// exact b = 1 at the same c. Repeated, interleaved runs; the ratios of the
// medians at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/embedded_octave.hpp"
#include "bench/ratio_report.hpp"
#include "polyagamma/approximate.hpp"
#include "polyagamma/fractional.hpp"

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

constexpr int core_draws = 1024;

void time_core_draws(benchmark::State& state, double b, double c, bool approximate) {
    static const fieldsweep::polyagamma::ProposalTable table = fieldsweep::polyagamma::proposal_table();
    auto source = fieldsweep::fresh_random_source<fieldsweep::Form::main>();
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < core_draws; ++i)
            sum += approximate ? fieldsweep::polyagamma::draw_approximate(fieldsweep::polyagamma::shifted_gamma(b, c), source)
                               : fieldsweep::polyagamma::draw_real(b, c, table, source);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * core_draws);
}

std::string core_name(double b, double c, bool approximate) {
    char name[64];
    std::snprintf(name, sizeof name, "core_%s_b%g_c%g", approximate ? "approximate" : "exact", b, c);
    return name;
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
    std::vector<Comparison> comparisons;
    for (double c : {0.0, 1.0, 5.0}) {
        for (bool approximate : {false, true}) {
            for (double b : {1.0, 10.0, 100.0, 1000.0, 0.5, 10.5}) {
                benchmark::RegisterBenchmark(core_name(b, c, approximate).c_str(), time_core_draws, b, c, approximate)
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.1)
                    ->UseRealTime();
                if (approximate || b != 1.0)
                    comparisons.push_back(
                        {core_name(b, c, approximate), core_name(1.0, c, false), 0.0, Comparison::time_ratio_reported});
            }
        }
    }
    comparisons.insert(
        comparisons.begin(),
        {{"polyagamma_65536", "polya_gamma_draw_65536", 10.0},
         {"polyagamma_b10_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_b100_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_b1000_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_approximate_b1_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_approximate_b10_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported},
         {"polyagamma_approximate_b100_65536", "polyagamma_65536", 3.0, Comparison::time_ratio_at_most},
         {"polyagamma_approximate_b1000_65536", "polyagamma_65536", 0.0, Comparison::time_ratio_reported}});
    return fieldsweep::bench::run_and_compare(argc, argv, comparisons);
}
