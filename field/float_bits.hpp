// A double's bit pattern and back, and a select on the bits: the integer
// operations that field/exponential.hpp and field/logarithm.hpp build on,
// each exact, so that a loop of their calls vectorises and every lane gives
// the scalar bits.
#pragma once

#include <cstdint>
#include <cstring>

namespace fieldsweep::field::detail {

[[gnu::always_inline]] inline std::uint64_t double_bits(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

[[gnu::always_inline]] inline double from_bits(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// `when_true` where `condition` holds, else `otherwise`: a select on the
// bits, which the compiler keeps a select (a conditional on doubles may
// become a branch that stops vectorisation).
[[gnu::always_inline]] inline double select(bool condition, double when_true, double otherwise) {
    const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(condition);
    return from_bits((double_bits(when_true) & mask) | (double_bits(otherwise) & ~mask));
}

}  // namespace fieldsweep::field::detail
