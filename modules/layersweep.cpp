// layersweep: one Gibbs sweep over a latent field whose sites fall into four
// equal consecutive blocks (layers), with prior entries in four matching
// ranges.
//
//   layersweep(seed)                     reseeds the module's random source
//   latent = layersweep(shared_flag, own_entry_mask, neighbor_lists, latent,
//                       entry_variances, entry_weights, omega, response,
//                       offset, shared_base)
//
// A site whose mask byte is zero takes entry
//   (i / (M/4)) * (K/4) + shared_flag * (trunc(shared_base) + 1),
// the same place within its block's range of entries.
#include <cstdint>

#include "modules/sweep_gateway.hpp"

namespace {

using namespace fieldsweep;
using namespace fieldsweep::sweep_gateway;

constexpr int sweep_input_count = 10;

RandomSource<platform_form> random_source = fresh_random_source<platform_form>();

// The integer part of a scalar input, which must fit 32 signed bits.
std::int32_t int32_part(double value, int input) {
    if (!truncation_fits_int32(value))
        fieldsweep::host::reject("notInt32", "the integer part of input %d (%s) must lie in -2147483648 .. 2147483647",
                                 input, input_name(input));
    return truncate_to_int32(value);
}

}  // namespace

const char fieldsweep::host::module_name[] = "layersweep";

void fieldsweep::host::module_gateway(const Call& call) {
    if (call.input_count == 1) return reseed_from_input<Form::main>(call, random_source);

    SweepInputs in;
    read_sweep_inputs(call, sweep_input_count, in);
    int32_part(in.shared_flag, shared_flag_input);
    const std::uint8_t flag = low_bits_of_truncation<std::uint8_t, flag_conversion_bits>(in.shared_flag);
    const std::int32_t base = int32_part(real_numeric_scalar(call.inputs[shared_base_input - 1], shared_base_input),
                                         shared_base_input);
    // Exact in 64 bits; the checks below keep every entry used in range.
    const std::int64_t base_entry = flag * (std::int64_t{base} + 1);
    const std::int32_t block_length = in.site_count / 4;
    const std::int32_t block_entry_count = in.entry_count / 4;
    const auto block_entry = [=](std::int32_t site) {
        return std::int64_t{site / block_length} * block_entry_count + base_entry;
    };

    const auto checked_block_entry = [&](std::int32_t site) {
        if (block_length == 0)
            reject("tooFewSites", "site %d takes a shared entry, which needs at least 4 sites; there are %d", site + 1,
                   in.site_count);
        return block_entry(site);
    };
    sweep_into_output(
        in, checked_block_entry, [&](std::int32_t site) { return static_cast<std::int32_t>(block_entry(site)); },
        random_source);
}
