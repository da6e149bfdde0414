// Decoded calls through the stand-in host.
#pragma once

#include "tests/fuzz/call.hpp"
#include "tests/standin/standin.hpp"

namespace fieldsweep::fuzz {

standin::ArrayPtr to_standin(const Value& value);
Value from_standin(const mxArray& array);

// Calls the module; `inputs_unchanged` tells whether the caller's arrays
// are exactly as they were.
Outcome call_standin(const standin::Module& module, const Call& call, bool& inputs_unchanged);

}  // namespace fieldsweep::fuzz
