/*
 * Builds, converts and compares the plain arrays that a module call is made of. The constructors
 * end in matrix(), which passes the numbers through representable(), so an array holds only what
 * its class can; cells are put together from finished values instead. Comparison goes by bits and
 * descends into cells, which lets a caller detect any change to an array.
 */
#include "tests/fuzz/call.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace fieldsweep::fuzz {

namespace {

// By bits, so that a NaN equals itself and 0.0 differs from -0.0; == would have both the other way
// round.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Rounded to nearest, saturated to [low, high]; NaN gives 0.
double saturated(double value, double low, double high) {
    // Comparisons with NaN are false, so without this line it would pass through both limits.
    if (std::isnan(value)) return 0.0;
    const double rounded = std::round(value);
    return rounded < low ? low : rounded > high ? high : rounded;
}

}  // namespace

bool same(const Value& a, const Value& b) {
    // The lengths are compared along with the shape, as the loops below index b by the size of a.
    if (a.class_id != b.class_id || a.rows != b.rows || a.columns != b.columns || a.complex != b.complex ||
        a.sparse != b.sparse || a.missing != b.missing || a.unbacked != b.unbacked ||
        a.values.size() != b.values.size() || a.cells.size() != b.cells.size())
        return false;
    for (std::size_t i = 0; i < a.values.size(); ++i)
        if (!same_bits(a.values[i], b.values[i])) return false;
    for (std::size_t i = 0; i < a.cells.size(); ++i)
        if (!same(a.cells[i], b.cells[i])) return false;
    return true;
}

double representable(int class_id, double value) {
    // The largest doubles below 2^63 and 2^64: the saturated values must
    // convert to the integer types without overflow.
    constexpr double below_2_63 = 9223372036854774784.0, below_2_64 = 18446744073709549568.0;
    switch (class_id) {
        case class_id::double_: return value;
        case class_id::single: {
            const float f = static_cast<float>(value);  // IEEE: out of range gives an infinity
            return static_cast<double>(f);
        }
        // Any nonzero number becomes 1, so 0.3 is true and is not rounded to 0 first.
        case class_id::logical: return value != 0.0 ? 1.0 : 0.0;  // NaN is true, as the hosts convert it
        case class_id::char_: return saturated(value, 0.0, 65535.0);
        case class_id::int8: return saturated(value, -128.0, 127.0);
        case class_id::uint8: return saturated(value, 0.0, 255.0);
        case class_id::int16: return saturated(value, -32768.0, 32767.0);
        case class_id::uint16: return saturated(value, 0.0, 65535.0);
        case class_id::int32: return saturated(value, -2147483648.0, 2147483647.0);
        case class_id::uint32: return saturated(value, 0.0, 4294967295.0);
        case class_id::int64: return saturated(value, -9223372036854775808.0, below_2_63);
        case class_id::uint64: return saturated(value, 0.0, below_2_64);
        default: return 0.0;
    }
}

Value matrix(std::size_t rows, std::size_t columns, std::vector<double> values, int class_id) {
    Value v;
    v.class_id = class_id;
    v.rows = rows;
    v.columns = columns;
    // Converted before the padding: 300 in a uint8 matrix is stored as 255. Too few values are
    // filled up with zeros and surplus ones are cut off, so the length matches the shape.
    for (double& x : values) x = representable(class_id, x);
    v.values = std::move(values);
    v.values.resize(rows * columns, 0.0);
    return v;
}

Value scalar(double value, int class_id) { return matrix(1, 1, {value}, class_id); }
Value column(std::vector<double> values) {
    // Read before the move, because the order in which arguments are evaluated is not fixed.
    const std::size_t n = values.size();
    return matrix(n, 1, std::move(values));
}

Value logical_column(const std::vector<std::uint8_t>& values) {
    return matrix(values.size(), 1, std::vector<double>(values.begin(), values.end()), class_id::logical);
}

Value cell_row(std::vector<Value> elements) {
    Value v;
    v.class_id = class_id::cell;
    v.rows = 1;
    v.columns = elements.size();
    v.cells = std::move(elements);
    return v;
}

Value cell_column(std::vector<Value> elements) {
    Value v = cell_row(std::move(elements));
    // A row is 1 x n, so exchanging the two sizes makes it n x 1; the order of the elements stays.
    std::swap(v.rows, v.columns);
    return v;
}

}  // namespace fieldsweep::fuzz
