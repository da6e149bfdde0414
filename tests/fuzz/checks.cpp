#include "tests/fuzz/checks.hpp"

#include <cstdio>
#include <cstring>

#include "sweep/sweep.hpp"

namespace fieldsweep::fuzz {

namespace {

// Three sites, each with an entry of its own; site 2 lists site 1, site 3
// lists sites 1 and 2. Every module with a random source takes it.
struct Probe {
    std::vector<std::uint8_t> mask{1, 1, 1};
    std::vector<std::vector<double>> neighbors{{}, {1}, {1, 2}};
    std::vector<double> latent{0.5, -1.0, 2.0};
    std::vector<double> variances{0.5, 1.0, 2.0};
    std::vector<std::vector<double>> weights{{0.25, 0.5}, {0.75, -0.5}, {0.125, 0.25}};
    std::vector<double> omega{1.0, 2.0, 0.5}, response{0.0, 1.0, 1.0};
    double offset = 0.25;
};

Call probe_call(int sweep_inputs) {
    const Probe p;
    std::vector<Value> lists, variances, weights;
    for (const auto& list : p.neighbors) lists.push_back(column(list));
    for (double v : p.variances) variances.push_back(scalar(v));
    for (const auto& w : p.weights) weights.push_back(column(w));
    Call call;
    call.inputs = {scalar(0.0),          logical_column(p.mask), cell_column(std::move(lists)),
                   column(p.latent),     cell_row(std::move(variances)), cell_row(std::move(weights)),
                   column(p.omega),      column(p.response),     scalar(p.offset)};
    while (static_cast<int>(call.inputs.size()) < sweep_inputs) call.inputs.push_back(scalar(0.0));
    return call;
}

// What the sweep core gives for the probe, drawing from `source`.
std::vector<double> probe_result(RandomSource<Form::main>& source) {
    const Probe p;
    std::vector<NeighborList> lists;
    for (const auto& list : p.neighbors) lists.push_back({list.data(), static_cast<std::int32_t>(list.size())});
    std::vector<PriorEntry> entries;
    for (std::size_t e = 0; e < p.variances.size(); ++e) entries.push_back({p.weights[e].data(), p.variances[e]});
    std::vector<double> latent = p.latent;
    const SweepProblem problem{3, lists.data(), p.mask.data(), 3, entries.data(),
                               p.omega.data(), p.response.data(), p.offset, latent.data()};
    run_sweep(problem, [](std::int32_t) { return 0; }, [&source] { return draw_normal(source); });
    return latent;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void describe_value(std::string& out, const Value& v, int depth) {
    out.append(static_cast<std::size_t>(2 * depth), ' ');
    if (v.missing) {
        out += "(no array)\n";
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "class %d, %zu x %zu%s%s%s", v.class_id, v.rows, v.columns,
                  v.complex ? ", complex" : "", v.sparse ? ", sparse" : "", v.unbacked ? ", no data" : "");
    out += line;
    for (std::size_t i = 0; i < v.values.size() && i < 16; ++i) {
        std::snprintf(line, sizeof line, "%s%.17g", i == 0 ? ": " : " ", v.values[i]);
        out += line;
    }
    if (v.values.size() > 16) out += " ...";
    out += "\n";
    for (std::size_t i = 0; i < v.cells.size() && i < 16; ++i) describe_value(out, v.cells[i], depth + 1);
}

}  // namespace

CallChecker::CallChecker(const ModuleSpec& module) : module_(module) {
    if (has_probe()) probe_ = probe_call(module.sweep_inputs);
}

std::string CallChecker::check(const Call& call, const Outcome& outcome, bool inputs_unchanged) {
    if (!inputs_unchanged) return "the call changed an input";
    if (outcome.failed) {
        bool own = false;
        for (const std::string& prefix : module_.identifier_prefixes) own |= starts_with(outcome.identifier, prefix);
        if (!own) return "rejected with the identifier \"" + outcome.identifier + "\", not one of the module's own";
        if (outcome.message.empty()) return "rejected with an empty message";
        return "";
    }
    const std::string wrong = module_.check_outputs(call, outcome);
    if (!wrong.empty() || !has_probe()) return wrong;
    const auto count = static_cast<int>(call.inputs.size());
    if (count == 1) {
        const Value& seed = call.inputs[0];
        reseed(model_, seed_from_scalar<Form::main>(seed.values.empty() ? 0.0 : seed.values[0]));
    } else if (count < module_.sweep_inputs) {
        return "accepted a sweep call of " + std::to_string(count) + " inputs";
    } else {
        for (std::size_t i = 0; i < outcome.outputs[0].rows; ++i) draw_normal(model_);
    }
    return "";
}

std::string CallChecker::check_probe(const Outcome& outcome) {
    if (outcome.failed) return "the probe was rejected: " + outcome.identifier + ": " + outcome.message;
    const std::vector<double> expected = probe_result(model_);
    if (outcome.outputs.empty() || outcome.outputs[0].values.size() != expected.size() ||
        std::memcmp(outcome.outputs[0].values.data(), expected.data(), expected.size() * sizeof(double)) != 0)
        return "the probe after the call does not draw what the model draws: the call moved the random source";
    return "";
}

std::string describe(const Call& call) {
    std::string out = std::to_string(call.inputs.size()) + " inputs, " + std::to_string(call.output_count) +
                      " outputs requested\n";
    for (std::size_t i = 0; i < call.inputs.size(); ++i) {
        out += "input " + std::to_string(i + 1) + ": ";
        describe_value(out, call.inputs[i], 0);
    }
    return out;
}

}  // namespace fieldsweep::fuzz
