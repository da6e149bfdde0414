// What the two sweep modules share: the reseed form, and reading and
// checking the inputs they have in common before anything is drawn.
//
// Every call whose inputs could make the sweep read or write out of bounds,
// divide by zero or overflow is rejected with "<module>:<mnemonic>" and a
// message naming the input, and where it matters the site, entry or value;
// so is every call the modules would read as something else than given (a
// row where they count rows, a column where they count columns, inputs
// they would not read, a seed that gives another seed's stream, an output
// the reseed form does not make). Every other call computes what it always
// has. Sites are numbered from 1 in messages, as the caller indexes them,
// entries from 0, as the help numbers them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/gateway.hpp"
#include "modules/module_inputs.hpp"
#include "random/random_source.hpp"
#include "sweep/sweep.hpp"

namespace fieldsweep::sweep_gateway {

using host::Array;
using host::reject;
using module_inputs::is_real_double;
using module_inputs::platform_form;
using module_inputs::real_numeric_scalar;
using module_inputs::reseed_from_input;

// The Windows host has always converted input 1 through 64 bits.
#if defined(_WIN32)
constexpr int flag_conversion_bits = 64;
#else
constexpr int flag_conversion_bits = 32;
#endif

// Inputs by number, as the caller counts them.
enum Input : int {
    shared_flag_input = 1,
    own_entry_mask_input,
    neighbor_lists_input,
    latent_input,
    entry_variances_input,
    entry_weights_input,
    omega_input,
    response_input,
    offset_input,
    shared_base_input,
};

inline const char* input_name(int input) {
    static const char* const names[] = {"",           "shared_flag", "own_entry_mask", "neighbor_lists",
                                        "latent",     "entry_variances", "entry_weights", "omega",
                                        "response",   "offset",      "shared_base"};
    return names[input];
}

inline double real_numeric_scalar(const Array* array, int input) {
    return real_numeric_scalar(array, input, input_name(input));
}

// A 64-bit host size as the sweep's 32-bit signed count.
inline std::int32_t count_of(std::size_t size, int input, const char* what) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        reject("tooLarge", "input %d (%s) has %zu %s; at most %d are supported", input, input_name(input), size, what,
               std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(size);
}

inline void require_elements(const Array* array, int input, std::int32_t needed, const char* per_what) {
    const std::size_t held = host::element_count(array);
    if (held < static_cast<std::size_t>(needed))
        reject("tooFewElements", "input %d (%s) has %zu elements but needs one per %s: %d", input, input_name(input),
               held, per_what, needed);
}

inline void require_real_double(const Array* array, int input) {
    if (!is_real_double(array))
        reject("notRealDouble", "input %d (%s) must be a real, full double array", input, input_name(input));
}

inline void require_cell(const Array* array, int input) {
    if (!host::is_cell(array)) reject("notCell", "input %d (%s) must be a cell array", input, input_name(input));
}

// Cell `index` of a cell input, which must hold a real, full double array.
inline host::DoubleArray double_cell(const Array* cells, int input, std::int32_t index) {
    const host::DoubleArray array = host::double_array(host::cell(cells, index));
    if (!array.held)
        reject("notRealDouble", "cell %d of input %d (%s) must hold a real, full double array", index + 1, input,
               input_name(input));
    return array;
}

// Whether v lies in [1, end), which a NaN does not.
inline bool in_range(double v, double end) { return (v >= 1.0) & (v < end); }

// Whether every one of `count` numbers is in_range. Compared four at a time
// where the processor can: the compiler does not vectorise this loop, and it
// runs over every term of a sweep.
inline bool all_in_range(const double* numbers, std::int32_t count, double end) {
    bool inside = true;
    std::int32_t j = 0;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0), limit = _mm_set1_pd(end);
    __m128d first = _mm_cmpeq_pd(one, one), second = first;
    for (; j + 4 <= count; j += 4) {
        const __m128d a = _mm_loadu_pd(numbers + j), b = _mm_loadu_pd(numbers + j + 2);
        first = _mm_and_pd(first, _mm_and_pd(_mm_cmpge_pd(a, one), _mm_cmplt_pd(a, limit)));
        second = _mm_and_pd(second, _mm_and_pd(_mm_cmpge_pd(b, one), _mm_cmplt_pd(b, limit)));
    }
    inside = _mm_movemask_pd(_mm_and_pd(first, second)) == 3;
#endif
    for (; j < count; ++j) inside &= in_range(numbers[j], end);
    return inside;
}

// The common inputs of a sweep call, checked, as plain arrays. The tables
// refer to the caller's data in place; only the variances are copied.
struct SweepInputs {
    double shared_flag = 0.0;  // input 1 as given; each module converts it
    std::int32_t site_count = 0;
    std::int32_t entry_count = 0;
    const std::uint8_t* own_entry_mask = nullptr;
    const double* latent = nullptr;
    const double* omega = nullptr;
    const double* response = nullptr;
    double offset = 0.0;
    std::vector<NeighborList> neighbor_lists;  // one per site
    std::vector<PriorEntry> entries;           // one per entry
    std::vector<std::size_t> weight_counts;    // weights held by each entry
    const Array* neighbor_cells = nullptr;     // input 3, read site by site
    double* output = nullptr;                  // the data of the M x 1 result, already in the first output slot
};

