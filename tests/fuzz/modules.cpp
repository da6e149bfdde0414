// What each fuzzed module takes: a valid call from a few bytes, and the
// outputs an accepted call must have. A new module needs an entry here and
// one line in this folder's CMakeLists.txt.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "polyagamma/approximate.hpp"
#include "polyagamma/fractional.hpp"
#include "polyagamma/polya_gamma.hpp"
#include "sweep/sweep.hpp"
#include "tests/fuzz/decoder.hpp"

namespace fieldsweep::fuzz {

namespace {

// Small values, mostly of either sign: latent values, weights, data.
std::vector<double> small_values(ByteSource& bytes, std::size_t n) {
    // Each value uses one byte: 128 gives 0, 144 gives 0.5, and the range is -4.0 to 3.96875 in
    // steps of 1/32, which single precision holds exactly as well. Past the end of the input the
    // bytes read as zero, so the values become -4.0.
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i) values.push_back((static_cast<int>(bytes.byte()) - 128) / 32.0);
    return values;
}

// Builds the tail of the checkers' messages, for instance "class 6, 3 x 1, sparse"; complex and
// sparse are named only when set, because the checks ask for real, full outputs.
std::string describe_shape(const Value& v) {
    return "class " + std::to_string(v.class_id) + ", " + std::to_string(v.rows) + " x " + std::to_string(v.columns) +
           (v.complex ? ", complex" : "") + (v.sparse ? ", sparse" : "");
}

// --- gridsweep and layersweep ----------------------------------------------

// The nine inputs both sweep modules share, for M sites and K entries:
// each site lists up to two neighbours; each entry holds two weights.
Call sweep_call(ByteSource& bytes, double shared_flag, const std::vector<std::uint8_t>& mask, std::size_t k) {
    // The mask alone fixes M, so the caller must build it with one element per site before calling
    // here. K comes separately, since some entries may belong to no single site.
    const std::size_t m = mask.size();
    std::vector<Value> lists, variances, weights;
    for (std::size_t i = 0; i < m; ++i) {
        // A site lists 0, 1 or 2 numbers, each a site number from 1 to M, raised by a half on a
        // flip. The draws are independent, so a site may list the same number twice, or list
        // itself. The loop runs only for m >= 1, so below(m) never divides by zero.
        std::vector<double> numbers;
        for (std::size_t j = bytes.below(3); j > 0; --j)
            numbers.push_back(1.0 + static_cast<double>(bytes.below(m)) + (bytes.flip() ? 0.5 : 0.0));
        lists.push_back(column(numbers));
    }
    // The variances lie between 0.25 and 7.25, so they are positive whatever the bytes. Two
    // weights per entry match the longest list built above, so a site's entry has a weight for
    // each of its neighbours.
    for (std::size_t e = 0; e < k; ++e) {
        variances.push_back(scalar(0.25 + static_cast<double>(bytes.below(8))));
        weights.push_back(column(small_values(bytes, 2)));
    }
    // The order of the pushes is the module's argument order, and other code counts on it: the
    // output check and the size dimensions in the table read input 3 as the latent column, with M
    // rows, and input 4 as the variances, with K columns. Separate statements also fix the order
    // in which the bytes are used, so an input keeps decoding to the same call.
    Call call;
    call.inputs.push_back(scalar(shared_flag));
    call.inputs.push_back(logical_column(mask));
    call.inputs.push_back(cell_column(std::move(lists)));
    call.inputs.push_back(column(small_values(bytes, m)));
    call.inputs.push_back(cell_row(std::move(variances)));
    call.inputs.push_back(cell_row(std::move(weights)));
    call.inputs.push_back(column(small_values(bytes, m)));
    call.inputs.push_back(column(small_values(bytes, m)));
    call.inputs.push_back(scalar(small_values(bytes, 1)[0]));
    return call;
}

std::vector<std::uint8_t> mask_of(ByteSource& bytes, std::size_t m, bool all_set) {
    // One byte serves the whole mask, bit i for site i, which is enough for the at most 8 sites of
    // the callers; more sites would read as 0 beyond the eighth. With all_set no byte is used, so
    // the bytes after it decode from one position earlier.
    const std::uint8_t bits = all_set ? 0xff : bytes.byte();
    std::vector<std::uint8_t> mask;
    for (std::size_t i = 0; i < m; ++i) mask.push_back((bits >> i) & 1);
    return mask;
}

// The mask holds only 0 and 1, so its sum is the number of sites with an entry of their own. The
// callers use it as a lower bound for K.
std::size_t own_entries(const std::vector<std::uint8_t>& mask) {
    std::size_t n = 0;
    for (std::uint8_t b : mask) n += b;
    return n;
}

Call grid_call(ByteSource& bytes, Context& context) {
    const std::size_t m = bytes.below(9);
    const std::vector<std::uint8_t> mask = mask_of(bytes, m, false);
    const double flag = static_cast<double>(bytes.below(2));
    const std::size_t own = own_entries(mask);
    // The shared entry's 0-based number: the whole part of sqrt(M) + 1, or 0 when the flag is 0.
    // For M = 8 and flag 1 it is the whole part of 3.83, so 3.
    const auto shared_entry = static_cast<std::size_t>(std::sqrt(static_cast<double>(m)) + 1.0) * static_cast<std::size_t>(flag);
    // K must cover the sites' own entries and, if some site has none of its own, the shared entry
    // too. With M = 8, two own entries and shared entry 3, K is max(2, 4) = 4 plus 0 to 2 spare
    // ones. When all sites have their own entry, or M is 0, the shared entry puts no demand on K.
    const std::size_t k = std::max(own, own < m ? shared_entry + 1 : 0) + bytes.below(3);
    context = {static_cast<double>(m), static_cast<double>(k)};
    return sweep_call(bytes, flag, mask, k);
}

Call layer_call(ByteSource& bytes, Context& context) {
    // Four blocks of up to two sites, or up to three sites that all take
    // an entry of their own (too few for blocks).
    const bool blocks = bytes.below(4) != 0;
    // With blocks M is 0, 4 or 8, a multiple of four; without them it is 1 to 3. In the second
    // case the mask below is all ones, because there is no block whose shared entry a site could
    // use.
    const std::size_t m = blocks ? 4 * bytes.below(3) : 1 + bytes.below(3);
    const std::vector<std::uint8_t> mask = mask_of(bytes, m, !blocks);
    const double flag = static_cast<double>(bytes.below(2));
    const double base = static_cast<double>(bytes.below(3)) - 1.0;
    // The base is -1, 0 or 1, so adding 1 before the cast keeps the value from going negative,
    // which a cast to an unsigned type could not represent. The result is 0, 1 or 2, and 0
    // whenever the flag is 0.
    const auto base_entry = static_cast<std::size_t>(flag * (base + 1.0));
    // K / 4 entries per block, more than base_entry: every block's entry exists.
    const std::size_t k = std::max(own_entries(mask), 4 * (base_entry + 1 + bytes.below(2)));
    // The sizes per block are offered as well as the totals, so that the changes also try numbers
    // next to them. The divisions are whole: for M = 1 to 3 the third number is 0.
    context = {static_cast<double>(m), static_cast<double>(k), static_cast<double>(m / 4), static_cast<double>(k / 4)};
    // This module takes the nine shared inputs and the base after them, as the tenth; the base
    // goes last so that the positions of the others stay the same for both modules.
    Call call = sweep_call(bytes, flag, mask, k);
    call.inputs.push_back(scalar(base));
    return call;
}

std::string check_sweep_outputs(const Call& call, const Outcome& outcome) {
    // A single input is the reseed form, which must return nothing. It has to be told apart first,
    // since the code below reads input 3, which that form does not have.
    if (call.inputs.size() == 1)
        return outcome.outputs.empty() ? "" : "the reseed form set an output";
    if (outcome.outputs.empty()) return "the sweep form set no output";
    // The expected length comes from the latent input itself and not from the table's M, so the
    // check also holds for a call that was changed after it was built and still accepted.
    const Value& latent = call.inputs[3];
    const Value& out = outcome.outputs[0];
    if (out.class_id != class_id::double_ || out.complex || out.sparse || out.rows != latent.rows || out.columns != 1)
        return "output 1 is " + describe_shape(out) + "; expected a real double " + std::to_string(latent.rows) +
               " x 1";
    return "";
}

// An accepted sweep draws one normal a site.
std::string follow_sweep(const Call&, const Outcome& outcome, RandomSourceProfile::Source& model) {
    // Only the number of draws matters here: the values are thrown away, and the model ends where
    // the module's source should be. The site count is read from output 1, so the caller must pass
    // the outcome of an accepted sweep and not of a reseed, which has no output.
    for (std::size_t i = 0; i < outcome.outputs[0].rows; ++i) draw_normal(model);
    return "";
}

// The probe: three sites, each with an entry of its own; site 2 lists site
// 1, site 3 lists sites 1 and 2.
struct SweepProbe {
    // One set of numbers feeds both the call to the module and the computation from the model, so
    // the two cannot drift apart when a value is edited. The longest list has two neighbours,
    // hence two weights per entry; a longer list would need longer weight vectors too.
    std::vector<std::uint8_t> mask{1, 1, 1};
    std::vector<std::vector<double>> neighbors{{}, {1}, {1, 2}};
    std::vector<double> latent{0.5, -1.0, 2.0};
    std::vector<double> variances{0.5, 1.0, 2.0};
    std::vector<std::vector<double>> weights{{0.25, 0.5}, {0.75, -0.5}, {0.125, 0.25}};
    std::vector<double> omega{1.0, 2.0, 0.5}, response{0.0, 1.0, 1.0};
    double offset = 0.25;
};

// The number of inputs is a template parameter because a profile holds plain function pointers
// without arguments. With 9 nothing is added to the nine inputs below; with 10 the closing loop
// appends one scalar 0, the base that the layer form takes last.
template <int input_count>
Call sweep_probe() {
    const SweepProbe p;
    std::vector<Value> lists, variances, weights;
    for (const auto& list : p.neighbors) lists.push_back(column(list));
    for (double v : p.variances) variances.push_back(scalar(v));
    for (const auto& w : p.weights) weights.push_back(column(w));
    Call call;
    call.inputs = {scalar(0.0),      logical_column(p.mask),         cell_column(std::move(lists)),
                   column(p.latent), cell_row(std::move(variances)), cell_row(std::move(weights)),
                   column(p.omega),  column(p.response),             scalar(p.offset)};
    while (static_cast<int>(call.inputs.size()) < input_count) call.inputs.push_back(scalar(0.0));
    return call;
}

std::vector<double> sweep_probe_result(RandomSourceProfile::Source& model) {
    // This copy must live until run_sweep returns: the lists, the entries and the problem below
    // hold bare pointers into its vectors and own nothing.
    const SweepProbe p;
    std::vector<NeighborList> lists;
    // The loop variable must be a reference. A copy would be destroyed at the end of each turn and
    // leave its pointer in `lists` dangling.
    for (const auto& list : p.neighbors) lists.push_back({list.data(), static_cast<std::int32_t>(list.size())});
    std::vector<PriorEntry> entries;
    for (std::size_t e = 0; e < p.variances.size(); ++e) entries.push_back({p.weights[e].data(), p.variances[e]});
    // The sweep writes its results over the latent values it is given, so it works on a copy, and
    // that copy is the result.
    std::vector<double> latent = p.latent;
    const SweepProblem problem{3, lists.data(), p.mask.data(), 3, entries.data(),
                               p.omega.data(), p.response.data(), p.offset, latent.data()};
    // The model is captured by reference: the draws must advance the caller's source itself, or
    // the next comparison would start from an old state. The result is one value per site, in the
    // order of the module's output column.
    run_sweep(problem, [](std::int32_t) { return 0; }, [&model] { return draw_normal(model); });
    return latent;
}

// The two sources share the follower and the expected result and differ only in how many inputs
// the probe passes.
const RandomSourceProfile grid_source{follow_sweep, sweep_probe<9>, sweep_probe_result};
const RandomSourceProfile layer_source{follow_sweep, sweep_probe<10>, sweep_probe_result};

// --- polyagamma ----------------------------------------------------------------

Value text_row(const std::string& text) {
    return matrix(1, text.size(), std::vector<double>(text.begin(), text.end()), class_id::char_);
}

// The method input of a call, "exact" or "approximate", if it is one.
bool approximate_call(const Call& call) {
    if (call.inputs.size() != 3) return false;
    const Value& method = call.inputs[2];
    const std::string approximate = "approximate";
    return method.class_id == class_id::char_ && method.rows == 1 &&
           method.values == std::vector<double>(approximate.begin(), approximate.end());
}

// b one count for all, or one per element of the column c; now and then a
// method, and a b that is not whole for approximate draws and for exact
// draws of the two-input form.
Call polyagamma_call(ByteSource& bytes, Context& context) {
    const std::size_t m = bytes.below(6);
    const std::size_t method = bytes.below(4);  // 0, 1: none; 2: exact; 3: approximate
    std::vector<double> counts;
    for (std::size_t i = bytes.flip() ? m : 1; i > 0; --i)
        counts.push_back(1.0 + static_cast<double>(bytes.below(3)) - (method % 2 == 1 ? 0.75 : 0.0));
    context = {static_cast<double>(m)};
    Call call;
    call.inputs.push_back(column(counts));
    call.inputs.push_back(column(small_values(bytes, m)));
    if (method >= 2) call.inputs.push_back(text_row(method == 3 ? "approximate" : "exact"));
    return call;
}

std::string check_polyagamma_outputs(const Call& call, const Outcome& outcome) {
    if (call.inputs.size() == 1) return outcome.outputs.empty() ? "" : "the reseed form set an output";
    if (outcome.outputs.empty()) return "no output";
    const Value& out = outcome.outputs[0];
    // M is the number of elements of c, whichever way c lies, while the output must be a column: a
    // 1 x 4 input that the module accepts still has to give 4 x 1.
    const std::size_t m = call.inputs[1].element_count();
    if (out.class_id != class_id::double_ || out.complex || out.sparse || out.rows != m || out.columns != 1)
        return "output 1 is " + describe_shape(out) + "; expected a real double " + std::to_string(m) + " x 1";
    return "";
}

// The table is built on the first call and then shared by the follower and the probe, which would
// otherwise build it again for every checked call.
const polyagamma::ProposalTable& proposals() {
    static const polyagamma::ProposalTable table = polyagamma::proposal_table();
    return table;
}

// The draws of an accepted call, made from the model: they must be the
// module's, bit for bit.
std::string follow_polyagamma(const Call& call, const Outcome& outcome, RandomSourceProfile::Source& model) {
    const Value& b = call.inputs[0];
    const Value& c = call.inputs[1];
    const std::vector<double>& omega = outcome.outputs[0].values;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        const double count = b.values[b.values.size() == 1 ? 0 : i];
        const double drawn =
            approximate_call(call)
                ? polyagamma::draw_approximate(polyagamma::shifted_gamma(count, c.values[i]), model)
                : polyagamma::draw_real(count, c.values[i], proposals(), model);
        if (std::memcmp(&drawn, &omega[i], sizeof drawn) != 0)
            return "draw " + std::to_string(i + 1) + " differs from the sampler's from the same state";
    }
    return "";
}

