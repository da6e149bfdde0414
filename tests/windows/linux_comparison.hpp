// The sweeps on which the Windows modules are compared with the Linux build
// of the sweep core. A Linux program computes each one with the Windows forms
// and writes the normal draws it took and the values it gave, every double
// as its bit pattern; the Windows test reads them back.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "random/random_source.hpp"
#include "tests/support/bits.hpp"
#include "tests/support/sweep_case.hpp"

namespace fieldsweep::testing {

// A module on a fresh load, reseeded with `seed_input`, then one sweep.
struct LinuxComparison {
    const char* module;
    double seed_input;
    Form seed_form;    // how the module turns seed_input into a seed
    SweepCase sweep;
    std::function<std::int32_t(std::int32_t)> rule;  // the module's entry rule for these inputs
};

inline std::vector<LinuxComparison> linux_comparisons() {
    // Beyond 32 bits, where gridsweep's Windows build keeps the low 32 bits
    // (12345) and layersweep refuses the seed, as on Linux; so layersweep
    // takes a negative one, as its 32-bit pattern (4294954951).
    constexpr double grid_seed = 4294967296.0 + 12345.0;
    constexpr double layer_seed = -12345.0;
    SweepCase grid = random_case(4000, 300, 200, 8, 11);
    grid.shared_flag = 3;  // trunc(sqrt(4000) + 1) * 3 = 192
    SweepCase layer = random_case(4000, 400, 100, 8, 12);
    layer.shared_flag = 2;
    layer.shared_base = 4;  // block b of 1000 sites takes entry 100 b + 2 * (4 + 1)
    return {
        {"gridsweep", grid_seed, Form::windows, grid, [](std::int32_t) { return 192; }},
        {"layersweep", layer_seed, Form::main, layer, [](std::int32_t i) { return i / 1000 * 100 + 10; }},
    };
}

inline std::uint32_t comparison_seed(const LinuxComparison& c) {
    return c.seed_form == Form::windows ? seed_from_scalar<Form::windows>(c.seed_input)
                                        : seed_from_scalar<Form::main>(c.seed_input);
}

// What the Windows forms of the core give for a comparison, and the draws taken.
struct SweepRecord {
    std::vector<double> draws;
    std::vector<double> values;
};

inline SweepRecord windows_form_sweep(const LinuxComparison& c) {
    RandomSource<Form::windows> source = fresh_random_source<Form::windows>();
    reseed(source, comparison_seed(c));
    SweepRecord record;
    record.values = c.sweep.swept(c.rule, [&] {
        record.draws.push_back(draw_normal(source));
        return record.draws.back();
    });
    return record;
}

// The file: per comparison a line "<module> <sites>", then one line
// "<draw> <value>" per site, both as 16 hexadecimal digits.
inline void write_record(std::FILE* file, const char* module, const SweepRecord& record) {
    std::fprintf(file, "%s %zu\n", module, record.values.size());
    for (std::size_t i = 0; i < record.values.size(); ++i)
        std::fprintf(file, "%016" PRIx64 " %016" PRIx64 "\n", bits_of(record.draws[i]), bits_of(record.values[i]));
}

// The record written for `module`; empty if there is none.
inline SweepRecord read_record(std::FILE* file, const std::string& module) {
    std::rewind(file);
    char name[32];
    std::size_t sites = 0;
    while (std::fscanf(file, "%31s %zu", name, &sites) == 2) {
        SweepRecord record;
        for (std::size_t i = 0; i < sites; ++i) {
            std::uint64_t draw = 0, value = 0;
            if (std::fscanf(file, "%" SCNx64 " %" SCNx64, &draw, &value) != 2) return {};
            double d, v;
            std::memcpy(&d, &draw, sizeof d);
            std::memcpy(&v, &value, sizeof v);
            record.draws.push_back(d);
            record.values.push_back(v);
        }
        if (module == name) return record;
    }
    return {};
}

}  // namespace fieldsweep::testing
