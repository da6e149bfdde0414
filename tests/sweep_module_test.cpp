// gridsweep and layersweep as built, loaded into the stand-in host.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "random/random_source.hpp"
#include "tests/standin/standin.hpp"
#include "tests/support/same_bits.hpp"
#include "tests/support/seed_cases.hpp"
#include "tests/support/sweep_case.hpp"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace fieldsweep {
namespace {

using standin::ArrayPtr;
using testing::SweepCase;
using testing::column_values;
using testing::pointers;
using testing::random_case;
using testing::same_bits;

// The forms the modules under test draw with: the Windows builds draw with
// the Windows forms, and their gridsweep converts input 1 through 64 bits.
#if defined(_WIN32)
constexpr Form module_form = Form::windows;
#else
// Picks the random source the tests compare against and, in the tables below, which column of
// expected values applies.
constexpr Form module_form = Form::main;
#endif

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The tests tell the two modules apart by address, as in which == &grid, so pass the objects below
// by pointer or reference; a copy of grid would be taken for the layer module.
struct ModuleUnderTest {
    const char* path;
    int inputs;  // of the sweep form
};
// SweepCase::arrays() builds ten inputs, and pointers() cuts them to this count, so a grid call
// drops the last one, shared_base.
const ModuleUnderTest grid{GRIDSWEEP_MODULE, 9};
const ModuleUnderTest layer{LAYERSWEEP_MODULE, 10};

// Each test loads its module afresh: seed 5489, nothing pending.
class SweepModule : public ::testing::Test {
protected:
    // The arrays stay in a local because the call gets only raw pointers into them; they must live
    // until it returns.
    std::vector<double> sweep(const standin::Module& module, const ModuleUnderTest& which, const SweepCase& c) {
        const std::vector<ArrayPtr> arrays = c.arrays();
        return sweep_arrays(module, which, arrays);
    }
    // Calls the module for one output and returns its values. A failed call is recorded and gives
    // an empty vector, so a same_bits comparison with a non-empty expectation fails as well, on
    // the size.
    std::vector<double> sweep_arrays(const standin::Module& module, const ModuleUnderTest& which,
                                     const std::vector<ArrayPtr>& arrays) {
        standin::Outcome outcome = module.call(1, pointers(arrays, which.inputs));
        EXPECT_FALSE(outcome.failed) << outcome.identifier << ": " << outcome.message;
        if (outcome.failed || outcome.outputs.empty()) return {};
        EXPECT_EQ(outcome.outputs[0]->columns, 1u);
        return column_values(*outcome.outputs[0]);
    }
    // The one-input form of the call reseeds and gives no output. This member hides
    // fieldsweep::reseed inside the fixture, which is why the tests spell out the namespace when
    // they reseed the reference source. A failed ASSERT here leaves only this helper, and the test
    // goes on.
    void reseed(const standin::Module& module, double value) {
        const ArrayPtr seed = standin::scalar(value);
        const standin::Outcome outcome = module.call(0, {seed.get()});
        ASSERT_FALSE(outcome.failed) << outcome.message;
        EXPECT_TRUE(outcome.outputs.empty());
    }

    // The module loaded afresh (a second load of one file would share its state).
    standin::Module& fresh(const ModuleUnderTest& which) {
        // The choice is by address, and the result refers to the fixture's own member, so a later
        // call for the same module resets the one a test already holds.
        standin::Module& module = &which == &grid ? grid_module : layer_module;
        module.reload();
        return module;
    }