// The probe's call and its expected draws both read these arrays. The count of 2 makes the probe
// cover a sum of two draws, and the tilts have both signs.
const double probe_counts[] = {1.0, 2.0, 1.0}, probe_tilts[] = {0.5, -1.0, 3.0};

Call polyagamma_probe() {
    Call call;
    // The inner braces hold two pointers, so each builds a vector from the range between them,
    // three numbers long, not a vector of two elements.
    call.inputs = {column({probe_counts, probe_counts + 3}), column({probe_tilts, probe_tilts + 3})};
    return call;
}

std::vector<double> polyagamma_probe_result(RandomSourceProfile::Source& model) {
    std::vector<double> draws;
    for (int i = 0; i < 3; ++i)
        draws.push_back(polyagamma::draw(static_cast<std::int32_t>(probe_counts[i]), probe_tilts[i], proposals(), model));
    return draws;
}

// PG(b, c) is the sum of b draws of PG(1, c): b = 2^31 - 1 takes minutes,
// and a draw under the sanitizers some microseconds. An approximate draw
// costs one gamma variate whatever b.
bool polyagamma_too_long(const Call& call) {
    if (call.inputs.size() < 2) return false;
    const std::vector<double>& b = call.inputs[0].values;
    const auto m = static_cast<double>(call.inputs[1].element_count());
    // Calls the module rejects before drawing take no time.
    if (m > 2147483647.0 || (b.size() != 1 && static_cast<double>(b.size()) != m)) return false;
    if (approximate_call(call)) return m > 2000.0;
    const auto counted = [](double count) { return count > 0.0 ? count : 0.0; };  // NaN counts nothing
    double draws = b.size() == 1 ? counted(b[0]) * m : 0.0;
    if (b.size() > 1)
        for (double count : b) draws += counted(count);
    return draws > 2000.0;
}

