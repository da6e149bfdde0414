// The frame around a module's gateway.
//
// A module implements module_gateway() and reports a bad call by throwing
// CallError (through reject()). mexFunction, defined once in gateway.cpp, runs
// the gateway in an inner frame that catches it, lets that frame unwind,
// and only then raises the host error, from a frame that owns nothing: the
// host may end the call by unwinding or by a long jump, and nothing of the
// module leaks either way.
#pragma once

#include <cstdint>

#include "host/host.hpp"

namespace fieldsweep::host {

struct Call {
    int output_count;
    Array** outputs;  // the host always provides the first slot
    int input_count;
    const Array* const* inputs;
};

// An error found while checking a call: plain data, trivially destructible.
struct CallError {
    char identifier[64];
    char message[512];
};

// Throws CallError with the identifier "<module>:<mnemonic>" and a
// printf-style message.
[[noreturn]] void reject(const char* mnemonic, const char* format, ...)
#if defined(__MINGW32__)
    // With libstdc++, MinGW formats as C99 does, not by Microsoft's older rules.
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Throws CallError with exactly this identifier and message.
[[noreturn]] void reject_with_identifier(const char* identifier, const char* message);

// Provided by each module.
extern const char module_name[];
void module_gateway(const Call& call);

}  // namespace fieldsweep::host
