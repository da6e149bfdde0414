// The tiled mirror of spdrecip against the plain column-by-row loop that
// gives the same bits: the plain loop reads the upper triangle along rows,
// one cache line for every element once n columns no longer fit the cache.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_report.hpp"
#include "linalg/spd_inverse.hpp"

namespace {

template <class Real>
void plain_mirror(Real* a, std::size_t n) {
    for (std::size_t j = 0; j + 1 < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i) std::memcpy(&a[i + j * n], &a[j + i * n], sizeof(Real));
}

template <class Real>
void time_mirror(benchmark::State& state, void (*mirror)(Real*, std::size_t), std::size_t n) {
    std::vector<Real> a(n * n, Real(1));
    for (auto _ : state) {
        mirror(a.data(), n);
        benchmark::ClobberMemory();
    }
}

}  // namespace

template <class Real>
void register_pair(const std::string& precision, std::size_t n,
                   std::vector<fieldsweep::bench::Comparison>& comparisons) {
    const std::string tiled = "tiled_" + precision + "_" + std::to_string(n);
    const std::string plain = "plain_" + precision + "_" + std::to_string(n);
    benchmark::RegisterBenchmark(tiled.c_str(), time_mirror<Real>, fieldsweep::linalg::mirror_upper_into_lower<Real>,
                                 n);
    benchmark::RegisterBenchmark(plain.c_str(), time_mirror<Real>, plain_mirror<Real>, n);
    comparisons.push_back({tiled, plain, 0.0, fieldsweep::bench::Comparison::reported_only});
}

int main(int argc, char** argv) {
    std::vector<fieldsweep::bench::Comparison> comparisons;
    for (const std::size_t n : {500, 2000, 4000}) {
        register_pair<double>("double", n, comparisons);
        register_pair<float>("single", n, comparisons);
    }
    return fieldsweep::bench::run_and_compare(argc, argv, comparisons);
}