const RandomSourceProfile polyagamma_source{follow_polyagamma, polyagamma_probe, polyagamma_probe_result};

// --- spdrecip ----------------------------------------------------------------

// A diagonally dominant matrix: symmetric positive definite in its upper
// triangle, anything below it.
Call spd_call(ByteSource& bytes, Context& context) {
    const std::size_t n = bytes.below(5);
    const int precision = bytes.flip() ? class_id::single : class_id::double_;
    // All n * n numbers are read first and the diagonal is then overwritten, at index j + j * n of
    // the column-major array. The values are kept as doubles for both classes; multiples of 1/32
    // this small lose nothing in single precision.
    std::vector<double> a = small_values(bytes, n * n);
    for (std::size_t j = 0; j < n; ++j) a[j + j * n] = static_cast<double>(n + 1 + bytes.below(4));
    context = {static_cast<double>(n)};
    Call call;
    call.inputs.push_back(matrix(n, n, a, precision));
    return call;
}

std::string check_spd_outputs(const Call& call, const Outcome& outcome) {
    if (outcome.outputs.empty()) return "no output";
    const Value& a = call.inputs[0];
    const Value& x = outcome.outputs[0];
    // The empty case comes first because it promises more than shape and class: the output must
    // equal the input. N = 0 is one of the valid calls.
    if (a.element_count() == 0) return same(x, a) ? "" : "an empty input did not come back as its copy";
    if (x.class_id != a.class_id || x.complex || x.sparse || x.rows != a.rows || x.columns != a.columns)
        return "output 1 is " + describe_shape(x) + "; expected " + describe_shape(a);
    const std::size_t n = x.rows;
    // Each element below the diagonal is compared with its mirror above it, for N = 3 the index
    // pairs 1 and 3, 2 and 6, 5 and 7. The comparison is by bytes, so even 0.0 against -0.0 counts
    // as a difference.
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i)
            if (std::memcmp(&x.values[i + j * n], &x.values[j + i * n], sizeof(double)) != 0)
                return "output 1 is not exactly symmetric";
    return "";
}

// --- the field modules --------------------------------------------------------

Value char_row(const std::string& text) {
    // The text is stored as one character code per element, in one row; an empty text gives a 1 x
    // 0 array.
    return matrix(1, text.size(), std::vector<double>(text.begin(), text.end()), class_id::char_);
}

// N sites in d dimensions, at distinct small coordinates.
Value coordinates(ByteSource& bytes, std::size_t n, std::size_t d) {
    // The array is column-major, so k % n is the row, that is the site, in every dimension. The
    // byte shifts it by -0.125 to about 0.124, so neighbouring sites stay at least 769/1024 apart
    // in each coordinate and no two coincide. For n = 0 the loop does not run, and nothing is
    // divided by zero.
    std::vector<double> xy(n * d);
    for (std::size_t k = 0; k < xy.size(); ++k)
        xy[k] = static_cast<double>(k % n) + (static_cast<int>(bytes.byte()) - 128) / 1024.0;
    return matrix(n, d, xy);
}

// In d = 1 .. 3 dimensions.
Value coordinates(ByteSource& bytes, std::size_t n) { return coordinates(bytes, n, 1 + bytes.below(3)); }

