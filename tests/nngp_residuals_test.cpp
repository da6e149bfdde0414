// The fit's field cores: conditionals and residuals from a neighbour matrix
// on several threads (bits of the serial conditionals, residuals of a plain
// loop, the same on any number of threads, the lowest failing site
// reported), the matrix's faults, the blocks' threads, and the nearest
// sites of new points against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "field/conditionals.hpp"
#include "field/earlier_neighbors.hpp"
#include "field/nearest_sites.hpp"
#include "field/parallel_blocks.hpp"
#include "field/residuals.hpp"
#include "tests/support/coordinates.hpp"
#include "tests/support/same_bits.hpp"

namespace fieldsweep {
namespace {

using field::ConditionalOutcome;
using field::Covariance;
using field::CovarianceKind;
using field::NeighborFault;
using testing::Coordinates;
using testing::same_bits;

// An m x n neighbour matrix, zeros past each count.
struct Matrix {
    std::int32_t rows, sites;
    // Column after column, rows entries to a site. An entry is a site number counted from 1, held
    // as a double; 0 means no neighbour.
    std::vector<double> numbers;
    field::NeighborMatrix view() const { return {numbers.data(), rows, sites}; }
    // The cast comes before the product, so the offset is not computed in 32 bits.
    double* column(std::int32_t i) { return numbers.data() + static_cast<std::size_t>(i) * rows; }
};

// Each site's earlier neighbours as earlier_neighbors finds them; site 0,
// which has none, lists the m sites after it instead, as a new site lists
// fitted ones.
Matrix earlier_matrix(const field::Points& points, std::int32_t m) {
    const field::NeighborTable table = field::earlier_neighbors(points, m);
    Matrix matrix{m, points.count, std::vector<double>(static_cast<std::size_t>(m) * points.count, 0.0)};
    // The table counts sites from 0 and packs its lists end to end. Subtracting the list's start
    // gives the row, and adding 1 gives the matrix's numbering; a list shorter than m leaves zeros
    // below it.
    for (std::int32_t i = 0; i < points.count; ++i)
        for (std::size_t k = table.starts[i]; k < table.starts[i + 1]; ++k)
            matrix.column(i)[k - table.starts[i]] = table.sites[k] + 1.0;
    // With m = 4 the first column becomes 2, 3, 4, 5, which are sites 1 to 4 counted from 0. The
    // second condition ends the list early when there are fewer than m other sites.
    for (std::int32_t k = 0; k < m && k + 1 < points.count; ++k) matrix.column(0)[k] = k + 2.0;
    return matrix;
}

// Results of one computation. Weights are laid out like the matrix's numbers, and residuals like
// the values, one column after another; serial_conditionals leaves the residuals empty.
struct Residuals {
    std::vector<double> residuals, variances, weights;
    ConditionalOutcome outcome;
};

Residuals run(const Matrix& matrix, const field::Points& points, const Covariance& covariance,
              const std::vector<double>& values, std::int32_t columns, int threads) {
    // Filled by check_neighbors and then read by nngp_residuals, so the check has to come first. A
    // matrix given to this helper must be free of faults.
    std::vector<std::int32_t> counts(static_cast<std::size_t>(matrix.sites));
    EXPECT_EQ(field::check_neighbors(matrix.view(), threads, counts.data()).kind, NeighborFault::none);
    Residuals r{std::vector<double>(values.size()), std::vector<double>(static_cast<std::size_t>(matrix.sites)),
                std::vector<double>(matrix.numbers.size()), {}};
    r.outcome = field::nngp_residuals(matrix.view(), counts.data(), points, covariance, values.data(), columns,
                                      threads, {r.residuals.data(), r.variances.data(), r.weights.data()});
    return r;
}

// The serial conditionals of the same lists, laid out as the matrix.
Residuals serial_conditionals(Matrix matrix, const field::Points& points, const Covariance& covariance) {
    Residuals r{{}, std::vector<double>(static_cast<std::size_t>(matrix.sites)),
                std::vector<double>(matrix.numbers.size(), 0.0), {}};
    std::vector<NeighborList> lists;
    std::vector<double*> columns;
    // A list's length is the number of entries before its first zero. The lists point into this
    // function's own copy of the matrix and the columns into r.weights, and neither buffer may be
    // resized before the call below.
    for (std::int32_t i = 0; i < matrix.sites; ++i) {
        std::int32_t count = 0;
        while (count < matrix.rows && matrix.column(i)[count] != 0.0) ++count;
        lists.push_back({matrix.column(i), count});
        columns.push_back(r.weights.data() + static_cast<std::size_t>(i) * matrix.rows);
    }
    r.outcome = field::nngp_conditionals(points, lists.data(), covariance, columns.data(), r.variances.data());
    return r;
}

// A draw u becomes 4u - 2, so 0.25 gives -1 and 0.75 gives 1: values of both signs. The same seed
// gives the same values again.
std::vector<double> values_of(std::size_t count, std::uint64_t seed) {
    testing::DataGenerator gen{seed};
    std::vector<double> v(count);
    for (double& x : v) x = 4.0 * gen.uniform() - 2.0;
    return v;
}

// Results are compared bit for bit, without a tolerance, so a change in the order of operations
// that alters even the last bit fails here.
TEST(NngpResiduals, SerialConditionalsBitsAndPlainResidualsOnAnyThreadCount) {
    const CovarianceKind kinds[] = {CovarianceKind::exponential, CovarianceKind::matern32, CovarianceKind::matern52,
                                    CovarianceKind::squared_exponential};
    for (int d = 1; d <= 3; ++d) {
        const Coordinates c = testing::scattered(5000, d, 40 + d);
        const field::Points points = c.points();
        const Matrix matrix = earlier_matrix(points, d == 1 ? 4 : 10);
        const std::vector<double> values = values_of(3 * 5000, d);
        // The range passed below is 5000^(-1/d): 0.0002 on a line, about 0.014 in the plane and
        // about 0.058 in space.
        for (CovarianceKind kind : kinds) {
            // A range of about the sites' spacing.
            const Covariance covariance{kind, 1.7, std::pow(5000.0, -1.0 / d), 0.0};
            // Computed once for a kind and dimension, then used as the reference for the four
            // thread counts. It supplies the weights of the plain loop too, so a wrong residual
            // can be told from a wrong weight.
            const Residuals expected = serial_conditionals(matrix, points, covariance);
            ASSERT_EQ(expected.outcome.kind, ConditionalOutcome::computed) << d << " " << static_cast<int>(kind);
            // The plain loop: each product and sum rounded on its own, in list order.
            std::vector<double> plain(values.size());
            for (std::size_t j = 0; j < 3; ++j)
                for (std::int32_t i = 0; i < 5000; ++i) {
                    double sum = 0.0;
                    for (std::int32_t k = 0; k < matrix.rows && matrix.numbers[i * matrix.rows + k] != 0.0; ++k) {
                        // An entry of 7 means site 6 counted from 0; in the third column of values
                        // (j = 2) that is element 2 * 5000 + 6 = 10006.
                        const auto neighbor = static_cast<std::size_t>(matrix.numbers[i * matrix.rows + k]) - 1;
                        const double term = expected.weights[i * matrix.rows + k] * values[j * 5000 + neighbor];
                        sum = sum + term;
                    }
                    plain[j * 5000 + i] = values[j * 5000 + i] - sum;
                }
            // The 5000 sites do not divide evenly by 3, so that count also covers blocks of
            // unequal size.
            for (int threads : {1, 2, 3, 8}) {
                const Residuals got = run(matrix, points, covariance, values, 3, threads);
                ASSERT_EQ(got.outcome.kind, ConditionalOutcome::computed);
                // The whole array is compared, including the places past a site's count, which
                // must be zero as they are in the serial result.
                EXPECT_TRUE(same_bits(got.weights, expected.weights)) << d << " " << threads;
                EXPECT_TRUE(same_bits(got.variances, expected.variances)) << d << " " << threads;
                EXPECT_TRUE(same_bits(got.residuals, plain)) << d << " " << threads;
            }
        }
    }
}

TEST(NngpResiduals, ASiteWithoutNeighboursKeepsTheVarianceAndItsValue) {
    const Coordinates c = testing::scattered(3, 2, 7);
    // Zero rows, so the numbers are empty and no site has a list. Nothing is then subtracted: the
    // variance stays at 2.5 and the residuals equal the values passed in.
    const Matrix none{0, 3, {}};
    const Residuals got = run(none, c.points(), {CovarianceKind::matern32, 2.5, 1.0, 0.0}, {1.0, -2.0, 0.5}, 1, 2);
    EXPECT_EQ(got.variances, (std::vector<double>{2.5, 2.5, 2.5}));
    EXPECT_EQ(got.residuals, (std::vector<double>{1.0, -2.0, 0.5}));
}

TEST(NngpResiduals, TheLowestFailingSiteIsReportedOnAnyThreadCount) {
    Coordinates c = testing::scattered(6000, 2, 9);
    // Built before the two sites move, so the lists still name the neighbours the sites are about
    // to be placed on.
    const Matrix matrix = earlier_matrix(c.points(), 8);
    // Sites 700 and 5200 each at the place of their first neighbour.
    for (std::int32_t site : {5200, 700}) {
        // site * 8 is the top of that site's column, its first listed neighbour. Coordinates are
        // stored axis after axis, so the copy below steps by 6000 from one axis to the next.
        const auto neighbor = static_cast<std::int32_t>(matrix.numbers[site * 8]) - 1;
        for (int a = 0; a < 2; ++a) c.values[a * 6000 + site] = c.values[a * 6000 + neighbor];
    }
    const std::vector<double> values(6000, 1.0);
    // A covariance too smooth for its range: the serial loop's first failure.
    const Covariance smooth{CovarianceKind::squared_exponential, 1.0, 5.0, 0.0};
    const ConditionalOutcome serial = serial_conditionals(matrix, c.points(), smooth).outcome;
    // Without a failure in the serial run, the comparisons of the second covariance would prove
    // nothing about which failure is reported. Its kind and site are not fixed here; they are
    // taken from the serial loop.
    ASSERT_NE(serial.kind, ConditionalOutcome::computed);
    for (int threads : {1, 2, 3, 8}) {
        const ConditionalOutcome repeated =
            run(matrix, c.points(), {CovarianceKind::exponential, 1.0, 0.1, 0.0}, values, 1, threads).outcome;
        EXPECT_EQ(repeated.kind, ConditionalOutcome::repeated_site) << threads;
        // Counted from 0, like the index used to move the site. Site 5200 fails as well, and a
        // thread may meet it first, but the lower site has to win.
        EXPECT_EQ(repeated.site, 700) << threads;
        const ConditionalOutcome indefinite = run(matrix, c.points(), smooth, values, 1, threads).outcome;
        EXPECT_EQ(indefinite.kind, serial.kind) << threads;
        EXPECT_EQ(indefinite.site, serial.site) << threads;
    }
}

TEST(NngpResiduals, NeighbourMatrixFaultsNameTheFirstSite) {
    struct Case {
        const char* what;
        std::vector<double> column_4;  // site 4's column of 3 (0-based site 3 of 6)
        NeighborFault::Kind kind;
        // The row of the offending entry counted from 0; the -1 of a faultless case is not
        // compared.
        std::int32_t row;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Valid numbers run from 1 to 6, and the column under test belongs to number 4. So 4 is the
    // site itself and 7 is past the end. For a repeat the second occurrence is named: 5, 1, 5
    // gives row 2. After a zero, the nonzero entry is named, not the zero. Lists need no order and
    // may hold later sites, as 6, 5, 1 shows.
    const Case cases[] = {
        {"fine", {1, 2, 0}, NeighborFault::none, -1},
        {"a fraction", {1, 2.5, 0}, NeighborFault::not_a_site, 1},
        {"NaN", {nan, 0, 0}, NeighborFault::not_a_site, 0},
        {"negative", {-1, 0, 0}, NeighborFault::not_a_site, 0},
        {"past the sites", {7, 0, 0}, NeighborFault::not_a_site, 0},
        {"infinite", {std::numeric_limits<double>::infinity(), 0, 0}, NeighborFault::not_a_site, 0},
        {"itself", {2, 4, 0}, NeighborFault::itself, 1},
        {"repeated", {5, 1, 5}, NeighborFault::repeated, 2},
        {"after a zero", {1, 0, 6}, NeighborFault::after_zero, 2},
        {"a later site", {6, 5, 1}, NeighborFault::none, -1},
    };
    for (const Case& c : cases)
        for (int threads : {1, 3, 8}) {
            Matrix matrix{3, 6, std::vector<double>(18, 0.0)};
            std::copy(c.column_4.begin(), c.column_4.end(), matrix.column(3));
            // A later fault in site 6's column, which the first must mask.
            if (c.kind != NeighborFault::none) matrix.column(5)[0] = 6;
            // Starts at -1, which is no possible count, so a count left unwritten cannot pass for
            // a right one.
            std::vector<std::int32_t> counts(6, -1);
            const NeighborFault fault = field::check_neighbors(matrix.view(), threads, counts.data());
            EXPECT_EQ(fault.kind, c.kind) << c.what << ", " << threads << " threads";
            if (c.kind == NeighborFault::none) {
                EXPECT_EQ(counts[3], static_cast<std::int32_t>(std::count_if(c.column_4.begin(), c.column_4.end(),
                                                                             [](double v) { return v != 0.0; })))
                    << c.what;
                continue;
            }
            // Column 5 holds its own number 6, a fault too. The answer must stay site 3 even when
            // another thread checks column 5.
            EXPECT_EQ(fault.site, 3) << c.what;
            EXPECT_EQ(fault.row, c.row) << c.what;
        }
}

TEST(ParallelBlocks, EveryBlockRunsAndTheLowestThrowIsRethrownAfterTheJoin) {
    for (int blocks : {1, 3, 8}) {
        std::vector<int> done(100, 0);
        try {
            field::parallel_blocks(100, blocks, [&](int block, std::int64_t first, std::int64_t last) {
                // Blocks write separate elements, so they need no lock. The marks come before the
                // throw, which lets the count at the end cover the throwing blocks as well.
                for (std::int64_t i = first; i < last; ++i) done[i] = 1;
                // One block throws nothing, three blocks throw only from block 2, and eight throw
                // from 2, 4 and 6. The rethrown message is therefore 2 whenever there is one.
                if (block > 0 && block % 2 == 0) throw std::runtime_error(std::to_string(block));
            });
            // Reached only when nothing was thrown. With 3 or 8 blocks it fails, which catches an
            // exception that got lost.
            EXPECT_LT(blocks, 3);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "2");
        }
        // Checked after the catch as well: all 100 marks must be there although some blocks threw,
        // so the others have to finish before the exception comes out.
        EXPECT_EQ(std::count(done.begin(), done.end(), 1), 100) << blocks << " blocks";
    }
}

// The m nearest sites of `query` by (exact squared distance, site number).
std::vector<std::pair<double, std::int32_t>> brute_force_nearest(const field::Points& sites, const double* query,
                                                                 std::int32_t m) {
    std::vector<std::pair<double, std::int32_t>> all;
    // Pairs compare by distance and then by site number, so of sites 7 and 3 at the same distance,
    // 3 comes first. The partial sort below needs m to be no more than the number of sites.
    for (std::int32_t s = 0; s < sites.count; ++s) all.emplace_back(field::squared_distance(query, sites, s), s);
    std::partial_sort(all.begin(), all.begin() + m, all.end());
    all.resize(static_cast<std::size_t>(m));
    return all;
}

void expect_brute_force_nearest(const Coordinates& sites, const Coordinates& queries, std::int32_t m) {
    const field::Points s = sites.points(), q = queries.points();
    for (int threads : {1, 3}) {
        std::vector<double> numbers(static_cast<std::size_t>(m) * q.count), squared(numbers.size());
        field::nearest_sites(s, q, m, threads, numbers.data(), squared.data());
        for (std::int32_t j = 0; j < q.count; ++j) {
            // Room for up to three dimensions. The coordinates are gathered here because
            // squared_distance takes the query as one run of numbers.
            double query[3];
            for (int a = 0; a < q.dimension; ++a) query[a] = q.at(j, a);
            const auto expected = brute_force_nearest(s, query, m);
            for (std::int32_t k = 0; k < m; ++k) {
                // Numbers and distances must match exactly, ties included. The answer counts sites
                // from 1 and brute force from 0, hence the added 1.
                ASSERT_EQ(numbers[j * m + k], expected[k].second + 1.0) << "point " << j << ", neighbour " << k;
                ASSERT_EQ(squared[j * m + k], expected[k].first) << "point " << j << ", neighbour " << k;
            }
        }
    }
}

// `count` copies of the first point of c, inserted before site `at`.
Coordinates with_copies(const Coordinates& c, std::int32_t at, std::int32_t count) {
    Coordinates out{{}, c.count + count, c.dimension};
    // Axes are the outer loop because the values are appended axis after axis.
    for (int a = 0; a < c.dimension; ++a)
        for (std::int32_t i = 0; i < out.count; ++i) {
            // With at = 150 and count = 300, sites 0 to 149 keep their numbers, 150 to 449 repeat
            // site 0, and 450 takes old site 150.
            const std::int32_t from = i < at ? i : i < at + count ? 0 : i - count;
            out.values.push_back(c.points().at(from, a));
        }
    return out;
}

TEST(NearestSites, MatchBruteForce) {
    for (int d = 1; d <= 3; ++d)
        expect_brute_force_nearest(testing::scattered(2000, d, d), testing::scattered(500, d, 10 + d), 15);
    // Integer grids searched from grid points and from half-way points: ties everywhere.
    Coordinates halves = testing::shuffled_grid(12, 2, 5);
    for (double& v : halves.values) v = v + 0.5;
    // The counts cut through groups of equal distance. Away from the edges of a unit grid, a grid
    // point has 1, 4, 4 and 4 sites at its four smallest distances, 13 in all, so 12 leaves one
    // out. A half-way point has 4 and then 8, so 9 splits the second group. In three dimensions 1
    // + 6 + 12 = 19, so 20 takes one of the next group. Which tied site is kept must follow from
    // its number.
    expect_brute_force_nearest(testing::shuffled_grid(30, 2, 3), testing::shuffled_grid(12, 2, 4), 12);
    expect_brute_force_nearest(testing::shuffled_grid(30, 2, 3), halves, 9);
    expect_brute_force_nearest(testing::shuffled_grid(9, 3, 6), testing::shuffled_grid(5, 3, 7), 20);
    // Many sites at one place, more than m, with sites numbered around them;
    // many new points at that place and at another.
    const Coordinates crowded = with_copies(testing::scattered(400, 2, 8), 150, 300);
    // The first point ends up 52 times at the front of 151 queries: itself, 50 copies and one
    // more.
    const Coordinates queries = with_copies(with_copies(testing::scattered(100, 2, 9), 0, 50), 0, 1);
    Coordinates at_crowd{{}, 40, 2};
    for (int a = 0; a < 2; ++a) at_crowd.values.insert(at_crowd.values.end(), 40, crowded.points().at(0, a));
    // The crowded place holds 301 sites, the first point and its 300 copies. So 1 and 15 are
    // decided there by site number alone, while 320 must also take sites from around it.
    for (std::int32_t m : {1, 15, 320}) {
        expect_brute_force_nearest(crowded, queries, m);
        expect_brute_force_nearest(crowded, at_crowd, m);
    }
}

TEST(NearestSites, NoneWantedOneSiteAndEverySite) {
    const Coordinates sites = testing::scattered(30, 2, 2), queries = testing::scattered(7, 2, 3);
    // With m = 0 there is nothing to compare, and the call only has to return. With m = 30 the
    // search must return all the sites in order.
    expect_brute_force_nearest(sites, queries, 0);
    expect_brute_force_nearest(sites, queries, 30);
    expect_brute_force_nearest(testing::scattered(1, 3, 2), testing::scattered(4, 3, 3), 1);
    // No sites and none wanted: there is nothing to write, so null outputs are passed. The
    // temporary coordinates live until the call has returned.
    field::nearest_sites(testing::scattered(0, 2, 1).points(), queries.points(), 0, 2, nullptr, nullptr);
}

}  // namespace
}  // namespace fieldsweep
