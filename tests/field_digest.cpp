// Prints digests of the field cores' results on fixed scattered sites: the
// neighbour lists, the maximin order, the exponential, the conditionals of each covariance,
// the residuals of values under them on three threads, and the nearest
// sites of new points. Built at -O0 and -O3; a test
// requires the two outputs to be identical.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <vector>

#include "field/conditionals.hpp"
#include "field/earlier_neighbors.hpp"
#include "field/logarithm.hpp"
#include "field/nearest_sites.hpp"
#include "field/precision_inputs.hpp"
#include "field/residuals.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/nngp_problem.hpp"

namespace {

using namespace fieldsweep;

using testing::Digest;

}  // namespace

// Runs each core in turn and hashes its results into one printed line per digest. One seeded
// generator supplies all the random inputs, so a draw added, dropped or moved changes the digests
// of the sections after it. The neighbour table, the lists built from it and the variances buffer
// are reused by later sections.
int main() {
    const std::int32_t m = 3000, k = 12;
    testing::DataGenerator gen{99};
    std::vector<double> xy(2 * m);
    for (double& v : xy) v = gen.uniform();
    // Coordinates lie by column: the first m values are the sites' first coordinates, the next m
    // their second.
    const field::Points points{xy.data(), m, 2};

    const field::NeighborTable table = field::earlier_neighbors(points, k);
    Digest lists, order;
    for (std::int32_t site : table.sites) lists.add(site);
    for (std::int32_t site : field::maximin_order(points)) order.add(site);
    std::printf("neighbours %016" PRIx64 " maximin %016" PRIx64 "\n", lists.hash, order.hash);

    Digest exponentials;
    // Arguments reach down to -746, so the results run from near 1 through the subnormals to 0.
    for (int k = 0; k < 100000; ++k) exponentials.add(field::exponential(-746.0 * gen.uniform()));
    std::printf("exponential %016" PRIx64 "\n", exponentials.hash);
    // Arguments over the whole range first, so that the loop of calls vectorises.
    std::vector<double> arguments(100000), logs(arguments.size()), logs_1p(arguments.size());
    // The exponent runs from 1030 down to -1079, so the arguments include infinities, subnormals
    // and zeros: 0.5 at exponent 1030 overflows, and at -1079 it rounds to 0.
    for (double& x : arguments) x = std::ldexp(gen.uniform(), 1030 - gen.below(2110));
    for (std::size_t k = 0; k < arguments.size(); ++k) logs[k] = field::logarithm(arguments[k]);
    // Arguments of 2^-54 or less give exactly -1 after the subtraction, which covers the
    // logarithm's infinite edge.
    for (std::size_t k = 0; k < arguments.size(); ++k) logs_1p[k] = field::logarithm_1p(arguments[k] - 1.0);
    Digest logarithms;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        logarithms.add(logs[k]);
        logarithms.add(logs_1p[k]);
    }
    std::printf("logarithm %016" PRIx64 "\n", logarithms.hash);

    std::vector<double> numbers(table.sites.size()), weights(table.sites.size()), variances(m);
    std::vector<NeighborList> neighbor_lists(m);
    std::vector<double*> columns(m);
    // The lists hold site numbers as doubles counted from 1, so table site 0 becomes 1.0.
    for (std::size_t n = 0; n < numbers.size(); ++n) numbers[n] = table.sites[n] + 1.0;
    for (std::int32_t i = 0; i < m; ++i) {
        // Site i owns entries starts[i] up to but not including starts[i + 1]: starts of 3 and 6
        // give a count of 3. These pointers go into numbers and weights, so neither vector may be
        // resized from here on.
        neighbor_lists[i] = {numbers.data() + table.starts[i], static_cast<std::int32_t>(table.starts[i + 1] - table.starts[i])};
        columns[i] = weights.data() + table.starts[i];
    }
    for (field::CovarianceKind kind : {field::CovarianceKind::exponential, field::CovarianceKind::matern32,
                                       field::CovarianceKind::matern52, field::CovarianceKind::squared_exponential}) {
        field::nngp_conditionals(points, neighbor_lists.data(), {kind, 1.3, 0.05, 0.01}, columns.data(),
                                 variances.data());
        Digest d;
        for (double w : weights) d.add(w);
        for (double v : variances) d.add(v);
        std::printf("conditionals %d %016" PRIx64 "\n", static_cast<int>(kind), d.hash);
    }

    // The lists as a k x m matrix, and two columns of values.
    std::vector<double> matrix(static_cast<std::size_t>(k) * m, 0.0), values(2 * static_cast<std::size_t>(m));
    std::vector<std::int32_t> counts(m);
    // Column i begins at i * k. Site 3 has only three earlier sites, so it fills entries 36 to 38
    // and the other nine of its column stay 0.
    for (std::int32_t i = 0; i < m; ++i)
        std::copy(neighbor_lists[i].indices, neighbor_lists[i].indices + neighbor_lists[i].count,
                  matrix.begin() + static_cast<std::ptrdiff_t>(i) * k);
    for (double& v : values) v = gen.uniform() - 0.5;
    const field::NeighborMatrix neighbors{matrix.data(), k, m};
    // Fills counts, which nngp_residuals reads below, so this has to come first.
    field::check_neighbors(neighbors, 3, counts.data());
    std::vector<double> residuals(values.size()), matrix_weights(matrix.size());
    for (field::CovarianceKind kind : {field::CovarianceKind::exponential, field::CovarianceKind::matern32}) {
        const field::ConditionalOutcome outcome =
            field::nngp_residuals(neighbors, counts.data(), points, {kind, 1.3, 0.05, 0.0}, values.data(), 2, 3,
                                  {residuals.data(), variances.data(), matrix_weights.data()});
        Digest d;
        // Hashing the outcome too makes a change in whether the conditionals could be computed
        // show in the digest.
        d.add(static_cast<std::int32_t>(outcome.kind));
        for (double r : residuals) d.add(r);
        for (double v : variances) d.add(v);
        for (double w : matrix_weights) d.add(w);
        std::printf("residuals %d %016" PRIx64 "\n", static_cast<int>(kind), d.hash);
    }

    std::vector<double> new_points(2 * 1000);
    for (double& v : new_points) v = gen.uniform();
    std::vector<double> nearest(static_cast<std::size_t>(k) * 1000), squared(nearest.size());
    field::nearest_sites(points, {new_points.data(), 1000, 2}, k, 3, nearest.data(), squared.data());
    Digest near;
    // Each site number is followed by its squared distance, so both are covered by the one digest.
    for (std::size_t e = 0; e < nearest.size(); ++e) near.add(nearest[e]), near.add(squared[e]);
    std::printf("nearest %016" PRIx64 "\n", near.hash);
    return 0;
}