// Sites 1 .. i - 1 chosen by the bits of a byte: each site's earlier ones.
std::vector<Value> earlier_lists(ByteSource& bytes, std::size_t n) {
    std::vector<Value> lists;
    for (std::size_t i = 0; i < n; ++i) {
        // The byte is read for the first site too, although that site has no earlier ones. Bit j
        // stands for site j + 1: with i = 3, the bits 101 list sites 1 and 3. The lists come out
        // ascending and without duplicates. One byte covers eight earlier sites, more than the
        // callers' sizes need.
        const std::uint8_t bits = bytes.byte();
        std::vector<double> numbers;
        for (std::size_t j = 0; j < i; ++j)
            if ((bits >> j) & 1) numbers.push_back(static_cast<double>(j + 1));
        lists.push_back(column(numbers));
    }
    return lists;
}

// This and the next two checkers return an empty text when the output is right; the caller's
// `what` opens the message, so that it says which output is wrong.
std::string check_cell_column(const Value& out, std::size_t n, const char* what) {
    if (!out.is_cell() || out.rows != n || out.columns != 1)
        return std::string(what) + " is " + describe_shape(out) + "; expected a " + std::to_string(n) + " x 1 cell";
    return "";
}

std::string check_double_column(const Value& out, std::size_t n, const char* what) {
    if (out.class_id != class_id::double_ || out.complex || out.sparse || out.rows != n || out.columns != 1)
        return std::string(what) + " is " + describe_shape(out) + "; expected a real double " + std::to_string(n) +
               " x 1";
    return "";
}

std::string check_output_count(const Call& call, const Outcome& outcome) {
    // A call that asks for no output may still set one, the usual rule for such functions, so 0
    // counts as 1. The output checkers of the field modules call this first because they read
    // output 1 straight after it.
    const std::size_t asked = static_cast<std::size_t>(std::max(call.output_count, 1));
    return outcome.outputs.size() >= 1 && outcome.outputs.size() <= asked ? "" : "not the outputs asked for";
}

Call neighbors_call(ByteSource& bytes, Context& context) {
    const std::size_t n = bytes.below(7);
    // M can exceed the number of sites (N is 0 to 6, M is 1 to 4), which is valid: a site then
    // gets all its earlier ones.
    const double m = static_cast<double>(1 + bytes.below(4));
    context = {static_cast<double>(n), m};
    Call call;
    // Elements in braces are evaluated from left to right, so the bytes are used in a fixed order
    // even though they are read inside the list. Plain function arguments would not give that
    // guarantee.
    call.inputs = {coordinates(bytes, n), scalar(m)};
    return call;
}

// Cell i holds min(M, i - 1) earlier sites, each named once.
std::string check_neighbors_outputs(const Call& call, const Outcome& outcome) {
    const std::string count = check_output_count(call, outcome);
    if (!count.empty()) return count;
    const std::size_t n = call.inputs[0].rows;
    const std::string shape = check_cell_column(outcome.outputs[0], n, "output 1");
    if (!shape.empty()) return shape;
    const double wanted = call.inputs[1].values[0];  // a whole number >= 1, once accepted
    // The comparison comes before the cast because a double such as 1e300 does not fit the whole
    // type, and converting it is undefined. Anything from N up is cut to N, which changes no
    // expected length: no site has more than N - 1 earlier ones.
    const std::size_t m = wanted < static_cast<double>(n) ? static_cast<std::size_t>(wanted) : n;
    for (std::size_t i = 0; i < n; ++i) {
        const Value& list = outcome.outputs[0].cells[i];
        // i counts from 0, so it is also the number of earlier sites. With N = 6 and M = 4 the
        // lengths must be 0, 1, 2, 3, 4, 4, and the first cell has to be 0 x 1.
        if (list.class_id != class_id::double_ || list.columns != 1 || list.rows != std::min(m, i))
            return "cell " + std::to_string(i + 1) + " is " + describe_shape(list);
        // Cell i may name only the sites 1 to i. The range test is written as a negation so that a
        // NaN fails it, and counting each number in its own list finds repeats.
        for (std::size_t k = 0; k < list.values.size(); ++k)
            if (!(list.values[k] >= 1.0 && list.values[k] <= static_cast<double>(i)) ||
                std::count(list.values.begin(), list.values.end(), list.values[k]) != 1)
                return "cell " + std::to_string(i + 1) + " names no earlier site once";
    }
    return "";
}

Call maximin_call(ByteSource& bytes, Context& context) {
    const std::size_t n = bytes.below(8);
    context = {static_cast<double>(n)};
    Call call;
    call.inputs = {coordinates(bytes, n)};
    return call;
}

// A permutation of the sites.
std::string check_maximin_outputs(const Call& call, const Outcome& outcome) {
    const std::string count = check_output_count(call, outcome);
    if (!count.empty()) return count;
    const std::size_t n = call.inputs[0].rows;
    const std::string shape = check_double_column(outcome.outputs[0], n, "output 1");
    if (!shape.empty()) return shape;
    // Sorting a copy turns the question into a comparison with 1 .. N: 3 1 2 becomes 1 2 3 and
    // passes, while 1 1 3 fails at the second place. The shape check before it ensures there are N
    // rows to compare.
    std::vector<double> order = outcome.outputs[0].values;
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < n; ++i)
        if (order[i] != static_cast<double>(i + 1)) return "output 1 is not a permutation of 1 .. N";
    return "";
}

// Three call builders pick from this list with below(4), so a name added here is used only if that
// number grows with it, and one removed without lowering it would let them read past the end.
const char* const covariances[] = {"exponential", "matern32", "matern52", "squared_exponential"};

Call conditionals_call(ByteSource& bytes, Context& context) {
    const std::size_t n = bytes.below(6);
    context = {static_cast<double>(n)};
    Call call;
    call.inputs = {cell_column(earlier_lists(bytes, n)), coordinates(bytes, n), char_row(covariances[bytes.below(4)]),
                   scalar(1.0 + static_cast<double>(bytes.below(3))), scalar(0.5 + static_cast<double>(bytes.below(3)))};
    // The sixth input is optional, so both lengths of the call are valid; when given it is 0,
    // 0.125 or 0.25, which keeps zero among the tried values.
    if (bytes.flip()) call.inputs.push_back(scalar(0.125 * static_cast<double>(bytes.below(3))));
    call.output_count = 2;
    return call;
}

