/*
 * Turns a string of bytes into a module call for fuzzing. Usually a profile makes a valid call and
 * records its characteristic numbers in the context; up to three changes then spoil an input or
 * the counts, so that the call gets past the early checks and fails deeper in. Other forms give
 * wholly random arrays. Choices come from the byte source in a fixed order, so adding, dropping or
 * moving a read changes what existing inputs decode to.
 */
#include "tests/fuzz/decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace fieldsweep::fuzz {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double two_31 = 2147483648.0, two_32 = 4294967296.0, two_63 = 9223372036854775808.0;

// Small integers first, so that a hand-written byte names a small count,
// site or entry number.
const double interesting[] = {
    0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 8.0, 0.5, -1.0, -0.0,
    1.5, 2.7, -1.5, -3.0, 7.0, 9.0, 16.0,
    std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(), std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0),
    -std::numeric_limits<double>::min(),
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), inf, -inf, nan, -nan,
    127.0, 128.0, 255.0, 256.0, 257.0, 65535.0, 65536.0,
    two_31 - 1.0, two_31, -two_31, -two_31 - 1.0, two_31 - 0.5, two_32 - 1.0, two_32, two_32 + 1.0,
    9007199254740992.0, two_63, -two_63, 18446744073709551616.0, 1e15 + 3.0, 3e9, 1e19, 1e300, -1e300, -1e10,
};
constexpr std::size_t interesting_count = sizeof interesting / sizeof interesting[0];

// A number of the call (M, K, ...) and its neighbours: c, c + 1, c - 1,
// the double just below c + 1 (which truncates to c), c + 0.5.
double near_context(double c, std::size_t variant) {
    switch (variant) {
        case 0: return c;
        case 1: return c + 1.0;
        case 2: return c - 1.0;
        case 3: return std::nextafter(c + 1.0, -inf);
        default: return c + 0.5;
    }
}

// The classes an input may take, doubles most often.
const int classes[] = {class_id::double_, class_id::double_, class_id::double_, class_id::single,
                       class_id::logical, class_id::char_,   class_id::int8,    class_id::uint8,
                       class_id::int16,   class_id::int32,   class_id::uint32,  class_id::int64,
                       class_id::uint64,  class_id::cell,    class_id::cell};
// The two cell entries must stay last in the table: decode_value leaves them out by shortening
// this count by 2.
constexpr std::size_t class_count = sizeof classes / sizeof classes[0];
constexpr int deepest = 3;  // cells nest this deep at most

// Sizes past every count a module takes, with no data to hold.
const std::size_t huge_dimensions[] = {std::size_t{1} << 31, (std::size_t{1} << 31) - 1, (std::size_t{1} << 32) + 1,
                                       std::size_t{1} << 40};

void fill_values(Value& v, ByteSource& bytes, const Context& context) {
    v.values.clear();
    for (std::size_t i = 0; i < v.element_count(); ++i)
        v.values.push_back(representable(v.class_id, decode_number(bytes, context)));
}

// Gives `v` a new shape, keeping what it holds where it can and padding
// with ones (valid neighbour numbers, weights and variances).
void reshape(Value& v, std::size_t rows, std::size_t columns) {
    // Huge only when empty: a large dimension keeps no company.
    constexpr std::size_t largest = 1024;
    // Keeps the number of elements small: 2^31 x 3 becomes 2^31 x 0, which needs no memory. With
    // neither size above 1024, at most 1024 * 1024 elements are allocated.
    if (rows > largest && columns > 0) columns = 0;
    if (columns > largest && rows > 0) rows = 0;
    v.rows = rows;
    v.columns = columns;
    v.unbacked = false;
    // Elements are kept by their place in storage, not by row and column. Going from 2 x 2 to 3 x
    // 2, the old third value moves from the top of column 2 to the bottom of column 1.
    const std::size_t n = rows * columns;
    if (v.is_cell()) v.cells.resize(n, scalar(1.0));
    else v.values.resize(n, representable(v.class_id, 1.0));
}

// Changes the class and keeps the shape. Numbers become cells of scalars; cells have no single
// number to give, so they are replaced by ones; between numeric classes the values are rounded and
// saturated, 2.7 becoming 3 in int8.
void convert(Value& v, int to_class) {
    if (to_class == v.class_id) return;
    if (to_class == class_id::cell) {
        std::vector<Value> elements;
        for (double x : v.values) elements.push_back(scalar(x));
        elements.resize(v.element_count(), scalar(1.0));
        v.values.clear();
        v.cells = std::move(elements);
    } else if (v.is_cell()) {
        v.cells.clear();
        v.values.assign(v.element_count(), representable(to_class, 1.0));
    } else {
        for (double& x : v.values) x = representable(to_class, x);
    }
    v.class_id = to_class;
}

