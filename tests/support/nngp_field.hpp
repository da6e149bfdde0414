// A small nearest-neighbour Gaussian process prior with a data term, in the
// m x n form nngp_sweep takes, and its dense precision, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "sweep/nngp_sweep.hpp"
#include "tests/support/nngp_problem.hpp"

namespace fieldsweep::testing {

struct NngpField {
    std::int32_t sites = 0, rows = 0;
    std::vector<double> neighbors, weights;  // rows x sites
    std::vector<std::int32_t> counts;
    std::vector<double> variances, omega, linear, w;

    NngpPrior prior() const { return NngpPrior{sites, rows, neighbors.data(), weights.data(), variances.data()}; }

    // The tables of a sweep and the residuals of w, which sweeps keep.
    struct Prepared {
        NngpTables tables;
        std::vector<double> residuals;
    };
    Prepared prepared() const {
        Prepared p{{}, std::vector<double>(w.size())};
        prepare_nngp_sweep(prior(), w.data(), p.residuals.data(), p.tables);
        return p;
    }

    // (I - B) x: x_i - sum_k b_ik x_N(i)k, the sum in list order.
    std::vector<double> residuals_of(const std::vector<double>& x) const {
        std::vector<double> r(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            double predicted = 0.0;
            for (std::int32_t k = 0; k < counts[i]; ++k) {
                const std::size_t e = i * static_cast<std::size_t>(rows) + static_cast<std::size_t>(k);
                const double term = weights[e] * x[static_cast<std::size_t>(neighbors[e]) - 1];
                predicted = predicted + term;
            }
            r[i] = x[i] - predicted;
        }
        return r;
    }
    NngpData data() const { return NngpData{omega.data(), linear.data()}; }

    // Q = (I - B)' F^-1 (I - B) + diag(omega), row-major sites x sites.
    std::vector<double> dense_precision() const {
        const auto n = static_cast<std::size_t>(sites);
        std::vector<double> i_minus_b(n * n, 0.0), q(n * n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            i_minus_b[i * n + i] = 1.0;
            for (std::int32_t k = 0; k < counts[i]; ++k) {
                const std::size_t e = i * static_cast<std::size_t>(rows) + static_cast<std::size_t>(k);
                i_minus_b[i * n + static_cast<std::size_t>(neighbors[e]) - 1] -= weights[e];
            }
        }
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b) {
                double sum = a == b ? omega[a] : 0.0;
                for (std::size_t i = 0; i < n; ++i) sum += i_minus_b[i * n + a] * i_minus_b[i * n + b] / variances[i];
                q[a * n + b] = sum;
            }
        return q;
    }
};

// `sites` sites, each with up to `rows` distinct earlier neighbours (site 1
// among them wherever it fits, so that one site has many children), some
// columns short; entries past a count hold a weight that must not be read.
inline NngpField make_nngp_field(std::int32_t sites, std::int32_t rows, std::uint64_t seed) {
    DataGenerator gen{seed};
    NngpField f;
    f.sites = sites;
    f.rows = rows;
    f.neighbors.assign(static_cast<std::size_t>(sites) * rows, 0.0);
    f.weights.assign(f.neighbors.size(), 1e300);
    f.counts.assign(static_cast<std::size_t>(sites), 0);
    for (std::int32_t i = 0; i < sites; ++i) {
        const std::int32_t most = i < rows ? i : rows;
        const std::int32_t count = most == 0 ? 0 : most - gen.below(2) * (most > 1 ? 1 : 0);
        std::vector<double> chosen;
        if (count > 0) chosen.push_back(1.0);
        while (static_cast<std::int32_t>(chosen.size()) < count) {
            const double candidate = 1.0 + gen.below(i);
            bool fresh = true;
            for (double c : chosen) fresh &= c != candidate;
            if (fresh) chosen.push_back(candidate);
        }
        for (std::int32_t k = 0; k < count; ++k) {
            const std::size_t e = static_cast<std::size_t>(i) * rows + static_cast<std::size_t>(k);
            f.neighbors[e] = chosen[static_cast<std::size_t>(count - 1 - k)];
            f.weights[e] = gen.uniform() * 1.2 - 0.6;
        }
        f.counts[static_cast<std::size_t>(i)] = count;
        f.variances.push_back(0.3 + gen.uniform() * 1.2);
        f.omega.push_back(i % 3 == 0 ? 0.0 : gen.uniform() * 2.0);
        f.linear.push_back(gen.uniform() * 2.0 - 1.0);
        f.w.push_back(gen.uniform() * 2.0 - 1.0);
    }
    return f;
}

}  // namespace fieldsweep::testing
