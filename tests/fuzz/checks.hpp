// What every call must satisfy, whatever the host: accepted with the
// outputs the module promises, or rejected with an identifier of the
// module's own; the caller's arrays unchanged either way; and for a module
// with a random source, the stream advanced by exactly the draws of an
// accepted call, by nothing else.
//
// The stream is watched from outside: a model of the module's random source
// follows each accepted call (a reseed, or the call's draws), and after
// every call a probe (a small valid call) must give exactly what the core
// gives from the model.
#pragma once

#include <string>

#include "random/random_source.hpp"
#include "tests/fuzz/decoder.hpp"

namespace fieldsweep::fuzz {

class CallChecker {
public:
    explicit CallChecker(const ModuleProfile& module) : module_(module) {}

    // Empty when the outcome is sound, else what is wrong.
    std::string check(const Call& call, const Outcome& outcome, bool inputs_unchanged);

    // For a module with a random source: the probe to call after each call,
    // and whether it shows the stream where the model has it.
    bool has_probe() const { return module_.random_source != nullptr; }
    Call probe() const { return module_.random_source->probe(); }
    std::string check_probe(const Outcome& outcome);

private:
    const ModuleProfile& module_;
    RandomSourceProfile::Source model_ = fresh_random_source<Form::main>();
};

// One line per array, for reports.
std::string describe(const Call& call);

}  // namespace fieldsweep::fuzz
