/*
 * Judges the outcome of a call and keeps a model of the module's random source in step with it.
 * For each call, check() comes first and moves the model only if the call was accepted with good
 * outputs; check_probe() then compares a probe's numbers with those the model predicts. The model
 * carries over from call to call, so the calls must be checked in the order they were made.
 */
#include "tests/fuzz/checks.hpp"

#include <cstdio>
#include <cstring>

namespace fieldsweep::fuzz {

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Prints one array and, indented by two more spaces per level, its cells. Only the first 16 values
// and cells are shown, which keeps reports of large arrays short.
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

std::string CallChecker::check(const Call& call, const Outcome& outcome, bool inputs_unchanged) {
    if (!inputs_unchanged) return "the call changed an input";
    if (outcome.failed) {
        bool own = false;
        // One matching prefix is enough. A rejected call returns below without touching the model,
        // so the next probe also shows whether the rejection used up draws.
        for (const std::string& prefix : module_.identifier_prefixes) own |= starts_with(outcome.identifier, prefix);
        if (!own) return "rejected with the identifier \"" + outcome.identifier + "\", not one of the module's own";
        if (outcome.message.empty()) return "rejected with an empty message";
        return "";
    }
    const std::string wrong = module_.check_outputs(call, outcome);
    if (!wrong.empty() || !has_probe()) return wrong;
    // With a random source, a single input means a reseed; an empty seed counts as 0.
    if (call.inputs.size() == 1) {
        const Value& seed = call.inputs[0];
        reseed(model_, seed_from_scalar<Form::main>(seed.values.empty() ? 0.0 : seed.values[0]));
        return "";
    }
    return module_.random_source->follow(call, outcome, model_);
}

std::string CallChecker::check_probe(const Outcome& outcome) {
    if (outcome.failed) return "the probe was rejected: " + outcome.identifier + ": " + outcome.message;
    const std::vector<double> expected = module_.random_source->probe_result(model_);
    // The sizes are compared first, since memcmp reads the expected length from both sides. Bits
    // are compared, so a stream off by one draw is not excused as rounding.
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
