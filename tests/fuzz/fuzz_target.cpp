// A libFuzzer target for one module (FUZZ_MODULE, built as FUZZ_MODULE_FILE),
// loaded into the stand-in host. Each input decodes to one call; any broken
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Call call = decode_call(*module_profile, data, size);
    if (describe_calls) std::fprintf(stderr, "%s", describe(call).c_str());
    if (module_profile->too_long != nullptr && module_profile->too_long(call)) return 0;
    Call as_passed;
    bool inputs_unchanged = false;
    const Outcome outcome = call_standin(*module, call, as_passed, inputs_unchanged);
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
    return 0;
}
