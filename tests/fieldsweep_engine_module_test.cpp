// fieldsweep_engine as built, loaded into the stand-in host: its inputs reach
// the engine in the places the core reads them (the module's draws, fields,
// state, exported state and field summary are those of the core run on the
// same named values, to the bit; an imported state runs on as the core's),
// and its ids: refused once freed, after the module is
// reloaded, or made up; unloading it frees every model (the sanitizer
// build's leak check sees any left).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model.hpp"
#include "tests/standin/standin.hpp"
#include "tests/support/same_bits.hpp"
#include "tests/support/standin_inputs.hpp"
#include "tests/support/sweep_case.hpp"

namespace fieldsweep {
namespace {

using standin::ArrayPtr;
using testing::column_values;
using testing::same_bits;
using testing::text;

// The pointers are borrowed: the vector of arrays passed in must outlive their use. A temporary in
// the same call expression is enough, since it lives until the whole expression ends, after the
// module has returned.
std::vector<const mxArray*> raw(const std::vector<ArrayPtr>& arrays) {
    std::vector<const mxArray*> pointers;
    for (const ArrayPtr& a : arrays) pointers.push_back(a.get());
    return pointers;
}

// Eight sites on a line, each conditioned on the two before it; ten binomial
// observations (sites 2 and 5 twice), an intercept and a covariate per site.
struct Problem {
    std::vector<double> coordinates{0.0, 0.7, 1.1, 2.0, 2.4, 3.3, 3.9, 4.2};
    // Two rows by eight columns, stored column by column, so each pair belongs to one site. The
    // numbers count from one and 0 fills an unused place: the pairs begin (0,0), (1,0), (1,2),
    // (2,3), so the fourth site is conditioned on the second and third.
    std::vector<double> neighbors{0, 0, 1, 0, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7};
    // The same sites as `site_of`, counted from one for the module where the core counts from
    // zero. A change to one needs the same change in the other, or the two sides fit different
    // data.
    std::vector<double> site_numbers{1, 2, 2, 3, 4, 5, 5, 6, 7, 8};
    std::vector<std::int32_t> site_of{0, 1, 1, 2, 3, 4, 4, 5, 6, 7};
    // Each count must stay within the trials at the same place below, here from 0 of 1 up to 3 of
    // 3.
    std::vector<double> y{0, 2, 1, 3, 0, 1, 2, 3, 1, 0};
    std::vector<double> trials{1, 3, 2, 3, 2, 1, 4, 3, 1, 2};
    // Column by column: eight intercepts, then the eight covariate values.
    std::vector<double> X_sites{1, 1, 1, 1, 1, 1, 1, 1, -1, 0.5, 0.2, 0.9, -0.4, 0.1, 0.3, -0.8};
    std::vector<double> X;
    std::vector<double> beta_mean{0.5, -0.25}, beta_covariance{4, 1, 1, 3};
    std::vector<double> variance_priors{2, 1, 2, 1, 1, 0.05}, phi_bounds{0.2, 5};
    std::vector<double> starting{0.1, -0.2, 0.8, 1.3, 1.0, 1.0};  // beta, sigma2, phi, tau2, r
    std::vector<double> settings{1, 1, 0, 4, 2, 3, 2, 77, 0, 0};

    // Expands the site rows to observation rows, so observations at one site share their
    // covariates. Column j of observation o is X_sites[j * 8 + site_of[o]]: observation 2, counted
    // from zero, is at site 1, so X[12] takes X_sites[9], 0.5. The member initializers have run by
    // then, so `site_of` and `X_sites` are filled.
    Problem() {
        for (std::size_t j = 0; j < 2; ++j)
            for (const std::int32_t s : site_of) X.push_back(X_sites[j * 8 + static_cast<std::size_t>(s)]);
    }

