// The field cores on scattered sites in the unit square, M = 65,536 and
// 262,144, m = 15: first the k-d tree search against a brute-force search
// over the same points (the lists must be identical; the brute force runs
// on 8 threads and is timed once), then repeated, interleaved timings of
// the neighbour search, the conditionals (serially, and with the residuals
// of a field on 1, 2, 4 and 8 threads, as nngp_residuals computes them) and
// the maximin ordering, with the ratio of the tree search's median to the
// brute force's time and of the serial conditionals' to the threaded ones'.
//
// The host's cost (cells in, cells out) comes on top; bench/field_inputs.m
// times the whole path in Octave.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/ratio_report.hpp"
#include "field/conditionals.hpp"
#include "field/earlier_neighbors.hpp"
#include "field/residuals.hpp"
#include "tests/support/brute_force_neighbors.hpp"
#include "tests/support/nngp_problem.hpp"

namespace {

using namespace fieldsweep;

// Besides limiting both searches, this is the column height of the neighbour matrix, so the
// offsets in main and the view in time_residuals depend on the same value.
constexpr std::int32_t neighbor_count = 15;

// points() returns a view into coordinates, not a copy, so the vector must outlive the view and
// must not be resized while one is in use.
struct Sites {
    std::vector<double> coordinates;  // column-major M x 2
    field::Points points() const {
        return {coordinates.data(), static_cast<std::int32_t>(coordinates.size() / 2), 2};
    }
};

// The seed is the site count, so each size gets the same sites on every run. The first m values
// drawn form the first coordinate's column and the next m the second's.
Sites scattered(std::int32_t m) {
    testing::DataGenerator gen{static_cast<std::uint64_t>(m)};
    Sites s{std::vector<double>(2 * static_cast<std::size_t>(m))};
    for (double& v : s.coordinates) v = gen.uniform();
    return s;
}

// Whether the tree's lists equal the brute force's, with the brute force's seconds.
bool matches_brute_force(const field::Points& points, const field::NeighborTable& table, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    constexpr int threads = 8;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Later sites have more earlier sites to search, so the threads take turns: thread 0
            // gets sites 0, 8, 16 and so on. Contiguous blocks would leave the longest searches to
            // the last thread.
            for (std::int32_t i = t; i < points.count; i += threads) {
                const std::vector<std::int32_t> expected = testing::brute_force_earlier(points, i, neighbor_count);
                // The four-iterator form of std::equal also compares lengths, so a list that is
                // too short or too long counts as a mismatch, as does a different order. Each
                // thread adds only to its own element of mismatches, so no lock is needed.
                mismatches[t] += !std::equal(expected.begin(), expected.end(), table.sites.begin() + table.starts[i],
                                             table.sites.begin() + table.starts[i + 1]);
            }
        });
    // The joins must come before the clock is read and the counts are summed, since until then
    // workers may still be writing.
    for (std::thread& w : workers) w.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int total = 0;
    for (int n : mismatches) total += n;
    if (total != 0) std::printf("  %d sites' lists differ\n", total);
    return total == 0;
}

// Everything the benchmarks of one size read and write. lists points into numbers, and
// weight_columns into weights, so those two vectors must not be resized once the pointers are
// taken.
struct Prepared {
    Sites sites;
    std::vector<double> numbers;  // the lists as 1-based doubles
    std::vector<NeighborList> lists;
    std::vector<double> weights, variances;
    std::vector<double*> weight_columns;
    // The lists as an m x M matrix, a field, and nngp_residuals' results.
    std::vector<double> matrix, field, residuals, matrix_weights;
    std::vector<std::int32_t> counts;
};

// Used both to register the residual benchmarks and to name them in the comparisons, so the two
// sets of names stay in step.
constexpr int residual_threads[] = {1, 2, 4, 8};

void time_neighbors(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        // The table is made and freed inside the loop, so its allocation is part of the time.
        field::NeighborTable table = field::earlier_neighbors(p->sites.points(), neighbor_count);
        benchmark::DoNotOptimize(table.sites.data());
    }
}

void time_conditionals(benchmark::State& state, Prepared* p) {
    // The same covariance as in time_residuals, so that the serial and threaded times compare
    // equal work.
    const field::Covariance covariance{field::CovarianceKind::matern32, 1.0, 0.05, 0.0};
    for (auto _ : state) {
        const field::ConditionalOutcome outcome = field::nngp_conditionals(
            p->sites.points(), p->lists.data(), covariance, p->weight_columns.data(), p->variances.data());
        if (outcome.kind != field::ConditionalOutcome::computed) state.SkipWithError("conditionals failed");
        benchmark::DoNotOptimize(p->variances.data());
    }
}

void time_residuals(benchmark::State& state, Prepared* p, int threads) {
    const field::Covariance covariance{field::CovarianceKind::matern32, 1.0, 0.05, 0.0};
    // A view of the padded matrix with one column per site; it is made once, outside the timed
    // loop.
    const field::NeighborMatrix neighbors{p->matrix.data(), neighbor_count, p->sites.points().count};
    for (auto _ : state) {
        const field::ConditionalOutcome outcome =
            field::nngp_residuals(neighbors, p->counts.data(), p->sites.points(), covariance, p->field.data(), 1,
                                  threads, {p->residuals.data(), p->variances.data(), p->matrix_weights.data()});
        if (outcome.kind != field::ConditionalOutcome::computed) state.SkipWithError("conditionals failed");
        benchmark::DoNotOptimize(p->residuals.data());
    }
}

