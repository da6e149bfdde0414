// Decoded calls of the modules inside an embedded Octave interpreter: the
// fuzz targets' calls, from a fixed seed, against the modules as Octave
// users load them.
//
//   octave_calls check MODULE_DIR CALLS SEED MODULE...
//     CALLS decoded calls of each module, each checked as the fuzz targets
//     check theirs (checks.hpp); fails at the first broken promise.
//   octave_calls rss MODULE_DIR CALLS SEED MODULE...
//     CALLS rejected calls of each module, cycling through a few hundred
//     distinct ones after a warm-up; prints the process's resident size
//     before and after, and fails when it grew by more than GROWTH_LIMIT_KB.
#include <octave/oct.h>
#include <octave/Cell.h>
#include <octave/interpreter.h>
#include <octave/parse.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/checks.hpp"

namespace {

using namespace fieldsweep::fuzz;
namespace id = fieldsweep::fuzz::class_id;

// The limit is flat, not per call, so CALLS sets how small a leak shows: over 10000 calls, 256 kB
// is about 26 bytes a call. Growth of exactly 256 kB still passes.
constexpr long growth_limit_kb = 256;

// Converts by way of Octave's own integer element type, which rounds and saturates rather than
// wrapping: 300 stored as int8 becomes 127. Elements are copied in column-major linear order, so
// the values must not outnumber rows times columns.
template <class IntArray>
octave_value integers(const Value& v) {
    IntArray a(dim_vector(static_cast<octave_idx_type>(v.rows), static_cast<octave_idx_type>(v.columns)));
    for (std::size_t i = 0; i < v.values.size(); ++i) a(static_cast<octave_idx_type>(i)) = typename IntArray::element_type(v.values[i]);
    return octave_value(a);
}

// The Octave value for `v`. What Octave cannot hold is left out: sparsity
// but for doubles and logicals, and for a huge number of columns (a sparse
// array stores a start per column); complexity but for floating point. An
// array without data becomes an empty one of its huge dimension.
octave_value to_octave(const Value& v) {
    // This comes before the unbacked case, so an empty array that keeps its huge column count is
    // already dense by the time it is built. 1048576 columns may stay sparse, 1048577 may not. The
    // copy has sparse cleared, so the recursion goes one level deep.
    if (v.sparse && v.columns > (std::size_t{1} << 20)) {
        Value full = v;
        full.sparse = false;
        return to_octave(full);
    }
    // A missing input still takes up its position in the argument list, as a 0x0 double.
    if (v.missing) return octave_value(Matrix());
    // Without data, the larger dimension is kept and the other becomes 0, so nothing has to be
    // allocated for elements: 5000000000 x 3 becomes 5000000000 x 0. On a tie the rows become 0,
    // so 4 x 4 turns into 0 x 4.
    const auto r = static_cast<octave_idx_type>(v.unbacked ? (v.rows > v.columns ? v.rows : 0) : v.rows);
    const auto c = static_cast<octave_idx_type>(v.unbacked ? (v.rows > v.columns ? 0 : v.columns) : v.columns);
    if (v.unbacked) {
        Value empty = v;
        empty.unbacked = false;
        empty.rows = static_cast<std::size_t>(r);
        empty.columns = static_cast<std::size_t>(c);
        // Values and cells are resized to fit the new shape, because the loops below run over
        // their sizes and would otherwise write past the end of an empty array. Clearing unbacked
        // ends the recursion after this one step.
        empty.values.assign(empty.element_count(), 0.0);
        empty.cells.assign(empty.is_cell() ? empty.element_count() : 0, Value{});
        return to_octave(empty);
    }
    const dim_vector dims(r, c);
    switch (v.class_id) {
        case id::cell: {
            Cell cells(dims);
            // Each element is converted by the same rules, so cells may nest, and a missing or
            // unbacked element inside a cell becomes an empty array there.
            for (std::size_t i = 0; i < v.cells.size(); ++i) cells(static_cast<octave_idx_type>(i)) = to_octave(v.cells[i]);
            return octave_value(cells);
        }
        case id::double_:
            if (v.complex) {
                ComplexMatrix z(r, c);
                // Here the values hold real parts only. The imaginary part is a fixed 1.0 because
                // Octave narrows a complex value whose imaginary parts are all zero to a real one,
                // and the module would then receive a different class of input.
                for (std::size_t i = 0; i < v.values.size(); ++i) z(static_cast<octave_idx_type>(i)) = Complex(v.values[i], 1.0);
                return v.sparse ? octave_value(SparseComplexMatrix(z)) : octave_value(z);
            } else {
                Matrix m(r, c);
                for (std::size_t i = 0; i < v.values.size(); ++i) m(static_cast<octave_idx_type>(i)) = v.values[i];
                return v.sparse ? octave_value(SparseMatrix(m)) : octave_value(m);
            }
        case id::single:
            if (v.complex) {
                FloatComplexMatrix z(r, c);
                for (std::size_t i = 0; i < v.values.size(); ++i)
                    z(static_cast<octave_idx_type>(i)) = FloatComplex(static_cast<float>(v.values[i]), 1.0f);
                return octave_value(z);
            } else {
                FloatMatrix m(r, c);
                for (std::size_t i = 0; i < v.values.size(); ++i) m(static_cast<octave_idx_type>(i)) = static_cast<float>(v.values[i]);
                return octave_value(m);
            }
        case id::logical: {
            boolMatrix b(r, c);
            // Any non-zero value is true, so 0.5 and NaN both become true.
            for (std::size_t i = 0; i < v.values.size(); ++i) b(static_cast<octave_idx_type>(i)) = v.values[i] != 0.0;
            return v.sparse ? octave_value(SparseBoolMatrix(b)) : octave_value(b);
        }
        case id::char_: {
            charMatrix text(r, c);
            // The cap comes before the cast because converting a double beyond the range of
            // unsigned char is undefined; 300 becomes 255.
            for (std::size_t i = 0; i < v.values.size(); ++i)
                text(static_cast<octave_idx_type>(i)) = static_cast<char>(static_cast<unsigned char>(std::min(v.values[i], 255.0)));
            return octave_value(text, '\'');
        }
        case id::int8: return integers<int8NDArray>(v);
        case id::uint8: return integers<uint8NDArray>(v);
        case id::int16: return integers<int16NDArray>(v);
        case id::uint16: return integers<uint16NDArray>(v);
        case id::int32: return integers<int32NDArray>(v);
        case id::uint32: return integers<uint32NDArray>(v);
        case id::int64: return integers<int64NDArray>(v);
        default: return integers<uint64NDArray>(v);
    }
}

// Gives -1 for a class outside the table, such as a struct. from_octave then records the shape and
// flags but no values.
int class_of(const octave_value& v) {
    static const std::map<std::string, int> classes{
        {"cell", id::cell},     {"logical", id::logical}, {"char", id::char_},   {"double", id::double_},
        {"single", id::single}, {"int8", id::int8},       {"uint8", id::uint8},  {"int16", id::int16},
        {"uint16", id::uint16}, {"int32", id::int32},     {"uint32", id::uint32}, {"int64", id::int64},
        {"uint64", id::uint64}};
    const auto found = classes.find(v.class_name());
    return found == classes.end() ? -1 : found->second;
}

// What Octave holds, as a Value: the real parts, then the imaginary ones.
Value from_octave(const octave_value& v) {
    Value out;
    out.class_id = class_of(v);
    out.rows = static_cast<std::size_t>(v.rows());
    out.columns = static_cast<std::size_t>(v.columns());
    out.sparse = v.issparse();
    out.complex = v.iscomplex();
    // The order of the branches matters: complex is tested before single, so a complex single is
    // read through the double-based complex array, which widens each float exactly. A sparse array
    // is read out in full, its zeros included.
    if (v.iscell()) {
        const Cell cells = v.cell_value();
        for (octave_idx_type i = 0; i < cells.numel(); ++i) out.cells.push_back(from_octave(cells(i)));
    } else if (out.complex) {
        // A complex array of n elements gives 2n values, unlike the input to to_octave, which
        // carries only n. A Value read back here therefore must not be passed to to_octave again.
        const ComplexNDArray z = v.complex_array_value();
        for (octave_idx_type i = 0; i < z.numel(); ++i) out.values.push_back(z(i).real());
        for (octave_idx_type i = 0; i < z.numel(); ++i) out.values.push_back(z(i).imag());
    } else if (out.class_id == id::single) {
        const FloatNDArray a = v.float_array_value();  // exactly, to keep every bit of a float
        for (octave_idx_type i = 0; i < a.numel(); ++i) out.values.push_back(static_cast<double>(a(i)));
    } else if (out.class_id == id::char_) {
        const charNDArray text = v.char_array_value();
        // Going through unsigned char keeps bytes above 127 positive: byte 200 reads as 200, not
        // -56 where char is signed.
        for (octave_idx_type i = 0; i < text.numel(); ++i)
            out.values.push_back(static_cast<double>(static_cast<unsigned char>(text(i))));
    } else if (out.class_id >= 0) {
        const NDArray a = v.array_value();
        for (octave_idx_type i = 0; i < a.numel(); ++i) out.values.push_back(a(i));
    }
    return out;
}

class OctaveModule {
public:
    OctaveModule(octave::interpreter& interpreter, std::string name)
        : interpreter_(interpreter), name_(std::move(name)) {}

