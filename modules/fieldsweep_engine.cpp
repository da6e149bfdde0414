// fieldsweep_engine: prepared models of a spatial fit, held between calls and
// run natively (engine/model.hpp), reached through ids.
//
//   id = fieldsweep_engine('create', family, covariance, coordinates, neighbors,
//          site_of, y, trials, X, X_sites, beta_mean, beta_covariance,
//          variance_priors, phi_bounds, starting, settings[, threads[, offset]])
//   fieldsweep_engine('claim', id)      marks the model owned (once only)
//   [draws, fields] = fieldsweep_engine('run', id, iterations[, threads])
//   state = fieldsweep_engine('state', id)
//   [scalars, sites] = fieldsweep_engine('export', id)   the chain's complete state
//   fieldsweep_engine('import', id, scalars, sites[, threads])
//   [mean, sd] = fieldsweep_engine('field', id)
//   fieldsweep_engine('free', id)
//
// An id is a double: this load's nonce times 2^21 plus a serial number, so
// an id from before the module was last unloaded, from another process or
// made up is refused, never looked up as a model. The registry owns every
// model; unloading the module frees them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/model.hpp"
#include "field/parallel_blocks.hpp"
#include "modules/field_gateway.hpp"

namespace {

using namespace fieldsweep;
using namespace fieldsweep::field_gateway;

// The multiplier that packs the nonce and the serial into one double. The nonce is below 2^32, so
// nonce * 2^21 + serial stays below 2^53 as long as the serial stays below 2^21, which create
// checks before it makes a model.
constexpr double serials_per_load = 2097152.0;  // 2^21: ids stay below 2^53, exact as doubles
// From here up, doubles no longer hold each whole number: 2^53 + 1 rounds to 2^53. Ids must stay
// strictly below this bound; an imported iteration count may reach it.
constexpr double largest_whole = 9007199254740992.0;  // 2^53
// The largest std::int32_t, held as a double so that inputs are compared before they are cast. A
// value that passes is_whole with this upper bound converts to 32 bits without overflow.
constexpr double largest_count = 2147483647.0;
// The negative binomial's counts and r each at most 2^30, so that a
// Polya-Gamma draw's b = y + r stays below 2^31 (engine/model.hpp).
constexpr double largest_dispersion = engine::most_dispersion;
// A kept draw is a row of the covariates and five more numbers.
constexpr std::size_t most_covariates = 2147483647u - 5u;

// A nonzero 32-bit number, new at every load of the module.
std::uint32_t fresh_nonce() {
    // The clock and an address on the stack go in first, so that x already differs between loads
    // if random_device throws; the catch below then carries on with what x holds.
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= reinterpret_cast<std::uintptr_t>(&x);
    try {
        std::random_device device;
        // The cast binds tighter than the shift, so the first draw is widened before it moves up.
        // One draw fills the high 32 bits and the other the low 32 bits.
        x ^= static_cast<std::uint64_t>(device()) << 32 | device();
    } catch (...) {
        // The clock and the stack address alone.
    }
    // splitmix64's finaliser spreads every bit over the result.
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    x ^= x >> 31;
    const auto nonce = static_cast<std::uint32_t>(x);
    // Zero is kept out because small numbers decode to nonce 0: an id of 5 gives floor(5 / 2^21) =
    // 0. With a nonzero nonce, a whole number below 2^21 typed by hand is refused as stale and
    // can't reach a model.
    return nonce == 0 ? 1 : nonce;
}

// What the registry keeps for one id. Erasing the entry destroys the model through the unique_ptr.
// `threads` is the request as given, not a resolved count, and serves 'run' and 'import' when they
// get no threads input of their own.
struct Entry {
    std::unique_ptr<engine::Model> model;
    double threads;  // as requested at creation: 0 automatic
    bool claimed;
};

const std::uint32_t load_nonce = fresh_nonce();
// Goes up by one for each registered model and is not lowered when a model is freed. A serial is
// therefore not used twice in one load, and the id of a freed model can't come to mean a newer
// one.
std::uint32_t last_serial = 0;
std::map<std::uint32_t, Entry> registry;  // by serial

// `number` counts from 1, as in the messages, and the command itself is input 1. Nothing checks
// the index here, so a caller must have established through input_count that the input exists.
const host::Array* input(const host::Call& call, int number) { return call.inputs[number - 1]; }

// The bounds include the command word: fieldsweep_engine('state', id) has two inputs, so its
// handler asks for 2, 2. Handlers call this first, since input() does no check of its own.
void require_count(const host::Call& call, int at_least, int at_most, const char* usage) {
    if (call.input_count < at_least || call.input_count > at_most)
        reject("numInputs", "%d inputs given; usage: %s", call.input_count, usage);
}

// A real, full double array of exactly rows x columns (any empty array
// where rows x columns is empty), its data.
const double* double_matrix(const host::Call& call, int number, const char* name, std::size_t rows,
                            std::size_t columns) {
    const host::Array* array = input(call, number);
    if (!is_real_double(array) || host::dimension_count(array) > 2)
        reject("notRealDouble", "input %d (%s) must be a real, full double matrix", number, name);
    // Where the expected shape has no elements, a 0 x 0 array is as good as a 0 x 4 one. If 5 x 1
    // is expected, rows * columns is 5, this is false, and an empty array fails the shape test
    // below.
    const bool empty_for_none = rows * columns == 0 && host::element_count(array) == 0;
    if (!empty_for_none && (host::rows(array) != rows || host::columns(array) != columns))
        reject("badShape", "input %d (%s) is %zu x %zu; it must be %zu x %zu", number, name, host::rows(array),
               host::columns(array), rows, columns);
    // Null comes back only where the expected shape is itself empty, since other empty arrays were
    // refused above. Callers that know their sizes are at least 1 can read the result without a
    // null test.
    return host::element_count(array) == 0 ? nullptr : host::doubles(array);
}

// A null pointer is fine with a count of 0, as the loop then reads nothing. The element number in
// the message runs down the columns of a matrix: in a 3 x 2 matrix, element 4 is row 1 of column
// 2.
void require_finite(const double* values, std::size_t count, int number, const char* name) {
    for (std::size_t e = 0; e < count; ++e)
        if (!std::isfinite(values[e]))
            reject("notFinite", "input %d (%s) has %g at element %zu; it must be finite", number, name, values[e],
                   e + 1);
}

// NaN fails the first comparison, and infinities fail against the finite bounds used in this
// module, so a value that passes can be cast to an integer type that covers the bounds. For
// example, 2.5 fails because its floor is 2.
bool is_whole(double value, double lowest, double highest) {
    return value >= lowest && value <= highest && std::floor(value) == value;
}

// A whole number from 0 (automatic), or 0 where the input is absent.
double threads_input(const host::Call& call, int number) {
    // The count is tested before input() touches the array. An input given as 0 and an input left
    // out both return 0 here, so a caller that must tell them apart, as run and import_state do,
    // looks at input_count itself.
    if (call.input_count < number) return 0.0;
    const double value = real_numeric_scalar(input(call, number), number, "threads");
    if (!is_whole(value, 0.0, largest_count))
        reject("badThreads", "input %d (threads) is %g; it must be a whole number, 0 for automatic", number, value);
    return value;
}

// Resolves a request against the size of an existing model. It is done anew for each call, because
// the request can change from one call to the next; create calls field::thread_count directly,
// having no model yet.
int thread_count(double requested, const engine::Model& model) {
    return field::thread_count(requested, engine::site_count(model), field::sites_per_thread);
}

using Registered = std::map<std::uint32_t, Entry>::iterator;

// The model input `number` names; refused with badHandle (not an id) or
// staleHandle (no model of this load has it, or it was freed).
Registered registered(const host::Call& call, int number) {
    const host::Array* array = input(call, number);
    // The order of the tests matters: type and element count come first, so that host::scalar
    // reads only from a one-element double array. The range 0 .. 2^53 - 1 keeps the arithmetic
    // below exact.
    if (!is_real_double(array) || host::element_count(array) != 1 ||
        !is_whole(host::scalar(array), 0.0, largest_whole - 1.0))
        reject("badHandle", "input %d (id) must be a model id that fieldsweep_engine('create', ...) returned", number);
    const double id = host::scalar(array);
    // Undoes the packing. With nonce 3 and serial 5 the id is 3 * 2097152 + 5 = 6291461; dividing
    // by 2097152 and taking the floor gives 3, and subtracting 6291456 leaves 5. Division by a
    // power of two only moves the exponent, so it adds no rounding.
    const double nonce = std::floor(id / serials_per_load);
    if (nonce != static_cast<double>(load_nonce))
        reject("staleHandle",
               "input %d (id) is not a model of this session's fieldsweep_engine: it was made before the module was "
               "last cleared, in another process, or not at all",
               number);
    // Once the nonce matches, the remainder lies in 0 .. 2^21 - 1 and fits the cast.
    const auto serial = static_cast<std::uint32_t>(id - nonce * serials_per_load);
    // A lookup with find, not operator[], which would insert an entry with a null model for an
    // unknown serial.
    const auto found = registry.find(serial);
    if (found == registry.end())
        reject("staleHandle", "input %d (id): that model has been freed", number);
    return found;
}

// The reference points into a std::map node, so it stays valid while other models are added or
// freed, and ends when this entry is erased.
Entry& entry_of(const host::Call& call, int number) { return registered(call, number)->second; }

// Positions of the inputs of 'create', counted from 1 with the command as input 1, so family is 2,
// settings 16, threads 17 and offset 18. These agree with the 16 to 18 inputs create accepts.
// Inserting a name shifts the later ones, and the literal "input 4" in create's message on
// degenerate conditionals must then follow coordinates_input.
enum CreateInput : int {
    family_input = 2,
    covariance_input,
    coordinates_input,
    neighbors_input,
    site_of_input,
    y_input,
    trials_input,
    X_input,
    X_sites_input,
    beta_mean_input,
    beta_covariance_input,
    variance_priors_input,
    phi_bounds_input,
    starting_input,
    settings_input,
    create_threads_input,
    offset_input,
};

engine::Family family_of(const host::Call& call) {
    // Room for the longest family, negative_binomial, which has 17 characters and a terminator.
    // Longer text is refused by name_input and isn't cut short, so it can't match by its
    // beginning.
    char name[24];
    name_input(input(call, family_input), family_input, "family", "bernoulli", name, sizeof name);
    if (std::strcmp(name, "bernoulli") == 0) return engine::Family::bernoulli;
    if (std::strcmp(name, "binomial") == 0) return engine::Family::binomial;
    if (std::strcmp(name, "gaussian") == 0) return engine::Family::gaussian;
    if (std::strcmp(name, "negative_binomial") == 0) return engine::Family::negative_binomial;
    reject("unknownFamily",
           "input %d (family) is '%s'; the families are 'bernoulli', 'binomial', 'gaussian' and 'negative_binomial'",
           family_input, name);
}

// beta_covariance must be symmetric; create_model checks that it is positive definite.
void require_symmetric(const double* S, std::int32_t p) {
    // Column-major index, widened before the multiplication so that p * p can't overflow 32 bits.
    // For p = 3, entry (2, 1) counted from zero is element 1 * 3 + 2 = 5 and its mirror (1, 2) is
    // element 7.
    const auto at = [p](std::int32_t i, std::int32_t j) {
        return static_cast<std::size_t>(j) * static_cast<std::size_t>(p) + static_cast<std::size_t>(i);
    };
    // Compares each entry below the diagonal with its mirror, exactly and without a tolerance: a
    // matrix whose two halves differ by one rounding is refused. With p = 1 there is nothing to
    // compare.
    for (std::int32_t j = 0; j < p; ++j)
        for (std::int32_t i = j + 1; i < p; ++i)
            if (S[at(i, j)] != S[at(j, i)])
                reject("badPriors", "input %d (beta_covariance) is not symmetric: entries (%d, %d) and (%d, %d) differ",
                       beta_covariance_input, i + 1, j + 1, j + 1, i + 1);
}

// Builds a model in three stages: check and gather the inputs, let engine::create_model build from
// them, then register the result. The registry and last_serial change only in the last stage, so a
// refused call leaves them as they were. Later checks rely on earlier ones for their sizes: n
// comes from the coordinates, N from site_of and p from X.
void create(const host::Call& call) {
    require_count(call, 16, 18,
                  "id = fieldsweep_engine('create', family, covariance, coordinates, neighbors, site_of, y, trials, X, "
                  "X_sites, beta_mean, beta_covariance, variance_priors, phi_bounds, starting, settings[, threads[, "
                  "offset]])");
    // Keeps the serial below 2^21 so that it can't carry into the nonce part of the id. After
    // serial 2097150 one more model is allowed, 2097151; the next call computes 2097152 and stops
    // here. Freeing models doesn't make room, since serials are not reused.
    if (last_serial + 1.0 >= serials_per_load)
        reject("tooManyModels", "this load of the module has made %u models, its most; clear fieldsweep_engine",
               last_serial);
    // Gathers pointers as well as values: y, trials, X, X_sites, the offset, the coordinates and
    // the neighbours point into the caller's arrays. Those arrays and the local site_of must last
    // until create_model returns.
    engine::ModelInputs in{};
    in.family = family_of(call);
    in.covariance = covariance_kind(input(call, covariance_input), covariance_input);
    in.points = coordinates(input(call, coordinates_input), coordinates_input);
    const std::int32_t n = in.points.count;
    // Only type and shape are checked at this point. A bad entry in a column is reported by
    // create_model through its fault, which is turned into a message after the call.
    in.neighbors = neighbor_matrix(input(call, neighbors_input), neighbors_input, n, coordinates_input);

    const host::Array* sites = input(call, site_of_input);
    if (!is_real_double(sites) || host::columns(sites) != 1)
        reject("notRealDouble", "input %d (site_of) must be a real double column, one site number per observation",
               site_of_input);
    if (host::rows(sites) < 1 || host::rows(sites) > static_cast<std::size_t>(largest_count))
        reject("badShape", "input %d (site_of) has %zu rows; it needs 1 to %.0f observations", site_of_input,
               host::rows(sites), largest_count);
    const auto N = static_cast<std::int32_t>(host::rows(sites));
    const double* site_numbers = host::doubles(sites);
    std::vector<std::int32_t> site_of(static_cast<std::size_t>(N));
    for (std::int32_t o = 0; o < N; ++o) {
        // With no sites the range is 1 .. 0, which no value meets. As at least one observation is
        // required above, a model without sites ends here, and the code below can count on n >= 1.
        if (!is_whole(site_numbers[o], 1.0, static_cast<double>(n)))
            reject("badSite", "input %d (site_of) has %.17g at observation %d; it must name a site 1 .. %d",
                   site_of_input, site_numbers[o], o + 1, n);
        // From the caller's numbering to indices from zero: site 1 becomes 0 and site n becomes n
        // - 1.
        site_of[o] = static_cast<std::int32_t>(site_numbers[o]) - 1;
    }
    in.observation_count = N;
    in.site_of = site_of.data();

    // Trials are read for bernoulli and binomial only.
    const bool with_trials = in.family == engine::Family::bernoulli || in.family == engine::Family::binomial;
    in.y = double_matrix(call, y_input, "y", static_cast<std::size_t>(N), 1);
    require_finite(in.y, static_cast<std::size_t>(N), y_input, "y");
    // The families that don't use trials may pass any empty array, which becomes null. If they
    // pass something non-empty, its type and shape must still fit, though its values are not
    // looked at.
    in.trials = !with_trials && host::element_count(input(call, trials_input)) == 0
                    ? nullptr
                    : double_matrix(call, trials_input, "trials", static_cast<std::size_t>(N), 1);
    // The family test sits in the loop condition, so the loop runs zero times for the other
    // families.
    for (std::int32_t o = 0; in.family == engine::Family::negative_binomial && o < N; ++o)
        if (!is_whole(in.y[o], 0.0, largest_dispersion))
            reject("badY", "input %d (y) is %.17g at observation %d; it must be a whole count 0 .. %.0f", y_input,
                   in.y[o], o + 1, largest_dispersion);
    for (std::int32_t o = 0; with_trials && o < N; ++o) {
        const double trials = in.trials[o], y = in.y[o];
        // Trials come before y because they are y's upper limit for the binomial: 4 successes of 3
        // trials is refused. They need no separate finiteness check, as is_whole turns away NaN
        // and infinity.
        if (!is_whole(trials, 1.0, largest_count))
            reject("badTrials", "input %d (trials) is %.17g at observation %d; it must be a whole number from 1",
                   trials_input, trials, o + 1);
        if (in.family == engine::Family::bernoulli ? !(y == 0.0 || (y == 1.0 && trials == 1.0))
                                                    : !is_whole(y, 0.0, trials))
            reject("badY", "input %d (y) is %.17g at observation %d, of %.17g trials; it must be %s", y_input, y, o + 1,
                   trials, in.family == engine::Family::bernoulli ? "0 or 1, of 1 trial" : "a whole number 0 .. trials");
    }

    const host::Array* covariates = input(call, X_input);
    if (!is_real_double(covariates) || host::rows(covariates) != static_cast<std::size_t>(N) ||
        host::columns(covariates) < 1 || host::columns(covariates) > most_covariates ||
        host::dimension_count(covariates) > 2)
        reject("badShape", "input %d (X) must be a real double matrix of %d rows (one per observation) and at least "
               "one column", X_input, N);
    // The cast can't overflow, since the column count was just held to most_covariates, and p is
    // at least 1 from here on.
    const auto p = static_cast<std::int32_t>(host::columns(covariates));
    in.covariate_count = p;
    in.X = host::doubles(covariates);
    require_finite(in.X, static_cast<std::size_t>(N) * static_cast<std::size_t>(p), X_input, "X");
    // X_sites has a fixed place before required inputs and so can't be left out; any empty array
    // in that place says that there is none, and the model gets a null pointer.
    const bool centred = host::element_count(input(call, X_sites_input)) != 0;
    in.X_sites = centred ? double_matrix(call, X_sites_input, "X_sites", static_cast<std::size_t>(n),
                                         static_cast<std::size_t>(p))
                         : nullptr;
    if (centred) require_finite(in.X_sites, static_cast<std::size_t>(n) * static_cast<std::size_t>(p), X_sites_input,
                                "X_sites");

    // The offset can be absent or empty, and the count is tested first because input() would read
    // past the end. It follows threads, so a caller who wants an offset with automatic threads
    // passes 0 for threads.
    const bool offset_given = call.input_count >= offset_input && host::element_count(input(call, offset_input)) != 0;
    in.known_offset = offset_given ? double_matrix(call, offset_input, "offset", static_cast<std::size_t>(N), 1)
                                   : nullptr;
    if (offset_given) require_finite(in.known_offset, static_cast<std::size_t>(N), offset_input, "offset");
    // Two finite numbers can still have an infinite difference: y = 1e308 with an offset of -1e308
    // overflows. Both have passed require_finite by now, so this catches the overflow alone.
    for (std::int32_t o = 0; offset_given && in.family == engine::Family::gaussian && o < N; ++o)
        if (!std::isfinite(in.y[o] - in.known_offset[o]))
            reject("badOffset", "input %d (offset) is %g at observation %d, of y %g; y - offset must be finite",
                   offset_input, in.known_offset[o], o + 1, in.y[o]);

    const double* beta_mean = double_matrix(call, beta_mean_input, "beta_mean", static_cast<std::size_t>(p), 1);
    require_finite(beta_mean, static_cast<std::size_t>(p), beta_mean_input, "beta_mean");
    const double* beta_covariance = double_matrix(call, beta_covariance_input, "beta_covariance",
                                                  static_cast<std::size_t>(p), static_cast<std::size_t>(p));
    // Finiteness is checked before symmetry because NaN is unequal to itself: a NaN pair off the
    // diagonal would otherwise be reported as an asymmetry.
    require_finite(beta_covariance, static_cast<std::size_t>(p) * static_cast<std::size_t>(p), beta_covariance_input,
                   "beta_covariance");
    require_symmetric(beta_covariance, p);
    const double* variance = double_matrix(call, variance_priors_input, "variance_priors", 6, 1);
    // The condition is written as the negation of what is wanted, so that NaN, for which each
    // comparison is false, is refused as well.
    for (int k = 0; k < 6; ++k)
        if (!(variance[k] > 0.0 && std::isfinite(variance[k])))
            reject("badPriors", "input %d (variance_priors: sigma2 shape, scale, tau2 shape, scale, r shape, rate) "
                   "has %g at element %d; each must be positive and finite", variance_priors_input, variance[k], k + 1);
    const double* phi = double_matrix(call, phi_bounds_input, "phi_bounds", 2, 1);
    if (!(phi[0] > 0.0 && phi[1] > phi[0] && std::isfinite(phi[1])))
        reject("badPriors", "input %d (phi_bounds) is [%g, %g]; it must be [lower, upper], 0 < lower < upper, finite",
               phi_bounds_input, phi[0], phi[1]);
    // Filled by position, and the order differs from the input's: the two phi bounds go between
    // the tau2 pair and the r pair, so variance[4] and variance[5] come last. The scalars are all
    // doubles, so a swap would compile without complaint. The vectors copy beta's mean and
    // covariance out of the caller's arrays.
    in.priors = {std::vector<double>(beta_mean, beta_mean + p),
                 std::vector<double>(beta_covariance, beta_covariance + static_cast<std::size_t>(p) * p),
                 variance[0], variance[1], variance[2], variance[3], phi[0], phi[1], variance[4], variance[5]};

    const double* start = double_matrix(call, starting_input, "starting", static_cast<std::size_t>(p) + 4, 1);
    require_finite(start, static_cast<std::size_t>(p) + 4, starting_input, "starting");
    // The parameters follow the p coefficients. With p = 2, beta is elements 0 and 1, then sigma2
    // is start[2], phi start[3], tau2 start[4] and r start[5]. All of them are required and
    // checked whatever the family is.
    const double start_sigma2 = start[p], start_phi = start[p + 1], start_tau2 = start[p + 2], start_r = start[p + 3];
    if (!(start_sigma2 > 0.0 && start_tau2 > 0.0 && start_r > 0.0 && start_r <= largest_dispersion &&
          start_phi >= phi[0] && start_phi <= phi[1]))
        reject("badStarting", "input %d (starting: beta, sigma2, phi, tau2, r): sigma2 and tau2 must be positive, "
               "r in (0, 2^30], phi within phi_bounds", starting_input);
    in.starting = {std::vector<double>(start, start + p), start_sigma2, start_phi, start_tau2, start_r};

    const double* s = double_matrix(call, settings_input, "settings", 10, 1);
    struct SettingRule {
        const char* name;
        double lowest, highest;
    };
    // One rule for each element of settings, in input order. The limits also make the casts below
    // fit their types: burn_in stops at 2^62, within a signed 64-bit integer, and seed at 2^32 -
    // 1, the largest unsigned 32-bit one. The on/off settings are whole numbers 0 .. 1, so 0.5 is
    // refused.
    static constexpr SettingRule rules[10] = {
        {"sample_sigma2", 0, 1}, {"sample_phi", 0, 1},           {"sample_tau2", 0, 1},
        {"burn_in", 0, 4611686018427387904.0}, {"thin", 1, largest_count}, {"field_thin", 0, largest_count},
        {"range_every", 1, largest_count}, {"seed", 0, 4294967295.0}, {"sample_r", 0, 1}, {"approximate", 0, 1}};
    for (int k = 0; k < 10; ++k)
        if (!is_whole(s[k], rules[k].lowest, rules[k].highest))
            reject("badSettings", "input %d (settings), element %d (%s), is %.17g; it must be a whole number %.0f .. %.0f",
                   settings_input, k + 1, rules[k].name, s[k], rules[k].lowest, rules[k].highest);
    // Filled by position, so this order, the order of `rules` and the settings input must change
    // together. sample_r and approximate are elements 9 and 10, after the numbers and away from
    // the other three flags.
    in.settings = {s[0] != 0.0,
                   s[1] != 0.0,
                   s[2] != 0.0,
                   static_cast<std::int64_t>(s[3]),
                   static_cast<std::int64_t>(s[4]),
                   static_cast<std::int64_t>(s[5]),
                   static_cast<std::int64_t>(s[6]),
                   static_cast<std::uint32_t>(s[7]),
                   s[8] != 0.0,
                   s[9] != 0.0};
    const double requested = threads_input(call, create_threads_input);

    engine::CreateFault fault;
    std::unique_ptr<engine::Model> model = engine::create_model(
        in, field::module_pool(), field::thread_count(requested, n, field::sites_per_thread), fault);
    // A fault means that there is no model to register, and each kind gets its own message. Sites
    // and rows in the fault count from zero, hence the + 1 where they are printed.
    switch (fault.kind) {
        case engine::CreateFault::none:
            break;
        case engine::CreateFault::neighbors:
            reject_neighbor_fault(fault.neighbor, neighbors_input, n);
            break;
        case engine::CreateFault::not_earlier:
            reject("notEarlier",
                   "site %d lists neighbour %.17g (input %d, neighbors); every neighbour must be an earlier site",
                   fault.neighbor.site + 1, fault.neighbor.number, neighbors_input);
        case engine::CreateFault::conditionals:
            reject_degenerate(fault.conditional, "input 4", "move or leave out one of them",
                              "fewer or farther neighbours, or a shorter starting range, make it so");
            break;
        case engine::CreateFault::beta_covariance:
            reject("badPriors", "input %d (beta_covariance) is not positive definite", beta_covariance_input);
    }

    // The output is allocated before the model is registered. If the allocation failed after the
    // emplace, the registry would hold a model whose id nobody had received.
    host::Created<double> id = host::new_doubles(1, 1);
    const std::uint32_t serial = last_serial + 1;
    registry.emplace(serial, Entry{std::move(model), requested, false});
    // Moves on only after the emplace has succeeded, so a failed insertion doesn't use up a
    // serial. The first model of a load gets serial 1.
    last_serial = serial;
    *id.data = static_cast<double>(load_nonce) * serials_per_load + static_cast<double>(serial);
    call.set_output(0, std::move(id.array));
}

// Advances a model's chain and returns what was kept. The sizes of both results are asked of the
// engine beforehand, since the engine writes straight into the new arrays.
void run(const host::Call& call) {
    require_count(call, 3, 4, "[draws, fields] = fieldsweep_engine('run', id, iterations[, threads])");
    Entry& entry = entry_of(call, 2);
    const double count = real_numeric_scalar(input(call, 3), 3, "iterations");
    if (!is_whole(count, 0.0, largest_count))
        reject("badIterations", "input 3 (iterations) is %g; it must be a whole number 0 .. 2147483647", count);
    // The test is on the input count, not on the value: an explicit 0 asks for automatic threads
    // in this call even if the model was created with 4. The stored request isn't changed.
    const double requested = call.input_count == 4 ? threads_input(call, 4) : entry.threads;
    engine::Model& model = *entry.model;
    const auto iterations = static_cast<std::int64_t>(count);
    const std::int64_t kept = engine::kept_draws(model, iterations);
    const std::int64_t fields = engine::kept_fields(model, iterations);

    // Both arrays are made before the chain moves, so that running out of memory here can't lose
    // iterations already done. Draws are rows of the first result, while each kept field is a
    // column of the second, with one row per site.
    host::Created<double> draws =
        host::new_doubles(static_cast<std::int32_t>(kept),
                          static_cast<std::int32_t>(engine::draw_columns(engine::covariate_count(model))));
    host::Created<double> field_draws =
        host::new_doubles(engine::site_count(model), static_cast<std::int32_t>(fields));
    engine::RunOutcome outcome = engine::RunOutcome::completed;
    try {
        outcome = engine::run(model, iterations, field::module_pool(), thread_count(requested, model), draws.data,
                              field_draws.data, [] { return host::interrupt_requested(); });
    } catch (const std::domain_error&) {
        // The model is back as it was before the call.
        reject("notPositiveDefinite",
               "a precision of beta lost its positive definiteness to rounding; the model is as before this call "
               "(covariates on very different scales cause it: centre and scale them)");
    } catch (const std::overflow_error&) {
        reject("notFinite",
               "a linear predictor overflowed to a value that is not finite; the model is as before this call "
               "(covariates or offsets of huge magnitude cause it: centre and scale the covariates)");
    }
    // Leaves before the outputs are set, so an interrupted run hands back no partly filled arrays.
    if (outcome == engine::RunOutcome::interrupted) throw host::Interrupted{};
    call.set_output(0, std::move(draws.array));
    call.set_output(1, std::move(field_draws.array));
}

void state(const host::Call& call) {
    require_count(call, 2, 2, "state = fieldsweep_engine('state', id)");
    const engine::ChainState chain = engine::chain_state(*entry_of(call, 2).model);
    const std::vector<double>& beta = chain.beta;
    // The 12 are the iteration, put before beta, and the eleven values listed after it: with p = 2
    // the column has 14 elements. The list and this number must change together, or the writes
    // below run past the array.
    host::Created<double> out = host::new_doubles(static_cast<std::int32_t>(beta.size()) + 12, 1);
    double* v = out.data;
    *v++ = static_cast<double>(chain.iteration);
    for (const double b : beta) *v++ = b;
    for (const double value : {chain.sigma2, chain.phi, chain.tau2, chain.dispersion, chain.centred_scale,
                               chain.variance_scale, chain.whitened_scale, chain.dispersion_scale,
                               static_cast<double>(chain.range_proposals),
                               static_cast<double>(chain.range_accepted), static_cast<double>(chain.whitened_accepted)})
        *v++ = value;
    call.set_output(0, std::move(out.array));
}

// The scalars of a chain's state, in the order of 'export' and 'import':
// the counters, beta, sigma2, phi, tau2, r (the dispersion), then the
// proposals' log scales (centred, variance, whitened, dispersion); the
// per-site values are the columns w, r (the residuals), field_mean,
// field_squares.
constexpr std::size_t state_counters = 5, state_scalars_besides_beta = state_counters + 8, state_site_columns = 4;

// Writes the layout that import_state reads back: the column v there has the counters at 0 .. 4,
// beta from 5 and the other scalars from 5 + p. It isn't the layout of 'state', which is one
// element shorter and puts most counters last, so import refuses a 'state' column by its length.
void export_state(const host::Call& call) {
    require_count(call, 2, 2, "[scalars, sites] = fieldsweep_engine('export', id)");
    const engine::ChainSnapshot s = engine::chain_snapshot(*entry_of(call, 2).model);
    host::Created<double> scalars =
        host::new_doubles(static_cast<std::int32_t>(s.beta.size() + state_scalars_besides_beta), 1);
    double* v = scalars.data;
    for (const std::int64_t count : {s.iteration, s.kept, s.range_proposals, s.range_accepted, s.whitened_accepted})
        *v++ = static_cast<double>(count);
    for (const double b : s.beta) *v++ = b;
    for (const double value : {s.sigma2, s.phi, s.tau2, s.dispersion, s.log_centred_scale, s.log_variance_scale,
                               s.log_whitened_scale, s.log_dispersion_scale})
        *v++ = value;
    const auto n = static_cast<std::int32_t>(s.w.size());
    host::Created<double> sites = host::new_doubles(n, static_cast<std::int32_t>(state_site_columns));
    double* column = sites.data;
    // std::copy returns the position after the last value written, so each vector starts where the
    // one before it ended and the four become the columns of an n x 4 matrix. The array is sized
    // from w alone, so the other three must also have n values.
    for (const std::vector<double>* values : {&s.w, &s.r, &s.field_mean, &s.field_squares})
        column = std::copy(values->begin(), values->end(), column);
    call.set_output(0, std::move(scalars.array));
    call.set_output(1, std::move(sites.array));
}

// A state is user input (a saved fit may have been edited): every value is
// checked against the model's sizes, ranges and settings before the chain
// takes it.
void import_state(const host::Call& call) {
    const char* const usage = "fieldsweep_engine('import', id, scalars, sites[, threads])";
    require_count(call, 4, 5, usage);
    Entry& entry = entry_of(call, 2);
    engine::Model& model = *entry.model;
    // The expected sizes come from the model and not from the input, so a state saved from a model
    // with other numbers of covariates or sites is refused by shape before a value is read.
    const std::int32_t p = engine::covariate_count(model), n = engine::site_count(model);
    const std::size_t scalar_count = static_cast<std::size_t>(p) + state_scalars_besides_beta;
    const double* v = double_matrix(call, 3, "scalars", scalar_count, 1);
    require_finite(v, scalar_count, 3, "scalars");
    const double* columns = double_matrix(call, 4, "sites", static_cast<std::size_t>(n), state_site_columns);
    require_finite(columns, static_cast<std::size_t>(n) * state_site_columns, 4, "sites");
    const double requested = call.input_count == 5 ? threads_input(call, 5) : entry.threads;

    if (!is_whole(v[0], 0.0, largest_whole))
        reject("badState", "input 3 (scalars), element 1 (iteration), is %.17g; it must be a whole number from 0",
               v[0]);
    const auto iteration = static_cast<std::int64_t>(v[0]);
    // How many draws were kept and how many range proposals were made follow from the iteration
    // count and the model's settings. They are recomputed and compared exactly, so a state from a
    // model with another thinning, for instance, is refused unless its counts happen to agree.
    const double expected[2] = {static_cast<double>(engine::kept_after(model, iteration)),
                                static_cast<double>(engine::range_proposals_after(model, iteration))};
    const char* const counter_names[] = {"kept", "range_proposals"};
    for (int k = 0; k < 2; ++k)
        if (v[1 + k] != expected[k])
            reject("badState",
                   "input 3 (scalars), element %d (%s), is %.17g; %.17g iterations under this model's settings "
                   "give %.17g",
                   2 + k, counter_names[k], v[1 + k], v[0], expected[k]);
    // v[2] can serve as the upper limit because the loop above has already matched it with the
    // model's own count. With 50 proposals, 51 acceptances are refused.
    for (int k = 3; k < 5; ++k)
        if (!is_whole(v[k], 0.0, v[2]))
            reject("badState",
                   "input 3 (scalars), element %d (%s), is %.17g; it must be a whole number 0 .. range_proposals",
                   k + 1, k == 3 ? "range_accepted" : "whitened_accepted", v[k]);
    // Past the five counters and the p coefficients. With p = 2, beta is v[5] and v[6], sigma2
    // v[7], phi v[8], tau2 v[9] and the dispersion v[10]; the four log scales are v[11] .. v[14],
    // the end of the 15 scalars.
    const double sigma2 = v[5 + p], phi = v[6 + p], tau2 = v[7 + p], dispersion = v[8 + p];
    if (!(sigma2 > 0.0 && tau2 > 0.0 && dispersion > 0.0 && dispersion <= largest_dispersion &&
          phi >= model.priors.phi_lower && phi <= model.priors.phi_upper))
        reject("badState",
               "input 3 (scalars): sigma2 (%g) and tau2 (%g) must be positive, r (%g) in (0, 2^30], phi (%g) within "
               "the prior's bounds [%g, %g]",
               sigma2, tau2, dispersion, phi, model.priors.phi_lower, model.priors.phi_upper);
    // The fourth column of a column-major matrix starts after three full columns: with 100 sites,
    // at element 300.
    const double* const squares = columns + 3 * static_cast<std::size_t>(n);
    for (std::int32_t i = 0; i < n; ++i)
        if (squares[i] < 0.0)
            reject("badState", "input 4 (sites), column 4 (field_squares), is %g at site %d; it must be at least 0",
                   squares[i], i + 1);

    // Copies column k of the sites matrix into a vector of its own, so the snapshot doesn't depend
    // on the caller's array. With 100 sites, column 2 is elements 200 .. 299.
    const auto site_column = [&](std::size_t k) {
        const double* first = columns + k * static_cast<std::size_t>(n);
        return std::vector<double>(first, first + n);
    };
    // Filled by position from neighbouring integers and doubles, so a wrong order would still
    // compile. The casts lose nothing: the counters were shown to be whole and within range above.
    const engine::ChainSnapshot snapshot{iteration,
                                         static_cast<std::int64_t>(v[1]),
                                         static_cast<std::int64_t>(v[2]),
                                         static_cast<std::int64_t>(v[3]),
                                         static_cast<std::int64_t>(v[4]),
                                         std::vector<double>(v + state_counters, v + state_counters + p),
                                         sigma2,
                                         phi,
                                         tau2,
                                         dispersion,
                                         v[9 + p],
                                         v[10 + p],
                                         v[11 + p],
                                         v[12 + p],
                                         site_column(0),
                                         site_column(1),
                                         site_column(2),
                                         site_column(3)};
    // The model is handed over only after the value checks have passed. One thing can't be told
    // from the numbers alone: a phi within its bounds may still make a site's conditional
    // degenerate, which the engine finds when it takes the state.
    const field::ConditionalOutcome outcome =
        engine::set_chain(model, snapshot, field::module_pool(), thread_count(requested, model));
    if (outcome.kind != field::ConditionalOutcome::computed)
        reject("badState",
               "input 3 (scalars): at its range phi = %.17g the conditional of site %d is degenerate, which no chain "
               "of this model reaches; the model is as before this call",
               phi, outcome.site + 1);
}

void field_summary(const host::Call& call) {
    require_count(call, 2, 2, "[mean, sd] = fieldsweep_engine('field', id)");
    const engine::Model& model = *entry_of(call, 2).model;
    host::Created<double> mean = host::new_doubles(engine::site_count(model), 1);
    host::Created<double> sd = host::new_doubles(engine::site_count(model), 1);
    engine::field_summary(model, mean.data, sd.data);
    call.set_output(0, std::move(mean.array));
    call.set_output(1, std::move(sd.array));
}

void claim(const host::Call& call) {
    require_count(call, 2, 2, "fieldsweep_engine('claim', id)");
    Entry& entry = entry_of(call, 2);
    // The flag goes from false to true once and has no way back, so a second object that holds the
    // same id can't also take the model as its own. The other commands don't look at it: an
    // unclaimed model can be run, exported and freed.
    if (entry.claimed) reject("alreadyClaimed", "input 2 (id): that model already belongs to another object");
    entry.claimed = true;
}

void free_model(const host::Call& call) {
    require_count(call, 2, 2, "fieldsweep_engine('free', id)");
    // The id is checked first, so freeing the same model twice ends in staleHandle. Erasing the
    // entry destroys the model, and the serial isn't given out again.
    registry.erase(registered(call, 2));
}

}  // namespace

