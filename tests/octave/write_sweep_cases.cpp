// Writes an Octave script defining sweep and Polya-Gamma calls and what the
// cores give for them, every double as its exact bit pattern, for the Octave
// tests to compare the modules against.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "polyagamma/fractional.hpp"
#include "random/random_source.hpp"
#include "tests/support/sweep_case.hpp"

namespace {

using fieldsweep::testing::SweepCase;

std::string hex(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    char text[20];
    std::snprintf(text, sizeof text, "%016" PRIx64, bits);
    return text;
}

// An Octave column from exact values.
std::string column(const std::vector<double>& values) {
    if (values.empty()) return "zeros(0, 1)";
    std::string s = "hex2num({";
    for (double v : values) s += "'" + hex(v) + "';";
    return s + "})";
}

void write_case(std::FILE* out, const char* name, const SweepCase& c, const std::vector<double>& expected) {
    std::fprintf(out, "%s.shared_flag = %s;\n", name, column({c.shared_flag}).c_str());
    std::string mask = "logical([";
    for (auto b : c.mask) mask += b ? "1;" : "0;";
    std::fprintf(out, "%s.mask = %s]);\n", name, mask.c_str());
    std::fprintf(out, "%s.lists = cell(%zu, 1);\n", name, c.neighbors.size());
    for (std::size_t i = 0; i < c.neighbors.size(); ++i)
        std::fprintf(out, "%s.lists{%zu} = %s;\n", name, i + 1, column(c.neighbors[i]).c_str());
    std::fprintf(out, "%s.latent = %s;\n", name, column(c.latent).c_str());
    std::fprintf(out, "%s.variances = num2cell(%s.');\n", name, column(c.variances).c_str());
    std::fprintf(out, "%s.weights = cell(1, %zu);\n", name, c.weights.size());
    for (std::size_t e = 0; e < c.weights.size(); ++e)
        std::fprintf(out, "%s.weights{%zu} = %s;\n", name, e + 1, column(c.weights[e]).c_str());
    std::fprintf(out, "%s.omega = %s;\n%s.response = %s;\n", name, column(c.omega).c_str(), name, column(c.response).c_str());
    std::fprintf(out, "%s.offset = %s;\n%s.shared_base = %s;\n", name, column({c.offset}).c_str(), name,
                 column({c.shared_base}).c_str());
    std::fprintf(out, "%s.expected = %s;\n", name, column(expected).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.m>\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 1;

    // Each expected result is the first sweep of a freshly loaded module.
    SweepCase grid = fieldsweep::testing::random_case(60, 40, 20);
    grid.shared_flag = 2;  // shared entry (7 + 1) * 2 = 16
    auto source = fieldsweep::fresh_random_source<fieldsweep::Form::main>();
    write_case(out, "grid", grid, grid.expected([](std::int32_t) { return 16; }, source));

    SweepCase layer = fieldsweep::testing::random_case(40, 40, 8);
    layer.shared_flag = 3;
    layer.shared_base = 1.5;  // base entry 3 * (1 + 1) = 6
    source = fieldsweep::fresh_random_source<fieldsweep::Form::main>();
    write_case(out, "layer", layer, layer.expected([](std::int32_t i) { return (i / 10) * 10 + 6; }, source));

    // An odd number of sites leaves a variate pending, which a reseed keeps:
    // the sweep after it starts with that variate.
    SweepCase odd = fieldsweep::testing::random_case(25, 30, 25);
    const auto own_entries = [](std::int32_t) { return 0; };
    source = fieldsweep::fresh_random_source<fieldsweep::Form::main>();
    write_case(out, "odd", odd, odd.expected(own_entries, source));
    reseed(source, fieldsweep::seed_from_scalar<fieldsweep::Form::main>(42.0));
    std::fprintf(out, "odd.expected_after_reseed = %s;\n", column(odd.expected(own_entries, source)).c_str());

    // Polya-Gamma draws after reseeding a fresh module with 7, for counts b
    // and tilts c that reach every path of the sampler, b whole or not.
    const std::vector<double> counts = {1, 3, 1, 2, 1, 1, 5, 1, 0.5, 2.25, 1e-6, 0.75};
    const std::vector<double> tilts = {0.0, -1.0, 2.5, 3.2, -6.0, 40.0, 1e-9, 700.0, 0.0, -1.5, 3.0, 12.0};
    const fieldsweep::polyagamma::ProposalTable table = fieldsweep::polyagamma::proposal_table();
    source = fieldsweep::fresh_random_source<fieldsweep::Form::main>();
    fieldsweep::reseed(source, 7u);
    std::vector<double> draws;
    for (std::size_t i = 0; i < tilts.size(); ++i)
        draws.push_back(fieldsweep::polyagamma::draw_real(counts[i], tilts[i], table, source));
    std::fprintf(out, "pg.b = %s;\npg.c = %s;\npg.expected = %s;\n", column(counts).c_str(), column(tilts).c_str(),
                 column(draws).c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}
