// FNV-1a over the bit patterns of doubles: what the programs that must print
// the same at every optimisation level print.
#pragma once

#include <cstdint>
#include <cstring>

namespace fieldsweep::testing {

struct Digest {
    std::uint64_t hash = 0xcbf29ce484222325u;
    void add(double x) {
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 0x100000001b3u;
        }
    }
};

}  // namespace fieldsweep::testing
