// Standard normals from a counter-based generator, Philox4x32-10.
//
// A draw is a pure function of its key and counter: no state, so the bits
// depend only on what names the draw, not on which draws came before it,
// the thread that makes it or the order of calls. The key is the caller's
// seed and a constant naming the use, so that two uses of one seed draw
// unrelated numbers; the counter is an iteration (up to 2^53), an index
// (the site) and an attempt. One Philox block, four words, is one attempt
// of the polar method: two uniforms from two words each, formed and
// accepted as the main form of random/normal.hpp forms them (0 < s <= 1);
// a rejected attempt moves on to the next attempt number. The draw is the
// first variate of the accepted pair (counter_normal_pair hands out both).
#pragma once

#include <Random123/philox.h>

#include <cmath>
#include <cstdint>

#include "random/exponential.hpp"
#include "random/math.hpp"
#include "random/normal.hpp"
#include "random/philox_lanes.hpp"

namespace fieldsweep {

// The key's second word: what the numbers are for.
enum class CounterUse : std::uint32_t {
    nngp_sweep = 0x6e6e7377u,  // "nnsw": nngp_sweep's field draws
    // The fit engine's (engine/): one constant a purpose.
    fit_omega = 0x66706777u,              // "fpgw": Polya-Gamma draws, one stream an observation
    fit_sweep = 0x66737770u,              // "fswp": the field sweep's normals, one pair for two sites
    fit_centred_proposal = 0x66637270u,   // "fcrp": the centred range move
    fit_centred_accept = 0x66637261u,     // "fcra"
    fit_variance_proposal = 0x66767270u,  // "fvrp": the non-centred sigma2 move
    fit_variance_accept = 0x66767261u,    // "fvra"
    fit_whitened_proposal = 0x66776870u,  // "fwhp": the non-centred range move
    fit_whitened_accept = 0x66776861u,    // "fwha"
    fit_sigma2_gamma = 0x66736767u,       // "fsgg": the conjugate sigma2 draw
    fit_tau2_gamma = 0x66746767u,         // "ftgg"
    fit_beta_noncentred = 0x66626e63u,    // "fbnc": one normal a coefficient
    fit_beta_centred = 0x66626365u,       // "fbce"
    fit_dispersion_proposal = 0x66647270u,  // "fdrp": the negative binomial's r
    fit_dispersion_accept = 0x66647261u,    // "fdra"
};

struct CounterKey {
    std::uint32_t seed;
    CounterUse use;
};

// What a draw is for within its key: attempts are numbered from 0 under it.
struct DrawIndex {
    std::uint64_t iteration;  // below 2^64; callers use 0 .. 2^53
    std::uint32_t index;
};

// The four words of one attempt: Philox4x32-10 of the counter (index,
// attempt, low and high word of the iteration) under the key.
inline void counter_words(CounterKey key, DrawIndex at, std::uint32_t attempt, std::uint32_t (&words)[4]) {
    using Philox = r123::Philox4x32_R<10>;
    const Philox::ctr_type counter = {{at.index, attempt, static_cast<std::uint32_t>(at.iteration),
                                       static_cast<std::uint32_t>(at.iteration >> 32)}};
    const Philox::key_type philox_key = {{key.seed, static_cast<std::uint32_t>(key.use)}};
    const Philox::ctr_type block = Philox()(counter, philox_key);
    for (int k = 0; k < 4; ++k) words[k] = block.v[k];
}

// counter_words of philox_lanes indices at once (random/philox_lanes.hpp).
inline void counter_words_lanes(CounterKey key, std::uint64_t iteration, const std::uint32_t* index,
                                std::uint32_t attempt, PhiloxLanes& out) {
    philox_lanes_blocks(key.seed, static_cast<std::uint32_t>(key.use), iteration, index, attempt, out);
}

// Both variates of the accepted attempt: two independent standard normals;
// attempts from `first_attempt` on (a caller that saw the earlier ones
// rejected). Math: where log s comes from (random/math.hpp).
template <class Math = LibraryMath>
NormalPair counter_normal_pair(CounterKey key, DrawIndex at, std::uint32_t first_attempt = 0) {
    for (std::uint32_t attempt = first_attempt;; ++attempt) {
        std::uint32_t words[4];
        counter_words(key, at, attempt, words);
        const PolarAttempt candidate = polar_attempt<Form::main>(words);
        if (accepts<Form::main>(candidate.s)) return polar_pair<Form::main>(candidate, Math::log(candidate.s));
    }
}

template <class Math = LibraryMath>
double counter_normal(CounterKey key, DrawIndex at) {
    return counter_normal_pair<Math>(key, at).first;
}

// A uniform on [0, 1] from the first two words of attempt 0 (main form).
inline double counter_uniform(CounterKey key, DrawIndex at) {
    std::uint32_t words[4];
    counter_words(key, at, 0, words);
    return uniform_from_words<Form::main>(words);
}

// The words of attempts 0, 1, 2, ... at one (key, index) in order, for
// draws that take an unknown number of words (rejection samplers): a bit
// source for normal.hpp's and exponential.hpp's draws, and a source of
// variates for the Polya-Gamma sampler (polyagamma/polya_gamma.hpp). Its
// uniforms and normals take the main form; a normal is the first variate
// of an accepted polar pair. Its draws are the fit engine's: their
// logarithms and exponentials are the project's own (OwnMath).
// A stream may start on attempts already drawn (by counter_words_lanes).
struct CounterStream {
    CounterKey key;
    DrawIndex at;
    std::uint32_t attempt = 0;  // the next attempt to draw
    int position = 0, end = 0;  // the next word of `words`, and the end of those drawn
    std::uint32_t words[8] = {};

    CounterStream(CounterKey stream_key, DrawIndex stream_at) : key(stream_key), at(stream_at) {}
    // Attempts 0 and 1 of lane `lane` of first and second drawn.
    CounterStream(CounterKey stream_key, DrawIndex stream_at, const PhiloxLanes& first, const PhiloxLanes& second,
                  int lane)
        : key(stream_key), at(stream_at), attempt(2), end(8) {
        for (int k = 0; k < 4; ++k) {
            words[k] = first.words[k][lane];
            words[4 + k] = second.words[k][lane];
        }
    }
};

inline std::uint32_t next_output(CounterStream& stream) {
    if (stream.position == stream.end) {
        std::uint32_t block[4];
        counter_words(stream.key, stream.at, stream.attempt++, block);
        for (int k = 0; k < 4; ++k) stream.words[k] = block[k];
        stream.position = 0;
        stream.end = 4;
    }
    return stream.words[stream.position++];
}

inline double source_uniform(CounterStream& stream) { return draw_uniform<Form::main>(stream); }

inline double source_exponential(const ExponentialTable& table, CounterStream& stream) {
    return draw_exponential<Form::main, OwnMath>(table, stream);
}

inline double source_normal(CounterStream& stream) { return draw_polar_pair<Form::main, OwnMath>(stream).first; }

}  // namespace fieldsweep
