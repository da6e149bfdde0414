// Truncation of doubles to integers with every input defined.
//
// A plain cast of a NaN, an infinity or an out-of-range double is undefined
// in C++. These give what the x86-64 conversion instructions give, which is
// what the modules' callers have always seen: the most negative value of the
// target type for every such input.
#pragma once

#include <cstdint>
#include <limits>

namespace fieldsweep {

// Whether trunc(x) lies in [-2^31, 2^31 - 1]: exactly when -2^31 - 1 < x < 2^31;
// both bounds are doubles, and a NaN fails the test.
inline bool truncation_fits_int32(double x) { return x > -2147483649.0 && x < 2147483648.0; }

// Whether trunc(x) lies in [-2^63, 2^63 - 1]: doubles next to -2^63 are 2048
// apart, so trunc(x) >= -2^63 exactly when x >= -2^63.
inline bool truncation_fits_int64(double x) { return x >= -9223372036854775808.0 && x < 9223372036854775808.0; }

inline std::int32_t truncate_to_int32(double x) {
    if (truncation_fits_int32(x)) return static_cast<std::int32_t>(x);
    return std::numeric_limits<std::int32_t>::min();
}

inline std::int64_t truncate_to_int64(double x) {
    if (truncation_fits_int64(x)) return static_cast<std::int64_t>(x);
    return std::numeric_limits<std::int64_t>::min();
}

// The low bits of the integer part's two's-complement pattern, after
// truncation at the given width: for std::uint8_t, the integer part modulo 256.
template <class Unsigned, int width_bits>
inline Unsigned low_bits_of_truncation(double x) {
    static_assert(width_bits == 32 || width_bits == 64, "32 or 64 bits");
    if constexpr (width_bits == 32) return static_cast<Unsigned>(static_cast<std::uint32_t>(truncate_to_int32(x)));
    else return static_cast<Unsigned>(static_cast<std::uint64_t>(truncate_to_int64(x)));
}

}  // namespace fieldsweep
