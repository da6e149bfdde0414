// Sites for the field tests: scattered uniformly, or on a shuffled
// integer grid (many exact ties), from a fixed integer hash.
#pragma once

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "field/points.hpp"
#include "tests/support/nngp_problem.hpp"

namespace fieldsweep::testing {

// Column-major M x d coordinates.
struct Coordinates {
    std::vector<double> values;
    std::int32_t count;
    int dimension;
    field::Points points() const { return field::Points{values.data(), count, dimension}; }
};

inline Coordinates scattered(std::int32_t count, int dimension, std::uint64_t seed) {
    DataGenerator gen{seed};
    Coordinates c{std::vector<double>(static_cast<std::size_t>(count) * dimension), count, dimension};
    for (double& v : c.values) v = gen.uniform();
    return c;
}

// A side^d integer grid in a shuffled order: many exact ties.
inline Coordinates shuffled_grid(std::int32_t side, int dimension, std::uint64_t seed) {
    std::int32_t count = 1;
    for (int a = 0; a < dimension; ++a) count *= side;
    std::vector<std::int32_t> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    DataGenerator gen{seed};
    for (std::int32_t i = count - 1; i > 0; --i) std::swap(order[i], order[gen.below(i + 1)]);
    Coordinates c{std::vector<double>(static_cast<std::size_t>(count) * dimension), count, dimension};
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t cell = order[i];
        for (int a = 0; a < dimension; ++a, cell /= side) c.values[a * count + i] = cell % side;
    }
    return c;
}

}  // namespace fieldsweep::testing
