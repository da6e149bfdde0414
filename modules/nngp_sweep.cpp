// nngp_sweep: one Gibbs sweep over the sites of a nearest-neighbour
// Gaussian process field, with a data term per site.
//
//   [w, residuals] = nngp_sweep(neighbors, weights, variances, omega, linear,
//                               w, seed, sweep_number)
//
// neighbors and weights are m x n, column i site i's earlier neighbours and
// their weights; the normals are Philox draws keyed by seed and counted by
// sweep_number and site, so the module keeps no state.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "modules/field_gateway.hpp"
#include "random/counter_normal.hpp"
#include "sweep/nngp_sweep.hpp"

namespace {

using namespace fieldsweep;
using namespace fieldsweep::field_gateway;

// Input numbers count from 1, as the error messages show them. The same number indexes the table
// of names directly and, less one, call.inputs: w_input is 6 and reads call.inputs[5].
enum Input : int {
    neighbors_input = 1,
    weights_input,
    variances_input,
    omega_input,
    linear_input,
    w_input,
    seed_input,
    sweep_number_input,
};

// The table must stay in the order of Input. Its first slot is a filler, since no input has number
// 0.
const char* input_name(int input) {
    static const char* const names[] = {"",       "neighbors", "weights", "variances", "omega",
                                        "linear", "w",         "seed",    "sweep_number"};
    return names[input];
}

const host::Array* input_array(const host::Call& call, int input) { return call.inputs[input - 1]; }

// Gives null for an empty array. The loops over sites never touch such a pointer: require_shape
// lets an empty per-site array through only when there are no sites.
const double* real_double_data(const host::Call& call, int input) {
    const host::Array* array = input_array(call, input);
    if (!is_real_double(array))
        reject("notRealDouble", "input %d (%s) must be a real, full double array", input, input_name(input));
    return host::element_count(array) == 0 ? nullptr : host::doubles(array);
}

void require_shape(const host::Call& call, int input, std::size_t rows, std::size_t columns, const char* why) {
    const host::Array* array = input_array(call, input);
    // When no rows are wanted, an empty array of any shape will do. With 5 sites and no neighbour
    // rows, weights may be 0 x 0 instead of 0 x 5; with no sites, omega may be 0 x 0 instead of 0
    // x 1.
    const bool empty_for_none = rows == 0 && host::element_count(array) == 0;
    if (!empty_for_none && (host::rows(array) != rows || host::columns(array) != columns))
        reject("badShape", "input %d (%s) is %zu x %zu; it must be %zu x %zu, %s", input, input_name(input),
               host::rows(array), host::columns(array), rows, columns, why);
}

// A real numeric scalar that is a whole number in 0 .. largest, else NaN.
double whole_number(const host::Call& call, int input, double largest) {
    const double value = real_numeric_scalar(input_array(call, input), input, input_name(input));
    // NaN input fails the comparisons and so gives NaN too, leaving callers a single test. They
    // fetch the scalar again for the message, because the refused value is lost here.
    return value >= 0.0 && value <= largest && std::floor(value) == value ? value : std::nan("");
}

// The first site whose value `fits` refuses, or -1.
template <class Fits>
std::int32_t first_unfit(const double* values, std::int32_t n, Fits fits) {
    // Scans upward, so the lowest offending site is reported. The predicates passed in are false
    // for NaN, which makes NaN unfit; with n = 0 nothing is read.
    for (std::int32_t i = 0; i < n; ++i)
        if (!fits(values[i])) return i;
    return -1;
}

// Turns a fault found by prepare_nngp_sweep into a host error, and returns only for none. The
// other cases have no break and rely on reject not coming back.
void reject_fault(const NngpNeighborFault& fault, std::int32_t sites) {
    // Faults count sites and rows from 0, messages from 1. A fault at site index 3 is reported as
    // site 4, whose permitted neighbours are 1 .. 3.
    const int site = fault.site + 1, entry = fault.row + 1;
    switch (fault.kind) {
        case NngpNeighborFault::none:
            return;
        case NngpNeighborFault::not_a_site:
            reject("badNeighbor", "site %d: entry %d of its column of input 1 (neighbors) is %.17g, not a site number 1 .. %d",
                   site, entry, fault.value, sites);
        case NngpNeighborFault::not_earlier:
            reject("badNeighbor",
                   "site %d: entry %d of its column of input 1 (neighbors) is %.17g; a site's neighbours must be "
                   "earlier sites, 1 .. %d",
                   site, entry, fault.value, site - 1);
        case NngpNeighborFault::repeated:
            reject("badNeighbor", "site %d lists neighbour %.17g twice (entry %d of its column of input 1, neighbors)",
                   site, fault.value, entry);
        case NngpNeighborFault::after_zero:
            reject("badNeighbor",
                   "site %d: entry %d of its column of input 1 (neighbors) is %.17g, after a zero; the neighbour "
                   "numbers come first, then zeros",
                   site, entry, fault.value);
        case NngpNeighborFault::weight_not_finite:
            reject("notFinite", "input 2 (weights) is %g at entry %d of site %d, a neighbour's weight; it must be finite",
                   fault.value, entry, site);
    }
}

}  // namespace

