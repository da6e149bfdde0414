// Between the stand-in's two libraries: the arrays a running call creates.
#pragma once

#include <vector>

#include "tests/standin/standin.hpp"

namespace standin {
STANDIN_API void begin_call_arena(std::vector<mxArray*>& arena);
STANDIN_API void end_call_arena();
}  // namespace standin
