// What each fuzzed module takes: a valid call from a few bytes, and the
// outputs an accepted call must have. A new module needs an entry here and
// one line in this folder's CMakeLists.txt.
#include <cmath>
#include <cstring>
#include <string>

#include "tests/fuzz/decoder.hpp"

namespace fieldsweep::fuzz {

namespace {

// Small values, mostly of either sign: latent values, weights, data.
std::vector<double> small_values(ByteSource& bytes, std::size_t n) {
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i) values.push_back((static_cast<int>(bytes.byte()) - 128) / 32.0);
    return values;
}

std::string describe_shape(const Value& v) {
    return "class " + std::to_string(v.class_id) + ", " + std::to_string(v.rows) + " x " + std::to_string(v.columns) +
           (v.complex ? ", complex" : "") + (v.sparse ? ", sparse" : "");
}

// --- gridsweep and layersweep ----------------------------------------------

// The nine inputs both sweep modules share, for M sites and K entries:
// each site lists up to two neighbours; each entry holds two weights.
Call sweep_call(ByteSource& bytes, double shared_flag, const std::vector<std::uint8_t>& mask, std::size_t k) {
    const std::size_t m = mask.size();
    std::vector<Value> lists, variances, weights;
    for (std::size_t i = 0; i < m; ++i) {
        std::vector<double> numbers;
        for (std::size_t j = bytes.below(3); j > 0; --j)
            numbers.push_back(1.0 + static_cast<double>(bytes.below(m)) + (bytes.flip() ? 0.5 : 0.0));
        lists.push_back(column(numbers));
    }
    for (std::size_t e = 0; e < k; ++e) {
        variances.push_back(scalar(0.25 + static_cast<double>(bytes.below(8))));
        weights.push_back(column(small_values(bytes, 2)));
    }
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
    const std::uint8_t bits = all_set ? 0xff : bytes.byte();
    std::vector<std::uint8_t> mask;
    for (std::size_t i = 0; i < m; ++i) mask.push_back((bits >> i) & 1);
    return mask;
}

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
    const auto shared_entry = static_cast<std::size_t>(std::sqrt(static_cast<double>(m)) + 1.0) * static_cast<std::size_t>(flag);
    const std::size_t k = std::max(own, own < m ? shared_entry + 1 : 0) + bytes.below(3);
    context = {static_cast<double>(m), static_cast<double>(k)};
    return sweep_call(bytes, flag, mask, k);
}

Call layer_call(ByteSource& bytes, Context& context) {
    // Four blocks of up to two sites, or up to three sites that all take
    // an entry of their own (too few for blocks).
    const bool blocks = bytes.below(4) != 0;
    const std::size_t m = blocks ? 4 * bytes.below(3) : 1 + bytes.below(3);
    const std::vector<std::uint8_t> mask = mask_of(bytes, m, !blocks);
    const double flag = static_cast<double>(bytes.below(2));
    const double base = static_cast<double>(bytes.below(3)) - 1.0;
    const auto base_entry = static_cast<std::size_t>(flag * (base + 1.0));
    // K / 4 entries per block, more than base_entry: every block's entry exists.
    const std::size_t k = std::max(own_entries(mask), 4 * (base_entry + 1 + bytes.below(2)));
    context = {static_cast<double>(m), static_cast<double>(k), static_cast<double>(m / 4), static_cast<double>(k / 4)};
    Call call = sweep_call(bytes, flag, mask, k);
    call.inputs.push_back(scalar(base));
    return call;
}

std::string check_sweep_outputs(const Call& call, const Outcome& outcome) {
    if (call.inputs.size() == 1)
        return outcome.outputs.empty() ? "" : "the reseed form set an output";
    if (outcome.outputs.empty()) return "the sweep form set no output";
    const Value& latent = call.inputs[3];
    const Value& out = outcome.outputs[0];
    if (out.class_id != class_id::double_ || out.complex || out.sparse || out.rows != latent.rows || out.columns != 1)
        return "output 1 is " + describe_shape(out) + "; expected a real double " + std::to_string(latent.rows) +
               " x 1";
    return "";
}

// --- spdrecip ----------------------------------------------------------------

// A diagonally dominant matrix: symmetric positive definite in its upper
// triangle, anything below it.
Call spd_call(ByteSource& bytes, Context& context) {
    const std::size_t n = bytes.below(5);
    const int precision = bytes.flip() ? class_id::single : class_id::double_;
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
    if (a.element_count() == 0) return same(x, a) ? "" : "an empty input did not come back as its copy";
    if (x.class_id != a.class_id || x.complex || x.sparse || x.rows != a.rows || x.columns != a.columns)
        return "output 1 is " + describe_shape(x) + "; expected " + describe_shape(a);
    const std::size_t n = x.rows;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i)
            if (std::memcmp(&x.values[i + j * n], &x.values[j + i * n], sizeof(double)) != 0)
                return "output 1 is not exactly symmetric";
    return "";
}

const ModuleSpec modules[] = {
    {"gridsweep", {"gridsweep:"}, grid_call, {{3, true}, {4, false}}, check_sweep_outputs, 9},
    {"layersweep", {"layersweep:"}, layer_call, {{3, true}, {4, false}}, check_sweep_outputs, 10},
    {"spdrecip", {"mexFunction:spdrecip:", "MATLAB:spdrecip:"}, spd_call, {}, check_spd_outputs, 0},
};

}  // namespace

const ModuleSpec* find_module(const std::string& name) {
    for (const ModuleSpec& module : modules)
        if (name == module.name) return &module;
    return nullptr;
}

std::vector<std::string> module_names() {
    std::vector<std::string> names;
    for (const ModuleSpec& module : modules) names.emplace_back(module.name);
    return names;
}

}  // namespace fieldsweep::fuzz