// Weights: a column per site, one weight per neighbour; variances: a column.
std::string check_conditionals_outputs(const Call& call, const Outcome& outcome) {
    const std::string count = check_output_count(call, outcome);
    if (!count.empty()) return count;
    // N is taken from the coordinates, input 1. The loop then pairs cell i of the weights with
    // cell i of the neighbour lists, which relies on an accepted call having one list per site.
    const std::size_t n = call.inputs[1].rows;
    const std::string weights = check_cell_column(outcome.outputs[0], n, "output 1");
    if (!weights.empty()) return weights;
    for (std::size_t i = 0; i < n; ++i) {
        const Value& w = outcome.outputs[0].cells[i];
        // Only the number of elements is compared, so a neighbour list may lie as a row or a
        // column. A site without neighbours must have an empty weight cell.
        const std::size_t listed = call.inputs[0].cells[i].element_count();
        if (w.class_id != class_id::double_ || w.element_count() != listed)
            return "output 1, cell " + std::to_string(i + 1) + " is " + describe_shape(w) + " for " +
                   std::to_string(listed) + " neighbours";
    }
    return outcome.outputs.size() < 2 ? "" : check_double_column(outcome.outputs[1], n, "output 2");
}

// An m x n neighbour matrix (m < 4): each site lists, nonzero first, some of
// the other sites, earlier or later; then values n x c (c < 3) and, now and
// then, a number of threads.
Call residuals_call(ByteSource& bytes, Context& context) {
    const std::size_t n = bytes.below(6), m = bytes.below(4);
    // The array starts as zeros, and zero means no neighbour, so a column filled only in part is
    // already complete.
    std::vector<double> numbers(m * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // Column i starts at i * m, and k is the next free place in it, so the neighbours come
        // first and the zeros after them. For m = 2, i = 1 and bits 11101 the column becomes 1, 3,
        // and the later candidates are dropped. Sites after i are allowed here, but never i
        // itself.
        const std::uint8_t bits = bytes.byte();
        std::size_t k = 0;
        for (std::size_t j = 0; j < n && k < m; ++j)
            if (j != i && ((bits >> j) & 1)) numbers[i * m + k++] = static_cast<double>(j + 1);
    }
    // The value matrix has 0, 1 or 2 columns; its width is the one the first output must have, and
    // the output check reads it from input 5.
    const std::size_t c = bytes.below(3);
    context = {static_cast<double>(n), static_cast<double>(m)};
    Call call;
    call.inputs = {matrix(m, n, numbers), coordinates(bytes, n), char_row(covariances[bytes.below(4)]),
                   scalar(1.0 + static_cast<double>(bytes.below(3))), scalar(0.5 + static_cast<double>(bytes.below(3))),
                   matrix(n, c, small_values(bytes, n * c))};
    if (bytes.flip()) call.inputs.push_back(scalar(static_cast<double>(bytes.below(4))));
    call.output_count = 3;
    return call;
}

std::string check_double_matrix(const Value& out, std::size_t rows, std::size_t columns, const char* what) {
    if (out.class_id != class_id::double_ || out.complex || out.sparse || out.rows != rows || out.columns != columns)
        return std::string(what) + " is " + describe_shape(out) + "; expected a real double " + std::to_string(rows) +
               " x " + std::to_string(columns);
    return "";
}

// Residuals n x c, positive variances n x 1, weights m x n, zero where the
// neighbours are.
std::string check_residuals_outputs(const Call& call, const Outcome& outcome) {
    const std::string count = check_output_count(call, outcome);
    if (!count.empty()) return count;
    const Value& neighbors = call.inputs[0];
    const std::size_t n = neighbors.columns, m = neighbors.rows;
    const std::vector<Value>& out = outcome.outputs;
    // `wrong` keeps the first problem, and each later step runs only while it is empty. That order
    // is needed: the loops over the values index by the expected shape, so the shape must have
    // been confirmed. Outputs 2 and 3 are looked at only if they were returned.
    std::string wrong = check_double_matrix(out[0], n, call.inputs[5].columns, "output 1");
    if (wrong.empty() && out.size() > 1) wrong = check_double_column(out[1], n, "output 2");
    // The variance given as input 3 is the upper bound, as conditioning on neighbours cannot raise
    // it. The negated test makes a NaN fail.
    if (wrong.empty() && out.size() > 1)
        for (double f : out[1].values)
            if (!(f > 0.0 && f <= call.inputs[3].values[0])) return "output 2 holds a variance out of (0, variance]";
    if (wrong.empty() && out.size() > 2) wrong = check_double_matrix(out[2], m, n, "output 3");
    // Neighbours and weights have the same m x n layout, so one index e addresses both the
    // neighbour and its weight.
    if (wrong.empty() && out.size() > 2)
        for (std::size_t e = 0; e < m * n; ++e)
            if (neighbors.values[e] == 0.0 && out[2].values[e] != 0.0) return "output 3 weighs no neighbour";
    return wrong;
}

// Sites 0 .. n-1 (n < 7) and k < 5 new points, of one dimension; m <= n.
Call nearest_call(ByteSource& bytes, Context& context) {
    const std::size_t n = bytes.below(7), k = bytes.below(5);
    // The sites are decoded before the points because they fix the dimension, which the points
    // must share. The width is read before `sites` is moved into the call.
    Value sites = coordinates(bytes, n);
    Value points = coordinates(bytes, k, sites.columns);
    // below(n + 1) gives 0 to N, both ends valid, and its argument is at least 1 even without
    // sites.
    const auto m = static_cast<double>(bytes.below(n + 1));
    context = {static_cast<double>(n), m};
    Call call;
    call.inputs = {std::move(sites), std::move(points), scalar(m)};
    call.output_count = 2;
    return call;
}

// Each column: m distinct sites 1 .. n, their squared distances ascending.
std::string check_nearest_outputs(const Call& call, const Outcome& outcome) {
    const std::string count = check_output_count(call, outcome);
    if (!count.empty()) return count;
    // The conversion counts on the module having accepted the call, which makes M a whole number
    // that is at most the number of sites.
    const auto m = static_cast<std::size_t>(call.inputs[2].values[0]);
    const std::size_t n = call.inputs[0].rows, k = call.inputs[1].rows;
    const std::vector<Value>& out = outcome.outputs;
    std::string wrong = check_double_matrix(out[0], m, k, "output 1");
    if (wrong.empty() && out.size() > 1) wrong = check_double_matrix(out[1], m, k, "output 2");
    if (!wrong.empty()) return wrong;
    for (std::size_t j = 0; j < k; ++j) {
        // Column j holds the M elements from j * m on, so a site is counted within its own column
        // only: two points may well share a nearest site.
        const auto first = out[0].values.begin() + static_cast<std::ptrdiff_t>(j * m);
        for (std::size_t a = 0; a < m; ++a) {
            const double site = out[0].values[j * m + a];
            if (!(site >= 1.0 && site <= static_cast<double>(n)) || std::count(first, first + m, site) != 1)
                return "column " + std::to_string(j + 1) + " of output 1 names no site once";
            // Equal distances are allowed, since only a decrease is reported; two sites at the
            // same distance from a point are a valid result.
            if (out.size() > 1 && a > 0 && out[1].values[j * m + a] < out[1].values[j * m + a - 1])
                return "column " + std::to_string(j + 1) + " of output 2 is not ascending";
        }
    }
    return "";
}