void reshape_somehow(Value& v, ByteSource& bytes, const Context& context) {
    const std::size_t r = v.rows, c = v.columns;
    const double pick = context.empty() ? 1.0 : context[bytes.below(context.size())];
    // The range is tested before the cast, as converting a negative or huge double to an unsigned
    // integer is undefined. NaN fails both comparisons and gives 1 as well.
    const std::size_t count = pick >= 0.0 && pick < 64.0 ? static_cast<std::size_t>(pick) : 1;
    switch (bytes.below(10)) {
        case 0: reshape(v, 0, c); break;
        case 1: reshape(v, r, 0); break;
        case 2: reshape(v, c, r); break;  // transposed
        case 3: reshape(v, r + 1, c); break;
        case 4: reshape(v, r > 0 ? r - 1 : 0, c); break;
        case 5: reshape(v, r, c + 1); break;
        case 6: reshape(v, r, c > 0 ? c - 1 : 0); break;
        // Takes the number of rows from the context, or one more, so that this input may match
        // another one's size or just miss it.
        case 7: reshape(v, count + bytes.below(2), c); break;
        case 8: reshape(v, huge_dimensions[bytes.below(4)], 0); break;  // huge, and empty
        default: reshape(v, 0, huge_dimensions[bytes.below(4)]); break;
    }
}

// One thing wrong with input `index` (or with a cell inside it).
void spoil_input(const ModuleProfile& module, Call& call, std::size_t index, ByteSource& bytes,
                 const Context& context) {
    // An array without data stays as it is, where it is: anywhere else, or
    // changed, it might make a valid call that reads its data.
    if (call.inputs[index].unbacked) return;
    Value* v = &call.inputs[index];
    int depth = 0;
    // Each flip goes one level further into the cells, so the change may hit the input itself or
    // something nested in it. The depth is counted because some changes below apply only to a
    // whole input.
    while (v->is_cell() && !v->cells.empty() && !v->unbacked && bytes.flip()) {
        v = &v->cells[bytes.below(v->cells.size())];
        ++depth;
    }
    switch (bytes.below(11)) {
        case 0: convert(*v, classes[bytes.below(class_count)]); break;
        case 1: reshape_somehow(*v, bytes, context); break;
        case 2: v->complex = !v->complex; break;
        case 3: v->sparse = !v->sparse; break;
        case 4:
            // Cells and empty arrays have no value to alter, so they are replaced by a new array
            // instead.
            if (!v->values.empty()) {
                const std::size_t at = bytes.below(v->values.size());
                v->values[at] = representable(v->class_id, decode_number(bytes, context));
            } else {
                *v = decode_value(bytes, context, depth);
            }
            break;
        // The depth is passed on so that the new array counts its nesting from here and not from
        // the top.
        case 5: *v = decode_value(bytes, context, depth); break;
        case 6:
            // Only an element of a cell can lack its array; an input itself is emptied to 0 x 0
            // instead.
            if (depth > 0 && bytes.flip()) {
                *v = Value{};
                v->missing = true;
            } else {
                reshape(*v, 0, 0);
            }
            break;
        case 7: *v = cell_row({std::move(*v)}); break;
        case 8: {
            // The sizes the module declares for this input. They are looked for at depth 0 only,
            // as they describe the input and not its cells.
            std::vector<const ModuleProfile::SizeDimension*> sizes;
            for (const auto& d : module.size_dimensions)
                if (depth == 0 && static_cast<std::size_t>(d.input) == index) sizes.push_back(&d);
            const ModuleProfile::SizeDimension* size = sizes.empty() ? nullptr : sizes[bytes.below(sizes.size())];
            const std::size_t huge = huge_dimensions[bytes.below(4)];
            if (size != nullptr) {
                // Too large for memory: the call must fail on its size alone.
                (size->rows ? v->rows : v->columns) = std::max(huge, size->at_least);
                (size->rows ? v->columns : v->rows) = 1;
                // The flag goes with dropping the data, since the shape now promises far more
                // elements than are held. Later changes leave such an input alone.
                v->unbacked = true;
                v->values.clear();
                v->cells.clear();
            } else {
                reshape(*v, huge, 0);
            }
            break;
        }
        // Makes all values equal, which brings about repeated entries and constant columns that
        // separate draws would seldom give.
        case 9: {
            const double x = representable(v->class_id, decode_number(bytes, context));
            for (double& value : v->values) value = x;
            break;
        }
        default: {
            const std::size_t other = bytes.below(call.inputs.size());
            // Swapping whole inputs puts valid arrays in the wrong places. It is skipped inside a
            // cell, and when the other input has no data, which has to stay where it is.
            if (depth == 0 && !call.inputs[other].unbacked) std::swap(call.inputs[index], call.inputs[other]);
            break;
        }
    }
}