    // The call as Octave receives it, and its outcome.
    Outcome call(const Call& call, Call& as_passed, bool& inputs_unchanged) {
        // The octave_values stay alive in this list until after the call, so the same objects the
        // module received can be read again and compared.
        octave_value_list arguments;
        as_passed = Call{call.output_count, {}};
        for (const Value& input : call.inputs) {
            arguments.append(to_octave(input));
            // Recorded from the Octave value, not from the decoded input, since conversion may
            // have dropped sparsity, saturated integers or emptied an array. It is a separate copy
            // taken before the call, so a module that writes into its arguments cannot alter it.
            as_passed.inputs.push_back(from_octave(arguments(arguments.length() - 1)));
        }
        Outcome outcome;
        try {
            const octave_value_list results = octave::feval(name_, arguments, call.output_count);
            // Undefined results are skipped, so the outputs hold just the values that were really
            // set.
            for (octave_idx_type k = 0; k < results.length(); ++k)
                if (results(k).is_defined()) outcome.outputs.push_back(from_octave(results(k)));
        } catch (const octave::execution_exception& error) {
            // Resets the interpreter's state after the error so that the next feval starts
            // normally. Octave errors alone count as a rejection; an exception of another type
            // leaves this method.
            interpreter_.recover_from_exception();
            outcome.failed = true;
            outcome.identifier = error.identifier();
            outcome.message = error.message();
        }
        // Checked after rejected calls too, since a module may have written to an input before it
        // raised its error.
        inputs_unchanged = true;
        for (octave_idx_type k = 0; k < arguments.length(); ++k)
            inputs_unchanged &= same(from_octave(arguments(k)), as_passed.inputs[static_cast<std::size_t>(k)]);
        return outcome;
    }

private:
    octave::interpreter& interpreter_;
    std::string name_;
};

// Random bytes for one call: mostly short strings, as a fuzzer's are.
std::vector<std::uint8_t> call_bytes(std::mt19937_64& engine) {
    std::vector<std::uint8_t> bytes(8 + engine() % 120);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(engine());
    return bytes;
}

// An empty problem means the check passed, and the result is true. Otherwise the call is printed,
// along with the module's own error if it rejected the call.
bool report(const char* module, const std::string& problem, const Call& call, const Outcome& outcome) {
    if (problem.empty()) return true;
    std::fprintf(stderr, "%s: %s\n%s", module, problem.c_str(), describe(call).c_str());
    if (outcome.failed) std::fprintf(stderr, "rejected: %s: %s\n", outcome.identifier.c_str(), outcome.message.c_str());
    return false;
}

bool check_module(octave::interpreter& interpreter, const ModuleProfile& profile, long calls, std::uint64_t seed) {
    OctaveModule module(interpreter, profile.name);
    CallChecker checker(profile);
    // The engine is seeded anew for each module, so a failure can be repeated by naming that
    // module alone with the same seed and at least as many calls.
    std::mt19937_64 engine(seed);
    long accepted = 0;
    std::map<std::string, long> rejections;
    for (long n = 0; n < calls; ++n) {
        const std::vector<std::uint8_t> bytes = call_bytes(engine);
        const Call call = decode_call(profile, bytes.data(), bytes.size());
        // A skipped call still uses up one of the iterations, and its bytes have already been
        // drawn, so the calls after it stay the same.
        if (profile.too_long != nullptr && profile.too_long(call)) continue;
        Call as_passed;
        bool unchanged = false;
        const Outcome outcome = module.call(call, as_passed, unchanged);
        // The checker gets the call as Octave held it, because the outputs must be judged against
        // what the module really saw.
        if (!report(profile.name, checker.check(as_passed, outcome, unchanged), as_passed, outcome)) return false;
        if (outcome.failed) ++rejections[outcome.identifier];
        else ++accepted;
        // The probe runs right after the call, within the same interpreter. If it fails, the
        // report shows the call that came before the probe, not the probe itself.
        if (checker.has_probe()) {
            Call probe_passed;
            const Outcome probed = module.call(checker.probe(), probe_passed, unchanged);
            if (!report(profile.name, checker.check_probe(probed), as_passed, outcome)) return false;
        }
    }
    std::printf("%s: %ld calls, %ld accepted, %ld rejected with %zu identifiers:", profile.name, calls, accepted,
                calls - accepted, rejections.size());
    for (const auto& [identifier, count] : rejections) std::printf(" %s (%ld)", identifier.c_str(), count);
    std::printf("\n");
    return true;
}

// The second field of statm is the resident set in pages, counted here as 4 kB each.
long resident_kb() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * 4;
}