void time_maximin(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        std::vector<std::int32_t> order = field::maximin_order(p->sites.points());
        benchmark::DoNotOptimize(order.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The registered benchmarks hold raw pointers to these objects, so the vector has to live
    // until run_and_compare returns.
    std::vector<std::unique_ptr<Prepared>> prepared;
    bool identical = true;
    for (std::int32_t m : {65536, 262144}) {
        auto p = std::make_unique<Prepared>();
        p->sites = scattered(m);
        const field::NeighborTable table = field::earlier_neighbors(p->sites.points(), neighbor_count);
        double brute_seconds = 0.0;
        // Kept in its own variable so that the check also runs for the second size when the first
        // has already failed.
        const bool same = matches_brute_force(p->sites.points(), table, brute_seconds);
        identical = identical && same;
        std::printf("M = %d, m = %d: k-d tree lists %s the brute force's (brute force: %.2f s on 8 threads)\n", m,
                    neighbor_count, same ? "identical to" : "DIFFER from", brute_seconds);
        p->numbers.resize(table.sites.size());
        // The table counts sites from 0 and the lists from 1, so site 7 is stored as 8.0.
        for (std::size_t k = 0; k < table.sites.size(); ++k) p->numbers[k] = table.sites[k] + 1.0;
        p->weights.resize(table.sites.size());
        p->variances.resize(static_cast<std::size_t>(m));
        for (std::int32_t i = 0; i < m; ++i) {
            // List i occupies starts[i] up to starts[i + 1]. Site 0 has no earlier site and gets
            // an empty list; site 3 can have at most three entries. numbers and weights already
            // have their final size here, which keeps these pointers valid.
            p->lists.push_back({p->numbers.data() + table.starts[i],
                                static_cast<std::int32_t>(table.starts[i + 1] - table.starts[i])});
            p->weight_columns.push_back(p->weights.data() + table.starts[i]);
        }
        // Column i starts at i * 15, so site 2's list begins at element 30. Short lists leave
        // zeros at the end of their column; 0 is no 1-based site number, and counts holds how many
        // entries are real.
        p->matrix.assign(static_cast<std::size_t>(neighbor_count) * m, 0.0);
        p->counts.resize(static_cast<std::size_t>(m));
        for (std::int32_t i = 0; i < m; ++i) {
            std::copy(p->lists[i].indices, p->lists[i].indices + p->lists[i].count,
                      p->matrix.begin() + static_cast<std::ptrdiff_t>(i) * neighbor_count);
            p->counts[i] = p->lists[i].count;
        }
        p->field = p->sites.coordinates;  // any values will do
        // Cuts the 2 * m coordinates down to the first m, one field value per site.
        p->field.resize(static_cast<std::size_t>(m));
        p->residuals.resize(static_cast<std::size_t>(m));
        p->matrix_weights.resize(p->matrix.size());
        const std::string suffix = "_" + std::to_string(m);
        benchmark::RegisterBenchmark(("earlier_neighbors" + suffix).c_str(), time_neighbors, p.get())
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("nngp_conditionals" + suffix).c_str(), time_conditionals, p.get())
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        // Wall time is used because the work is spread over several threads, and the CPU time of
        // the calling thread alone would not show what the others do.
        for (int threads : residual_threads)
            benchmark::RegisterBenchmark(("nngp_residuals_x" + std::to_string(threads) + suffix).c_str(),
                                         time_residuals, p.get(), threads)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("maximin_order" + suffix).c_str(), time_maximin, p.get())
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        // Moving the unique_ptr leaves the Prepared object where it is, so the pointers registered
        // above stay valid.
        prepared.push_back(std::move(p));
    }
    // These pairs only report how time grows with size. The larger problem has four times the
    // sites, so a cost linear in the sites would give a ratio near 4.
    std::vector<fieldsweep::bench::Comparison> comparisons = {
        {"earlier_neighbors_262144", "earlier_neighbors_65536", 0.0, fieldsweep::bench::Comparison::reported_only},
        {"nngp_conditionals_262144", "nngp_conditionals_65536", 0.0, fieldsweep::bench::Comparison::reported_only},
        {"maximin_order_262144", "maximin_order_65536", 0.0, fieldsweep::bench::Comparison::reported_only}};
    // Sets each thread count against the serial conditionals of the same size, for example
    // nngp_residuals_x8_262144 against nngp_conditionals_262144.
    for (const char* size : {"_65536", "_262144"})
        for (int threads : residual_threads)
            comparisons.push_back({"nngp_residuals_x" + std::to_string(threads) + size,
                                   std::string("nngp_conditionals") + size, 0.0,
                                   fieldsweep::bench::Comparison::reported_only});
    const int status = fieldsweep::bench::run_and_compare(argc, argv, comparisons);
    // Differing lists do not stop the timings, but they make the program return 1 whatever
    // run_and_compare reports.
    return identical ? status : 1;
}
