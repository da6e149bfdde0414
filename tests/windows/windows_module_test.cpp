// The Windows builds of gridsweep and layersweep, loaded into the stand-in
// host: what they do differently from the Linux builds, and one sweep of each
// compared with the Linux build of the sweep core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "random/random_source.hpp"
#include "tests/standin/standin.hpp"
#include "tests/support/same_bits.hpp"
#include "tests/support/sweep_case.hpp"
#include "tests/windows/linux_comparison.hpp"

namespace fieldsweep {
namespace {

using standin::ArrayPtr;
using testing::SweepCase;
using testing::SweepRecord;
using testing::same_bits;

struct ModuleFile {
    const char* name;
    const char* path;
    int inputs;  // of the sweep form
};
const ModuleFile grid{"gridsweep", GRIDSWEEP_MODULE, 9};
const ModuleFile layer{"layersweep", LAYERSWEEP_MODULE, 10};

const ModuleFile& module_file(const char* name) { return std::string(name) == grid.name ? grid : layer; }

std::vector<double> sweep(const standin::Module& module, int inputs, const SweepCase& c) {
    const std::vector<ArrayPtr> arrays = c.arrays();
    const standin::Outcome outcome = module.call(1, testing::pointers(arrays, inputs));
    EXPECT_FALSE(outcome.failed) << outcome.identifier << ": " << outcome.message;
    if (outcome.failed || outcome.outputs.empty()) return {};
    return testing::column_values(*outcome.outputs[0]);
}

void reseed(const standin::Module& module, double value) {
    const ArrayPtr seed = standin::scalar(value);
    const standin::Outcome outcome = module.call(0, {seed.get()});
    ASSERT_FALSE(outcome.failed) << outcome.identifier << ": " << outcome.message;
}

// n sites whose new values are the next n normal draws themselves: no
// neighbours, prior variance 1 and no data term (omega 0, response 1/2).
SweepCase draws_case(int n) {
    SweepCase c = testing::random_case(n, n, n, 0);
    for (double& v : c.variances) v = 1.0;
    for (double& w : c.omega) w = 0.0;
    for (double& r : c.response) r = 0.5;
    return c;
}

TEST(WindowsModule, EveryLoadStartsTheWindowsStreamFromSeed5489) {
    for (const ModuleFile* which : {&grid, &layer}) {
        standin::Module module(which->path);
        for (int load = 1; load <= 2; ++load) {
            const std::vector<double> z = sweep(module, which->inputs, draws_case(3));
            ASSERT_EQ(z.size(), 3u) << which->name;
            EXPECT_NEAR(z[0], 0.253160818958, 5e-13) << which->name << ", load " << load;
            EXPECT_NEAR(z[1], -0.293218917239, 5e-13) << which->name << ", load " << load;
            // A variate is pending and the engine reseeded: a reload discards both.
            reseed(module, 99.0);
            module.reload();
        }
    }
}

// The Windows modules compute what the Linux build of the core computes, but
// for the logarithm: neither MinGW's nor glibc's is correctly rounded, and
// they round differently for about one argument in a thousand (glibc's also
// differs between processors with and without FMA). So now and then a pair
// of draws differs in its last bit, and the sweep values after it. The
// comparison is made in three exact steps: the module gives what this
// build's core gives; this build's sweep, fed the Linux draws, gives the
// Linux values; and the draws are the Linux draws but for a few last bits.
TEST(WindowsModule, SweepsAsTheLinuxBuildOfTheCore) {
    std::FILE* file = std::fopen(LINUX_SWEEPS, "r");
    ASSERT_NE(file, nullptr) << "no " << LINUX_SWEEPS;
    for (const testing::LinuxComparison& c : testing::linux_comparisons()) {
        const SweepRecord linux_sweep = testing::read_record(file, c.module);
        ASSERT_EQ(linux_sweep.values.size(), c.sweep.latent.size()) << c.module << " in " << LINUX_SWEEPS;

        const ModuleFile& which = module_file(c.module);
        const standin::Module module(which.path);
        reseed(module, c.seed_input);
        const std::vector<double> swept = sweep(module, which.inputs, c.sweep);
        const SweepRecord windows_sweep = testing::windows_form_sweep(c);
        EXPECT_TRUE(same_bits(swept, windows_sweep.values)) << c.module;

        std::size_t next = 0;
        const std::vector<double> fed_linux_draws =
            c.sweep.swept(c.rule, [&] { return linux_sweep.draws.at(next++); });
        EXPECT_TRUE(same_bits(fed_linux_draws, linux_sweep.values)) << c.module;

        std::size_t differing = 0;
        for (std::size_t i = 0; i < linux_sweep.draws.size(); ++i) {
            const double w = windows_sweep.draws[i], l = linux_sweep.draws[i];
            if (testing::bits_of(w) == testing::bits_of(l)) continue;
            ++differing;
            EXPECT_LE(std::fabs(w - l), std::ldexp(std::fabs(l), -51)) << c.module << ", draw " << i;
        }
        EXPECT_LE(differing, linux_sweep.draws.size() / 200) << c.module;
        std::printf("%s: %zu of %zu draws differ from Linux in their last bits\n", c.module, differing,
                    linux_sweep.draws.size());
    }
    std::fclose(file);
}

}  // namespace
}  // namespace fieldsweep
