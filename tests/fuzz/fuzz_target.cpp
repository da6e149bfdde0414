// A libFuzzer target for one module (FUZZ_MODULE, built as FUZZ_MODULE_FILE),
// loaded into the stand-in host. Each input decodes to one call, or, for a
// module that keeps models by id, to a short session: a call that makes a
// model, a few commands on its id (or ids near it), and its release, after
// which the id must be refused: what a run keeps stays bounded. Any broken
// promise (see checks.hpp) aborts with the call described, and the
// sanitizers report the rest: a read or write out of bounds, undefined
// behaviour, a leak.
//
// With FIELDSWEEP_FUZZ_IDENTIFIERS=<file> set, it also appends the
// identifier of each rejected call to that file: how a corpus is shown to
// reach every rejection. FIELDSWEEP_FUZZ_DESCRIBE=1 prints each call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/fuzz/checks.hpp"
#include "tests/fuzz/standin_calls.hpp"

namespace {

using namespace fieldsweep::fuzz;

const ModuleProfile* module_profile = nullptr;
standin::Module* module = nullptr;
CallChecker* checker = nullptr;
std::FILE* identifiers = nullptr;
bool describe_calls = false;

[[noreturn]] void report(const char* what, const std::string& problem, const Call& call, const Outcome& outcome) {
    std::fprintf(stderr, "\n%s: %s\n%s", what, problem.c_str(), describe(call).c_str());
    if (outcome.failed) std::fprintf(stderr, "rejected: %s: %s\n", outcome.identifier.c_str(), outcome.message.c_str());
    else std::fprintf(stderr, "accepted, %zu outputs\n", outcome.outputs.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    module_profile = find_module(FUZZ_MODULE);
    if (module_profile == nullptr) {
        std::fprintf(stderr, "no fuzz table for %s\n", FUZZ_MODULE);
        std::abort();
    }
    module = new standin::Module(FUZZ_MODULE_FILE);
    checker = new CallChecker(*module_profile);
    if (const char* path = std::getenv("FIELDSWEEP_FUZZ_IDENTIFIERS")) identifiers = std::fopen(path, "a");
    describe_calls = std::getenv("FIELDSWEEP_FUZZ_DESCRIBE") != nullptr;
    return 0;
}

namespace {

// One call, checked; its outcome, or null when it would take too long.
bool make_call(const Call& call, Outcome& outcome) {
    if (describe_calls) std::fprintf(stderr, "%s", describe(call).c_str());
    if (module_profile->too_long != nullptr && module_profile->too_long(call)) return false;
    Call as_passed;
    bool inputs_unchanged = false;
    outcome = call_standin(*module, call, as_passed, inputs_unchanged);
    const std::string problem = checker->check(as_passed, outcome, inputs_unchanged);
    if (!problem.empty()) report(FUZZ_MODULE, problem, as_passed, outcome);
    if (identifiers != nullptr && outcome.failed) {
        std::fprintf(identifiers, "%s\n", outcome.identifier.c_str());
        std::fflush(identifiers);
    }
    if (checker->has_probe()) {
        Call probe;
        bool probe_unchanged = false;
        const Outcome probed = call_standin(*module, checker->probe(), probe, probe_unchanged);
        const std::string moved = checker->check_probe(probed);
        if (!moved.empty()) report(FUZZ_MODULE, moved, as_passed, outcome);
    }
    return true;
}

Value char_row(const std::string& text) {
    return matrix(1, text.size(), std::vector<double>(text.begin(), text.end()), class_id::char_);
}

// The model made is released whatever the commands did to it ('free' of a
// freed id is refused); then its id must name nothing.
void session(ByteSource& bytes) {
    Outcome made;
    const bool called = make_call(decode_call(*module_profile, bytes), made);
    const bool kept = called && !made.failed && made.outputs.size() == 1;
    const Value id = kept ? made.outputs[0] : scalar(static_cast<double>(bytes.byte()));
    for (std::size_t k = 1 + bytes.below(5); k > 0; --k) {
        Outcome outcome;
        make_call(decode_command(*module_profile, bytes, id), outcome);
    }
    if (!kept) return;
    Call release{0, {char_row("free"), id}};
    Outcome released;
    make_call(release, released);
    Call look{1, {char_row("state"), id}};
    Outcome looked;
    make_call(look, looked);
    if (!looked.failed || looked.identifier != std::string(FUZZ_MODULE) + ":staleHandle")
        report(FUZZ_MODULE, "the model is still there after its release", look, looked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteSource bytes(data, size);
    if (module_profile->command_call != nullptr) {
        session(bytes);
        return 0;
    }
    Outcome outcome;
    make_call(decode_call(*module_profile, bytes), outcome);
    return 0;
}