    standin::Module grid_module{grid.path};
    standin::Module layer_module{layer.path};
    // SweepCase::expected draws from this source by reference and advances it. One expected() call
    // for each module sweep therefore keeps the two streams in step; an extra or missing call
    // would shift every later comparison.
    RandomSource<module_form> core = fresh_random_source<module_form>();
};

// The grid module's shared entry for M sites and a flag byte.
std::int32_t grid_entry(int site_count, int flag) {
    // The cast truncates before the flag multiplies: for 50 sites sqrt gives 7.07, plus 1 is 8.07,
    // cut to 8, and flag 3 gives entry 24. Truncating after the product would also give 24 here,
    // but for 99 sites and flag 3 it would give 32 instead of 30.
    return static_cast<std::int32_t>(std::sqrt(static_cast<double>(site_count)) + 1.0) * flag;
}

// Gives one entry whatever the site. Where every site is masked the entries come from the
// own-entry counter, so tests pass constant_rule(0) merely to fill the argument.
std::function<std::int32_t(std::int32_t)> constant_rule(std::int32_t e) {
    return [e](std::int32_t) { return e; };
}

// Both quotients are integer divisions: blocks are m / 4 sites long and k / 4 entries apart. With
// m = k = 40 and base 1, site 25 is in block 2 and takes entry 2 * 10 + 1 = 21. When m is not a
// multiple of four, the leftover sites run on into further blocks. m must be at least 4, or the
// inner quotient is zero and the division by it undefined.
std::function<std::int32_t(std::int32_t)> block_rule(int m, int k, std::int64_t base_entry) {
    return [=](std::int32_t i) { return static_cast<std::int32_t>((i / (m / 4)) * (k / 4) + base_entry); };
}

TEST_F(SweepModule, GridSweepsContinueOneStreamAsTheCoreDoes) {
    // The first 20 sites take entries 0 to 19 and the other 30 share entry 24, which the 60
    // entries cover, so both ways of finding an entry are exercised.
    SweepCase c = random_case(50, 60, 20);
    c.shared_flag = 3;
    const auto rule = constant_rule(grid_entry(50, 3));
    const std::vector<double> first = sweep(grid_module, grid, c);
    EXPECT_TRUE(same_bits(first, c.expected(rule, core)));
    // The second sweep starts from the first one's result on both sides. It agrees only if the
    // module kept its generator state between calls, since core has already moved on by 50 draws.
    c.latent = first;
    EXPECT_TRUE(same_bits(sweep(grid_module, grid, c), c.expected(rule, core)));
}

TEST_F(SweepModule, LayerSweepsContinueOneStreamAsTheCoreDoes) {
    SweepCase c = random_case(40, 40, 10);
    c.shared_flag = 1;
    c.shared_base = 0;
    // Base entry 1 comes from the inputs as flag * (base + 1) = 1 * (0 + 1). The four blocks then
    // start at entries 1, 11, 21 and 31, all within the 40 available.
    const auto rule = block_rule(40, 40, 1);
    const std::vector<double> first = sweep(layer_module, layer, c);
    EXPECT_TRUE(same_bits(first, c.expected(rule, core)));
    c.latent = first;
    EXPECT_TRUE(same_bits(sweep(layer_module, layer, c), c.expected(rule, core)));
}

// The modules check and sweep the sites block by block: a field of several
// blocks, with its own entries spread over them, sweeps as the core does in
// one pass, and a site rejected after earlier blocks were swept still leaves
// the stream untouched.
TEST_F(SweepModule, FieldsOfManyBlocksSweepAsOneAndALateRejectionDrawsNothing) {
    // No site is masked at first; the loop then marks every third one, giving 500 own entries
    // numbered 0 to 499 across the whole field. Both shared inputs stay 0, so the grid's shared
    // entry is 0 and the layer's blocks use 0, 375, 750 and 1125.
    SweepCase c = random_case(1500, 1500, 0);
    for (int i = 0; i < 1500; i += 3) c.mask[i] = 1;
    for (const ModuleUnderTest* which : {&grid, &layer}) {
        standin::Module& module = fresh(*which);
        RandomSource<module_form> reference = fresh_random_source<module_form>();
        std::vector<ArrayPtr> spoiled = c.arrays();
        // 1501 is one past the last site, and it sits in the last site's list, so the fault is met
        // only in the last block. The arrays were built separately from c, which stays valid for
        // the sweep below.
        spoiled[2]->cells.back() = standin::column({1501});
        const standin::Outcome outcome = module.call(1, pointers(spoiled, which->inputs));
        EXPECT_EQ(outcome.identifier, std::string(which == &grid ? "gridsweep" : "layersweep") + ":badNeighbor");
        const auto rule = which == &grid ? constant_rule(0) : block_rule(1500, 1500, 0);
        // The reference has drawn nothing yet, so equal bits show that the rejected call used no
        // variates, even for the blocks before the bad site.
        EXPECT_TRUE(same_bits(sweep(module, *which, c), c.expected(rule, reference)));
    }
}

TEST_F(SweepModule, ReseedReplaysAndKeepsThePendingVariate) {
    for (const ModuleUnderTest* which : {&grid, &layer}) {
        standin::Module& module = fresh(*which);
        RandomSource<module_form> reference = fresh_random_source<module_form>();
        // 21 sites on a fresh load leave one variate pending.
        SweepCase c = random_case(21, 21, 21);
        const auto rule = constant_rule(0);
        EXPECT_TRUE(same_bits(sweep(module, *which, c), c.expected(rule, reference)));
        // A precondition of the next step: without a pending variate, the reseed check would pass
        // whether or not the module kept it.
        ASSERT_TRUE(reference.randn.has_cached_normal);

        // The pending variate goes to the first site after the reseed.
        reseed(module, -1.0);
        // The seed -1.0 wraps to 4294967295 in both conversion forms, so the same number serves
        // for either module on either platform.
        fieldsweep::reseed(reference, 4294967295u);
        // These 21 sites use the one pending variate and 20 new ones, which come in pairs, so none
        // is left over.
        const std::vector<double> after_reseed = sweep(module, *which, c);
        EXPECT_TRUE(same_bits(after_reseed, c.expected(rule, reference)));

        // Nothing is pending now, and 20 sites leave nothing pending, so
        // equal reseeds give equal sweeps.
        const SweepCase even = random_case(20, 20, 20);
        reseed(module, 12.5);
        const std::vector<double> a = sweep(module, *which, even);
        reseed(module, 12.5);
        // Both 12.5 and 12.0 truncate to 12. This part compares the module with itself, so the
        // reference source is no longer advanced.
        reseed(module, 12.0);  // the same seed: reseeding twice changes nothing more
        EXPECT_TRUE(same_bits(sweep(module, *which, even), a));
    }
}

// Every seed the module's conversion tells apart keeps its stream; the rest,
// which would all give one stream, are refused and leave the source as it was.
TEST_F(SweepModule, ReseedTakesEverySeedInRangeAndRefusesTheRest) {
    for (const ModuleUnderTest* which : {&grid, &layer}) {
        // gridsweep converts the seed in the form it draws with, layersweep always in the main form.
        const bool windows_seed = which == &grid && module_form == Form::windows;
        // The module is loaded once for all the seeds, not once per seed. A refused seed must
        // therefore leave the stream exactly where the previous case left it, and the reference
        // follows the same path.
        standin::Module& module = fresh(*which);
        RandomSource<module_form> reference = fresh_random_source<module_form>();
        const SweepCase two_sites = random_case(2, 2, 2);  // two draws: nothing is left pending
        for (const testing::SeedCase& c : testing::seed_cases()) {
            // An infinite or oversized seed is out of range in both forms, while 3000000000.0 is
            // in range only for the 64-bit conversion; the range field of each case records which
            // applies.
            const bool in_range = windows_seed ? c.range != testing::SeedRange::neither_form
                                               : c.range == testing::SeedRange::both_forms;
            const ArrayPtr seed = standin::scalar(c.x);
            const standin::Outcome outcome = module.call(0, {seed.get()});
            if (in_range) {
                EXPECT_FALSE(outcome.failed) << "x = " << c.x << ": " << outcome.message;
                // The reference is reseeded only when the module should accept the value. After a
                // refusal it simply carries on.
                fieldsweep::reseed(reference, windows_seed ? c.windows : c.main);
            } else {
                EXPECT_EQ(outcome.identifier, which == &grid ? "gridsweep:badSeed" : "layersweep:badSeed")
                    << "x = " << c.x;
            }
            // The sweep runs after accepted and refused seeds alike: it checks the stream and also
            // moves both sources by two draws, keeping them level for the next case.
            EXPECT_TRUE(same_bits(sweep(module, *which, two_sites), two_sites.expected(constant_rule(0), reference)))
                << "x = " << c.x;
        }
    }
}

TEST_F(SweepModule, ReloadStartsAgainFromTheLoadState) {
    SweepCase c = random_case(21, 21, 21);
    // The fixture has just loaded the module, so this is the result of the load state. The local
    // name hides the fixture's fresh(), so the reload below is called directly.
    const std::vector<double> fresh = sweep(grid_module, grid, c);
    reseed(grid_module, 99);
    sweep(grid_module, grid, c);
    grid_module.reload();
    EXPECT_TRUE(same_bits(sweep(grid_module, grid, c), fresh));
}

TEST_F(SweepModule, GridSharedEntryRule) {
    // The flag is the low byte of the truncated input: 257 gives 1, 256 gives 0 and -1 gives 255,
    // hence entry 255 * 11 = 2805 for 100 sites. The two columns part where the value fits 64 bits
    // but not 32: 4294967297 is 2^32 + 1, with low byte 1 at 64 bits, while the 32-bit column
    // expects 0. For 3e9 they agree because its own low byte is 0.
    const struct {
        int sites;
        double input1;
        std::int32_t entry;          // input 1 truncated at 32 bits
        std::int32_t windows_entry;  // at 64 bits
    } cases[] = {
        {100, 1, 11, 11}, {99, 1, 10, 10}, {100, 0, 0, 0}, {100, 1.9, 11, 11}, {100, 256, 0, 0},
        {100, 257, 11, 11}, {100, -1, 255 * 11, 255 * 11}, {100, nan, 0, 0}, {100, inf, 0, 0},
        {100, 3e9, 0, 0}, {100, -2147483649.0, 0, 255 * 11}, {100, 4294967297.0, 0, 11},
        {100, 1e15 + 3, 0, 3 * 11}, {100, 1e19, 0, 0}, {100, 2147483649.0, 0, 11}, {100, 1e10 + 3, 0, 3 * 11},
    };
    for (const auto& t : cases) {
        standin::Module& module = fresh(grid);
        RandomSource<module_form> reference = fresh_random_source<module_form>();
        // No site has its own entry, so the shared one decides every value. The 2806 entries just
        // cover the largest expected entry, 2805, and each has its own random weights and
        // variance, so a wrong choice shows in the bits.
        SweepCase c = random_case(t.sites, 255 * 11 + 1, 0, 2);
        c.shared_flag = t.input1;
        const std::int32_t entry = module_form == Form::windows ? t.windows_entry : t.entry;
        EXPECT_TRUE(same_bits(sweep(module, grid, c), c.expected(constant_rule(entry), reference)))
            << "M = " << t.sites << ", input 1 = " << t.input1;
    }
}

TEST_F(SweepModule, LayerBlockRule) {
    // The base entry is the low byte of input 1, truncated, times (input 10, truncated, plus 1).
    // For 1.9 and 2.7 that is 1 * (2 + 1) = 3, and 16 entries put the blocks 4 apart: 3, 7, 11,
    // 15. Input 10 at -1 makes the base 0 for any flag. With 11 sites, blocks hold 2 sites and
    // site 10 falls in a sixth block, entry 10. The three-site row passes because its sites are
    // all masked, so no block is needed.
    const struct {
        int sites, entries;
        double input1, input10;
        std::vector<std::uint8_t> mask;
        std::vector<std::int32_t> expected_entries;
    } cases[] = {
        {8, 8, 0, 5, {}, {0, 0, 2, 2, 4, 4, 6, 6}},
        {8, 8, 1, 0, {}, {1, 1, 3, 3, 5, 5, 7, 7}},
        {10, 10, 0, 0, {}, {0, 0, 2, 2, 4, 4, 6, 6, 8, 8}},
        {6, 6, 0, 0, {}, {0, 1, 2, 3, 4, 5}},
        {11, 11, 0, 0, {}, {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10}},
        {8, 8, 0, 0, {0, 1, 0, 0, 0, 0, 1, 0}, {0, 0, 2, 2, 4, 4, 1, 6}},
        {3, 3, 7, 7, {1, 1, 1}, {0, 1, 2}},
        {8, 16, 1.9, 2.7, {}, {3, 3, 7, 7, 11, 11, 15, 15}},
        {8, 8, 5, -1, {}, {0, 0, 2, 2, 4, 4, 6, 6}},
        {8, 8, -1, -1, {}, {0, 0, 2, 2, 4, 4, 6, 6}},
        {8, 8, 256, 3, {}, {0, 0, 2, 2, 4, 4, 6, 6}},
    };
    for (const auto& t : cases) {
        standin::Module& module = fresh(layer);
        RandomSource<module_form> reference = fresh_random_source<module_form>();
        SweepCase c = random_case(t.sites, t.entries, 0, 2);
        // An empty mask in the table stands for no masked sites, which is what random_case already
        // set up.
        if (!t.mask.empty()) c.mask = t.mask;
        c.shared_flag = t.input1;
        c.shared_base = t.input10;
        const std::vector<std::int32_t> entries = t.expected_entries;
        // The masked sites' entries come from the counter; the rule serves the rest.
        const auto rule = [&](std::int32_t i) { return entries[i]; };
        // In the row with a mask, sites 1 and 6 take counter entries 0 and 1, while the others
        // keep the block entry of their own position; masked sites do not shift the blocks.
        EXPECT_TRUE(same_bits(sweep(module, layer, c), c.expected(rule, reference)))
            << "M = " << t.sites << ", K = " << t.entries << ", inputs 1 and 10 = " << t.input1 << ", " << t.input10;
    }
}

TEST_F(SweepModule, ShapesTheCallersUse) {
    // Inputs read element by element take either orientation; matrices keep
    // their meaning: M from the rows of latent, K from the columns of the
    // variance cells, a neighbour count from the rows of its list.
    SweepCase c = random_case(6, 6, 6, 3);
    // Three neighbours match the three weights random_case gives each entry, the most a list may
    // hold here.
    c.neighbors[1] = {2.0, 3.0, 4.0};
    c.neighbors[2] = {};
    std::vector<ArrayPtr> arrays = c.arrays();
    arrays[1] = standin::of_class(fieldsweep_class_logical, 1, 6, std::vector<double>(6, 1.0));
    // Values are stored column by column, so the list proper comes first. The 9s in the second
    // column exceed the six sites and would be rejected as neighbours if the count came from all
    // elements instead of the rows.
    arrays[2]->cells[1] = standin::doubles(3, 2, {2.0, 3.0, 4.0, 9.0, 9.0, 9.0});
    arrays[2]->cells[2] = standin::empty(fieldsweep_class_double);
    // The second column of 7s must be ignored: six rows mean six sites, not twelve.
    arrays[3] = standin::doubles(6, 2, [&] {
        std::vector<double> two_columns = c.latent;
        two_columns.resize(12, 7.0);
        return two_columns;
    }());
    std::vector<ArrayPtr> variance_cells;
    for (double v : c.variances) variance_cells.push_back(standin::scalar(v));
    // Twelve cells in a 2 x 6 array still mean six entries. The first six in storage order hold
    // the real variances, so reading along a row instead would pick up the 99s and change the
    // result.
    for (int e = 0; e < 6; ++e) variance_cells.push_back(standin::scalar(99.0));
    arrays[4] = standin::cells(2, 6, std::move(variance_cells));
    arrays[6] = standin::doubles(1, 6, c.omega);
    arrays[7] = standin::doubles(1, 6, c.response);
    EXPECT_TRUE(same_bits(sweep_arrays(grid_module, grid, arrays), c.expected(constant_rule(0), core)));
}

TEST_F(SweepModule, NoSitesGiveAnEmptyColumnAndDrawNothing) {
    for (const ModuleUnderTest* which : {&grid, &layer}) {
        standin::Module& module = fresh(*which);
        RandomSource<module_form> reference = fresh_random_source<module_form>();
        SweepCase empty = random_case(0, 3, 0);
        const std::vector<ArrayPtr> arrays = empty.arrays();
        // A call that asks for no output still gets one back, the empty column, as the size check
        // below requires.
        const standin::Outcome outcome = module.call(0, pointers(arrays, which->inputs));  // no output asked for
        ASSERT_FALSE(outcome.failed) << outcome.message;
        ASSERT_EQ(outcome.outputs.size(), 1u);
        EXPECT_EQ(outcome.outputs[0]->rows, 0u);
        EXPECT_EQ(outcome.outputs[0]->columns, 1u);
        // The reference is still at its load state, so this sweep matches only if the empty one
        // drew nothing and left the module usable.
        SweepCase next = random_case(5, 5, 5);
        EXPECT_TRUE(same_bits(sweep(module, *which, next), next.expected(constant_rule(0), reference)));
    }
}

TEST_F(SweepModule, CallersArraysAreNeverWritten) {
    SweepCase c = random_case(30, 30, 30);
    for (const ModuleUnderTest* which : {&grid, &layer}) {
        const std::vector<ArrayPtr> arrays = c.arrays();
        std::vector<ArrayPtr> before;
        // The copies are taken before the call, since the module gets pointers to the very arrays
        // being checked.
        for (const ArrayPtr& a : arrays) before.push_back(standin::copy(*a));
        ASSERT_FALSE(fresh(*which).call(1, pointers(arrays, which->inputs)).failed);
        for (std::size_t i = 0; i < arrays.size(); ++i) EXPECT_TRUE(standin::same(*arrays[i], *before[i])) << "input " << i + 1;
    }
}

// A change to a valid call that makes it invalid, and the error it must raise.
struct Rejection {
    const char* what;
    // The part of the error identifier after the module's name and a colon, so that one list can
    // serve both modules.
    const char* mnemonic;
    // Edits the arrays in place, where a[k] is input k + 1. Each case gets newly built arrays, so
    // an edit cannot carry over to the next.
    std::function<void(std::vector<ArrayPtr>&)> spoil;
};

std::vector<Rejection> common_rejections() {
    using namespace standin;
    // The edits assume small_valid_case: eight sites and eight entries, so 9 is the first
    // neighbour out of range, arrays of 7 are one short, and cutting the variance cells to 2
    // leaves eight own entries with too few. The extra input is appended after the array list has
    // been cut to the module's count. A latent of 2^31 rows is one more than a signed 32-bit count
    // can hold.
    return {
        {"mask of doubles", "notLogical", [](auto& a) { a[1] = column(std::vector<double>(8, 1.0)); }},
        {"mask shorter than M", "tooFewElements", [](auto& a) { a[1] = logicals(std::vector<std::uint8_t>(7, 1)); }},
        {"neighbour lists not a cell", "notCell", [](auto& a) { a[2] = column(std::vector<double>(8, 1.0)); }},
        {"fewer neighbour lists than M", "tooFewElements", [](auto& a) { a[2]->cells.pop_back(); a[2]->rows = 7; }},
        {"neighbour list missing", "notRealDouble", [](auto& a) { a[2]->cells[3].reset(); }},
        {"neighbour list of singles", "notRealDouble", [](auto& a) { a[2]->cells[3] = of_class(fieldsweep_class_single, 1, 1, {1}); }},
        {"complex neighbour list", "notRealDouble", [](auto& a) { a[2]->cells[3]->complex = true; }},
        {"sparse neighbour list", "notRealDouble", [](auto& a) { a[2]->cells[3]->sparse = true; }},
        {"neighbour list of 3 rows, no columns", "tooFewElements", [](auto& a) { a[2]->cells[3] = empty(fieldsweep_class_double, 3, 0); }},
        {"neighbour 0", "badNeighbor", [](auto& a) { a[2]->cells[2] = column({1, 0}); }},
        {"neighbour 0.5", "badNeighbor", [](auto& a) { a[2]->cells[2] = column({0.5}); }},
        {"neighbour M + 1", "badNeighbor", [](auto& a) { a[2]->cells[2] = column({9}); }},
        {"neighbour -1", "badNeighbor", [](auto& a) { a[2]->cells[2] = column({-1}); }},
        {"neighbour NaN", "badNeighbor", [](auto& a) { a[2]->cells[2] = column({nan}); }},
        {"neighbour infinity", "badNeighbor", [](auto& a) { a[2]->cells[2] = column({inf}); }},
        // Long lists are checked four numbers at a time, then one by one.
        {"neighbour 0 first of 7", "badNeighbor", [](auto& a) { a[2]->cells[2] = column({0, 1, 2, 3, 4, 5, 6}); }},
        {"neighbour NaN fourth of 7", "badNeighbor", [](auto& a) { a[2]->cells[2] = column({1, 2, 3, nan, 4, 5, 6}); }},
        {"neighbour M + 1 last of 7", "badNeighbor", [](auto& a) { a[2]->cells[2] = column({1, 2, 3, 4, 5, 6, 9}); }},
        {"neighbour -0.5 sixth of 9", "badNeighbor",
         [](auto& a) { a[2]->cells[2] = column({1, 2, 3, 4, 5, -0.5, 6, 7, 8}); }},
        {"latent of singles", "notRealDouble", [](auto& a) { a[3] = of_class(fieldsweep_class_single, 8, 1, std::vector<double>(8)); }},
        {"complex latent", "notRealDouble", [](auto& a) { a[3]->complex = true; }},
        {"latent of 8 rows, no columns", "tooFewElements", [](auto& a) { a[3] = empty(fieldsweep_class_double, 8, 0); }},
        {"latent a row", "notColumn", [](auto& a) { a[3] = doubles(1, 8, std::vector<double>(8)); }},
        {"neighbour list a row", "notColumn", [](auto& a) { a[2]->cells[2] = doubles(1, 2, {1, 2}); }},
        {"variance cells a column", "notRow", [](auto& a) { a[4]->rows = 8; a[4]->columns = 1; }},
        {"one input too many", "numInputs", [](auto& a) { a.push_back(scalar(0)); }},
        {"variances not a cell", "notCell", [](auto& a) { a[4] = doubles(1, 8, std::vector<double>(8, 1.0)); }},
        {"variance cell empty", "emptyVariance", [](auto& a) { a[4]->cells[5] = empty(fieldsweep_class_double); }},
        {"variance cell of int32", "notRealDouble", [](auto& a) { a[4]->cells[5] = of_class(fieldsweep_class_int8 + 4, 1, 1, {1}); }},
        {"variances 1 x K without cells", "tooFewElements", [](auto& a) { a[4]->rows = 0; a[4]->cells.clear(); }},
        {"weights not a cell", "notCell", [](auto& a) { a[5] = scalar(1); }},
        {"fewer weight cells than K", "tooFewElements", [](auto& a) { a[5]->cells.pop_back(); a[5]->columns = 7; }},
        {"weight cell missing", "notRealDouble", [](auto& a) { a[5]->cells[0].reset(); }},
        {"too few weights", "tooFewWeights", [](auto& a) { a[5]->cells[0] = empty(fieldsweep_class_double); }},
        {"sparse omega", "notRealDouble", [](auto& a) { a[6]->sparse = true; }},
        {"omega shorter than M", "tooFewElements", [](auto& a) { a[6] = column(std::vector<double>(7, 1.0)); }},
        {"response of int8", "notRealDouble", [](auto& a) { a[7] = of_class(fieldsweep_class_int8, 8, 1, std::vector<double>(8)); }},
        {"response shorter than M", "tooFewElements", [](auto& a) { a[7] = column({1}); }},
        {"offset a char", "notScalar", [](auto& a) { a[8] = of_class(fieldsweep_class_char, 1, 1, {65}); }},
        {"offset empty", "notScalar", [](auto& a) { a[8] = empty(fieldsweep_class_double); }},
        {"offset a pair", "notScalar", [](auto& a) { a[8] = doubles(1, 2, {1, 2}); }},
        {"shared flag logical", "notScalar", [](auto& a) { a[0] = of_class(fieldsweep_class_logical, 1, 1, {1}); }},
        {"shared flag complex", "notScalar", [](auto& a) { a[0]->complex = true; }},
        {"more own entries than K", "tooManyOwnEntries", [](auto& a) { a[4]->cells.resize(2); a[4]->columns = 2; }},
        {"more sites than 32 bits count", "tooLarge", [](auto& a) { a[3] = unbacked(fieldsweep_class_double, std::size_t{1} << 31, 1); }},
    };
}

// Eight sites, each with its own entry, each listing site 1.
SweepCase small_valid_case() {
    SweepCase c = random_case(8, 8, 8, 1);
    // random_case may leave a list empty, so all are replaced. The case that empties a weight cell
    // relies on this: a site with no neighbours needs no weights and would be accepted.
    for (auto& list : c.neighbors) list = {1.0};
    return c;
}

void expect_rejections(const ModuleUnderTest& which, const std::vector<Rejection>& rejections, const char* module_name,
                       const SweepCase& valid) {
    standin::Module module(which.path);
    for (const Rejection& r : rejections) {
        std::vector<ArrayPtr> arrays = valid.arrays();
        // Cutting to the module's own inputs must come before the edit; otherwise the grid module
        // would already receive a tenth input and every case would fail for that reason.
        arrays.resize(which.inputs);
        r.spoil(arrays);
        // Copied after the edit, so the comparison below finds changes made by the module and not
        // those made by the case.
        const std::vector<ArrayPtr> before = [&] {
            std::vector<ArrayPtr> copies;
            for (const ArrayPtr& a : arrays) copies.push_back(standin::copy(*a));
            return copies;
        }();
        // Passes every array there is, not which.inputs of them, so the input added by the
        // extra-input case reaches the module.
        const standin::Outcome outcome = module.call(1, pointers(arrays, arrays.size()));
        EXPECT_TRUE(outcome.failed) << r.what;
        EXPECT_EQ(outcome.identifier, std::string(module_name) + ":" + r.mnemonic) << r.what << ": " << outcome.message;
        EXPECT_FALSE(outcome.message.empty()) << r.what;
        for (std::size_t i = 0; i < arrays.size(); ++i) EXPECT_TRUE(standin::same(*arrays[i], *before[i])) << r.what;
    }
    // Rejected calls drew nothing: the stream is where a fresh load starts it.
    RandomSource<module_form> reference = fresh_random_source<module_form>();
    // The same loaded module that refused every case now sweeps the unspoiled one, so a single
    // variate drawn by any refusal would show here.
    const std::vector<ArrayPtr> arrays = valid.arrays();
    const standin::Outcome outcome = module.call(1, pointers(arrays, which.inputs));
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_TRUE(same_bits(column_values(*outcome.outputs[0]), valid.expected(constant_rule(0), reference)));
}

TEST(SweepModuleRejects, CallsOutsideTheContractOfBothModules) {
    const SweepCase valid = small_valid_case();
    expect_rejections(grid, common_rejections(), "gridsweep", valid);
    expect_rejections(layer, common_rejections(), "layersweep", valid);
}

TEST(SweepModuleRejects, CallsOutsideTheContractOfEachModule) {
    using namespace standin;
    SweepCase valid = small_valid_case();
    // Clearing the first mask element makes site 1 use the shared entry, which the all-own case
    // never does. Eight sites and flag 3 give 3 * 3 = 9, beyond the last entry, 7.
    expect_rejections(grid,
                      {
                          {"shared entry beyond K", "entryOutOfRange",
                           [](auto& a) { a[1] = logicals({0, 1, 1, 1, 1, 1, 1, 1}); a[0] = scalar(3); }},
                      },
                      "gridsweep", valid);
    // The flag and base conversions are checked even though every site has its own entry. The
    // range cases unmask site 1 and follow flag * (base + 1): 1 * 8 = 8 is one past the last
    // entry, 1 * (-3 + 1) is -2, and 255 * 2147483648 does not fit in 32 bits.
    expect_rejections(layer,
                      {
                          {"flag beyond 32 bits", "notInt32", [](auto& a) { a[0] = scalar(3e9); }},
                          {"flag NaN", "notInt32", [](auto& a) { a[0] = scalar(nan); }},
                          {"base beyond 32 bits", "notInt32", [](auto& a) { a[9] = scalar(-1e10); }},
                          {"base an int8 pair", "notScalar", [](auto& a) { a[9] = of_class(fieldsweep_class_int8, 1, 2, {1, 1}); }},
                          {"block entry beyond K", "entryOutOfRange",
                           [](auto& a) { a[1] = logicals({0, 1, 1, 1, 1, 1, 1, 1}); a[0] = scalar(1); a[9] = scalar(7); }},
                          {"negative block entry", "entryOutOfRange",
                           [](auto& a) { a[1] = logicals({0, 1, 1, 1, 1, 1, 1, 1}); a[0] = scalar(1); a[9] = scalar(-3); }},
                          {"overflowing base entry", "entryOutOfRange",
                           [](auto& a) { a[1] = logicals({0, 1, 1, 1, 1, 1, 1, 1}); a[0] = scalar(255); a[9] = scalar(2147483647.0); }},
                      },
                      "layersweep", valid);

    // Fewer than four sites leave no blocks for a site without an entry.
    SweepCase three = random_case(3, 3, 2, 1);
    for (auto& list : three.neighbors) list = {1.0};
    standin::Module module(layer.path);
    const std::vector<ArrayPtr> arrays = three.arrays();
    const standin::Outcome outcome = module.call(1, pointers(arrays, 10));
    EXPECT_EQ(outcome.identifier, "layersweep:tooFewSites");
}

// Messages number sites from 1, as the caller indexes them, and entries from
// 0, as the help does, naming the cell that holds an entry.
TEST(SweepModuleRejects, MessagesNumberEntriesFromZeroAndNameTheirCells) {
    using namespace standin;
    // The texts are compared whole, so rewording a message in the module means changing it here.
    // Site 3 takes entry 2 because all sites are masked and the counter starts at 0; entry 9 is 3
    // * 3, held by cell 10.
    const struct {
        std::function<void(std::vector<ArrayPtr>&)> spoil;
        const char* message;
    } cases[] = {
        {[](auto& a) { a[1] = logicals({0, 1, 1, 1, 1, 1, 1, 1}); a[0] = scalar(3); },
         "site 1 takes shared entry 9 (cell 10 of entry_variances), but entry_variances has 8 cells"},
        {[](auto& a) { a[5]->cells[2] = empty(fieldsweep_class_double); },
         "site 3 has 1 neighbours but entry 2 (cell 3 of input 6, entry_weights) holds 0 weights"},
        {[](auto& a) { a[4]->cells[5] = empty(fieldsweep_class_double); },
         "cell 6 of input 5 (entry_variances) is empty; it must hold the variance of entry 5"},
    };
    const standin::Module module(grid.path);
    for (const auto& t : cases) {
        std::vector<ArrayPtr> arrays = small_valid_case().arrays();
        t.spoil(arrays);
        EXPECT_EQ(module.call(1, pointers(arrays, grid.inputs)).message, t.message);
    }
}

TEST(SweepModuleRejects, WrongInputAndOutputCounts) {
    const SweepCase valid = small_valid_case();
    for (const ModuleUnderTest* which : {&grid, &layer}) {
        standin::Module module(which->path);
        const std::vector<ArrayPtr> arrays = valid.arrays();
        // One input is left out because that is the reseed form, tested below. The last count is
        // one short of the module's own, so for layersweep it is the nine inputs gridsweep takes.
        for (int count : {0, 2, which->inputs - 1}) {
            const standin::Outcome outcome = module.call(1, pointers(arrays, count));
            EXPECT_TRUE(outcome.failed);
            EXPECT_NE(outcome.identifier.find(":numInputs"), std::string::npos) << count << " inputs";
        }
        EXPECT_NE(module.call(2, pointers(arrays, which->inputs)).identifier.find(":numOutputs"), std::string::npos)
            << "a sweep asked for 2 outputs";
        const ArrayPtr seed = standin::scalar(5);
        EXPECT_NE(module.call(1, {seed.get()}).identifier.find(":numOutputs"), std::string::npos)
            << "a reseed asked for an output";
        // A call with one input is read as a reseed whatever its class, so two characters fail as
        // a seed that is not a scalar, not as a wrong number of inputs.
        const ArrayPtr text = standin::of_class(fieldsweep_class_char, 1, 2, {65, 66});
        const standin::Outcome outcome = module.call(0, {text.get()});
        EXPECT_NE(outcome.identifier.find(":notScalar"), std::string::npos) << "reseed with text";
    }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// A field too large for memory is a clean error, not a crash. Run in a child
// process whose address space is capped just above what it holds.
TEST(SweepModuleDeathTest, TablesTooLargeForMemoryAreACleanError) {
    // This style runs the test program again for the child instead of continuing from a plain
    // fork, so the memory measured below is not what earlier tests left behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto call_with_capped_memory = [] {
        constexpr std::size_t sites = std::size_t{1} << 26;  // 512 MB of output, 1 GB of tables
        std::vector<ArrayPtr> arrays = small_valid_case().arrays();
        // The inputs with one element per site are all enlarged together, so that no length check
        // rejects the call before it tries to allocate. The variances, weights and scalars keep
        // their small size.
        arrays[1] = standin::unbacked(fieldsweep_class_logical, sites, 1);
        arrays[2] = standin::unbacked(fieldsweep_class_cell, sites, 1);
        arrays[3] = standin::unbacked(fieldsweep_class_double, sites, 1);
        arrays[6] = standin::unbacked(fieldsweep_class_double, sites, 1);
        arrays[7] = standin::unbacked(fieldsweep_class_double, sites, 1);
        // Loaded before the limit is set, so that loading is not what runs out of memory.
        standin::Module module(grid.path);
        rlimit cap{};
        getrlimit(RLIMIT_AS, &cap);
        std::size_t in_use = 0;
        // The first number in statm is the size of the process's address space in pages, the
        // quantity RLIMIT_AS limits; pages are counted as 4096 bytes.
        if (FILE* status = std::fopen("/proc/self/statm", "r")) {
            std::size_t pages = 0;
            if (std::fscanf(status, "%zu", &pages) == 1) in_use = pages * 4096;
            std::fclose(status);
        }
        // The cap leaves 768 MB above current use: room for the 512 MB output, but not for the 1
        // GB of tables, whichever is allocated first.
        cap.rlim_cur = in_use + (std::size_t{768} << 20);
        setrlimit(RLIMIT_AS, &cap);
        const standin::Outcome outcome = module.call(1, pointers(arrays, 9));
        // EXPECT_EXIT matches its pattern against the child's standard error, so the identifier is
        // printed there.
        std::fprintf(stderr, "%s", outcome.identifier.c_str());
        // The child must end by exiting, as a plain return would count as a failed death test.
        // Code 0 means the module reported an error; the pattern then checks that it was the right
        // one.
        std::exit(outcome.failed ? 0 : 1);
    };
    EXPECT_EXIT(call_with_capped_memory(), ::testing::ExitedWithCode(0), "gridsweep:outOfMemory");
}
#endif

}  // namespace
}  // namespace fieldsweep
