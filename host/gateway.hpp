// The frame around a module's gateway.
//
// A module implements module_gateway() and reports a bad call by throwing
// CallError (through reject()), an interrupt by throwing Interrupted. The
// host's entry point, defined once in gateway.cpp (mexFunction, or the
// oct-file's function), runs the gateway in an inner frame that catches
// either, lets that frame unwind, and only then raises the host error or
// interrupt, from a frame that owns nothing: the host may end the call by
// unwinding or by a long jump, and nothing of the module leaks either way.
#pragma once

#include <cstdint>
#include <utility>

#include "host/host.hpp"

namespace fieldsweep::host {

// One call of a module's gateway.
struct Call {
    int output_count;  // as the caller asked (nlhs, nargout); may be 0, and the first output is still taken
    int input_count;
    Inputs inputs;     // inputs[k] is input k + 1, a const Array*
    Outputs outputs;

    // Hands `array` to the caller as output k + 1. An output the caller has
    // no place for (k >= max(1, output_count)) is dropped when the call
    // returns; its data can be written until then.
    void set_output(int k, NewArray array) const {
        if (k >= 0 && k < (output_count > 1 ? output_count : 1)) put_output(outputs, k, std::move(array));
        else drop_output(std::move(array));
    }
};

// An error found while checking a call: plain data, trivially destructible.
struct CallError {
    char identifier[64];
    char message[512];
};

// Thrown by a gateway that found host::interrupt_requested() true and put
// its state back: the frame ends the call as the host ends an interrupted
// one.
struct Interrupted {};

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
