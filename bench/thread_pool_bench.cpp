// The module thread pool's own cost, on loops shaped like a colour-by-colour
// sweep: 65,536 sites of a 256 x 256 grid in 30 colours (site i has colour
// i mod 30, so no site reads another of its colour), stored colour by
// colour, each colour one parallel loop of about 2,185 cheap updates (four
// neighbours from an int32 table and a hashed noise term), the 30 loops
// back to back; one benchmark iteration is one sweep. Timed: a plain serial loop; the pool on 1 and 8 threads, chunks of
// 128 sites; the pool on 8 threads with one chunk per thread (fixed blocks,
// as a barrier-synchronised loop splits the work); a thread started per
// block and loop (how parallel_blocks used to run); and the pool on 1 and 8
// threads with eight noise terms a site, about the work of a sampler's
// update (the cheap loops show the pool's own cost). Every variant's field
// must have the serial loop's bits.
//
// Target (also with all cores busy with other work, e.g. 15 `yes >
// /dev/null` started for the run): 8 threads no slower than 1.5 times 1.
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
        // A site on the edge has itself in place of a missing neighbour.
        for (std::int64_t i = 0; i < sites; ++i) {
            const std::int64_t x = i % side, y = i / side;
            std::int32_t* const around = &neighbors[4 * static_cast<std::size_t>(place(i))];
            around[0] = place(x + 1 < side ? i + 1 : i);
            around[1] = place(x > 0 ? i - 1 : i);
            around[2] = place(y + 1 < side ? i + side : i);
            around[3] = place(y > 0 ? i - side : i);
        }
    }
};

const Layout layout;

struct Field {
    int draws;  // noise terms a site: 1, cheap, or 8, about the cost of a sampler's update
    std::vector<double> values = std::vector<double>(sites, 0.0);
    std::uint64_t sweep = 0;

    // Updates the sites [first, last) of `colour`.
    void update(std::int64_t colour, std::int64_t first, std::int64_t last) {
        double* const x = values.data();
        const std::int32_t* const around = layout.neighbors.data();
        for (std::int64_t p = layout.starts[colour] + first; p < layout.starts[colour] + last; ++p) {
            const double sum = x[around[4 * p]] + x[around[4 * p + 1]] + x[around[4 * p + 2]] + x[around[4 * p + 3]];
            double drawn = 0.0;
            for (int d = 0; d < draws; ++d)
                drawn = drawn + noise(sweep * static_cast<std::uint64_t>(draws) + static_cast<std::uint64_t>(d),
                                      static_cast<std::uint64_t>(p));
            x[p] = 0.25 * sum + 0.1 * drawn;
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

void time_sweeps(benchmark::State& state, Split split, int threads, int draws) {
    Field field{draws};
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
    int draws;
};

}  // namespace

int main(int argc, char** argv) {
    const Variant variants[] = {{"sweep_serial", Split::serial, 1, 1},
                                {"sweep_pool_x1", Split::pool_chunks, 1, 1},
                                {"sweep_pool_x8", Split::pool_chunks, 8, 1},
                                {"sweep_pool_blocks_x8", Split::pool_blocks, 8, 1},
                                {"sweep_thread_per_block_x8", Split::thread_per_block, 8, 1},
                                {"sweep_8_draws_pool_x1", Split::pool_chunks, 1, 8},
                                {"sweep_8_draws_pool_x8", Split::pool_chunks, 8, 8}};
    bool identical = true;
    for (const Variant& v : variants) {
        Field reference{v.draws}, field{v.draws};
        for (int s = 0; s < 3; ++s) {
            sweep(reference, Split::serial, 1);
            sweep(field, v.split, v.threads);
        }
        if (std::memcmp(field.values.data(), reference.values.data(), sites * sizeof(double)) != 0) {
            std::printf("%s: not the serial sweep's bits\n", v.name);
            identical = false;
        }
        benchmark::RegisterBenchmark(v.name, time_sweeps, v.split, v.threads, v.draws)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    using fieldsweep::bench::Comparison;
    const std::vector<Comparison> comparisons = {
        {"sweep_pool_x8", "sweep_pool_x1", 1.5, Comparison::time_ratio_at_most},
        {"sweep_8_draws_pool_x8", "sweep_8_draws_pool_x1", 1.5, Comparison::time_ratio_at_most},
        {"sweep_pool_x1", "sweep_serial", 0.0, Comparison::time_ratio_reported},
        {"sweep_pool_x8", "sweep_serial", 0.0, Comparison::reported_only},
        {"sweep_pool_blocks_x8", "sweep_pool_x1", 0.0, Comparison::time_ratio_reported},
        {"sweep_thread_per_block_x8", "sweep_pool_x1", 0.0, Comparison::time_ratio_reported}};
    const int status = fieldsweep::bench::run_and_compare(argc, argv, comparisons);
    return identical ? status : 1;
}