// Checks and reads inputs 1 to 9 (any further input is the module's),
// creates the output and builds the tables but for the sites', which
// sweep_into_output() fills as it checks them. Nothing is drawn.
inline void read_sweep_inputs(const host::Call& call, int inputs_needed, SweepInputs& in) {
    if (call.input_count != inputs_needed)
        reject("numInputs", "%d inputs given; the sweep takes %d (or 1 to reseed)", call.input_count, inputs_needed);
    if (call.output_count > 1)
        reject("numOutputs", "the sweep returns 1 output, but %d were asked for", call.output_count);
    const auto input = [&call](int number) { return call.inputs[number - 1]; };

    in.shared_flag = real_numeric_scalar(input(shared_flag_input), shared_flag_input);
    const Array* mask = input(own_entry_mask_input);
    if (!host::is_logical(mask) || host::is_sparse(mask))
        reject("notLogical", "input %d (%s) must be a full logical array", own_entry_mask_input,
               input_name(own_entry_mask_input));
    require_cell(input(neighbor_lists_input), neighbor_lists_input);
    require_real_double(input(latent_input), latent_input);
    // M and K come from the rows of one and the columns of the other: the
    // other orientation would be read as one site or one entry.
    if (host::rows(input(latent_input)) == 1 && host::columns(input(latent_input)) > 1)
        reject("notColumn", "input %d (%s) is 1 x %zu, a row; it must be a column, M x 1, one value per site",
               latent_input, input_name(latent_input), host::columns(input(latent_input)));
    require_cell(input(entry_variances_input), entry_variances_input);
    if (host::columns(input(entry_variances_input)) == 1 && host::rows(input(entry_variances_input)) > 1)
        reject("notRow", "input %d (%s) is %zu x 1, a column; it must be a row, 1 x K, one cell per entry",
               entry_variances_input, input_name(entry_variances_input), host::rows(input(entry_variances_input)));
    require_cell(input(entry_weights_input), entry_weights_input);
    require_real_double(input(omega_input), omega_input);
    require_real_double(input(response_input), response_input);
    in.offset = real_numeric_scalar(input(offset_input), offset_input);

    const std::int32_t m = count_of(host::rows(input(latent_input)), latent_input, "rows");
    const std::int32_t k = count_of(host::columns(input(entry_variances_input)), entry_variances_input, "columns");
    require_elements(input(latent_input), latent_input, m, "site");
    require_elements(mask, own_entry_mask_input, m, "site");
    require_elements(input(neighbor_lists_input), neighbor_lists_input, m, "site");
    require_elements(input(omega_input), omega_input, m, "site");
    require_elements(input(response_input), response_input, m, "site");
    require_elements(input(entry_variances_input), entry_variances_input, k, "entry");
    require_elements(input(entry_weights_input), entry_weights_input, k, "entry");
    in.site_count = m;
    in.entry_count = k;
    in.neighbor_cells = input(neighbor_lists_input);
    in.own_entry_mask = host::logicals(mask);
    in.latent = host::doubles(input(latent_input));
    in.omega = host::doubles(input(omega_input));
    in.response = host::doubles(input(response_input));

    // Created before the tables: should the host fail here and unwind, the
    // module owns nothing yet.
    host::Created<double> output = host::new_doubles(m, 1);
    call.set_output(0, std::move(output.array));
    in.output = output.data;

    in.neighbor_lists.resize(static_cast<std::size_t>(m));
    in.entries.resize(static_cast<std::size_t>(k));
    in.weight_counts.resize(static_cast<std::size_t>(k));

    for (std::int32_t e = 0; e < k; ++e) {
        const host::DoubleArray variance = double_cell(input(entry_variances_input), entry_variances_input, e);
        if (variance.count == 0)
            reject("emptyVariance", "cell %d of input %d (%s) is empty; it must hold the variance of entry %d", e + 1,
                   entry_variances_input, input_name(entry_variances_input), e);
        const host::DoubleArray weights = double_cell(input(entry_weights_input), entry_weights_input, e);
        in.entries[e] = PriorEntry{weights.data, variance.data[0]};
        in.weight_counts[e] = weights.count;
    }

    const std::uint8_t* const bytes = in.own_entry_mask;
    const auto own_entry_sites = std::count_if(bytes, bytes + m, [](std::uint8_t b) { return b != 0; });
    if (own_entry_sites > k)
        reject("tooManyOwnEntries", "%lld sites take an entry of their own (input %d, %s) but there are only %d entries",
               static_cast<long long>(own_entry_sites), own_entry_mask_input, input_name(own_entry_mask_input), k);
}

