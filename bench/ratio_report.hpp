// Runs the registered benchmarks as repeated, interleaved runs and prints,
// after Google Benchmark's own table, the ratio of the medians of chosen
// pairs: on a shared, noisy machine only figures from one run are compared.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace fieldsweep::bench {

struct Comparison {
    std::string faster;    // benchmark name expected to be faster
    std::string baseline;  // the benchmark it is measured against
    double target;         // the speed-up asked for: baseline time / faster time (0: none, ratio shown only)
};

class MedianRecorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                median_seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    bool has(const std::string& name) const { return median_seconds_.count(name) != 0; }
    double seconds(const std::string& name) const { return median_seconds_.at(name); }

private:
    std::map<std::string, double> median_seconds_;
};

// Returns 0 when every comparison meets its target, 1 otherwise.
inline int run_and_compare(int argc, char** argv, const std::vector<Comparison>& comparisons) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    int status = 0;
    std::printf("\nSpeed-up, median over median (time per item):\n");
    for (const Comparison& c : comparisons) {
        if (!recorder.has(c.faster) || !recorder.has(c.baseline)) continue;
        const double ratio = recorder.seconds(c.baseline) / recorder.seconds(c.faster);
        std::printf("  %-40s vs %-40s %6.2fx", c.faster.c_str(), c.baseline.c_str(), ratio);
        if (c.target <= 0.0) {
            std::printf("\n");
            continue;
        }
        const bool met = ratio >= c.target;
        if (!met) status = 1;
        std::printf(" (target %.2fx: %s)\n", c.target, met ? "met" : "NOT MET");
    }
    return status;
}

}  // namespace fieldsweep::bench
