// The polar method's pairs of one engine batch, evaluated ahead.
//
// Drawn attempt by attempt, every normal waits on the long log, divide and
// square-root chain of its own pair and on a hard-to-predict acceptance
// branch. Evaluating all attempts of the engine's current batch in one pass
// keeps those chains independent, so they overlap, and a draw then reads the
// next pair. The operations are those of the attempt-by-attempt draw, and the
// engine position moves exactly as if the attempts had been made one by one,
// so every value, and the state left behind, is the same.
#pragma once

#include <cmath>
#include <cstdint>

#include "random/engine.hpp"
#include "random/normal.hpp"

namespace fieldsweep {

template <Form form>
struct PolarBatch {
    static constexpr int capacity = Engine::word_count / words_per_attempt<form>;

    NormalPair pairs[capacity];             // the accepted attempts' pairs, in order
    std::int16_t end_position[capacity];    // engine position just after each one's attempt
    int count = 0;                          // pairs held
    int next = 0;                           // next pair to hand out
    int position = -1;                      // the engine position the batch continues from
    int end_of_attempts = 0;                // position after the last whole attempt
    std::uint64_t batch = 0;                // the engine batch it was evaluated from
};

namespace detail {

// Evaluates every whole attempt from the engine's position to its batch end.
// Each loop is independent across attempts, so the compiler vectorises all
// but the one calling log; the operations per attempt are those of
// polar_attempt and polar_pair.
template <Form form>
FIELDSWEEP_BATCH_LOOP inline void evaluate_batch(const Engine& engine, PolarBatch<form>& batch) {
    constexpr int step = words_per_attempt<form>;
    constexpr int capacity = PolarBatch<form>::capacity;
    const int start = engine.position;
    const int attempts = (Engine::word_count - start) / step;

    double x[capacity], y[capacity], s[capacity];
    for (int k = 0; k < attempts; ++k) {
        const PolarAttempt attempt = polar_attempt<form>(engine.outputs + start + step * k);
        x[k] = attempt.x;
        y[k] = attempt.y;
        s[k] = attempt.s;
    }

    // Move the accepted attempts to the front, without a branch that could
    // mispredict: every attempt is written, and only accepted ones are kept.
    int accepted = 0;
    for (int k = 0; k < attempts; ++k) {
        x[accepted] = x[k];
        y[accepted] = y[k];
        s[accepted] = s[k];
        batch.end_position[accepted] = static_cast<std::int16_t>(start + step * (k + 1));
        accepted += accepts<form>(s[k]) ? 1 : 0;
    }

    double log_s[capacity];
    for (int j = 0; j < accepted; ++j) log_s[j] = std::log(s[j]);
    for (int j = 0; j < accepted; ++j) batch.pairs[j] = polar_pair<form>(PolarAttempt{x[j], y[j], s[j]}, log_s[j]);

    batch.count = accepted;
    batch.next = 0;
    batch.position = start;
    batch.end_of_attempts = start + step * attempts;
    batch.batch = engine.batch;
}

}  // namespace detail

// The next pair and the engine advanced past its attempt: the values and state
// draw_polar_pair<form>(engine) would give.
template <Form form>
inline NormalPair next_polar_pair(Engine& engine, PolarBatch<form>& batch) {
    for (;;) {
        if (batch.batch == engine.batch && batch.position == engine.position) {
            if (batch.next < batch.count) {
                const int j = batch.next++;
                engine.position = batch.position = batch.end_position[j];
                return batch.pairs[j];
            }
            // The remaining whole attempts of the batch were all rejected.
            engine.position = batch.end_of_attempts;
            if (engine.position < Engine::word_count) {
                // An attempt straddles the batch end (only after words were
                // taken singly); make it the plain way.
                NormalPair pair;
                if (try_polar_attempt<form>(engine, pair)) return pair;
                continue;
            }
        }
        if (engine.position == Engine::word_count) detail::regenerate(engine);
        detail::evaluate_batch(engine, batch);
    }
}

}  // namespace fieldsweep
