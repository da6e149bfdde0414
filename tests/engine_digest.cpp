// Prints digests of the engine's chains on fixed problems of each family:
// every kept draw, the kept fields, the field summary and the chain's
// state after 30 iterations on three threads (the binomial problem with
// known offsets, the negative binomial's at a fixed whole r). Built at -O0
// and -O3; a test requires the two outputs to be identical.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/model.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/engine_problem.hpp"

int main() {
    using namespace fieldsweep;
    const testing::EngineProblemShape shapes[] = {{500, 12, 3, 1, engine::Family::bernoulli, 3},
                                                  {300, 8, 2, 2, engine::Family::binomial, 4},
                                                  {400, 10, 4, 1, engine::Family::gaussian, 5},
                                                  {300, 8, 2, 1, engine::Family::negative_binomial, 6}};
    for (const testing::EngineProblemShape& shape : shapes) {
        testing::EngineProblem problem = shape.family == engine::Family::binomial
                                             ? testing::with_known_offset(testing::make_engine_problem(shape))
                                             : testing::make_engine_problem(shape);
        // The negative binomial at a whole r (b = y + r whole: the exact
        // draws of whole b), its log-likelihood's log Gamma ratio included.
        if (shape.family == engine::Family::negative_binomial) {
            problem.settings.sample_dispersion = false;
            problem.starting.dispersion = 2.0;
        }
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
        for (double x : {state.sigma2, state.phi, state.tau2, state.centred_scale, state.variance_scale,
                         state.whitened_scale})
            digest.add(x);
        std::printf("family %d: phi %.17g accepted %" PRId64 " digest %016" PRIx64 "\n", static_cast<int>(shape.family),
                    state.phi, state.range_accepted, digest.hash);
    }
    return 0;
}
