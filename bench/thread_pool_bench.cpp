// The module thread pool's own cost, on loops shaped like a colour-by-colour
// sweep: 65,536 sites of a 256 x 256 torus in 30 colours (site i has colour
// i mod 30, so no site reads another of its colour), stored colour by
// colour, each colour one parallel loop of about 2,185 cheap updates (four
// neighbours from an int32 table and a hashed noise term), the 30 loops
// back to back; one benchmark iteration is one sweep. Timed: a plain serial loop; the pool on 1 and 8 threads, chunks of
// 128 sites; the pool on 8 threads with one chunk per thread (fixed blocks,
// as a barrier-synchronised loop splits the work); and a thread started per
// block and loop (how parallel_blocks used to run). Every variant's field
// must have the serial loop's bits.
//
// Target (with all cores busy with other work, e.g. 15 `yes > /dev/null`
// started for the run): 8 threads no slower than 1.5 times 1 thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/ratio_report.hpp"
#include "field/thread_pool.hpp"

namespace {

using fieldsweep::field::ThreadPool;

constexpr std::int64_t side = 256;
constexpr std::int64_t sites = side * side;
constexpr std::int64_t colours = 30;
constexpr std::int64_t sites_per_chunk = 128;

std::int64_t colour_size(std::int64_t colour) { return (sites - colour + colours - 1) / colours; }

// A double in [-0.5, 0.5) from the sweep and the site (SplitMix64's finaliser).
double noise(std::uint64_t sweep, std::uint64_t site) {
    std::uint64_t z = sweep * 0x9e3779b97f4a7c15u + site;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1p-53 - 0.5;
}

// The sites stored colour by colour (site colour + 30 k at the colour's
// start + k), each with the places of its four neighbours, as int32.
struct Layout {
    std::vector<std::int64_t> starts = std::vector<std::int64_t>(colours + 1, 0);
    std::vector<std::int32_t> neighbors = std::vector<std::int32_t>(4 * sites);

    Layout() {
        for (std::int64_t c = 0; c < colours; ++c) starts[c + 1] = starts[c] + colour_size(c);
        const auto place = [&](std::int64_t i) { return static_cast<std::int32_t>(starts[i % colours] + i / colours); };
        for (std::int64_t i = 0; i < sites; ++i) {
            std::int32_t* const around = &neighbors[4 * static_cast<std::size_t>(place(i))];
            around[0] = place((i + 1) % sites);
            around[1] = place((i + sites - 1) % sites);
            around[2] = place((i + side) % sites);
            around[3] = place((i + sites - side) % sites);
        }
    }
};

const Layout layout;

struct Field {
    std::vector<double> values = std::vector<double>(sites, 0.0);
    std::uint64_t sweep = 0;

    // Updates the sites [first, last) of `colour`.
    void update(std::int64_t colour, std::int64_t first, std::int64_t last) {
        double* const x = values.data();
        const std::int32_t* const around = layout.neighbors.data();
        for (std::int64_t p = layout.starts[colour] + first; p < layout.starts[colour] + last; ++p) {
            const double sum = x[around[4 * p]] + x[around[4 * p + 1]] + x[around[4 * p + 2]] + x[around[4 * p + 3]];
            x[p] = 0.25 * sum + 0.1 * noise(sweep, static_cast<std::uint64_t>(p));
        }
    }
};

enum class Split { serial, pool_chunks, pool_blocks, thread_per_block };

void sweep(Field& field, Split split, int threads) {
    for (std::int64_t colour = 0; colour < colours; ++colour) {
        const std::int64_t size = colour_size(colour);
        switch (split) {
        case Split::serial:
            for (std::int64_t first = 0; first < size; first += sites_per_chunk)
                field.update(colour, first, std::min(size, first + sites_per_chunk));
            break;
        case Split::pool_chunks:
            fieldsweep::field::module_pool().for_chunks(
                (size + sites_per_chunk - 1) / sites_per_chunk, threads, [&](std::int64_t chunk) {
                    field.update(colour, chunk * sites_per_chunk, std::min(size, (chunk + 1) * sites_per_chunk));
                });
            break;
        case Split::pool_blocks:
            fieldsweep::field::module_pool().for_chunks(threads, threads, [&](std::int64_t block) {
                field.update(colour, size * block / threads, size * (block + 1) / threads);
            });
            break;
        case Split::thread_per_block: {
            std::vector<std::thread> started;
            for (int block = 1; block < threads; ++block)
                started.emplace_back([&, block] {
                    field.update(colour, size * block / threads, size * (block + 1) / threads);
                });
            field.update(colour, 0, size / threads);
            for (std::thread& t : started) t.join();
            break;
        }
        }
    }
    ++field.sweep;
}

void time_sweeps(benchmark::State& state, Split split, int threads) {
    Field field;
    for (auto _ : state) {
        sweep(field, split, threads);
        benchmark::DoNotOptimize(field.values.data());
    }
    state.SetItemsProcessed(state.iterations() * sites);
}

struct Variant {
    const char* name;
    Split split;
    int threads;
};

}  // namespace

int main(int argc, char** argv) {
    const Variant variants[] = {{"sweep_serial", Split::serial, 1},
                                {"sweep_pool_x1", Split::pool_chunks, 1},
                                {"sweep_pool_x8", Split::pool_chunks, 8},
                                {"sweep_pool_blocks_x8", Split::pool_blocks, 8},
                                {"sweep_thread_per_block_x8", Split::thread_per_block, 8}};
    Field reference;
    for (int s = 0; s < 3; ++s) sweep(reference, Split::serial, 1);
    bool identical = true;
    for (const Variant& v : variants) {
        Field field;
        for (int s = 0; s < 3; ++s) sweep(field, v.split, v.threads);
        if (std::memcmp(field.values.data(), reference.values.data(), sites * sizeof(double)) != 0) {
            std::printf("%s: not the serial sweep's bits\n", v.name);
            identical = false;
        }
        benchmark::RegisterBenchmark(v.name, time_sweeps, v.split, v.threads)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    using fieldsweep::bench::Comparison;
    const std::vector<Comparison> comparisons = {
        {"sweep_pool_x8", "sweep_pool_x1", 1.5, Comparison::time_ratio_at_most},
        {"sweep_pool_x1", "sweep_serial", 0.0, Comparison::time_ratio_reported},
        {"sweep_pool_x8", "sweep_serial", 0.0, Comparison::reported_only},
        {"sweep_pool_blocks_x8", "sweep_pool_x1", 0.0, Comparison::time_ratio_reported},
        {"sweep_thread_per_block_x8", "sweep_pool_x1", 0.0, Comparison::time_ratio_reported}};
    const int status = fieldsweep::bench::run_and_compare(argc, argv, comparisons);
    return identical ? status : 1;
}
