// precision_sweep_inputs: the inputs of a sweep over the field whose prior
// precision is the sparse matrix Q.
//
//   [shared_flag, own_entry_mask, neighbor_lists, entry_variances, ...
//    entry_weights] = precision_sweep_inputs(Q)
//   [..., shared_base] = precision_sweep_inputs(Q, 'layersweep')
//
// In the order gridsweep (or layersweep) takes them; the sites whose full
// conditionals agree bit for bit with the most common one share an entry.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "field/precision_inputs.hpp"
#include "modules/field_gateway.hpp"

// Turns a sparse precision matrix into the cell arrays, mask and scalars that a sweep call reads.
// The matrix passes through check_precision, full_conditionals and entry_layout in that order,
// each stage relying on what the one before established. Sites and entries are counted from 0
// throughout, and 1 is added only in messages and in the neighbour lists. Outputs are handed over
// after the last check, so a rejected matrix sets none.
const char fieldsweep::host::module_name[] = "precision_sweep_inputs";

void fieldsweep::host::module_gateway(const Call& call) {
    using namespace fieldsweep::field_gateway;
    require_inputs(call, 1, 2,
                   "[shared_flag, own_entry_mask, neighbor_lists, entry_variances, entry_weights, shared_base] = "
                   "precision_sweep_inputs(Q[, module])");
    field::SweepModule module = field::SweepModule::grid;
    if (call.input_count == 2) {
        char name[64];
        name_input(call.inputs[1], 2, "module", "gridsweep", name, sizeof name);
        if (std::strcmp(name, "layersweep") == 0) module = field::SweepModule::layer;
        else if (std::strcmp(name, "gridsweep") != 0)
            reject("unknownModule", "input 2 (module) is '%s'; it must be 'gridsweep' or 'layersweep'", name);
    }
    // The name has to be read first, because the sixth output, shared_base, exists for layersweep
    // only.
    require_outputs(call, module == field::SweepModule::layer ? 6 : 5);

    const Array* q = call.inputs[0];
    const SparseDoubles storage = sparse_doubles(q);
    if (!host::is_sparse(q) || storage.values == nullptr)
        reject("notSparse", "input 1 (Q) must be a real sparse double matrix; sparse(Q) makes one");
    if (storage.rows != storage.columns)
        reject("notSquare", "input 1 (Q) is %zu x %zu; it must be square", storage.rows, storage.columns);
    // Site numbers are 32-bit from here on, so this must come before the cast of the row count
    // below.
    if (storage.rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        reject("tooLarge", "input 1 (Q) has %zu rows; at most %d sites are supported", storage.rows,
               std::numeric_limits<std::int32_t>::max());
    const field::SparseColumns<SparseIndex> columns{static_cast<std::int32_t>(storage.rows), storage.column_starts,
                                                    storage.row_indices, storage.values};
    // Must precede full_conditionals, which divides by the diagonal and takes site j's weights
    // from column j, standing for row j only if Q is symmetric.
    const field::PrecisionFault fault = field::check_precision(columns);
    // The rejecting cases have no break: reject leaves the function by not returning.
    switch (fault.kind) {
        case field::PrecisionFault::none:
            break;
        case field::PrecisionFault::malformed:
            reject("malformed", "input 1 (Q): the storage of column %d is not a valid sparse matrix's", fault.column + 1);
        case field::PrecisionFault::not_finite:
            reject("notFinite", "input 1 (Q): Q(%d,%d) is not finite", fault.row + 1, fault.column + 1);
        case field::PrecisionFault::diagonal_not_positive:
            reject("diagonalNotPositive", "input 1 (Q): the diagonal element Q(%d,%d) is not positive", fault.row + 1,
                   fault.column + 1);
        case field::PrecisionFault::not_symmetric:
            reject("notSymmetric",
                   "input 1 (Q) is not symmetric: Q(%d,%d) differs from Q(%d,%d); (Q + Q') / 2 is symmetric",
                   fault.row + 1, fault.column + 1, fault.column + 1, fault.row + 1);
    }

    const field::FullConditionals fc = field::full_conditionals(columns);
    // Finite elements and a positive diagonal are not enough: Q(j,j) = 1e-310 passes the check
    // above, yet 1 / Q(j,j) exceeds the largest double, about 1.8e308. A negative result means no
    // such site.
    const std::int32_t overflowed = field::first_site_not_finite(fc);
    if (overflowed >= 0)
        reject("notFinite",
               "input 1 (Q): the full conditional of site %d is not finite: its variance 1 / Q(%d,%d) or a "
               "weight -Q(i,%d) / Q(%d,%d) overflows",
               overflowed + 1, overflowed + 1, overflowed + 1, overflowed + 1, overflowed + 1, overflowed + 1);
    const field::EntryLayout layout = field::entry_layout(fc, module);
    const std::int32_t m = columns.order;

    std::vector<double*> data;
    NewArray neighbor_lists = new_columns(m, [&](std::int32_t j) { return fc.count(j); }, data);
    // Column j's neighbours lie together from starts[j]: with starts[j] = 5 and two neighbours,
    // elements 5 and 6 are read, and a stored site 0 becomes 1.0.
    for (std::int32_t j = 0; j < m; ++j)
        for (std::int32_t k = 0; k < fc.count(j); ++k) data[j][k] = fc.neighbors[fc.starts[j] + k] + 1.0;

    // Own entries in site order, then the shared ones; the rest unused
    // (variance 1, no weights).
    std::vector<std::int32_t> entry_site(static_cast<std::size_t>(layout.entry_count), -1);
    // This numbering must match read_sites, which gives masked sites entries 0, 1, ... in site
    // order. A mask of 0, 1, 0, 1 puts site 1 in entry 0 and site 3 in entry 1.
    std::int32_t next = 0;
    for (std::int32_t j = 0; j < m; ++j)
        if (layout.own_entry_mask[j] != 0) entry_site[next++] = j;
    // A shared entry takes its variance and weights from one representative of the sites that use
    // it.
    for (std::size_t s = 0; s < layout.shared_entries.size(); ++s)
        entry_site[layout.shared_entries[s]] = layout.shared_representatives[s];

    // One row of K cells, since read_sweep_inputs counts entries by columns and rejects a column
    // of several cells.
    NewCells variances = new_cells(1, layout.entry_count);
    NewCells weights = new_cells(1, layout.entry_count);
    for (std::int32_t e = 0; e < layout.entry_count; ++e) {
        const std::int32_t site = entry_site[e];
        Created<double> variance = new_doubles(1, 1);
        // Unused entries need a value too: read_sweep_inputs rejects an empty variance cell
        // whether or not a site takes that entry.
        variance.data[0] = site < 0 ? 1.0 : fc.variances[site];
        set_cell(variances, e, std::move(variance.array));
        Created<double> w = new_doubles(site < 0 ? 0 : fc.count(site), 1);
        // Weights share the offsets of the neighbour lists, so weight k belongs to neighbour k.
        // Without the guard, an unused entry would index starts with -1.
        if (site >= 0) std::copy_n(fc.weights.data() + fc.starts[site], fc.count(site), w.data);
        set_cell(weights, e, std::move(w.array));
    }
    Created<std::uint8_t> mask = new_logicals(m, 1);
    std::copy(layout.own_entry_mask.begin(), layout.own_entry_mask.end(), mask.data);

    Created<double> flag = new_doubles(1, 1);
    flag.data[0] = layout.shared_flag;
    // These five fill sweep inputs 1, 2, 3, 5 and 6; input 4, the latent field, comes from the
    // caller.
    call.set_output(0, std::move(flag.array));
    call.set_output(1, std::move(mask.array));
    call.set_output(2, std::move(neighbor_lists));
    call.set_output(3, std::move(variances.array));
    call.set_output(4, std::move(weights.array));
    if (module == field::SweepModule::layer) {
        Created<double> base = new_doubles(1, 1);
        base.data[0] = layout.shared_base;
        call.set_output(5, std::move(base.array));
    }
}