// A symmetric, diagonally dominant sparse matrix, for gridsweep or layersweep.
Call precision_call(ByteSource& bytes, Context& context) {
    const std::size_t n = bytes.below(7);
    std::vector<double> q(n * n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        // The diagonal is at least N + 1, while the off-diagonal numbers are 0, -0.25 or -0.5. For
        // N = 6 a row's others add up to at most 2.5 in size against a diagonal of 7, so the
        // matrix is positive definite for all bytes. Each number is written to both triangles,
        // which keeps it symmetric.
        q[j + j * n] = static_cast<double>(n + 1 + bytes.below(3));
        for (std::size_t i = 0; i < j; ++i)
            q[i + j * n] = q[j + i * n] = bytes.flip() ? -static_cast<double>(bytes.below(3)) / 4.0 : 0.0;
    }
    Value precision = matrix(n, n, q);
    precision.sparse = true;
    context = {static_cast<double>(n)};
    Call call;
    call.inputs = {precision};
    // Form 0 leaves the second input out, 1 names gridsweep and 2 names layersweep. Only the last
    // asks for a sixth output, the shared base.
    const std::size_t form = bytes.below(3);
    if (form > 0) call.inputs.push_back(char_row(form == 1 ? "gridsweep" : "layersweep"));
    call.output_count = 5 + static_cast<int>(form == 2);
    return call;
}

// shared_flag, own_entry_mask, neighbor_lists, entry_variances, entry_weights[, shared_base].
std::string check_precision_outputs(const Call& call, const Outcome& outcome) {
    const std::string count = check_output_count(call, outcome);
    if (!count.empty()) return count;
    const std::size_t n = call.inputs[0].rows;
    const std::vector<Value>& out = outcome.outputs;
    if (out[0].class_id != class_id::double_ || out[0].element_count() != 1) return "output 1 is not a scalar";
    // Each output is checked only if it came back, since a changed call may ask for fewer than the
    // five or six.
    if (out.size() > 1 && (out[1].class_id != class_id::logical || out[1].rows != n || out[1].columns != 1))
        return "output 2 is " + describe_shape(out[1]) + "; expected an N x 1 logical";
    if (out.size() > 2) {
        const std::string lists = check_cell_column(out[2], n, "output 3");
        if (!lists.empty()) return lists;
    }
    // Outputs 4 and 5 describe the same entries, so they are compared with each other: the entry
    // count K is not among the inputs and no expected width can be worked out here.
    if (out.size() > 4 && (!out[3].is_cell() || !out[4].is_cell() || out[3].columns != out[4].columns))
        return "outputs 4 and 5 are not cells of one entry each";
    return "";
}

// --- nngp_sweep ----------------------------------------------------------------

// N sites, each with up to M distinct earlier neighbours (zeros after them),
// weights of either sign, and the seed and sweep number near their limits
// in the context.
Call nngp_sweep_call(ByteSource& bytes, Context& context) {
    const std::size_t n = bytes.below(7), m = bytes.below(4);
    std::vector<double> neighbors(m * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // Here j stops before i, unlike in residuals_call: a site is conditioned on earlier ones
        // only. For m = 2, i = 3 and bits 111 the column is 1, 2 and site 3 is left out because
        // both places are taken.
        const std::uint8_t bits = bytes.byte();
        for (std::size_t j = 0, k = 0; j < i && k < m; ++j)
            if ((bits >> j) & 1) neighbors[i * m + k++] = static_cast<double>(j + 1);
    }
    std::vector<double> variances, omega;
    for (std::size_t i = 0; i < n; ++i) {
        // Variances start at 0.25 and stay positive, while omega may be 0, 0.5 or 1, so a site
        // that carries no weight from its data is tried as well.
        variances.push_back(0.25 + static_cast<double>(bytes.below(8)));
        omega.push_back(0.5 * static_cast<double>(bytes.below(3)));
    }
    // The last two numbers are 2^32 - 1 and 2^53. From 2^53 on, a double no longer holds every
    // whole number, so its neighbours are worth trying.
    context = {static_cast<double>(n), static_cast<double>(m), 4294967295.0, 9007199254740992.0};
    Call call;
    call.inputs = {matrix(m, n, neighbors),         matrix(m, n, small_values(bytes, m * n)),
                   column(variances),               column(omega),
                   column(small_values(bytes, n)),  column(small_values(bytes, n)),
                   scalar(static_cast<double>(bytes.byte())), scalar(static_cast<double>(bytes.byte()))};
    call.output_count = 1 + static_cast<int>(bytes.below(2));
    return call;
}

// The swept field and its residuals, each N x 1. (Finite inputs near the
// largest double may overflow: the outputs need not be finite.)
std::string check_nngp_sweep_outputs(const Call& call, const Outcome& outcome) {
    const std::string count = check_output_count(call, outcome);
    if (!count.empty()) return count;
    const std::size_t n = call.inputs[0].columns;
    for (std::size_t k = 0; k < outcome.outputs.size(); ++k) {
        // The text needs a name because the checker takes a plain pointer to its characters.
        const std::string what = "output " + std::to_string(k + 1);
        const std::string shape = check_double_column(outcome.outputs[k], n, what.c_str());
        if (!shape.empty()) return shape;
    }
    return "";
}

// --- fieldsweep_engine ------------------------------------------------------------

constexpr double engine_serials_per_load = 2097152.0;  // 2^21, as the module numbers its ids

// The sizes of the model a session made last, for the states 'import' is
// given: the commands that follow are decoded without its call.
struct EngineSizes {
    std::size_t sites = 1, covariates = 1;
};
EngineSizes last_engine_sizes;