const char fieldsweep::host::module_name[] = "nngp_sweep";

// Checks shapes and values first, then prepares and runs the sweep. Preparation works from the
// input w and hands its tables and residuals to the sweep, which works on a copy of w along with
// those residuals. Neighbour numbers and weights are not checked here but during preparation,
// through the fault it returns.
void fieldsweep::host::module_gateway(const Call& call) {
    require_inputs(call, 8, 8,
                   "[w, residuals] = nngp_sweep(neighbors, weights, variances, omega, linear, w, seed, sweep_number)");
    require_outputs(call, 2);
    const double* neighbors = real_double_data(call, neighbors_input);
    const double* weights = real_double_data(call, weights_input);
    const double* variances = real_double_data(call, variances_input);
    const double* omega = real_double_data(call, omega_input);
    const double* linear = real_double_data(call, linear_input);
    const double* w = real_double_data(call, w_input);

    const std::size_t rows = host::rows(input_array(call, neighbors_input));
    const std::size_t sites = host::columns(input_array(call, neighbors_input));
    constexpr auto largest_count = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // Both counts are narrowed to 32 signed bits below; this bound keeps them exact.
    if (rows > largest_count || sites > largest_count)
        reject("tooLarge", "input 1 (neighbors) is %zu x %zu; at most %zu rows and columns are supported", rows, sites,
               largest_count);
    require_shape(call, weights_input, rows, sites, "as input 1 (neighbors)");
    // These pointers are read for n elements further down, so their lengths must be settled before
    // the value checks.
    for (int input : {variances_input, omega_input, linear_input, w_input})
        require_shape(call, input, sites, 1, "one value per site (column of input 1, neighbors)");
    const auto m = static_cast<std::int32_t>(rows), n = static_cast<std::int32_t>(sites);

    // The bound is 2^32 - 1, so the later cast to a 32-bit key word loses nothing.
    const double seed = whole_number(call, seed_input, 4294967295.0);
    if (std::isnan(seed))
        reject("badSeed", "input 7 (seed) is %.17g; it must be a whole number from 0 to 2^32 - 1",
               host::scalar(input_array(call, seed_input)));
    // Up to 2^53 a double holds every whole number exactly, so neighbouring sweep numbers stay
    // distinct and convert to 64 bits unchanged.
    const double sweep_number = whole_number(call, sweep_number_input, 0x1p53);
    if (std::isnan(sweep_number))
        reject("badSweepNumber", "input 8 (sweep_number) is %.17g; it must be a whole number from 0 to 2^53",
               host::scalar(input_array(call, sweep_number_input)));

    constexpr double infinity = std::numeric_limits<double>::infinity();
    const std::int32_t bad_variance = first_unfit(variances, n, [](double v) { return v > 0.0 && v < infinity; });
    if (bad_variance >= 0)
        reject("notPositive", "input 3 (variances) is %.17g at site %d; it must be positive and finite",
               variances[bad_variance], bad_variance + 1);
    // Unlike a variance, omega may be zero.
    const std::int32_t bad_omega = first_unfit(omega, n, [](double v) { return v >= 0.0 && v < infinity; });
    if (bad_omega >= 0)
        reject("badOmega", "input 4 (omega) is %.17g at site %d; it must be finite and at least 0", omega[bad_omega],
               bad_omega + 1);
    for (const auto& [input, values] : {std::pair{linear_input, linear}, std::pair{w_input, w}}) {
        const std::int32_t bad = first_unfit(values, n, [](double v) { return std::isfinite(v); });
        if (bad >= 0)
            reject("notFinite", "input %d (%s) is %.17g at site %d; it must be finite", input, input_name(input),
                   values[bad], bad + 1);
    }

    // Created before the tables, and each handed over at once: should the
    // host fail here and unwind, the module owns nothing yet.
    Created<double> swept = new_doubles(n, 1);
    // The array is handed over but swept.data is still written through below, as is
    // residuals.data. This relies on the handover leaving the storage where it is.
    call.set_output(0, std::move(swept.array));
    Created<double> residuals = new_doubles(n, 1);
    call.set_output(1, std::move(residuals.array));

    const NngpPrior prior{n, m, neighbors, weights, variances};
    NngpTables tables;
    // Has to precede the sweep, which takes the tables and residuals produced here. A bad
    // neighbour or weight stops the call at this point.
    reject_fault(prepare_nngp_sweep(prior, w, residuals.data, tables), n);

    // The sweep updates its field in place, so it gets a copy and the caller's w stays as it was.
    std::copy(w, w + n, swept.data);
    const CounterKey key{static_cast<std::uint32_t>(seed), CounterUse::nngp_sweep};
    const auto iteration = static_cast<std::uint64_t>(sweep_number);
    // Each normal depends only on the key, the sweep number and the site, not on the order in
    // which sites ask for one. Repeating a call with the same seed and sweep_number repeats its
    // normals, so a chain must change sweep_number from one sweep to the next to get fresh ones.
    nngp_sweep(prior, tables, NngpData{omega, linear}, swept.data, residuals.data, [key, iteration](std::int32_t site) {
        return counter_normal(key, DrawIndex{iteration, static_cast<std::uint32_t>(site)});
    });
}
