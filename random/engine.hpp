// MT19937: the standard 32-bit Mersenne Twister.
//
// The state is plain data. Regeneration runs over all 624 words at once and
// tempers the whole batch into a second buffer, so that taking one output is a
// table read; both loops are free of carried dependences and vectorise.
#pragma once

#include <cstdint>

// The batch loops use only integer operations and correctly rounded IEEE
// double operations, which give the same bits in every instruction set, so
// where the loader can pick a version per processor they get an AVX2 one too.
// FIELDSWEEP_BASELINE_ISA_ONLY turns that off (a test compares the two).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(FIELDSWEEP_BASELINE_ISA_ONLY)
#define FIELDSWEEP_BATCH_LOOP [[gnu::noinline, gnu::target_clones("avx2", "default")]]
#else
#define FIELDSWEEP_BATCH_LOOP [[gnu::noinline]]
#endif

namespace fieldsweep {

struct Engine {
    static constexpr int word_count = 624;
    static constexpr std::uint32_t default_seed = 5489u;

    std::uint32_t words[word_count];    // the recurrence state, untempered
    std::uint32_t outputs[word_count];  // the tempered words of the current batch
    int position;                       // next output to hand out; word_count: batch spent
    std::uint64_t batch = 0;            // moves on with every seeding and regeneration, so
                                        // values derived from a batch can tell it is current
};

// Seeds with the standard initialisation; the first output regenerates.
inline void seed(Engine& engine, std::uint32_t value) {
    engine.words[0] = value;
    for (int i = 1; i < Engine::word_count; ++i) {
        const std::uint32_t previous = engine.words[i - 1];
        engine.words[i] = 1812433253u * (previous ^ (previous >> 30)) + static_cast<std::uint32_t>(i);
    }
    engine.position = Engine::word_count;
    ++engine.batch;
}

namespace detail {

constexpr int shift_size = 397;
constexpr std::uint32_t upper_mask = 0x80000000u;
constexpr std::uint32_t lower_mask = 0x7fffffffu;
constexpr std::uint32_t twist_coefficient = 0x9908b0dfu;

inline std::uint32_t twist(std::uint32_t current, std::uint32_t next, std::uint32_t far) {
    const std::uint32_t y = (current & upper_mask) | (next & lower_mask);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & twist_coefficient);
}

inline std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Kept out of line: it runs once per 624 outputs and would only bloat callers.
FIELDSWEEP_BATCH_LOOP inline void regenerate(Engine& engine) {
    constexpr int n = Engine::word_count;
    constexpr int m = shift_size;
    std::uint32_t* w = engine.words;
    std::uint32_t* out = engine.outputs;
    // Each loop reads only words it has not yet rewritten (i + 1) or words
    // that an earlier loop has finished (i + m - n), as the recurrence demands.
    for (int i = 0; i < n - m; ++i) out[i] = temper(w[i] = twist(w[i], w[i + 1], w[i + m]));
    for (int i = n - m; i < n - 1; ++i) out[i] = temper(w[i] = twist(w[i], w[i + 1], w[i + m - n]));
    out[n - 1] = temper(w[n - 1] = twist(w[n - 1], w[0], w[m - 1]));
    engine.position = 0;
    ++engine.batch;
}

}  // namespace detail

inline std::uint32_t next_output(Engine& engine) {
    if (engine.position == Engine::word_count) detail::regenerate(engine);
    return engine.outputs[engine.position++];
}

// The next `count` outputs in order, with a single bounds check while the
// batch holds them all.
template <int count>
inline void next_outputs(Engine& engine, std::uint32_t (&words)[count]) {
    if (engine.position <= Engine::word_count - count) {
        for (int k = 0; k < count; ++k) words[k] = engine.outputs[engine.position + k];
        engine.position += count;
    } else {
        for (int k = 0; k < count; ++k) words[k] = next_output(engine);
    }
}

}  // namespace fieldsweep
