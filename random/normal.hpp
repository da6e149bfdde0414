// Uniform and normal variates from 32-bit engine words.
//
// Two forms exist, because the two host platforms have always drawn
// differently from the same seed and a chain must replay on the platform that
// produced it:
//   main:    a uniform is (a + b * 2^32) * 2^-64 from two words; the polar
//            method accepts 0 < s <= 1 and hands out y*m first, keeping x*m;
//   windows: a uniform is a * 2^-32 from one word; the polar method accepts
//            0 < s < 1 and hands out x*m first, keeping y*m.
// Every step is a single rounded double operation in a fixed order.
//
// The functions take any bit source with a free next_output(source) returning
// std::uint32_t, so tests can feed chosen words in place of the engine.
#pragma once

#include <cmath>
#include <cstdint>

namespace fieldsweep {

enum class Form { main, windows };

// The normal generator's state; only cached_normal changes after load.
struct NormalGenerator {
    double mean = 0.0;
    double stddev = 1.0;
    double cached_normal = 0.0;  // read only while has_cached_normal
    bool has_cached_normal = false;
};

template <Form form, class Bits>
inline double draw_uniform(Bits& bits) {
    if constexpr (form == Form::main) {
        const double low = next_output(bits);
        const double high = next_output(bits);
        // Both terms are exact; the one addition rounds; 2^-64 scales exactly.
        // The result reaches 1.0 when high is all ones and low >= 2^32 - 1024.
        return (low + high * 4294967296.0) * 0x1p-64;
    } else {
        return static_cast<double>(next_output(bits)) * 0x1p-32;
    }
}

namespace detail {

template <Form form>
inline bool accepts(double s) {
    if constexpr (form == Form::main) return !(s > 1.0 || s == 0.0);
    else return s > 0.0 && s < 1.0;
}

// Draws attempts until one is accepted; returns the coordinate handed out
// first and stores the other as the pending variate.
template <Form form, class Bits>
inline double draw_polar_pair(NormalGenerator& randn, Bits& bits) {
    for (;;) {
        const double u1 = draw_uniform<form>(bits);
        const double x = (u1 + u1) - 1.0;
        const double u2 = draw_uniform<form>(bits);
        const double y = (u2 + u2) - 1.0;
        const double s = (x * x) + (y * y);
        if (!accepts<form>(s)) continue;
        const double m = std::sqrt((std::log(s) * -2.0) / s);
        randn.has_cached_normal = true;
        if constexpr (form == Form::main) {
            randn.cached_normal = x * m;
            return y * m;
        } else {
            randn.cached_normal = y * m;
            return x * m;
        }
    }
}

}  // namespace detail

template <Form form, class Bits>
inline double draw_normal(NormalGenerator& randn, Bits& bits) {
    double z;
    if (randn.has_cached_normal) {
        randn.has_cached_normal = false;
        z = randn.cached_normal;
    } else {
        z = detail::draw_polar_pair<form>(randn, bits);
    }
    return z * randn.stddev + randn.mean;
}

}  // namespace fieldsweep
