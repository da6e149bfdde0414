#include "host/gateway.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(_WIN32)
#define FIELDSWEEP_GATEWAY_EXPORT __declspec(dllexport)
#else
#define FIELDSWEEP_GATEWAY_EXPORT __attribute__((visibility("default")))
#endif

namespace fieldsweep::host {

namespace {

void set_identifier(CallError& error, const char* mnemonic) {
    std::snprintf(error.identifier, sizeof error.identifier, "%s:%s", module_name, mnemonic);
}

// The host reads the message as a format: double every '%' it holds.
void set_message(CallError& error, const char* text) {
    std::size_t out = 0;
    for (const char* c = text; *c != '\0' && out + 2 < sizeof error.message; ++c) {
        if (*c == '%') error.message[out++] = '%';
        error.message[out++] = *c;
    }
    error.message[out] = '\0';
}

// Returns false, with `error` filled in, when the gateway rejected the call.
// Errors the host raises inside the gateway pass through untouched.
bool run_gateway(const Call& call, CallError& error) {
    try {
        module_gateway(call);
        return true;
    } catch (const CallError& rejected) {
        error = rejected;
    } catch (const std::bad_alloc&) {
        set_identifier(error, "outOfMemory");
        std::snprintf(error.message, sizeof error.message, "not enough memory for the tables of this call");
    }
    return false;
}

}  // namespace

void reject(const char* mnemonic, const char* format, ...) {
    CallError error;
    set_identifier(error, mnemonic);
    char text[sizeof error.message / 2];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    set_message(error, text);
    throw error;
}

void reject_with_identifier(const char* identifier, const char* message) {
    CallError error;
    std::snprintf(error.identifier, sizeof error.identifier, "%s", identifier);
    set_message(error, message);
    throw error;
}

}  // namespace fieldsweep::host

extern "C" FIELDSWEEP_GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    fieldsweep::host::CallError error;
    if (fieldsweep::host::run_gateway(fieldsweep::host::Call{nlhs, plhs, nrhs, prhs}, error)) return;
    fieldsweep::host::raise_error(error.identifier, error.message);
}