    // The arguments of 'create' in the order the module takes them by position. The arrays are
    // built from the members at the time of the call, so a test that alters the problem must do so
    // before it creates the model.
    std::vector<ArrayPtr> create_inputs() const {
        std::vector<ArrayPtr> in;
        for (const char* name : {"create", "binomial", "exponential"}) in.push_back(text(name));
        in.push_back(standin::column(coordinates));
        in.push_back(standin::doubles(2, 8, neighbors));
        for (const std::vector<double>* v : {&site_numbers, &y, &trials}) in.push_back(standin::column(*v));
        in.push_back(standin::doubles(10, 2, X));
        in.push_back(standin::doubles(8, 2, X_sites));
        in.push_back(standin::column(beta_mean));
        in.push_back(standin::doubles(2, 2, beta_covariance));
        for (const std::vector<double>* v : {&variance_priors, &phi_bounds, &starting, &settings})
            in.push_back(standin::column(*v));
        return in;
    }

    // The same problem as the core takes it. The data go in as pointers into this object, which
    // must outlive their use. The starting values, settings, variance priors and bounds are
    // written out again as literals, so an edit to those members must be repeated here. The order
    // differs too: the phi bounds stand between the fourth and fifth variance priors.
    engine::ModelInputs inputs() const {
        return {engine::Family::binomial,
                field::CovarianceKind::exponential,
                {coordinates.data(), 8, 1},
                {neighbors.data(), 2, 8},
                10,
                site_of.data(),
                y.data(),
                trials.data(),
                2,
                X.data(),
                X_sites.data(),
                nullptr,
                {beta_mean, beta_covariance, 2, 1, 2, 1, 0.2, 5, 1, 0.05},
                {{0.1, -0.2}, 0.8, 1.3, 1.0, 1.0},
                {true, true, false, 4, 2, 3, 2, 77, false, false}};
    }
};

// Each test gets its own loaded module and a fresh problem, so ids and altered inputs do not pass
// from one test to the next.
class FieldsweepEngineModule : public ::testing::Test {
public:
    standin::Module module{FIELDSWEEP_ENGINE_MODULE};
    Problem problem;

