// Reseed values and the seeds each form of seed_from_scalar derives from them.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace fieldsweep::testing {

struct SeedCase {
    double x;
    std::uint32_t main;     // truncated at 32 bits
    std::uint32_t windows;  // truncated at 64 bits, low 32 bits kept
};

inline std::vector<SeedCase> seed_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    return {
        {7.9, 7u, 7u},
        {-0.5, 0u, 0u},
        {-1.0, 4294967295u, 4294967295u},
        {-3.7, 4294967293u, 4294967293u},
        {2147483647.5, 2147483647u, 2147483647u},
        {2147483648.0, 2147483648u, 2147483648u},
        {-2147483648.7, 2147483648u, 2147483648u},
        {3000000000.0, 2147483648u, 3000000000u},
        {4294967296.0, 2147483648u, 0u},
        {-2147483649.0, 2147483648u, 2147483647u},
        {1e19, 2147483648u, 0u},
        {-9223372036854775808.0, 2147483648u, 0u},
        {9223372036854775808.0, 2147483648u, 0u},
        {nan, 2147483648u, 0u},
        {inf, 2147483648u, 0u},
        {-inf, 2147483648u, 0u},
    };
}

}  // namespace fieldsweep::testing