const char fieldsweep::host::module_name[] = "fieldsweep_engine";

void fieldsweep::host::module_gateway(const Call& call) {
    if (call.input_count < 1)
        reject("numInputs", "no inputs given; the first is a command: 'create', 'claim', 'run', 'state', 'export', "
               "'import', 'field' or 'free'");
    char command[16];
    // Text that doesn't fit the buffer, or an input that isn't text, becomes the empty string.
    // That matches no name in the table, so such calls end in the same unknownCommand message as a
    // misspelt command.
    if (!host::text(call.inputs[0], command, sizeof command)) command[0] = '\0';
    struct Command {
        const char* name;
        void (*handle)(const Call&);
        int outputs;
    };
    // Each command with its handler and the most outputs it returns. A new command needs a row
    // here and a mention in the two messages that list the names.
    static constexpr Command commands[] = {{"create", create, 1},       {"claim", claim, 0},
                                           {"run", run, 2},             {"state", state, 1},
                                           {"export", export_state, 2}, {"import", import_state, 0},
                                           {"field", field_summary, 2}, {"free", free_model, 0}};
    for (const Command& c : commands)
        if (std::strcmp(c.name, command) == 0) {
            // Checked before the handler runs, because handlers have lasting effects: a call of
            // 'create' with two outputs is refused before a model is registered, and 'run' with
            // three before the chain moves.
            if (call.output_count > (c.outputs > 0 ? c.outputs : 0))
                reject("numOutputs", "'%s' returns %d output%s, but %d were asked for", c.name, c.outputs,
                       c.outputs == 1 ? "" : "s", call.output_count);
            return c.handle(call);
        }
    reject("unknownCommand",
           "input 1 must be a command: 'create', 'claim', 'run', 'state', 'export', 'import', 'field' or 'free'");
}
