// Reseed values and the seeds each form of seed_from_scalar derives from them.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace fieldsweep::testing {

// Where a form's conversion tells a value apart from the others (a 32-bit
// truncation range lies inside the 64-bit one).
enum class SeedRange { both_forms, windows_form_only, neither_form };

struct SeedCase {
    double x;
    std::uint32_t main;     // truncated at 32 bits
    std::uint32_t windows;  // truncated at 64 bits, low 32 bits kept
    SeedRange range;
};

inline std::vector<SeedCase> seed_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    constexpr SeedRange both = SeedRange::both_forms, windows_only = SeedRange::windows_form_only,
                        neither = SeedRange::neither_form;
    return {
        {7.9, 7u, 7u, both},
        {-0.5, 0u, 0u, both},
        {-1.0, 4294967295u, 4294967295u, both},
        {-3.7, 4294967293u, 4294967293u, both},
        {2147483647.5, 2147483647u, 2147483647u, both},
        // The last doubles inside the 32-bit range, and the first outside it.
        {2147483647.9999998, 2147483647u, 2147483647u, both},
        {2147483648.0, 2147483648u, 2147483648u, windows_only},
        {-2147483648.7, 2147483648u, 2147483648u, both},
        {-2147483648.9999995, 2147483648u, 2147483648u, both},
        {-2147483649.0, 2147483648u, 2147483647u, windows_only},
        {3000000000.0, 2147483648u, 3000000000u, windows_only},
        {4294967296.0, 2147483648u, 0u, windows_only},
        {1e10, 2147483648u, 1410065408u, windows_only},
        // The same for the 64-bit range (-2^63 itself is inside).
        {9223372036854774784.0, 2147483648u, 4294966272u, windows_only},
        {9223372036854775808.0, 2147483648u, 0u, neither},
        {-9223372036854775808.0, 2147483648u, 0u, windows_only},
        {-9223372036854777856.0, 2147483648u, 0u, neither},
        {1e19, 2147483648u, 0u, neither},
        {nan, 2147483648u, 0u, neither},
        {inf, 2147483648u, 0u, neither},
        {-inf, 2147483648u, 0u, neither},
    };
}

}  // namespace fieldsweep::testing