    // A fatal assertion cannot be used in a function that returns a value, so a failed creation is
    // recorded and 0 is returned in place of an id.
    ArrayPtr create() {
        standin::Outcome made = module.call(1, raw(problem.create_inputs()));
        EXPECT_FALSE(made.failed) << made.identifier << ": " << made.message;
        return made.failed ? standin::scalar(0) : std::move(made.outputs[0]);
    }
    // The command with an id and, where given, the iterations.
    standin::Outcome command(const char* name, const ArrayPtr& id, int outputs, double iterations = -1) {
        std::vector<ArrayPtr> inputs;
        inputs.push_back(text(name));
        // The list owns its arrays, so it takes a copy and the caller's id stays usable for
        // further commands.
        inputs.push_back(standin::copy(*id));
        // Only a negative count leaves the argument out; 0 is passed on as a real request for no
        // iterations.
        if (iterations >= 0) inputs.push_back(standin::scalar(iterations));
        return module.call(outputs, raw(inputs));
    }
};

TEST_F(FieldsweepEngineModule, RunsTheCoreModelOfTheSameValues) {
    field::ThreadPool pool;
    engine::CreateFault fault;
    const std::unique_ptr<engine::Model> model = engine::create_model(problem.inputs(), pool, 1, fault);
    ASSERT_TRUE(model) << "fault " << fault.kind;
    const ArrayPtr id = create();
    // One model on each side runs all three lengths in turn, so the later runs also check that the
    // chain is carried over between calls, including across an empty run.
    for (const std::int64_t iterations : {5, 0, 11}) {
        // The core writes into buffers the caller provides, so they are sized for this run before
        // it starts.
        std::vector<double> draws(static_cast<std::size_t>(engine::kept_draws(*model, iterations) * engine::draw_columns(2)));
        std::vector<double> fields(static_cast<std::size_t>(engine::kept_fields(*model, iterations) * 8));
        engine::run(*model, iterations, pool, 1, draws.data(), fields.data(), [] { return false; });
        const standin::Outcome ran = command("run", id, 2, static_cast<double>(iterations));
        ASSERT_FALSE(ran.failed) << ran.identifier << ": " << ran.message;
        // The values are compared as one flat list, which would not show a wrong shape; the column
        // count is checked apart.
        EXPECT_EQ(ran.outputs[0]->columns, 7u);
        EXPECT_TRUE(same_bits(column_values(*ran.outputs[0]), draws)) << iterations << " iterations";
        EXPECT_TRUE(same_bits(column_values(*ran.outputs[1]), fields)) << iterations << " iterations";
    }
    const engine::ChainState state = engine::chain_state(*model);
    const standin::Outcome read = command("state", id, 1);
    ASSERT_FALSE(read.failed) << read.message;
    // The order here is the layout of the 'state' output: 14 values, with the counters converted
    // to double as the array holds nothing else. Both chains stand at 5 + 0 + 11 = 16 iterations.
    EXPECT_TRUE(same_bits(column_values(*read.outputs[0]),
                          {static_cast<double>(state.iteration), state.beta[0], state.beta[1], state.sigma2, state.phi,
                           state.tau2, state.dispersion, state.centred_scale, state.variance_scale,
                           state.whitened_scale, state.dispersion_scale, static_cast<double>(state.range_proposals), static_cast<double>(state.range_accepted),
                           static_cast<double>(state.whitened_accepted)}));
    // One mean and one standard deviation for each of the eight sites.
    std::vector<double> mean(8), sd(8);
    engine::field_summary(*model, mean.data(), sd.data());
    const standin::Outcome summary = command("field", id, 2);
    ASSERT_FALSE(summary.failed) << summary.message;
    EXPECT_TRUE(same_bits(column_values(*summary.outputs[0]), mean));
    EXPECT_TRUE(same_bits(column_values(*summary.outputs[1]), sd));
}

// 'export' lays out the core's snapshot (the sites in the fit's order);
// 'import' of it into another model runs on with the core's bits.
TEST_F(FieldsweepEngineModule, ExportsTheCoresSnapshotAndImportsItIntoAnotherModel) {
    field::ThreadPool pool;
    engine::CreateFault fault;
    const std::unique_ptr<engine::Model> model = engine::create_model(problem.inputs(), pool, 1, fault);
    ASSERT_TRUE(model) << "fault " << fault.kind;
    std::vector<double> draws(static_cast<std::size_t>(engine::kept_draws(*model, 7) * engine::draw_columns(2)));
    std::vector<double> fields(static_cast<std::size_t>(engine::kept_fields(*model, 7) * 8));
    engine::run(*model, 7, pool, 1, draws.data(), fields.data(), [] { return false; });
    const ArrayPtr id = create();
    ASSERT_FALSE(command("run", id, 2, 7).failed);
    const standin::Outcome exported = command("export", id, 2);
    ASSERT_FALSE(exported.failed) << exported.identifier << ": " << exported.message;
    const engine::ChainSnapshot s = engine::chain_snapshot(*model);
    // This layout is not that of 'state': 15 values, with the kept count added, the counters moved
    // ahead of the parameters, and the four scales given as logarithms.
    EXPECT_TRUE(same_bits(column_values(*exported.outputs[0]),
                          {static_cast<double>(s.iteration), static_cast<double>(s.kept),
                           static_cast<double>(s.range_proposals), static_cast<double>(s.range_accepted),
                           static_cast<double>(s.whitened_accepted), s.beta[0], s.beta[1], s.sigma2, s.phi, s.tau2,
                           s.dispersion, s.log_centred_scale, s.log_variance_scale, s.log_whitened_scale,
                           s.log_dispersion_scale}));
    // The four vectors are joined end to end, which matches a matrix with one column for each when
    // read column by column.
    std::vector<double> sites;
    for (const std::vector<double>* v : {&s.w, &s.r, &s.field_mean, &s.field_squares})
        sites.insert(sites.end(), v->begin(), v->end());
    EXPECT_EQ(exported.outputs[1]->columns, 4u);
    EXPECT_TRUE(same_bits(column_values(*exported.outputs[1]), sites));

    // This model has run nothing itself, so its draws can match a chain already 7 iterations along
    // only if the import carried the state over.
    const ArrayPtr other = create();
    std::vector<ArrayPtr> inputs;
    inputs.push_back(text("import"));
    inputs.push_back(standin::copy(*other));
    inputs.push_back(standin::copy(*exported.outputs[0]));
    inputs.push_back(standin::copy(*exported.outputs[1]));
    const standin::Outcome imported = module.call(0, raw(inputs));
    ASSERT_FALSE(imported.failed) << imported.identifier << ": " << imported.message;
    // The buffers are sized anew, as the number kept is asked for this run of 9 and not the
    // earlier 7.
    draws.assign(static_cast<std::size_t>(engine::kept_draws(*model, 9) * engine::draw_columns(2)), 0.0);
    fields.assign(static_cast<std::size_t>(engine::kept_fields(*model, 9) * 8), 0.0);
    engine::run(*model, 9, pool, 1, draws.data(), fields.data(), [] { return false; });
    const standin::Outcome ran = command("run", other, 2, 9);
    ASSERT_FALSE(ran.failed) << ran.identifier << ": " << ran.message;
    EXPECT_TRUE(same_bits(column_values(*ran.outputs[0]), draws));
    EXPECT_TRUE(same_bits(column_values(*ran.outputs[1]), fields));
}

// Covariates near the largest double are finite, so accepted, but the
// linear predictor overflows: the run is refused at once (a Polya-Gamma draw
// of an infinite tilt never ends) and the model left as it was.
TEST_F(FieldsweepEngineModule, RefusesARunWhoseLinearPredictorOverflows) {
    // Fills the whole first column of `X`, the intercept, for the ten observations. It must come
    // before the creation, which reads the problem.
    for (std::size_t o = 0; o < 10; ++o) problem.X[o] = 1.7976931348623157e308;
    const ArrayPtr id = create();
    const standin::Outcome before = command("state", id, 1);
    // The second attempt shows that a refusal does not change how the model answers the next run.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(command("run", id, 2, 3).identifier, "fieldsweep_engine:notFinite") << "attempt " << attempt;
    const standin::Outcome after = command("state", id, 1);
    // Checked before the outputs are read, since a failed command may have none to index.
    ASSERT_FALSE(before.failed || after.failed);
    EXPECT_TRUE(same_bits(column_values(*after.outputs[0]), column_values(*before.outputs[0])));
}

TEST_F(FieldsweepEngineModule, RefusesIdsFreedFromBeforeAReloadOrMadeUp) {
    // Both models exist before one is freed, so their ids are in use together and `kept` can show
    // that freeing one leaves the other working.
    const ArrayPtr kept = create(), freed = create();
    ASSERT_FALSE(command("free", freed, 0).failed);
    // Two refusals are told apart: a whole number that names no live model is stale, while a value
    // that could not be an id at all, a fraction or text, is a bad handle.
    const struct {
        const char* what;
        ArrayPtr id;
        const char* identifier;
    } cases[] = {
        {"freed", standin::copy(*freed), "fieldsweep_engine:staleHandle"},
        {"made up", standin::scalar(123456789), "fieldsweep_engine:staleHandle"},
        {"not whole", standin::scalar(0.5), "fieldsweep_engine:badHandle"},
        {"text", text("1"), "fieldsweep_engine:badHandle"},
    };
    for (const auto& c : cases) EXPECT_EQ(command("state", c.id, 1).identifier, c.identifier) << c.what;
    ASSERT_FALSE(command("state", kept, 1).failed);
    module.reload();  // frees `kept` with the rest
    // The id array belongs to the host side and outlasts the reload, but the model it named does
    // not.
    EXPECT_EQ(command("run", kept, 2, 1).identifier, "fieldsweep_engine:staleHandle");
    create();  // left to the unloading of the module
}

}  // namespace
}  // namespace fieldsweep
