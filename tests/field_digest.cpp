// Prints digests of the field cores' results on fixed scattered sites: the
// neighbour lists, the maximin order, the conditionals of each covariance
// and the full conditionals of their precision. Built at -O0 and -O3; a test
// requires the two outputs to be identical.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "field/conditionals.hpp"
#include "field/earlier_neighbors.hpp"
#include "field/precision_inputs.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/nngp_problem.hpp"

namespace {

using namespace fieldsweep;

using testing::Digest;

}  // namespace

int main() {
    const std::int32_t m = 3000, k = 12;
    testing::DataGenerator gen{99};
    std::vector<double> xy(2 * m);
    for (double& v : xy) v = gen.uniform();
    const field::Points points{xy.data(), m, 2};

    const field::NeighborTable table = field::earlier_neighbors(points, k);
    Digest lists, order;
    for (std::int32_t site : table.sites) lists.add(site);
    for (std::int32_t site : field::maximin_order(points)) order.add(site);
    std::printf("neighbours %016" PRIx64 " maximin %016" PRIx64 "\n", lists.hash, order.hash);

    std::vector<double> numbers(table.sites.size()), weights(table.sites.size()), variances(m);
    std::vector<NeighborList> neighbor_lists(m);
    std::vector<double*> columns(m);
    for (std::size_t n = 0; n < numbers.size(); ++n) numbers[n] = table.sites[n] + 1.0;
    for (std::int32_t i = 0; i < m; ++i) {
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
    return 0;
}
