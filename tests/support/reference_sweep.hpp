// The sweep written the plain way, over std::mt19937 and libstdc++'s
// std::normal_distribution (the same normal stream as the main form: see
// normal_oracle_test.cpp). Tests compare the product against it bit for bit;
// the benchmark times the product against it.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/nngp_problem.hpp"

namespace fieldsweep::testing {

struct ReferenceStream {
    std::mt19937 engine;  // seed 5489
    std::normal_distribution<double> normal;
    double operator()() { return normal(engine); }
};

inline void reference_sweep(const NngpProblem& p, std::vector<double>& latent, ReferenceStream& stream) {
    int own_entry = -1;
    for (int i = 0; i < p.site_count; ++i) {
        const int e = p.own_entry_mask[i] ? ++own_entry : p.shared_entry;
        const std::vector<double>& neighbors = p.neighbor_numbers[i];
        double sum = 0.0;
        for (std::size_t j = 0; j < neighbors.size(); ++j)
            sum += latent[static_cast<int>(neighbors[j]) - 1] * p.weights[e][j];
        const double v = p.variances[e];
        const double w = p.omega[i];
        const double t = 1.0 / (1.0 / v + w);
        const double m = (sum / v + p.response[i] - 0.5 - w * p.offset) * t;
        latent[i] = stream() * std::sqrt(t) + m;
    }
}

}  // namespace fieldsweep::testing