// Reads and checks the neighbour list of sites first .. end - 1, and the
// entry each takes: `rule(i)` gives the exact (64-bit) entry of an unmasked
// site, and must reject a site it cannot serve. Each entry used must exist
// and hold a weight for each of the site's neighbours. One pass, as each
// site's cell is the costly part to reach. own_entries: how many sites before
// `first` have a nonzero mask byte, advanced past the range.
template <class CheckedRule>
void read_sites(SweepInputs& in, std::int32_t first, std::int32_t end, std::int32_t& own_entries,
                CheckedRule& rule) {
    const std::int32_t m = in.site_count;
    // Neighbour numbers must truncate to 1 .. M: 1 <= v < M + 1, which a NaN fails.
    const double end_of_numbers = static_cast<double>(m) + 1.0;
    for (std::int32_t i = first; i < end; ++i) {
        const host::DoubleArray list = double_cell(in.neighbor_cells, neighbor_lists_input, i);
        // A neighbour count is a row count: a row of numbers would be one neighbour.
        if (list.rows == 1 && list.columns > 1)
            reject("notColumn",
                   "cell %d of input %d (%s) is 1 x %zu, a row; it must be a column, k x 1 for k neighbours", i + 1,
                   neighbor_lists_input, input_name(neighbor_lists_input), list.columns);
        if (list.rows > list.count)
            reject("tooFewElements", "cell %d of input %d (%s) has %zu rows but %zu elements", i + 1,
                   neighbor_lists_input, input_name(neighbor_lists_input), list.rows, list.count);
        const std::int32_t count = count_of(list.rows, neighbor_lists_input, "neighbours in a cell");
        const double* numbers = list.data;
        if (!all_in_range(numbers, count, end_of_numbers)) {
            const double* bad = std::find_if(numbers, numbers + count,
                                             [&](double v) { return !in_range(v, end_of_numbers); });
            reject("badNeighbor", "site %d lists neighbour %.17g, which does not name a site 1 .. %d (input %d, %s)",
                   i + 1, *bad, m, neighbor_lists_input, input_name(neighbor_lists_input));
        }
        in.neighbor_lists[i] = NeighborList{numbers, count};

        std::int64_t e;
        if (in.own_entry_mask[i] != 0) {
            e = own_entries++;  // below K: at most K sites are masked
        } else {
            e = rule(i);
            if (e < 0)
                reject("entryOutOfRange", "site %d takes shared entry %lld, but entries are numbered from 0", i + 1,
                       static_cast<long long>(e));
            if (e >= in.entry_count)
                reject("entryOutOfRange", "site %d takes shared entry %lld (cell %lld of %s), but %s has %d cells",
                       i + 1, static_cast<long long>(e), static_cast<long long>(e) + 1,
                       input_name(entry_variances_input), input_name(entry_variances_input), in.entry_count);
        }
        if (count > 0 && in.weight_counts[e] < static_cast<std::size_t>(count))
            reject("tooFewWeights",
                   "site %d has %d neighbours but entry %lld (cell %lld of input %d, %s) holds %zu weights", i + 1,
                   count, static_cast<long long>(e), static_cast<long long>(e) + 1, entry_weights_input,
                   input_name(entry_weights_input), in.weight_counts[e]);
    }
}

// Copies the starting values into the output and sweeps it in place,
// checking the sites (see read_sites) block by block, each just before it is
// swept: a block's lists are then still in cache when the sweep reads them.
// A block's normal variates, one per site in site order, are drawn before
// it is swept: the draws do not depend on the field, and kept out of the
// sweep's loop they leave the processor free to overlap one site's sum with
// the next. The draws come from a copy of the source, kept only once every
// site has passed, so that a rejected call draws nothing.
template <Form form, class CheckedRule, class EntryRule>
void sweep_into_output(SweepInputs& in, CheckedRule&& checked_rule, EntryRule rule, RandomSource<form>& source) {
    constexpr std::int32_t sites_per_block = 512;
    double* const latent = in.output;
    std::copy(in.latent, in.latent + in.site_count, latent);
    const SweepProblem problem{in.site_count,        in.neighbor_lists.data(), in.own_entry_mask, in.entry_count,
                               in.entries.data(),    in.omega,                 in.response,       in.offset,
                               latent};
    RandomSource<form> drawn = source;
    double normals[sites_per_block];
    std::int32_t own_entries = 0;
    for (std::int32_t first = 0, end = 0; first < in.site_count; first = end) {
        end = first + std::min(sites_per_block, in.site_count - first);
        const std::int32_t own_entries_before = own_entries;
        read_sites(in, first, end, own_entries, checked_rule);
        for (std::int32_t i = 0; i < end - first; ++i) normals[i] = draw_normal(drawn);
        const double* next_normal = normals;
        sweep_sites(problem, first, end, own_entries_before, rule, [&next_normal] { return *next_normal++; });
    }
    source = drawn;
}

}  // namespace fieldsweep::sweep_gateway
