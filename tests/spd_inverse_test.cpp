// The tiled mirror and the LAPACK order check, on plain arrays (no LAPACK
// is linked here; the module tests run the whole inverse).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "linalg/spd_inverse.hpp"

namespace fieldsweep {
namespace {

// Random bit patterns, NaNs and infinities among them: the mirror must move
// bits, not values.
template <class Real>
std::vector<Real> random_bits(std::size_t count, std::uint32_t seed) {
    std::mt19937_64 bits(seed);
    std::vector<Real> values(count);
    for (Real& v : values) {
        const std::uint64_t pattern = bits();
        std::memcpy(&v, &pattern, sizeof v);
    }
    return values;
}

template <class Real>
void expect_mirror_matches_plain_loop() {
    constexpr std::size_t tile = linalg::mirror_tile<Real>;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, tile - 1, tile, tile + 1, 2 * tile + 3,
                          3 * tile - 5}) {
        std::vector<Real> tiled = random_bits<Real>(n * n, static_cast<std::uint32_t>(n));
        std::vector<Real> plain = tiled;
        for (std::size_t j = 0; j + 1 < n; ++j)
            for (std::size_t i = j + 1; i < n; ++i) std::memcpy(&plain[i + j * n], &plain[j + i * n], sizeof(Real));
        linalg::mirror_upper_into_lower(tiled.data(), n);
        EXPECT_TRUE(n == 0 || std::memcmp(tiled.data(), plain.data(), n * n * sizeof(Real)) == 0) << "n = " << n;
    }
}

TEST(SpdMirror, TiledCopyGivesTheBitsOfThePlainLoop) {
    expect_mirror_matches_plain_loop<double>();
    expect_mirror_matches_plain_loop<float>();
}

TEST(LapackOrder, FitsExactlyTheLapackIntegerRange) {
    constexpr std::size_t int32_max = std::numeric_limits<std::int32_t>::max();
    EXPECT_TRUE(lapack::order_fits<std::int32_t>(int32_max));
    EXPECT_FALSE(lapack::order_fits<std::int32_t>(int32_max + 1));
    EXPECT_TRUE(lapack::order_fits<std::int64_t>(int32_max + 1));
    EXPECT_TRUE(lapack::order_fits<std::int64_t>(std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(lapack::order_fits<std::int64_t>(std::numeric_limits<std::size_t>::max()));
}

}  // namespace
}  // namespace fieldsweep
