// A sweep module's random source: the engine and the normal generator.
#pragma once

#include <cstdint>

#include "random/engine.hpp"
#include "random/normal.hpp"
#include "random/polar_batch.hpp"
#include "random/truncation.hpp"

namespace fieldsweep {

template <Form form>
struct RandomSource {
    Engine engine;
    NormalGenerator randn;
    PolarBatch<form> polar;  // values derived from the engine's current batch, nothing more
};

// The state at module load: seed 5489, nothing pending.
template <Form form>
inline RandomSource<form> fresh_random_source() {
    RandomSource<form> source;
    seed(source.engine, Engine::default_seed);
    return source;
}

// Restarts the engine only: a pending variate stays pending.
template <Form form>
inline void reseed(RandomSource<form>& source, std::uint32_t new_seed) {
    seed(source.engine, new_seed);
}

template <Form form>
inline double draw_normal(RandomSource<form>& source) {
    return draw_normal_with(source.randn, [&source] { return next_polar_pair(source.engine, source.polar); });
}

// The seed a reseed call derives from its scalar: the two's-complement bits
// of the integer part, truncated at 32 bits (main) or at 64 bits keeping the
// low 32 (windows); NaN, infinities and values out of range give the most
// negative integer of the width.
template <Form form>
inline std::uint32_t seed_from_scalar(double x) {
    return low_bits_of_truncation<std::uint32_t, form == Form::main ? 32 : 64>(x);
}

// Whether x lies where seed_from_scalar tells values apart: beyond the
// width it truncates at, and for NaN and infinities, every x gives the seed
// of the most negative integer.
template <Form form>
inline bool seed_in_range(double x) {
    return form == Form::main ? truncation_fits_int32(x) : truncation_fits_int64(x);
}

}  // namespace fieldsweep
