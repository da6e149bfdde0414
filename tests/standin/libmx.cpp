// The stand-in host's array library.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/standin/arena.hpp"
#include "tests/standin/standin.hpp"

namespace {

// Makes, reads, copies and compares the arrays that tests and modules exchange. Builders in
// standin return an owning pointer, while the C functions hand modules plain pointers into arrays
// owned by the test, a cell array or the running call. begin_call_arena must come before a module
// creates an array, and end_call_arena after; between them held_by_call records new arrays, and
// mxSetCell_700 moves one from the arena into a cell. Elements lie as raw bytes, converted by
// class through store_as and load_as. Misuse that cannot be reported to the module prints a
// message and aborts the process.
[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "stand-in host: %s\n", what);
    std::abort();
}

// The index counts elements, not bytes: index 3 of a 2-byte type writes bytes 6 and 7. The cast
// drops the fraction for integer types, so 2.7 is stored as 2, and the truncated value must fit T.
// memcpy avoids accessing the byte buffer through a pointer of another type.
template <class T>
void store_as(unsigned char* bytes, std::size_t index, double value) {
    const T converted = static_cast<T>(value);
    std::memcpy(bytes + index * sizeof(T), &converted, sizeof(T));
}

// Reads one element at the given address, so the caller adds any offset, in bytes. 64-bit integers
// beyond 2^53 in magnitude may be rounded on the way to double.
template <class T>
double load_as(const unsigned char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return static_cast<double>(value);
}

// Points at the running call's list, which belongs to whoever began the call; null means no call
// is running. Entries become null once their array is placed in a cell, so readers of the list
// must expect nulls.
std::vector<mxArray*>* current_arena = nullptr;

// An unbacked array hands out no data: a module reading it would crash.
const unsigned char* data_of(const mxArray* a) { return a->unbacked ? nullptr : a->bytes.data(); }

// For functions that would themselves follow the data: data_of would give them null, and this ends
// the test with a clear message first.
void require_backed(const mxArray* a) {
    if (a->unbacked) misuse("a module read the data of an array that must be rejected first");
}

// The pointer is recorded before the unique_ptr lets go, so if push_back throws, the array is
// still freed. Afterwards the arena entry is what keeps track of the array, and the returned
// pointer is only borrowed.
mxArray* held_by_call(standin::ArrayPtr array) {
    if (current_arena == nullptr) misuse("an array was created outside a call");
    current_arena->push_back(array.get());
    return array.release();
}

}  // namespace

namespace standin {

// Integer classes are reached by offset from int8, which relies on their ids being consecutive,
// signed before unsigned at each width. of_class and mxGetScalar use the same offsets, so the
// three must change together.
std::size_t element_size(int class_id) {
    switch (class_id) {
        case fieldsweep_class_double:
        case fieldsweep_class_int8 + 6:  // int64
        case fieldsweep_class_int8 + 7:  // uint64
            return 8;
        case fieldsweep_class_single:
        case fieldsweep_class_int8 + 4:  // int32
        case fieldsweep_class_int8 + 5:  // uint32
            return 4;
        case fieldsweep_class_int8 + 2:  // int16
        case fieldsweep_class_int8 + 3:  // uint16
        case fieldsweep_class_char:
            return 2;
        case fieldsweep_class_int8:
        case fieldsweep_class_int8 + 1:  // uint8
        case fieldsweep_class_logical:
            return 1;
        default:
            return 0;  // cells and the rest hold no plain data
    }
}

// resize zero-fills, so numbers start at 0, logicals at false and cell elements at null. A class
// of element size 0 gets its dimensions but no bytes.
ArrayPtr empty(int class_id, std::size_t rows, std::size_t columns) {
    auto array = std::make_unique<mxArray>();
    array->class_id = class_id;
    array->rows = rows;
    array->columns = columns;
    if (class_id == fieldsweep_class_cell) array->cells.resize(rows * columns);
    else array->bytes.resize(rows * columns * element_size(class_id));
    return array;
}

// Leaves bytes and cells empty whatever the dimensions, so a test can claim a huge array without
// allocating it.
ArrayPtr unbacked(int class_id, std::size_t rows, std::size_t columns) {
    auto array = std::make_unique<mxArray>();
    array->class_id = class_id;
    array->rows = rows;
    array->columns = columns;
    array->unbacked = true;
    return array;
}

ArrayPtr of_class(int class_id, std::size_t rows, std::size_t columns, const std::vector<double>& values) {
    // Checked before any store, since the loop below runs over the values and would otherwise
    // write past the end of a smaller array.
    if (values.size() != rows * columns) misuse("values do not fill the array");
    ArrayPtr array = empty(class_id, rows, columns);
    unsigned char* bytes = array->bytes.data();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        switch (class_id) {
            case fieldsweep_class_double: store_as<double>(bytes, i, v); break;
            case fieldsweep_class_single: store_as<float>(bytes, i, v); break;
            case fieldsweep_class_int8: store_as<std::int8_t>(bytes, i, v); break;
            case fieldsweep_class_int8 + 1: store_as<std::uint8_t>(bytes, i, v); break;
            case fieldsweep_class_int8 + 2: store_as<std::int16_t>(bytes, i, v); break;
            case fieldsweep_class_int8 + 3: store_as<std::uint16_t>(bytes, i, v); break;
            case fieldsweep_class_int8 + 4: store_as<std::int32_t>(bytes, i, v); break;
            case fieldsweep_class_int8 + 5: store_as<std::uint32_t>(bytes, i, v); break;
            case fieldsweep_class_int8 + 6: store_as<std::int64_t>(bytes, i, v); break;
            case fieldsweep_class_int8 + 7: store_as<std::uint64_t>(bytes, i, v); break;
            // Any nonzero value becomes 1, so 0.5 is stored as true instead of being truncated to
            // 0; NaN also compares unequal to 0 and gives 1.
            case fieldsweep_class_logical: store_as<std::uint8_t>(bytes, i, v != 0.0 ? 1.0 : 0.0); break;
            case fieldsweep_class_char: store_as<std::uint16_t>(bytes, i, v); break;
            default: misuse("no values for this class");
        }
    }
    return array;
}

