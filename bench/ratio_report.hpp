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

// A target on the ratio of two benchmarks' median times per item.
struct Comparison {
    enum Kind { speed_up_at_least, time_ratio_at_most, reported_only, time_ratio_reported };
    std::string subject;   // the benchmark under test
    std::string baseline;  // the benchmark it is measured against
    double bound;
    // baseline/subject >= bound, subject/baseline <= bound, or either ratio with no bound
    Kind kind = speed_up_at_least;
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
    std::printf("\nRatios of median times per item:\n");
    for (const Comparison& c : comparisons) {
        if (!recorder.has(c.subject) || !recorder.has(c.baseline)) continue;
        const double time_ratio = recorder.seconds(c.subject) / recorder.seconds(c.baseline);
        const bool speed_up = c.kind == Comparison::speed_up_at_least || c.kind == Comparison::reported_only;
        const double ratio = speed_up ? 1.0 / time_ratio : time_ratio;
        std::printf("  %-28s vs %-28s %s %5.2fx", c.subject.c_str(), c.baseline.c_str(),
                    speed_up ? "speed-up" : "time    ", ratio);
        if (c.kind == Comparison::reported_only || c.kind == Comparison::time_ratio_reported) {
            std::printf("\n");
            continue;
        }
        const bool met = speed_up ? ratio >= c.bound : ratio <= c.bound;
        if (!met) status = 1;
        std::printf(" (target %s %.2fx: %s)\n", speed_up ? ">=" : "<=", c.bound, met ? "met" : "NOT MET");
    }
    return status;
}

}  // namespace fieldsweep::bench