// Another number of inputs, or of outputs asked for.
void change_counts(Call& call, ByteSource& bytes, const Context& context) {
    if (bytes.flip()) {
        call.output_count = static_cast<int>(bytes.below(4));
        return;
    }
    const std::size_t n = call.inputs.size();
    // For 5 inputs the choices are 0, 1, 4, 6, 7 and 2. The test on n keeps n - 1 from wrapping
    // round to a huge count when there are no inputs.
    const std::size_t counts[] = {0, 1, n > 0 ? n - 1 : 0, n + 1, n + 2, 2};
    const std::size_t count = counts[bytes.below(6)];
    while (call.inputs.size() > count) call.inputs.pop_back();
    while (call.inputs.size() < count) call.inputs.push_back(decode_value(bytes, context));
}

}  // namespace

double ByteSource::raw_double() {
    std::uint64_t bits = 0;
    // Lowest byte first by shifting, so the number does not depend on the byte order of the
    // machine. Any bit pattern can result, including NaNs with unusual payloads.
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t{byte()} << (8 * i);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

double decode_number(ByteSource& bytes, const Context& context) {
    const std::uint8_t b = bytes.byte();
    // Byte 255 takes the next eight bytes as they are. Bytes 200 to 254 give a number near the
    // context: 207 leaves k = 7, hence entry 1 and variant 2, that is c - 1. The rest, or all
    // below 255 without a context, index the table of interesting numbers.
    if (b == 255) return bytes.raw_double();
    if (b >= 200 && !context.empty()) {
        const std::size_t k = b - 200u;
        return near_context(context[(k / 5) % context.size()], k % 5);
    }
    return interesting[b % interesting_count];
}

Value decode_value(ByteSource& bytes, const Context& context, int depth) {
    Value v;
    // At the deepest level the cells are left out of the choice, which ends the recursion.
    v.class_id = classes[bytes.below(depth < deepest ? class_count : class_count - 2)];
    v.rows = bytes.below(5);
    v.columns = bytes.below(5);
    // Read for cells too, although only numeric arrays use it.
    const std::uint8_t flags = bytes.byte();
    if (!v.is_cell()) {
        v.complex = (flags & 7) == 1;
        v.sparse = (flags & 7) == 2;
        fill_values(v, bytes, context);
    } else {
        for (std::size_t i = 0; i < v.element_count(); ++i) {
            // One outcome in eight leaves the element without an array, a state a host's cell can
            // have.
            if (bytes.below(8) == 7) {
                Value missing;
                missing.missing = true;
                v.cells.push_back(missing);
            } else {
                v.cells.push_back(decode_value(bytes, context, depth + 1));
            }
        }
    }
    return v;
}

namespace {

// A valid call from `make`, then the changes `form` chooses; or, for some
// forms, random arrays.
template <typename MakeValid>
Call decode_from(const ModuleProfile& module, ByteSource& bytes, MakeValid make) {
    // Of the 16 forms, 0 to 9 make one change, 10 leaves the call valid, 11 and 12 make two, 13
    // makes three, and 14 and 15 give random arrays. Single faults dominate because a second one
    // may be masked by the first.
    const std::uint8_t form = bytes.byte() % 16;
    Context context;
    Call call;
    if (form >= 14) {  // random arrays, any number of them
        const std::size_t count = bytes.below(13);
        for (std::size_t i = 0; i < count; ++i) call.inputs.push_back(decode_value(bytes, context));
        call.output_count = static_cast<int>(bytes.below(3));
        return call;
    }
    // Has to come before the changes, as it also fills the context that their numbers are drawn
    // from. The random forms above work with an empty one.
    call = make(context);
    const int changes = form <= 9 ? 1 : form == 10 ? 0 : form <= 12 ? 2 : 3;
    for (int k = 0; k < changes; ++k) {
        // One more choice than there are inputs; the extra one changes the counts. A call without
        // inputs can therefore only go that way, and spoil_input gets a valid index.
        const std::size_t target = bytes.below(call.inputs.size() + 1);
        if (target == call.inputs.size()) change_counts(call, bytes, context);
        else spoil_input(module, call, target, bytes, context);
    }
    return call;
}

}  // namespace

Call decode_call(const ModuleProfile& module, ByteSource& bytes) {
    return decode_from(module, bytes, [&](Context& context) { return module.valid_call(bytes, context); });
}

// The same decoding for a call that is given an id, which the profile's command_call receives when
// it builds the valid call.
Call decode_command(const ModuleProfile& module, ByteSource& bytes, const Value& id) {
    return decode_from(module, bytes, [&](Context& context) { return module.command_call(bytes, id, context); });
}

}  // namespace fieldsweep::fuzz