ArrayPtr doubles(std::size_t rows, std::size_t columns, const std::vector<double>& values) {
    return of_class(fieldsweep_class_double, rows, columns, values);
}
ArrayPtr column(const std::vector<double>& values) { return doubles(values.size(), 1, values); }
ArrayPtr scalar(double value) { return doubles(1, 1, {value}); }

// Copies the bytes as they are: unlike of_class, a 2 stays 2 and is not turned into 1.
ArrayPtr logicals(const std::vector<std::uint8_t>& values) {
    ArrayPtr array = empty(fieldsweep_class_logical, values.size(), 1);
    std::copy(values.begin(), values.end(), array->bytes.begin());
    return array;
}

ArrayPtr cells(std::size_t rows, std::size_t columns, std::vector<ArrayPtr> elements) {
    if (elements.size() != rows * columns) misuse("elements do not fill the cell array");
    ArrayPtr array = empty(fieldsweep_class_cell, rows, columns);
    array->cells = std::move(elements);
    return array;
}
ArrayPtr cell_row(std::vector<ArrayPtr> elements) {
    // The count is taken before the move: within one argument list the vector could be emptied
    // before its size is read. cell_column does the same.
    const std::size_t n = elements.size();
    return cells(1, n, std::move(elements));
}
ArrayPtr cell_column(std::vector<ArrayPtr> elements) {
    const std::size_t n = elements.size();
    return cells(n, 1, std::move(elements));
}

ArrayPtr sparse(std::size_t rows, std::size_t columns, const std::vector<int>& column_starts,
                const std::vector<int>& row_indices, const std::vector<double>& values) {
    // The length test comes first, so front and back are never called on an empty vector. Starts
    // {0, 1, 3} with three values describe two columns: entry 0 in the first, entries 1 and 2 in
    // the second. The order of the inner starts and the range of the row indices are left to the
    // caller.
    if (column_starts.size() != columns + 1 || column_starts.front() != 0 ||
        static_cast<std::size_t>(column_starts.back()) != values.size() || row_indices.size() != values.size())
        misuse("inconsistent sparse storage");
    // Built as a plain column of the stored values, then given its real shape. From here on rows *
    // columns counts the whole matrix, while bytes holds only the stored entries.
    ArrayPtr array = doubles(values.size(), 1, values);
    array->rows = rows;
    array->columns = columns;
    array->sparse = true;
    array->column_starts = column_starts;
    array->row_indices = row_indices;
    return array;
}