bool rss_module(octave::interpreter& interpreter, const ModuleProfile& profile, long calls, std::uint64_t seed) {
    OctaveModule module(interpreter, profile.name);
    std::mt19937_64 engine(seed);
    std::vector<Call> rejected;
    // Gathers 300 distinct draws that the module rejects; accepted calls are dropped, so the
    // measurement covers the error paths alone.
    while (rejected.size() < 300) {
        const std::vector<std::uint8_t> bytes = call_bytes(engine);
        const Call call = decode_call(profile, bytes.data(), bytes.size());
        if (profile.too_long != nullptr && profile.too_long(call)) continue;
        Call as_passed;
        bool unchanged = false;
        // The decoded call is kept, not as_passed, because replaying converts it again and
        // as_passed holds both halves of complex values.
        if (module.call(call, as_passed, unchanged).failed) rejected.push_back(call);
    }
    // Replays the rejected calls in turn: 10000 calls go through the 300 about 33 times. The
    // result is false as soon as one of them is accepted, since a call rejected once must be
    // rejected again.
    const auto run = [&](long count) {
        for (long n = 0; n < count; ++n) {
            Call as_passed;
            bool unchanged = false;
            if (!module.call(rejected[static_cast<std::size_t>(n) % rejected.size()], as_passed, unchanged).failed)
                return false;
        }
        return true;
    };
    // With 10000 calls this runs 2500 first, so that memory taken once and kept is already in the
    // first reading and does not count as growth.
    if (!run(calls / 4)) return false;  // warm-up: Octave's own caches and pools
    const long before = resident_kb();
    if (!run(calls)) return false;
    const long after = resident_kb();
    std::printf("%s: resident %ld kB before %ld rejected calls, %ld kB after (%+ld kB)\n", profile.name, before, calls,
                after, after - before);
    if (after - before > growth_limit_kb) {
        std::fprintf(stderr, "%s: the process grew by %ld kB over %ld rejected calls\n", profile.name, after - before,
                     calls);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Six arguments are the program name, the mode, the directory, the count, the seed and at
    // least one module.
    if (argc < 6 || (std::strcmp(argv[1], "check") != 0 && std::strcmp(argv[1], "rss") != 0)) {
        std::fprintf(stderr, "usage: %s check|rss MODULE_DIR CALLS SEED MODULE...\n", argv[0]);
        return 2;
    }
    const bool check = std::strcmp(argv[1], "check") == 0;
    const long calls = std::atol(argv[3]);
    const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);

    octave::interpreter interpreter;
    // Both settings must come before execute(), which performs the start-up. Without init files, a
    // user's own configuration cannot change the run.
    interpreter.initialize_history(false);
    interpreter.read_init_files(false);
    if (interpreter.execute() != 0) {
        std::fprintf(stderr, "the Octave interpreter did not start\n");
        return 2;
    }
    // Needs a started interpreter, and must come before the first module call so that feval can
    // find the modules by name.
    octave::feval("addpath", octave_value_list(octave_value(argv[2])), 0);

    bool sound = true;
    // Stops at the first module that fails. A name without a table is noticed only when its turn
    // comes, after the modules before it have run.
    for (int k = 5; k < argc && sound; ++k) {
        const ModuleProfile* profile = find_module(argv[k]);
        if (profile == nullptr) {
            std::fprintf(stderr, "no fuzz table for %s\n", argv[k]);
            return 2;
        }
        sound = check ? check_module(interpreter, *profile, calls, seed)
                      : rss_module(interpreter, *profile, calls, seed);
    }
    // Status 1 means a module failed its check; 2 is kept for wrong usage, an unknown module or an
    // interpreter that did not start.
    return sound ? 0 : 1;
}
