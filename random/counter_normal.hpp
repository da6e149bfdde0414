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
// first variate of the accepted pair; the second is not used.
#pragma once

#include <Random123/philox.h>

#include <cmath>
#include <cstdint>

#include "random/normal.hpp"

namespace fieldsweep {

// The key's second word: what the numbers are for.
enum class CounterUse : std::uint32_t {
    nngp_sweep = 0x6e6e7377u,  // "nnsw": nngp_sweep's field draws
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

inline double counter_normal(CounterKey key, DrawIndex at) {
    for (std::uint32_t attempt = 0;; ++attempt) {
        std::uint32_t words[4];
        counter_words(key, at, attempt, words);
        const PolarAttempt candidate = polar_attempt<Form::main>(words);
        if (accepts<Form::main>(candidate.s)) return polar_pair<Form::main>(candidate, std::log(candidate.s)).first;
    }
}

}  // namespace fieldsweep
