// Philox4x32-10 of many counters at once, with the bits of Random123's
// one-block-a-call form.
//
// Written by hand because the library computes one block a call, and a
// batch of draws spends most of its generator time waiting on each block's
// chain of ten dependent multiplications. Here the blocks' words lie in
// 64-bit lanes of vector registers (the low halves hold the words; the
// high halves are left as they fall, never read): one unsigned 32 x 32 ->
// 64 multiplication a lane gives both halves a round needs. AVX-512 or
// AVX2 where the processor has it (chosen once, at run time), a plain loop
// elsewhere (about the library's speed); all are integer operations, so
// they give the same words.
#pragma once

#include <cstdint>

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#include <immintrin.h>
#define FIELDSWEEP_PHILOX_X86 1
#endif

namespace fieldsweep {

constexpr int philox_lanes = 32;

// Block l's word k at words[k][l].
struct PhiloxLanes {
    std::uint32_t words[4][philox_lanes];
};

namespace detail {

constexpr std::uint32_t philox_multiplier0 = 0xD2511F53u, philox_multiplier1 = 0xCD9E8D57u;
constexpr std::uint32_t philox_bump0 = 0x9E3779B9u, philox_bump1 = 0xBB67AE85u;

// Random123's round: products of words 0 and 2, their high halves mixed
// with words 1 and 3 and the round key; the key bumped between rounds.
inline void philox_rounds_plain(PhiloxLanes& block, std::uint32_t k0, std::uint32_t k1) {
    for (int round = 0; round < 10; ++round) {
        for (int l = 0; l < philox_lanes; ++l) {
            const std::uint64_t product0 = std::uint64_t{philox_multiplier0} * block.words[0][l];
            const std::uint64_t product1 = std::uint64_t{philox_multiplier1} * block.words[2][l];
            block.words[0][l] = static_cast<std::uint32_t>(product1 >> 32) ^ block.words[1][l] ^ k0;
            block.words[1][l] = static_cast<std::uint32_t>(product1);
            block.words[2][l] = static_cast<std::uint32_t>(product0 >> 32) ^ block.words[3][l] ^ k1;
            block.words[3][l] = static_cast<std::uint32_t>(product0);
        }
        k0 += philox_bump0;
        k1 += philox_bump1;
    }
}

#if defined(FIELDSWEEP_PHILOX_X86)

// Four lanes a register, two registers a word: eight blocks' rounds overlap.
[[gnu::target("avx2")]] inline void philox_rounds_avx2(PhiloxLanes& block, std::uint32_t k0, std::uint32_t k1) {
    constexpr int width = 4, group = 2;
    const __m256i m0 = _mm256_set1_epi64x(philox_multiplier0), m1 = _mm256_set1_epi64x(philox_multiplier1);
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (int first = 0; first < philox_lanes; first += width * group) {
        __m256i c[4][group];
        for (int k = 0; k < 4; ++k)
            for (int g = 0; g < group; ++g)
                c[k][g] = _mm256_cvtepu32_epi64(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.words[k] + first + width * g)));
        std::uint32_t a = k0, b = k1;
        for (int round = 0; round < 10; ++round) {
            const __m256i key0 = _mm256_set1_epi64x(a), key1 = _mm256_set1_epi64x(b);
            for (int g = 0; g < group; ++g) {
                const __m256i product0 = _mm256_mul_epu32(c[0][g], m0), product1 = _mm256_mul_epu32(c[2][g], m1);
                c[0][g] = _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(product1, 32), c[1][g]), key0);
                c[1][g] = product1;
                c[2][g] = _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(product0, 32), c[3][g]), key1);
                c[3][g] = product0;
            }
            a += philox_bump0;
            b += philox_bump1;
        }
        for (int k = 0; k < 4; ++k)
            for (int g = 0; g < group; ++g)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(block.words[k] + first + width * g),
                                 _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(c[k][g], low_halves)));
    }
}

// Eight lanes a register, four registers a word: all 32 blocks' rounds
// overlap. The low halves go back with one truncating move. The
// zero-masking forms (every lane kept) are the plain instructions' results:
// GCC 12 warns of the undefined vector its plain forms pass.
[[gnu::target("avx512f")]] inline void philox_rounds_avx512(PhiloxLanes& block, std::uint32_t k0, std::uint32_t k1) {
    constexpr int width = 8, group = philox_lanes / width;
    constexpr __mmask8 every = 0xff;
    const __m512i m0 = _mm512_set1_epi64(philox_multiplier0), m1 = _mm512_set1_epi64(philox_multiplier1);
    __m512i c[4][group];
    for (int k = 0; k < 4; ++k)
        for (int g = 0; g < group; ++g)
            c[k][g] = _mm512_maskz_cvtepu32_epi64(
                every, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block.words[k] + width * g)));
    std::uint32_t a = k0, b = k1;
    for (int round = 0; round < 10; ++round) {
        const __m512i key0 = _mm512_set1_epi64(a), key1 = _mm512_set1_epi64(b);
        for (int g = 0; g < group; ++g) {
            const __m512i product0 = _mm512_maskz_mul_epu32(every, c[0][g], m0);
            const __m512i product1 = _mm512_maskz_mul_epu32(every, c[2][g], m1);
            c[0][g] = _mm512_xor_si512(_mm512_xor_si512(_mm512_maskz_srli_epi64(every, product1, 32), c[1][g]), key0);
            c[1][g] = product1;
            c[2][g] = _mm512_xor_si512(_mm512_xor_si512(_mm512_maskz_srli_epi64(every, product0, 32), c[3][g]), key1);
            c[3][g] = product0;
        }
        a += philox_bump0;
        b += philox_bump1;
    }
    for (int k = 0; k < 4; ++k)
        for (int g = 0; g < group; ++g)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(block.words[k] + width * g),
                                _mm512_maskz_cvtepi64_epi32(every, c[k][g]));
}

// The vector paths the processor can run, found once.
struct PhiloxPaths {
    bool avx512, avx2;
};

inline PhiloxPaths philox_paths() {
#if defined(FIELDSWEEP_BASELINE_ISA_ONLY)
    return {false, false};
#else
    static const PhiloxPaths paths{__builtin_cpu_supports("avx512f") != 0, __builtin_cpu_supports("avx2") != 0};
    return paths;
#endif
}

#endif

}  // namespace detail

// Block l: Philox4x32-10 of the counter (index[l], attempt, low and high
// word of the iteration) under the key (k0, k1), as counter_words forms it.
inline void philox_lanes_blocks(std::uint32_t k0, std::uint32_t k1, std::uint64_t iteration,
                                const std::uint32_t* index, std::uint32_t attempt, PhiloxLanes& out) {
    for (int l = 0; l < philox_lanes; ++l) {
        out.words[0][l] = index[l];
        out.words[1][l] = attempt;
        out.words[2][l] = static_cast<std::uint32_t>(iteration);
        out.words[3][l] = static_cast<std::uint32_t>(iteration >> 32);
    }
#if defined(FIELDSWEEP_PHILOX_X86)
    const detail::PhiloxPaths paths = detail::philox_paths();
    if (paths.avx512) {
        detail::philox_rounds_avx512(out, k0, k1);
        return;
    }
    if (paths.avx2) {
        detail::philox_rounds_avx2(out, k0, k1);
        return;
    }
#endif
    detail::philox_rounds_plain(out, k0, k1);
}

}  // namespace fieldsweep
