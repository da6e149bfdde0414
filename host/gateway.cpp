#include "host/gateway.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace fieldsweep::host {

namespace {

void set_identifier(CallError& error, const char* mnemonic) {
    std::snprintf(error.identifier, sizeof error.identifier, "%s:%s", module_name, mnemonic);
}

enum class Outcome { completed, rejected, interrupted };

// `error` is filled in when the gateway rejected the call. Errors the host
// raises inside the gateway pass through untouched.
Outcome run_gateway(const Call& call, CallError& error) {
    try {
        module_gateway(call);
        return Outcome::completed;
    } catch (const CallError& rejected) {
        error = rejected;
    } catch (const std::bad_alloc&) {
        set_identifier(error, "outOfMemory");
        std::snprintf(error.message, sizeof error.message, "not enough memory for the tables of this call");
    } catch (const Interrupted&) {
        return Outcome::interrupted;
    } catch (const std::exception& failure) {
        // No module means to throw anything else; should one, the session
        // gets an error, never an exception through the host's frames.
        set_identifier(error, "internalError");
        std::snprintf(error.message, sizeof error.message, "%s", failure.what());
    }
    return Outcome::rejected;
}

}  // namespace

void reject(const char* mnemonic, const char* format, ...) {
    CallError error;
    set_identifier(error, mnemonic);
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error.message, sizeof error.message, format, arguments);
    va_end(arguments);
    throw error;
}

void reject_with_identifier(const char* identifier, const char* message) {
    CallError error;
    std::snprintf(error.identifier, sizeof error.identifier, "%s", identifier);
    std::snprintf(error.message, sizeof error.message, "%s", message);
    throw error;
}

}  // namespace fieldsweep::host

#if defined(FIELDSWEEP_HOST_OCTFILE)

// The help text, from the comments of the module's help file
// (modules/<name>.m), which the build wraps as the string literal
// module_help_source.
#include "module_help.inc"

namespace {

// The leading comment block, each line without its '%'.
std::string help_text() {
    std::string text;
    const char* line = fieldsweep_module_help_source;
    while (*line == '%') {
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) end = line + std::strlen(line);
        text.append(line + 1, end).push_back('\n');
        line = *end == '\n' ? end + 1 : end;
    }
    return text;
}

fieldsweep::host::Outcome run_octfile_gateway(const octave_value_list& args, int nargout, octave_value_list& outputs,
                                              fieldsweep::host::CallError& error) {
    fieldsweep::host::octfile::CallStorage storage;
    const fieldsweep::host::octfile::CallScope scope(storage);
    const fieldsweep::host::Call call{nargout, static_cast<int>(args.length()), fieldsweep::host::Inputs(args),
                                      &outputs};
    return fieldsweep::host::run_gateway(call, error);
}

}  // namespace

// Octave finds the function of an oct-file by its name, through the
// installer G<name>; FIELDSWEEP_MODULE is that name. Octave's headers leave
// the installer and the function to the default visibility, which this
// build hides.
#define FIELDSWEEP_JOIN_(a, b) a##b
#define FIELDSWEEP_JOIN(a, b) FIELDSWEEP_JOIN_(a, b)

#pragma GCC visibility push(default)
DEFUNX_DLD(fieldsweep::host::module_name, FIELDSWEEP_JOIN(F, FIELDSWEEP_MODULE),
           FIELDSWEEP_JOIN(G, FIELDSWEEP_MODULE), args, nargout, help_text()) {
    octave_value_list outputs;
    fieldsweep::host::CallError error;
    const fieldsweep::host::Outcome outcome = run_octfile_gateway(args, nargout, outputs, error);
    if (outcome == fieldsweep::host::Outcome::completed) return outputs;
    if (outcome == fieldsweep::host::Outcome::interrupted)
        fieldsweep::host::raise_interrupt();
    // Octave's MEX layer puts the module's name before a module's message:
    // both builds show the same text.
    char message[sizeof error.message + sizeof error.identifier];
    std::snprintf(message, sizeof message, "%s: %s", fieldsweep::host::module_name, error.message);
    fieldsweep::host::raise_error(error.identifier, message);
}
#pragma GCC visibility pop

#else

#if defined(_WIN32)
#define FIELDSWEEP_GATEWAY_EXPORT __declspec(dllexport)
#else
#define FIELDSWEEP_GATEWAY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FIELDSWEEP_GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    fieldsweep::host::CallError error;
    const fieldsweep::host::Outcome outcome =
        fieldsweep::host::run_gateway(fieldsweep::host::Call{nlhs, nrhs, prhs, plhs}, error);
    if (outcome == fieldsweep::host::Outcome::completed) return;
    if (outcome == fieldsweep::host::Outcome::interrupted)
        fieldsweep::host::raise_interrupt();
    fieldsweep::host::raise_error(error.identifier, error.message);
}

#endif