// A model of 1 .. 5 sites at distinct coordinates, each conditioned on
// earlier ones; 1 .. 6 observations of any family; one or two covariates;
// known offsets or none.
Call engine_create_call(ByteSource& bytes, Context& context) {
    const char* const families[] = {"bernoulli", "binomial", "gaussian", "negative_binomial"};
    const std::size_t family = bytes.below(4);
    const std::size_t n = 1 + bytes.below(5), m = bytes.below(3), observations = 1 + bytes.below(6);
    const std::size_t p = 1 + bytes.below(2);
    std::vector<double> neighbors(m * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t bits = bytes.byte();
        for (std::size_t j = 0, k = 0; j < i && k < m; ++j)
            if ((bits >> j) & 1) neighbors[i * m + k++] = static_cast<double>(j + 1);
    }
    std::vector<double> sites, y, trials;
    for (std::size_t o = 0; o < observations; ++o) {
        sites.push_back(1.0 + static_cast<double>(bytes.below(n)));
        const double t = family == 1 ? 1.0 + static_cast<double>(bytes.below(4)) : 1.0;
        trials.push_back(t);
        y.push_back(family == 2   ? small_values(bytes, 1)[0]
                    : family == 3 ? static_cast<double>(bytes.below(6))
                                  : static_cast<double>(bytes.below(static_cast<std::size_t>(t) + 1)));
    }
    std::vector<double> beta_covariance(p * p, 0.0);
    for (std::size_t j = 0; j < p; ++j) beta_covariance[j * p + j] = 1.0 + static_cast<double>(bytes.below(4));
    std::vector<double> starting = small_values(bytes, p);
    starting.insert(starting.end(), {1.0 + static_cast<double>(bytes.below(3)), 0.5 + static_cast<double>(bytes.below(4)), 1.0,
                                     0.5 + static_cast<double>(bytes.below(4))});
    const std::vector<double> settings{static_cast<double>(bytes.below(2)), static_cast<double>(bytes.below(2)),
                                       static_cast<double>(bytes.below(2)), static_cast<double>(bytes.below(4)),
                                       1.0 + static_cast<double>(bytes.below(3)), static_cast<double>(bytes.below(3)),
                                       1.0 + static_cast<double>(bytes.below(3)), static_cast<double>(bytes.byte()),
                                       static_cast<double>(bytes.below(2)), static_cast<double>(bytes.below(2))};
    context = {static_cast<double>(n), static_cast<double>(observations), static_cast<double>(p), 4294967295.0};
    last_engine_sizes = {n, p};
    Call call;
    call.inputs = {char_row("create"),
                   char_row(families[family]),
                   char_row(covariances[bytes.below(4)]),
                   coordinates(bytes, n, 1 + bytes.below(2)),
                   matrix(m, n, neighbors),
                   column(sites),
                   column(y),
                   family >= 2 && bytes.flip() ? matrix(0, 0, {}) : column(trials),
                   matrix(observations, p, small_values(bytes, observations * p)),
                   bytes.flip() ? matrix(0, 0, {}) : matrix(n, p, small_values(bytes, n * p)),
                   column(small_values(bytes, p)),
                   matrix(p, p, beta_covariance),
                   column({2.0, 1.0, 2.0, 1.0, 1.0, 0.05}),
                   column({0.25, 4.0}),
                   column(starting),
                   column(settings)};
    if (bytes.flip()) {
        call.inputs.push_back(scalar(static_cast<double>(bytes.below(4))));
        // The known offsets: none, or a value per observation.
        if (bytes.flip())
            call.inputs.push_back(bytes.flip() ? matrix(0, 0, {}) : column(small_values(bytes, observations)));
    }
    return call;
}

// A state for 'import' of a model of the last sizes made: half the time
// that of iteration 0 (counters 0, which any settings accept), else counters
// that the model's settings may or may not give; phi within the bounds
// 'create' is given.
void push_engine_state(Call& call, ByteSource& bytes) {
    const auto [n, p] = last_engine_sizes;
    const bool start = bytes.flip();
    std::vector<double> scalars;
    for (int k = 0; k < 5; ++k) scalars.push_back(start ? 0.0 : static_cast<double>(bytes.below(12)));
    const std::vector<double> beta = small_values(bytes, p);
    scalars.insert(scalars.end(), beta.begin(), beta.end());
    const double ranges[] = {0.25, 1.0, 2.5, 4.0};
    scalars.insert(scalars.end(), {0.5 + static_cast<double>(bytes.below(4)), ranges[bytes.below(4)],
                                   0.5 + static_cast<double>(bytes.below(4)), 0.5 + static_cast<double>(bytes.below(4))});
    const std::vector<double> log_scales = small_values(bytes, 4);
    scalars.insert(scalars.end(), log_scales.begin(), log_scales.end());
    std::vector<double> sites = small_values(bytes, 4 * n);
    for (std::size_t i = 3 * n; i < 4 * n; ++i) sites[i] = std::fabs(sites[i]);
    call.inputs.push_back(column(scalars));
    call.inputs.push_back(matrix(n, 4, sites));
}

// A command on the model `id` names, or now and then on an id next to it:
// the model made before it in this load (freed), the next one (not yet
// made), or one of another load.
Call engine_command_call(ByteSource& bytes, const Value& id, Context& context) {
    static const char* const commands[] = {"run", "run", "run", "state", "field", "export", "import", "claim", "free"};
    const std::size_t command = bytes.below(9);
    Value named = id;
    const double offsets[] = {-1.0, 1.0, engine_serials_per_load, -engine_serials_per_load};
    if (!named.values.empty() && bytes.below(8) == 0) named.values[0] += offsets[bytes.below(4)];
    context = {named.values.empty() ? 0.0 : named.values[0], 2147483647.0};
    Call call;
    call.inputs = {char_row(commands[command]), named};
    const int outputs[] = {2, 2, 2, 1, 2, 2, 0, 0, 0};
    call.output_count = outputs[command];
    if (command < 3) {
        call.inputs.push_back(scalar(static_cast<double>(bytes.below(12))));
        if (bytes.flip()) call.inputs.push_back(scalar(static_cast<double>(bytes.below(4))));
    }
    if (command == 6) {
        push_engine_state(call, bytes);
        if (bytes.flip()) call.inputs.push_back(scalar(static_cast<double>(bytes.below(4))));
    }
    return call;
}

// A char row as the module reads its command: up to a NUL, empty when it
// does not fit the module's 16 characters (or is not ASCII).
std::string text_of(const Value& v) {
    // The limit is 15 characters, leaving one of the 16 for the closing NUL. It is tested on the
    // whole length, so a longer text is refused even if a NUL comes early.
    if (v.class_id != class_id::char_ || v.rows != 1 || v.values.size() >= 16) return "";
    std::string text;
    for (const double c : v.values) {
        // The NUL is tested before the range, because 0 lies outside it: "run", a NUL and more
        // characters read as "run". The negated range test also turns away a NaN.
        if (c == 0.0) break;
        if (!(c >= 1.0 && c < 128.0)) return "";
        text += static_cast<char>(c);
    }
    return text;
}

std::string check_real_double(const Value& out, const char* what) {
    if (out.class_id != class_id::double_ || out.complex || out.sparse)
        return std::string(what) + " is " + describe_shape(out) + "; expected a real double";
    return "";
}

