// Ctrl-C in Octave, for both of its bindings: oct-files and Octave's MEX
// layer, which runs a module in Octave's own process (see host.hpp).
//
// Octave's signal handler only records the interrupt; octave_quit() acts on
// it by throwing. interrupt_requested() turns that throw into an answer, so
// that the module can put its state back first; raise_interrupt() then
// throws again, from the frame in host/gateway.cpp, and Octave ends the call
// as it ends any interrupted one. Through the MEX layer the exception passes
// the gateway as the layer's own errors do.
#pragma once

#include <octave/quit.h>

namespace fieldsweep::host {

inline bool interrupt_requested() {
    try {
        octave_quit();
    } catch (const octave::interrupt_exception&) {
        return true;
    }
    return false;
}

[[noreturn]] inline void raise_interrupt() { throw octave::interrupt_exception(); }

}  // namespace fieldsweep::host
