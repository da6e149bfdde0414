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
// These functions draw attempt by attempt from any bit source with a free
// next_output(source) returning std::uint32_t, so tests can feed chosen words
// in place of the engine. random_source.hpp draws the same values faster.
#pragma once

#include <cmath>
#include <cstdint>

#include "random/exact_sqrt.hpp"
#include "random/math.hpp"

namespace fieldsweep {

enum class Form { main, windows };

// The normal generator's state; only the pending variate changes after load.
struct NormalGenerator {
    double mean = 0.0;
    double stddev = 1.0;
    double cached_normal = 0.0;  // read only while has_cached_normal
    bool has_cached_normal = false;
};

// Any bit source: the next `count` words, one at a time. The engine has a
// faster overload.
template <int count, class Bits>
inline void next_outputs(Bits& bits, std::uint32_t (&words)[count]) {
    for (int k = 0; k < count; ++k) words[k] = next_output(bits);
}

template <Form form>
constexpr int words_per_uniform = form == Form::main ? 2 : 1;

template <Form form>
constexpr int words_per_attempt = 2 * words_per_uniform<form>;

// The exact double value of a word. Written through a signed conversion,
// which SSE2 has in vector form; both steps are exact.
inline double word_value(std::uint32_t word) {
    return static_cast<double>(static_cast<std::int32_t>(word ^ 0x80000000u)) + 2147483648.0;
}

template <Form form>
inline double uniform_from_words(const std::uint32_t* words) {
    if constexpr (form == Form::main) {
        const double low = word_value(words[0]);
        const double high = word_value(words[1]);
        // Both terms are exact; the one addition rounds; 2^-64 scales exactly.
        // The result reaches 1.0 when high is all ones and low >= 2^32 - 1024.
        return (low + high * 4294967296.0) * 0x1p-64;
    } else {
        return word_value(words[0]) * 0x1p-32;
    }
}

template <Form form, class Bits>
inline double draw_uniform(Bits& bits) {
    std::uint32_t words[words_per_uniform<form>];
    next_outputs(bits, words);
    return uniform_from_words<form>(words);
}

// One attempt of the polar method: a point (x, y) in the square and s = x^2 + y^2.
struct PolarAttempt {
    double x, y, s;
};

template <Form form>
inline PolarAttempt polar_attempt(const std::uint32_t* words) {
    const double u1 = uniform_from_words<form>(words);
    const double x = (u1 + u1) - 1.0;
    const double u2 = uniform_from_words<form>(words + words_per_uniform<form>);
    const double y = (u2 + u2) - 1.0;
    return PolarAttempt{x, y, (x * x) + (y * y)};
}

template <Form form>
inline bool accepts(double s) {
    if constexpr (form == Form::main) return !(s > 1.0 || s == 0.0);
    else return s > 0.0 && s < 1.0;
}

// The two standard variates of an accepted attempt, in the order handed out.
struct NormalPair {
    double first, second;
};

// log_s is log(a.s), which a caller may have taken ahead.
template <Form form>
inline NormalPair polar_pair(const PolarAttempt& a, double log_s) {
    const double m = exact_sqrt((log_s * -2.0) / a.s);
    if constexpr (form == Form::main) return NormalPair{a.y * m, a.x * m};
    else return NormalPair{a.x * m, a.y * m};
}

// One attempt on the next words; true, with `pair` set, if it is accepted.
template <Form form, class Math = LibraryMath, class Bits>
inline bool try_polar_attempt(Bits& bits, NormalPair& pair) {
    std::uint32_t words[words_per_attempt<form>];
    next_outputs(bits, words);
    const PolarAttempt attempt = polar_attempt<form>(words);
    if (!accepts<form>(attempt.s)) return false;
    pair = polar_pair<form>(attempt, Math::log(attempt.s));
    return true;
}

// Attempts until one is accepted.
template <Form form, class Math = LibraryMath, class Bits>
inline NormalPair draw_polar_pair(Bits& bits) {
    NormalPair pair;
    while (!try_polar_attempt<form, Math>(bits, pair)) {
    }
    return pair;
}

// Hands out the pending variate, or the first of a fresh pair and keeps the
// second; `fresh_pair` supplies the pair.
template <class FreshPair>
inline double draw_normal_with(NormalGenerator& randn, FreshPair&& fresh_pair) {
    double z;
    if (randn.has_cached_normal) {
        randn.has_cached_normal = false;
        z = randn.cached_normal;
    } else {
        const NormalPair pair = fresh_pair();
        randn.cached_normal = pair.second;
        randn.has_cached_normal = true;
        z = pair.first;
    }
    return z * randn.stddev + randn.mean;
}

template <Form form, class Bits>
inline double draw_normal(NormalGenerator& randn, Bits& bits) {
    return draw_normal_with(randn, [&bits] { return draw_polar_pair<form>(bits); });
}

}  // namespace fieldsweep