// create: an id; claim and free: nothing; run: draws of four numbers more
// than the covariates, a row a kept iteration, and fields of a column each;
// state: a column of the iteration, beta and eight more; export: a column
// of beta and eleven more, and four columns of the sites; import: nothing;
// field: mean and sd of each site.
std::string check_engine_outputs(const Call& call, const Outcome& outcome) {
    const std::string command = call.inputs.empty() ? "" : text_of(call.inputs[0]);
    const std::vector<Value>& out = outcome.outputs;
    const std::size_t asked = static_cast<std::size_t>(std::max(call.output_count, 0));
    if (command == "claim" || command == "free" || command == "import")
        return out.empty() ? "" : "'" + command + "' set an output";
    if (out.size() > std::max<std::size_t>(asked, 1)) return "more outputs than asked for";
    if (command == "create") {
        if (out.size() != 1) return "'create' gave no id";
        const std::string wrong = check_real_double(out[0], "the id");
        return !wrong.empty() ? wrong : out[0].element_count() == 1 ? "" : "the id is not a scalar";
    }
    if (command == "run") {
        const double iterations = call.inputs[2].values[0];
        if (out.empty()) return "'run' gave no draws";
        std::string wrong = check_real_double(out[0], "the draws");
        if (wrong.empty() && out.size() > 1) wrong = check_real_double(out[1], "the fields");
        if (!wrong.empty()) return wrong;
        if (static_cast<double>(out[0].rows) > iterations || out[0].columns < 5)
            return "the draws are " + describe_shape(out[0]);
        if (out.size() > 1 && static_cast<double>(out[1].columns) > iterations)
            return "the fields are " + describe_shape(out[1]);
        return "";
    }
    if (command == "state") {
        if (out.size() != 1) return "'state' gave no state";
        const std::string wrong = check_real_double(out[0], "the state");
        return !wrong.empty() ? wrong : out[0].columns == 1 && out[0].rows >= 10 ? "" : "the state is " + describe_shape(out[0]);
    }
    if (command == "export") {
        if (out.empty()) return "'export' gave no state";
        for (const Value& v : out) {
            const std::string wrong = check_real_double(v, "a state output");
            if (!wrong.empty()) return wrong;
        }
        if (out[0].columns != 1 || out[0].rows < 12) return "the state's scalars are " + describe_shape(out[0]);
        if (out.size() > 1 && out[1].columns != 4) return "the state's sites are " + describe_shape(out[1]);
        return "";
    }
    if (command == "field") {
        if (out.empty()) return "'field' gave no mean";
        for (const Value& v : out) {
            const std::string wrong = check_real_double(v, "a field summary");
            if (!wrong.empty()) return wrong;
            if (v.columns != 1 || v.rows != out[0].rows) return "a field summary is " + describe_shape(v);
        }
        if (out.size() > 1)
            for (const double sd : out[1].values)
                if (sd < 0.0) return "a negative standard deviation";
        return "";
    }
    return "accepted the command '" + command + "'";
}

// A sweep of a few sites under the sanitizers takes some microseconds: a
// run of more than 64 iterations is left out, and so is a model of more
// than 2000 trials in all, whose every iteration makes as many Polya-Gamma
// draws (2^31 - 1 trials take minutes).
bool engine_too_long(const Call& call) {
    const std::string command = call.inputs.empty() ? "" : text_of(call.inputs[0]);
    // Too few inputs, an empty number or a NaN all give false, so such calls reach the module and
    // its argument checks. The commands decoded here ask for at most 11 iterations; a larger
    // number comes from a change to the call.
    if (command == "run")
        return call.inputs.size() >= 3 && !call.inputs[2].values.empty() && call.inputs[2].values[0] > 64.0;
    // The other commands are not limited, and a "create" with fewer than 8 inputs has no trials to
    // add up.
    if (command != "create" || call.inputs.size() < 8) return false;
    double trials = 0.0;
    for (const double t : call.inputs[7].values) trials += t > 0.0 ? t : 0.0;  // NaN counts nothing
    return trials > 2000.0;
}

// The fields are given by position, in the order of ModuleProfile, and those left off at the end
// keep their null defaults; the engine writes nullptr for the random source only to reach the two
// after it. In the size dimensions, {0, false, 4} means input 0 with 4 or more columns, beyond the
// 3 dimensions the coordinates here use.
const ModuleProfile modules[] = {
    {"gridsweep", {"gridsweep:"}, grid_call, {{3, true}, {4, false}}, check_sweep_outputs, &grid_source},
    {"layersweep", {"layersweep:"}, layer_call, {{3, true}, {4, false}}, check_sweep_outputs, &layer_source},
    {"polyagamma", {"polyagamma:"}, polyagamma_call,
     {{0, true}, {0, false}, {1, false}, {1, true, std::size_t{1} << 31}}, check_polyagamma_outputs,
     &polyagamma_source, polyagamma_too_long},
    {"spdrecip", {"mexFunction:spdrecip:", "MATLAB:spdrecip:"}, spd_call, {}, check_spd_outputs, nullptr},
    {"earlier_neighbors", {"earlier_neighbors:"}, neighbors_call, {{0, true, std::size_t{1} << 31}, {0, false, 4}},
     check_neighbors_outputs},
    {"order_maximin", {"order_maximin:"}, maximin_call, {{0, true, std::size_t{1} << 31}, {0, false, 4}},
     check_maximin_outputs},
    {"nngp_conditionals", {"nngp_conditionals:"}, conditionals_call, {{1, true, std::size_t{1} << 31}, {1, false, 4}},
     check_conditionals_outputs},
    {"nngp_residuals", {"nngp_residuals:"}, residuals_call,
     {{1, true, std::size_t{1} << 31}, {1, false, 4}, {0, false, std::size_t{1} << 31}, {5, false, std::size_t{1} << 31}},
     check_residuals_outputs},
    {"nearest_sites", {"nearest_sites:"}, nearest_call,
     {{0, true, std::size_t{1} << 31}, {1, true, std::size_t{1} << 31}, {0, false, 4}, {1, false, 4}},
     check_nearest_outputs},
    {"precision_sweep_inputs", {"precision_sweep_inputs:"}, precision_call, {}, check_precision_outputs},
    {"nngp_sweep", {"nngp_sweep:"}, nngp_sweep_call,
     {{0, true, std::size_t{1} << 31}, {0, false, std::size_t{1} << 31}}, check_nngp_sweep_outputs},
    {"fieldsweep_engine", {"fieldsweep_engine:"}, engine_create_call, {}, check_engine_outputs, nullptr,
     engine_too_long, engine_command_call},
};

}  // namespace

const ModuleProfile* find_module(const std::string& name) {
    // The loop variable must be a reference, since its address is returned. It points into the
    // table, which lives as long as the program, so callers may keep it and must not free it.
    for (const ModuleProfile& module : modules)
        if (name == module.name) return &module;
    return nullptr;
}

// The names come in the order of the table, and each one is accepted by find_module.
std::vector<std::string> module_names() {
    std::vector<std::string> names;
    for (const ModuleProfile& module : modules) names.emplace_back(module.name);
    return names;
}

}  // namespace fieldsweep::fuzz