// Copied field by field because the unique_ptr elements rule out a default copy. A field added to
// mxArray must be added here, and in same if it should count in comparisons.
ArrayPtr copy(const mxArray& array) {
    auto duplicate = std::make_unique<mxArray>();
    duplicate->class_id = array.class_id;
    duplicate->rows = array.rows;
    duplicate->columns = array.columns;
    duplicate->dimension_count = array.dimension_count;
    duplicate->complex = array.complex;
    duplicate->sparse = array.sparse;
    duplicate->bytes = array.bytes;
    duplicate->column_starts = array.column_starts;
    duplicate->row_indices = array.row_indices;
    duplicate->unbacked = array.unbacked;
    // Elements are copied recursively, so the duplicate shares nothing with its source; unset
    // elements stay null.
    for (const ArrayPtr& element : array.cells) duplicate->cells.push_back(element ? copy(*element) : nullptr);
    return duplicate;
}

// Data is compared as bytes, not as numbers: 0.0 and -0.0 differ, while NaNs with identical bits
// match.
bool same(const mxArray& a, const mxArray& b) {
    if (a.class_id != b.class_id || a.rows != b.rows || a.columns != b.columns ||
        a.dimension_count != b.dimension_count || a.complex != b.complex ||
        a.sparse != b.sparse || a.bytes != b.bytes || a.column_starts != b.column_starts ||
        a.row_indices != b.row_indices || a.cells.size() != b.cells.size())
        return false;
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        // True when exactly one of the two is null. If both are null the next test is skipped and
        // the pair counts as equal.
        if (!a.cells[i] != !b.cells[i]) return false;
        if (a.cells[i] && !same(*a.cells[i], *b.cells[i])) return false;
    }
    return true;
}

// Keeps the address of the caller's vector, which must outlive the call. One call at a time: a
// second begin without an end aborts.
void begin_call_arena(std::vector<mxArray*>& arena) {
    if (current_arena != nullptr) misuse("calls overlap");
    current_arena = &arena;
}

// Only forgets the list; the arrays still in it are left for the list's owner to return or free.
void end_call_arena() { current_arena = nullptr; }

}  // namespace standin

extern "C" {

double mxGetScalar(const mxArray* a) {
    // Comes before the storage check, so an empty array or a cell array yields 0 even when
    // unbacked.
    if (a->rows * a->columns == 0 || a->class_id == fieldsweep_class_cell) return 0.0;
    require_backed(a);
    const unsigned char* b = data_of(a);
    switch (a->class_id) {
        case fieldsweep_class_double: return load_as<double>(b);
        case fieldsweep_class_single: return load_as<float>(b);
        case fieldsweep_class_int8: return load_as<std::int8_t>(b);
        case fieldsweep_class_int8 + 1: return load_as<std::uint8_t>(b);
        case fieldsweep_class_int8 + 2: return load_as<std::int16_t>(b);
        case fieldsweep_class_int8 + 3: return load_as<std::uint16_t>(b);
        case fieldsweep_class_int8 + 4: return load_as<std::int32_t>(b);
        case fieldsweep_class_int8 + 5: return load_as<std::uint32_t>(b);
        case fieldsweep_class_int8 + 6: return load_as<std::int64_t>(b);
        case fieldsweep_class_int8 + 7: return load_as<std::uint64_t>(b);
        case fieldsweep_class_logical: return load_as<std::uint8_t>(b);
        case fieldsweep_class_char: return load_as<std::uint16_t>(b);
        default: return 0.0;
    }
}

// The pointer leads into the array itself, so writes through it change the array. Null means
// another class or an unbacked array.
unsigned char* mxGetLogicals(const mxArray* a) {
    if (a->class_id != fieldsweep_class_logical) return nullptr;
    return const_cast<unsigned char*>(data_of(a));
}
size_t mxGetM(const mxArray* a) { return a->rows; }
// Later dimensions are folded in: a 2 x 3 x 4 array reports 2 rows and 12 columns.
size_t mxGetN(const mxArray* a) { return a->columns; }
size_t mxGetNumberOfElements(const mxArray* a) { return a->rows * a->columns; }
int mxGetNumberOfDimensions_700(const mxArray* a) { return a->dimension_count; }
int* mxGetJc_700(const mxArray* a) { return a->sparse ? const_cast<int*>(a->column_starts.data()) : nullptr; }
int* mxGetIr_700(const mxArray* a) { return a->sparse ? const_cast<int*>(a->row_indices.data()) : nullptr; }
// Character codes below 128 only; anything else fails, as a text that does not fit.
int mxGetString_700(const mxArray* a, char* text, int length) {
    // A length below 1 is refused here, before the cast to an unsigned type could turn a negative
    // one into a huge size.
    if (a->class_id != fieldsweep_class_char || length < 1) return 1;
    const std::size_t count = a->rows * a->columns;
    // One place is kept for the terminator: three characters need a length of at least 4.
    if (count >= static_cast<std::size_t>(length)) return 1;
    for (std::size_t i = 0; i < count; ++i) {
        const double code = load_as<std::uint16_t>(data_of(a) + 2 * i);
        // The characters before this one are already written, so after a failure the text may be
        // partly filled and unterminated.
        if (code >= 128) return 1;
        text[i] = static_cast<char>(code);
    }
    text[count] = '\0';
    return 0;
}
double* mxGetPr(const mxArray* a) {
    if (a->class_id != fieldsweep_class_double) return nullptr;
    return reinterpret_cast<double*>(const_cast<unsigned char*>(data_of(a)));
}
// Any class is accepted, so the caller must know the element type before casting.
void* mxGetData(const mxArray* a) { return const_cast<unsigned char*>(data_of(a)); }

mxArray* mxGetCell_700(const mxArray* a, int index) {
    if (a->class_id != fieldsweep_class_cell) misuse("mxGetCell_700 on an array that is not a cell array");
    // An unbacked cell array has no elements, so without this the range check would abort with a
    // misleading message.
    require_backed(a);
    if (index < 0 || static_cast<std::size_t>(index) >= a->cells.size()) misuse("mxGetCell_700 index out of range");
    // Borrowed: the cell array keeps ownership. An element that was never set comes back as null.
    return a->cells[static_cast<std::size_t>(index)].get();
}

mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexity) {
    // Negative sizes must be caught before the casts, which would make them enormous; zero is
    // allowed and gives an empty array.
    if (rows < 0 || columns < 0 || complexity != fieldsweep_real) misuse("bad mxCreateDoubleMatrix_700 arguments");
    return held_by_call(standin::empty(fieldsweep_class_double, static_cast<std::size_t>(rows),
                                       static_cast<std::size_t>(columns)));
}

