// Prints a digest of both normal streams, of repeated sweeps and of Polya-Gamma
// draws, exact (b whole or not) and approximate (whose exp, log, pow and erfc
// calls must not be folded or replaced by the optimiser). Built at -O0 and
// with optimisation; a test requires the two outputs to be identical.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "polyagamma/approximate.hpp"
#include "polyagamma/fractional.hpp"
#include "polyagamma/polya_gamma.hpp"
#include "random/counter_normal.hpp"
#include "random/random_source.hpp"
#include "sweep/nngp_sweep.hpp"
#include "sweep/sweep.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/nngp_field.hpp"
#include "tests/support/nngp_problem.hpp"

namespace {

using fieldsweep::testing::Digest;

// Runs the random streams, the sweeps and the Polya-Gamma sampler on fixed inputs and prints one
// line per run, holding a sample value and a digest of the results. Results enter the digest in
// order and by their bits, so a change in one low bit or in the order shows in the hash. The
// random sources start fresh in each function, which leaves the runs independent of one another.
// Nothing is judged here: the printed text is the result to compare.
template <fieldsweep::Form form>
void print_stream(const char* name) {
    auto source = fieldsweep::fresh_random_source<form>();
    Digest digest;
    double first = 0.0;
    for (int i = 0; i < 1000000; ++i) {
        const double z = fieldsweep::draw_normal(source);
        if (i == 0) first = z;
        digest.add(z);
    }
    std::printf("%s stream: first %.17g digest %016" PRIx64 "\n", name, first, digest.hash);
}

template <fieldsweep::Form form>
void print_sweeps(const char* name) {
    const fieldsweep::testing::NngpProblem problem = fieldsweep::testing::make_nngp_problem(128, 8);
    auto source = fieldsweep::fresh_random_source<form>();
    // The sweeps update this copy in place, so each starts from the state the last one left and a
    // small difference carries forward.
    std::vector<double> latent = problem.latent;
    Digest digest;
    for (int sweep = 0; sweep < 5; ++sweep) {
        // The entry lambda ignores its argument and gives the same shared entry each time. The
        // normals come from one source that runs on across all five sweeps.
        fieldsweep::run_sweep(problem.view(latent.data()), [&](std::int32_t) { return problem.shared_entry; },
                              [&] { return fieldsweep::draw_normal(source); });
        for (double x : latent) digest.add(x);
    }
    std::printf("%s sweeps: last %.17g digest %016" PRIx64 "\n", name, latent.back(), digest.hash);
}

// Tilts from 0 to 60 and counts 1 to 3: every path of the sampler.
template <fieldsweep::Form form>
void print_polya_gamma(const char* name) {
    const fieldsweep::polyagamma::ProposalTable table = fieldsweep::polyagamma::proposal_table();
    auto source = fieldsweep::fresh_random_source<form>();
    Digest digest;
    double last = 0.0;
    for (int i = 0; i < 200000; ++i) {
        // The second argument climbs from -30 to 30 in steps of 0.01 and then starts over. As 6001
        // leaves remainder 1 on division by 3, each pass shifts the counts: -30 meets count 1 at i
        // = 0, count 2 at i = 6001 and count 3 at i = 12002.
        last = fieldsweep::polyagamma::draw(1 + i % 3, (i % 6001) * 0.01 - 30.0, table, source);
        digest.add(last);
    }
    // The table is digested too, so a difference in it shows even if no draw was affected.
    for (double p : table.below) digest.add(p);
    std::printf("%s polya-gamma: last %.17g digest %016" PRIx64 "\n", name, last, digest.hash);
}

// Approximate draws: b from 0.3 (gamma shapes below 1) to 3e8 (the normal),
// tilts on both sides of the switch to the cumulants' series.
template <fieldsweep::Form form>
void print_approximate_polya_gamma(const char* name) {
    auto source = fieldsweep::fresh_random_source<form>();
    Digest digest;
    double last = 0.0;
    const double shapes[] = {0.3, 1.0, 2.5, 100.0, 3e8};
    for (int i = 0; i < 200000; ++i) {
        const auto fit = fieldsweep::polyagamma::shifted_gamma(shapes[i % 5], (i % 6007) * 0.01 - 30.0);
        last = fieldsweep::polyagamma::draw_approximate(fit, source);
        digest.add(last);
    }
    std::printf("%s approximate polya-gamma: last %.17g digest %016" PRIx64 "\n", name, last, digest.hash);
}

// Draws of b that is not whole, from 1e-6 to 2.75, and the approximate
// ones, both with the library's functions and with the project's own.
template <class Math>
void print_fractional_polya_gamma(const char* name) {
    const fieldsweep::polyagamma::ProposalTable table = fieldsweep::polyagamma::proposal_table<Math>();
    auto source = fieldsweep::fresh_random_source<fieldsweep::Form::main>();
    Digest digest;
    double last = 0.0;
    const double shapes[] = {0.3, 1.5, 0.999, 1e-6, 2.75};
    for (int i = 0; i < 100000; ++i) {
        const double b = shapes[i % 5], c = (i % 6007) * 0.01 - 30.0;
        last = fieldsweep::polyagamma::draw_real<Math>(b, c, table, source);
        digest.add(last);
        digest.add(fieldsweep::polyagamma::draw_approximate<Math>(fieldsweep::polyagamma::shifted_gamma<Math>(b, c), source));
    }
    std::printf("%s fractional polya-gamma: last %.17g digest %016" PRIx64 "\n", name, last, digest.hash);
}

// Counter-based normals over iterations up to 2^53 and indices, and NNGP
// sweeps drawing them.
void print_counter_normals() {
    Digest digest;
    double first = 0.0;
    for (int i = 0; i < 1000000; ++i) {
        // i / 1000 runs from 0 to 999, so the largest iteration is 8998192055485260, just under
        // 2^53. The cast comes before the product, which needs 64 bits. With the 1000 indices per
        // iteration, no pair repeats.
        const auto iteration = static_cast<std::uint64_t>(i / 1000) * 9007199254740ull;
        const double z = fieldsweep::counter_normal({0xfedcba98u, fieldsweep::CounterUse::nngp_sweep},
                                                    {iteration, static_cast<std::uint32_t>(i % 1000)});
        if (i == 0) first = z;
        digest.add(z);
    }
    std::printf("counter normals: first %.17g digest %016" PRIx64 "\n", first, digest.hash);

    const fieldsweep::testing::NngpField field = fieldsweep::testing::make_nngp_field(400, 15, 5);
    fieldsweep::testing::NngpField::Prepared prepared = field.prepared();
    std::vector<double> w = field.w;
    for (std::uint64_t sweep = 0; sweep < 20; ++sweep) {
        // Both w and the residuals are updated in place and must be carried together from sweep to
        // sweep.
        fieldsweep::nngp_sweep(field.prior(), prepared.tables, field.data(), w.data(), prepared.residuals.data(),
                               [sweep](std::int32_t site) {
                                   // Sweep and site number select the normal, in place of a
                                   // position in a running source.
                                   return fieldsweep::counter_normal({17, fieldsweep::CounterUse::nngp_sweep},
                                                                     {sweep, static_cast<std::uint32_t>(site)});
                               });
        for (std::size_t i = 0; i < w.size(); ++i) digest.add(w[i]), digest.add(prepared.residuals[i]);
    }
    // The digest was not reset after the counter normals, so this hash covers them as well: if
    // both lines differ, look at the first.
    std::printf("nngp sweeps: last %.17g digest %016" PRIx64 "\n", w.back(), digest.hash);
}

}  // namespace

int main() {
    print_stream<fieldsweep::Form::main>("main");
    print_stream<fieldsweep::Form::windows>("windows");
    print_sweeps<fieldsweep::Form::main>("main");
    print_sweeps<fieldsweep::Form::windows>("windows");
    print_polya_gamma<fieldsweep::Form::main>("main");
    print_polya_gamma<fieldsweep::Form::windows>("windows");
    print_approximate_polya_gamma<fieldsweep::Form::main>("main");
    print_approximate_polya_gamma<fieldsweep::Form::windows>("windows");
    print_fractional_polya_gamma<fieldsweep::LibraryMath>("library");
    print_fractional_polya_gamma<fieldsweep::OwnMath>("own");
    print_counter_normals();
    return 0;
}
