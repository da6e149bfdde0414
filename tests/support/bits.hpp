// Comparing doubles by their bit patterns: the modules promise identical
// bits, which == does not check (it equates -0 and +0 and never a NaN).
#pragma once

#include <cstdint>
#include <cstring>

namespace fieldsweep::testing {

inline std::uint64_t bits_of(double x) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof x);
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace fieldsweep::testing