mxArray* mxCreateLogicalMatrix_700(int rows, int columns) {
    if (rows < 0 || columns < 0) misuse("bad mxCreateLogicalMatrix_700 arguments");
    return held_by_call(standin::empty(fieldsweep_class_logical, static_cast<std::size_t>(rows),
                                       static_cast<std::size_t>(columns)));
}

mxArray* mxCreateCellMatrix_700(int rows, int columns) {
    if (rows < 0 || columns < 0) misuse("bad mxCreateCellMatrix_700 arguments");
    return held_by_call(standin::empty(fieldsweep_class_cell, static_cast<std::size_t>(rows),
                                       static_cast<std::size_t>(columns)));
}

// The element, made by the call and not yet placed, passes to the cell array.
void mxSetCell_700(mxArray* a, int index, mxArray* element) {
    if (current_arena == nullptr) misuse("mxSetCell_700 outside a call");
    // Looks the pointer up in the arena. An element already placed is no longer listed, which is
    // how a second placement is noticed.
    const auto made_by_call = [](const mxArray* array) {
        return std::find(current_arena->begin(), current_arena->end(), array) != current_arena->end();
    };
    if (a->class_id != fieldsweep_class_cell) misuse("mxSetCell_700 on an array that is not a cell array");
    if (index < 0 || static_cast<std::size_t>(index) >= a->cells.size()) misuse("mxSetCell_700 index out of range");
    // The null test must precede the lookup: earlier placements leave nulls in the arena, and a
    // null element would match one of them.
    if (element == nullptr || element == a || !made_by_call(element))
        misuse("mxSetCell_700 with an element the call did not make, or one already placed");
    *std::find(current_arena->begin(), current_arena->end(), element) = nullptr;
    // Its arena entry is already cleared, so the element has a single owner and is not freed
    // twice. An element previously at this index is destroyed.
    a->cells[static_cast<std::size_t>(index)].reset(element);
}

int mxGetClassID(const mxArray* a) { return a->class_id; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
bool mxIsLogical(const mxArray* a) { return a->class_id == fieldsweep_class_logical; }
bool mxIsCell(const mxArray* a) { return a->class_id == fieldsweep_class_cell; }
bool mxIsDouble(const mxArray* a) { return a->class_id == fieldsweep_class_double; }

// The deep copy belongs to the running call, so this too aborts outside one.
mxArray* mxDuplicateArray(const mxArray* a) { return held_by_call(standin::copy(*a)); }

}  // extern "C"
