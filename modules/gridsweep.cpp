// gridsweep: one Gibbs sweep over the sites of a latent field on a grid.
//
//   gridsweep(seed)                      reseeds the module's random source
//   latent = gridsweep(shared_flag, own_entry_mask, neighbor_lists, latent,
//                      entry_variances, entry_weights, omega, response, offset)
//
// Sites whose mask byte is zero share one prior entry: one more than the
// side of a square grid of M sites, times the low byte of shared_flag.
#include <cmath>
#include <cstdint>

#include "modules/sweep_gateway.hpp"

namespace {

using namespace fieldsweep;
using namespace fieldsweep::sweep_gateway;

constexpr int sweep_input_count = 9;

// This module's Windows build also derives its seed through 64 bits.
constexpr Form seed_form = platform_form;

RandomSource<platform_form> random_source = fresh_random_source<platform_form>();

}  // namespace

const char fieldsweep::host::module_name[] = "gridsweep";

void fieldsweep::host::module_gateway(const Call& call) {
    if (call.input_count == 1) return reseed_from_input<seed_form>(call, random_source);

    SweepInputs in;
    read_sweep_inputs(call, sweep_input_count, in);
    const std::uint8_t flag = low_bits_of_truncation<std::uint8_t, flag_conversion_bits>(in.shared_flag);
    const std::int32_t shared_entry = truncate_to_int32(std::sqrt(static_cast<double>(in.site_count)) + 1.0) * flag;

    sweep_into_output(
        in, [shared_entry](std::int32_t) { return std::int64_t{shared_entry}; },
        [shared_entry](std::int32_t) { return shared_entry; }, random_source);
}
