// Decoded calls through the stand-in host.
#pragma once

#include "tests/fuzz/call.hpp"
#include "tests/standin/standin.hpp"

namespace fieldsweep::fuzz {

standin::ArrayPtr to_standin(const Value& value);
Value from_standin(const mxArray& array);

// Calls the module. `as_passed` receives the call as the host holds it
// (without what it cannot hold, such as a sparse single array);
// `inputs_unchanged` tells whether the caller's arrays are exactly as they were.
Outcome call_standin(const standin::Module& module, const Call& call, Call& as_passed, bool& inputs_unchanged);

}  // namespace fieldsweep::fuzz
