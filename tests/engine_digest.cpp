// Prints digests of the engine's chains on fixed problems of each family:
// every kept draw, the kept fields, the field summary and the chain's
// state after 30 iterations on three threads (the binomial problem with
// known offsets; the negative binomial's with exact, then approximate
// Polya-Gamma draws); and the engine's form of Polya-Gamma draws, on
// counter-based streams with the project's own exp and log, of b whole or
// not, exact and approximate. Built at -O0 and -O3; a test requires the two
// outputs to be identical, and the Windows build's to be Linux's.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/model.hpp"
#include "polyagamma/approximate.hpp"
#include "polyagamma/fractional.hpp"
#include "random/counter_normal.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/engine_problem.hpp"

namespace {

void print_polya_gamma_draws() {
    using namespace fieldsweep;
    const polyagamma::ProposalTable table = polyagamma::proposal_table<OwnMath>();
    const double shapes[] = {0.3, 1.0, 2.75, 1e-6, 40.5};
    testing::Digest digest;
    for (std::uint32_t i = 0; i < 100000; ++i) {
        const double b = shapes[i % 5], c = (i % 6007) * 0.01 - 30.0;
        CounterStream exact({5u, CounterUse::fit_omega}, {1u, i}), approximate({5u, CounterUse::fit_omega}, {2u, i});
        digest.add(polyagamma::draw_real<OwnMath>(b, c, table, exact));
        digest.add(polyagamma::draw_approximate<OwnMath>(polyagamma::shifted_gamma<OwnMath>(b, c), approximate));
    }
    std::printf("polya-gamma draws: digest %016" PRIx64 "\n", digest.hash);
}

}  // namespace

int main() {
    using namespace fieldsweep;
    std::vector<testing::EngineProblem> problems;
    for (const testing::EngineProblemShape& shape :
         {testing::EngineProblemShape{500, 12, 3, 1, engine::Family::bernoulli, 3},
          testing::EngineProblemShape{300, 8, 2, 2, engine::Family::binomial, 4},
          testing::EngineProblemShape{400, 10, 4, 1, engine::Family::gaussian, 5},
          testing::EngineProblemShape{300, 8, 2, 1, engine::Family::negative_binomial, 6}})
        problems.push_back(shape.family == engine::Family::binomial
                               ? testing::with_known_offset(testing::make_engine_problem(shape))
                               : testing::make_engine_problem(shape));
    // The negative binomial again, every Polya-Gamma draw approximate.
    problems.push_back(problems.back());
    problems.back().settings.approximate_polya_gamma = true;
    for (const testing::EngineProblem& problem : problems) {
        engine::CreateFault fault;
        const auto model = engine::create_model(problem.inputs(), field::module_pool(), 3, fault);
        if (!model) return 1;
        const std::int64_t iterations = 30;
        std::vector<double> draws(engine::kept_draws(*model, iterations) * engine::draw_columns(problem.p));
        std::vector<double> fields(engine::kept_fields(*model, iterations) * problem.n);
        engine::run(*model, iterations, field::module_pool(), 3, draws.data(), fields.data(), [] { return false; });
        std::vector<double> mean(problem.n), sd(problem.n);
        engine::field_summary(*model, mean.data(), sd.data());
        const engine::ChainState state = engine::chain_state(*model);
        testing::Digest digest;
        const std::vector<const std::vector<double>*> parts = {&draws, &fields, &mean, &sd, &state.beta};
        for (const std::vector<double>* v : parts)
            for (double x : *v) digest.add(x);
        for (double x : {state.sigma2, state.phi, state.tau2, state.dispersion, state.centred_scale,
                         state.variance_scale, state.whitened_scale, state.dispersion_scale})
            digest.add(x);
        std::printf("family %d: phi %.17g accepted %" PRId64 " digest %016" PRIx64 "\n",
                    static_cast<int>(problem.family), state.phi, state.range_accepted, digest.hash);
    }
    print_polya_gamma_draws();
    return 0;
}
