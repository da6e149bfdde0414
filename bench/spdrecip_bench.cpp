// spdrecip against Octave's own inv(A) and chol2inv(chol(A)): all three
// called through one embedded Octave interpreter, in one process, on the
// same matrices and the same BLAS and LAPACK (the ones Octave loads, which
// the Octave build of spdrecip links), for n = 500, 2000 and 4000 in double
// and single precision. Repeated, interleaved runs; medians and their
// ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/embedded_octave.hpp"
#include "bench/ratio_report.hpp"

namespace {

// A symmetric, strictly diagonally dominant matrix with a positive
// diagonal, hence positive definite (and well conditioned).
template <class OctaveMatrix>
OctaveMatrix spd_matrix(octave_idx_type n) {
    std::mt19937_64 engine(static_cast<std::uint64_t>(n));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    OctaveMatrix a(n, n);
    for (octave_idx_type j = 0; j < n; ++j) {
        a(j, j) = static_cast<double>(n);
        for (octave_idx_type i = j + 1; i < n; ++i) a(i, j) = a(j, i) = uniform(engine);
    }
    return a;
}

octave_value first_result(const char* function, const octave_value& argument) {
    return octave::feval(function, octave_value_list(argument), 1)(0);
}

// The three ways to the inverse, each a whole call through the interpreter.
octave_value spdrecip(const octave_value& a) { return first_result("spdrecip", a); }
octave_value chol2inv_of_chol(const octave_value& a) { return first_result("chol2inv", first_result("chol", a)); }
octave_value inv(const octave_value& a) { return first_result("inv", a); }

void time_inverse(benchmark::State& state, octave_value (*inverse)(const octave_value&), const octave_value& a) {
    for (auto _ : state) {
        octave_value x = inverse(a);
        benchmark::DoNotOptimize(x);
    }
}

}  // namespace

int main(int argc, char** argv) {
    octave::interpreter interpreter;
    if (!fieldsweep::bench::start_octave(interpreter, {SPDRECIP_OCTAVE_DIR})) return 2;

    const octave_idx_type sizes[] = {500, 2000, 4000};
    std::vector<octave_value> matrices;  // kept alive while the benchmarks run
    matrices.reserve(2 * std::size(sizes));
    std::vector<fieldsweep::bench::Comparison> comparisons;
    for (octave_idx_type n : sizes) {
        for (const std::string precision : {"double", "single"}) {
            matrices.push_back(precision == "double" ? octave_value(spd_matrix<Matrix>(n))
                                                     : octave_value(spd_matrix<FloatMatrix>(n)));
            const octave_value& a = matrices.back();
            const std::string suffix = "_" + precision + "_" + std::to_string(n);
            const std::pair<std::string, octave_value (*)(const octave_value&)> ways[] = {
                {"spdrecip", spdrecip}, {"chol2inv_chol", chol2inv_of_chol}, {"inv", inv}};
            for (const auto& [name, inverse] : ways)
                benchmark::RegisterBenchmark((name + suffix).c_str(), time_inverse, inverse, a)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            if (n == 2000) {
                // At most 0.95 times the time of chol2inv(chol(A)); at least 1.4 times faster than inv(A).
                comparisons.push_back({"spdrecip" + suffix, "chol2inv_chol" + suffix, 0.95, fieldsweep::bench::Comparison::time_ratio_at_most});
                comparisons.push_back({"spdrecip" + suffix, "inv" + suffix, 1.4});
            } else {
                comparisons.push_back({"spdrecip" + suffix, "chol2inv_chol" + suffix, 0.0, fieldsweep::bench::Comparison::reported_only});
                comparisons.push_back({"spdrecip" + suffix, "inv" + suffix, 0.0, fieldsweep::bench::Comparison::reported_only});
            }
        }
    }
    return fieldsweep::bench::run_and_compare(argc, argv, comparisons);
}
