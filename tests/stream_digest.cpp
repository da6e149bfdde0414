// Prints a digest of both normal streams, of repeated sweeps and of Polya-Gamma
// draws (whose exp, log and erfc calls must not be folded or replaced by the
// optimiser). Built at -O0
// and with optimisation; a test requires the two outputs to be identical.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "polyagamma/polya_gamma.hpp"
#include "random/random_source.hpp"
#include "sweep/sweep.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/nngp_problem.hpp"

namespace {

using fieldsweep::testing::Digest;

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
    std::vector<double> latent = problem.latent;
    Digest digest;
    for (int sweep = 0; sweep < 5; ++sweep) {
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
        last = fieldsweep::polyagamma::draw(1 + i % 3, (i % 6001) * 0.01 - 30.0, table, source);
        digest.add(last);
    }
    for (double p : table.below) digest.add(p);
    std::printf("%s polya-gamma: last %.17g digest %016" PRIx64 "\n", name, last, digest.hash);
}

}  // namespace

int main() {
    print_stream<fieldsweep::Form::main>("main");
    print_stream<fieldsweep::Form::windows>("windows");
    print_sweeps<fieldsweep::Form::main>("main");
    print_sweeps<fieldsweep::Form::windows>("windows");
    print_polya_gamma<fieldsweep::Form::main>("main");
    print_polya_gamma<fieldsweep::Form::windows>("windows");
    return 0;
}
