// spdrecip as built for the MATLAB binary interface (64-bit LAPACK
// integers), loaded into the stand-in host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/standin/standin.hpp"

namespace {

using standin::ArrayPtr;

// MATLAB numbers its integer classes in a row from int8, signed and unsigned in turn at each
// width: int8, uint8, int16, uint16, int32. So uint8 is one past int8, int32 four past and int64
// six past.
constexpr int int32_class = fieldsweep_class_int8 + 4;
constexpr int int64_class = fieldsweep_class_int8 + 6;
constexpr int uint8_class = fieldsweep_class_int8 + 1;
constexpr int unknown_class = 0;
constexpr int function_class = 16;

// Only the flag is set after creation and no imaginary part is supplied here, so the array suits
// inputs that are to be refused on the flag.
ArrayPtr complex_array(int class_id, std::size_t rows, std::size_t columns) {
    ArrayPtr array = standin::unbacked(class_id, rows, columns);
    array->complex = true;
    return array;
}

ArrayPtr sparse_array(int class_id, std::size_t rows, std::size_t columns) {
    ArrayPtr array = standin::unbacked(class_id, rows, columns);
    array->sparse = true;
    return array;
}

// Copies the elements out column by column, as MATLAB stores them. Real must have the size of the
// array's class: the byte count is rows * columns * sizeof(Real) and is not checked against the
// array. memcpy avoids reading a byte buffer through a Real pointer.
template <class Real>
std::vector<Real> values_of(const mxArray& array) {
    std::vector<Real> values(array.rows * array.columns);
    std::memcpy(values.data(), array.bytes.data(), values.size() * sizeof(Real));
    return values;
}

// Chosen by size alone, so Real must be float or double: any type not four bytes wide counts as
// double.
template <class Real>
constexpr int class_of_real = sizeof(Real) == 4 ? fieldsweep_class_single : fieldsweep_class_double;

// Google Test makes a new fixture object for each test, so the module is loaded before each one
// and unloaded after it. A module that cannot be loaded makes the member's constructor throw, and
// the test fails before its body runs.
class Spdrecip : public ::testing::Test {
protected:
    // Calls the module with `inputs`, checks that none of them changed,
    // and returns the outcome.
    standin::Outcome call(const std::vector<const mxArray*>& inputs) {
        // The copies must be taken before the call, or a write by the module would show in both
        // sides of the comparison. The check runs on refused calls too, so a module that alters an
        // input and then raises an error is caught.
        std::vector<ArrayPtr> before;
        for (const mxArray* input : inputs) before.push_back(standin::copy(*input));
        standin::Outcome outcome = module.call(1, inputs);
        for (std::size_t k = 0; k < inputs.size(); ++k)
            EXPECT_TRUE(standin::same(*inputs[k], *before[k])) << "input " << k + 1 << " was written";
        return outcome;
    }

    // Takes the n * n values in column order as doubles, whatever Real is. After a failed call the
    // result is an empty vector, so callers test its size with ASSERT_EQ before they index it. The
    // checks here are EXPECT ones because ASSERT macros return without a value, which a function
    // with a result cannot do.
    template <class Real>
    std::vector<Real> inverse(std::size_t n, const std::vector<double>& values) {
        const ArrayPtr a = standin::of_class(class_of_real<Real>, n, n, values);
        const standin::Outcome outcome = call({a.get()});
        EXPECT_FALSE(outcome.failed) << outcome.identifier << ": " << outcome.message;
        if (outcome.failed || outcome.outputs.size() != 1) return {};
        const mxArray& x = *outcome.outputs[0];
        EXPECT_EQ(x.class_id, class_of_real<Real>);
        EXPECT_EQ(x.rows, n);
        EXPECT_EQ(x.columns, n);
        return values_of<Real>(x);
    }

    standin::Module module{SPDRECIP_MODULE};
};

// --- The cases of the contract, in the order the conditions are tested ---

struct Rejection {
    // Names the case in the failure messages, since one loop runs them all.
    const char* what;
    // Owns the arrays; the test lends the module raw pointers to them, so the case must outlive
    // the call.
    std::vector<ArrayPtr> inputs;
    const char* identifier;
    const char* message;
};

// Moves the pointer into the vector; a braced list would have to copy it.
std::vector<ArrayPtr> inputs_of(ArrayPtr a) {
    std::vector<ArrayPtr> inputs;
    inputs.push_back(std::move(a));
    return inputs;
}

// Many inputs break two conditions at once, and the identifier expected shows which is tested
// first. Together they fix the order: number of inputs, square shape, complex, class, sparse, and
// last the factorization. Moving a test in the module breaks the cases where the two meet.
std::vector<Rejection> rejections() {
    const char* const numinputs = "mexFunction:spdrecip:numInputs";
    const char* const numinputs_text = "1 input required: A (square matrix)";
    const char* const matchdims = "MATLAB:spdrecip:matchdims";
    const char* const matchdims_text = "matrix is not symmetric";
    const char* const complex = "MATLAB:spdrecip:iscomplex";
    const char* const complex_text = "matrix must be real";
    const char* const type = "MATLAB:spdrecip:illegaltype";
    const char* const type_text = "only single or double matrix inputs are allowed";
    const char* const notposdef_text = "cholesky decomposition failed: matrix is not positive definite";

    std::vector<Rejection> cases;
    const auto add = [&cases](const char* what, std::vector<ArrayPtr> inputs, const char* identifier,
                              const char* message) { cases.push_back({what, std::move(inputs), identifier, message}); };
    add("no input", {}, numinputs, numinputs_text);
    {
        std::vector<ArrayPtr> two;  // each bad on its own: the count is tested first
        two.push_back(complex_array(fieldsweep_class_double, 2, 3));
        two.push_back(standin::unbacked(fieldsweep_class_cell, 1, 1));
        add("two inputs", std::move(two), numinputs, numinputs_text);
    }
    // Has no elements but is not square: the shape is tested before an empty input is accepted.
    add("0 x 3", inputs_of(standin::empty(fieldsweep_class_double, 0, 3)), matchdims, matchdims_text);
    // Wrong in both shape and class, and the shape must win.
    add("2 x 3 int8", inputs_of(standin::unbacked(fieldsweep_class_int8, 2, 3)), matchdims, matchdims_text);
    add("2 x 3 complex", inputs_of(complex_array(fieldsweep_class_double, 2, 3)), matchdims, matchdims_text);
    // An empty square input is still refused when complex, so the copy of an empty input comes
    // after this test.
    add("0 x 0 complex", inputs_of(complex_array(fieldsweep_class_double, 0, 0)), complex, complex_text);
    // Complex and of a wrong class: complex is tested first.
    add("square complex int32", inputs_of(complex_array(int32_class, 2, 2)), complex, complex_text);
    // The values are those of 4 I, which is positive definite, so only the class can be the cause
    // of the refusal.
    add("square int32", inputs_of(standin::of_class(int32_class, 2, 2, {4, 0, 0, 4})), type, type_text);
    add("square int64", inputs_of(standin::of_class(int64_class, 1, 1, {4})), type, type_text);
    add("square uint8", inputs_of(standin::of_class(uint8_class, 1, 1, {4})), type, type_text);
    add("square logical", inputs_of(standin::of_class(fieldsweep_class_logical, 2, 2, {1, 0, 0, 1})), type,
        type_text);
    add("square char", inputs_of(standin::of_class(fieldsweep_class_char, 1, 1, {65})), type, type_text);
    add("square cell", inputs_of(standin::empty(fieldsweep_class_cell, 2, 2)), type, type_text);
    // Refused before the copy, empty or not: the host may hold no data to copy.
    add("function handle", inputs_of(standin::unbacked(function_class, 1, 1)), type, type_text);
    add("0 x 0 function handle", inputs_of(standin::unbacked(function_class, 0, 0)), type, type_text);
    add("object of an unknown class", inputs_of(standin::unbacked(unknown_class, 1, 1)), type, type_text);
    // Wrong in class and sparse as well: the class is tested first. The two sparse cases after it
    // have an accepted class and so reach the sparse test.
    add("sparse logical", inputs_of(sparse_array(fieldsweep_class_logical, 3, 3)), type, type_text);
    add("sparse double", inputs_of(sparse_array(fieldsweep_class_double, 3, 3)), "MATLAB:spdrecip:issparse",
        "matrix must be full");
    add("sparse single", inputs_of(sparse_array(fieldsweep_class_single, 3, 3)), "MATLAB:spdrecip:issparse",
        "matrix must be full");
    // The boundary case: a pivot of exactly zero already counts as not positive definite.
    add("[0]", inputs_of(standin::scalar(0.0)), "MATLAB:spdrecip:dpotrf:notposdef", notposdef_text);
    add("[-1]", inputs_of(standin::scalar(-1.0)), "MATLAB:spdrecip:dpotrf:notposdef", notposdef_text);
    // The first pivot is 1 and the second is 1 - 2 * 2 = -3, so the factorization fails at its
    // second step, not at once.
    add("indefinite double", inputs_of(standin::doubles(2, 2, {1, 2, 2, 1})), "MATLAB:spdrecip:dpotrf:notposdef",
        notposdef_text);
    // The same matrix in single: the message stays the same, but the identifier names the
    // single-precision routine.
    add("indefinite single", inputs_of(standin::of_class(fieldsweep_class_single, 2, 2, {1, 2, 2, 1})),
        "MATLAB:spdrecip:spotrf:notposdef", notposdef_text);
    add("positive definite only in its lower triangle",
        inputs_of(standin::doubles(3, 3, {4, 1, 1, 0, 4, 1, 9, 0, -4})), "MATLAB:spdrecip:dpotrf:notposdef",
        notposdef_text);
    return cases;
}

TEST_F(Spdrecip, RejectsWithTheIdentifierAndMessageOfTheFirstFailedTest) {
    for (const Rejection& c : rejections()) {
        // Borrowed pointers in the order of the case; c.inputs keeps the ownership.
        std::vector<const mxArray*> inputs;
        for (const ArrayPtr& input : c.inputs) inputs.push_back(input.get());
        const standin::Outcome outcome = call(inputs);
        EXPECT_TRUE(outcome.failed) << c.what;
        EXPECT_EQ(outcome.identifier, c.identifier) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
    }
}

TEST_F(Spdrecip, EmptyInputOfAnyClassComesBackAsItsCopy) {
    // Includes classes that are refused when they hold elements, such as int32 and cell. Function
    // handles are left out because they are refused even when empty.
    const int classes[] = {fieldsweep_class_double,  fieldsweep_class_single, fieldsweep_class_int8,
                           uint8_class,              int32_class,             int64_class,
                           fieldsweep_class_logical, fieldsweep_class_char,   fieldsweep_class_cell};
    for (int class_id : classes) {
        const ArrayPtr a = standin::empty(class_id, 0, 0);
        const standin::Outcome outcome = call({a.get()});
        // Has to stop the test: after a failure there is no output to look at below.
        ASSERT_FALSE(outcome.failed) << "class " << class_id << ": " << outcome.identifier;
        ASSERT_EQ(outcome.outputs.size(), 1u);
        EXPECT_TRUE(standin::same(*outcome.outputs[0], *a)) << "class " << class_id;
    }
}

TEST_F(Spdrecip, SmallInversesAndTheUpperTriangleAlone) {
    // Exact equality is fair here: the root of 4 is 2, its inverse 0.5, and 0.5 * 0.5 = 0.25, all
    // without rounding.
    EXPECT_EQ(inverse<double>(1, {4.0}), std::vector<double>{0.25});
    EXPECT_EQ(inverse<float>(1, {4.0}), std::vector<float>{0.25f});
    // [2 1; 5 2] is read as [2 1; 1 2].
    const std::vector<double> x = inverse<double>(2, {2, 5, 1, 2});
    ASSERT_EQ(x.size(), 4u);
    // The determinant is 2 * 2 - 1 * 1 = 3, so the inverse is [2 -1; -1 2] / 3. Had the 5 below
    // the diagonal been read, the values would differ widely.
    const double expected[] = {2.0 / 3.0, -1.0 / 3.0, -1.0 / 3.0, 2.0 / 3.0};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(x[k], expected[k], 4e-16) << k;
}

// --- Accuracy on random SPD matrices ---
// The matrices have condition numbers below 4, so the inverses are good to
// a few units in the last place: the bounds are some 20 of them.

// A well-conditioned SPD matrix M M' / n + I / 2 in the upper triangle, with
// unrelated values below the diagonal, which must not matter.
std::vector<double> random_spd_upper(std::size_t n, std::uint32_t seed) {
    // The standard fixes the engine's sequence for a seed but not how the distribution maps it, so
    // the matrices may differ between standard libraries. The checks must not rest on particular
    // values.
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> m(n * n);
    for (double& v : m) v = uniform(engine);
    std::vector<double> a(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            // Element (i, j) is at i + j * n, so i > j is below the diagonal.
            if (i > j) {
                a[i + j * n] = 10.0 * uniform(engine);
                continue;
            }
            double sum = 0.0;
            for (std::size_t k = 0; k < n; ++k) sum += m[i + k * n] * m[j + k * n];
            // M M' / n has no negative eigenvalue, so adding one half to the diagonal keeps them
            // all at 0.5 or more, and the factorization has positive pivots to work with.
            a[i + j * n] = sum / static_cast<double>(n) + (i == j ? 0.5 : 0.0);
        }
    return a;
}

// The inverse of the symmetric matrix of the upper triangle of `a`, in long
// double: Cholesky factor L (S = L L'), then S^-1 column by column.
template <class Real>
std::vector<long double> reference_inverse(std::size_t n, const std::vector<Real>& a) {
    // Only the lower triangle is filled and read; the zeros above it are never used.
    std::vector<long double> l(n * n, 0.0L);
    for (std::size_t j = 0; j < n; ++j) {
        // Column j needs columns 0 to j - 1 finished. For S = [2 1; 1 2], the first pivot is 2,
        // L(1, 0) = 1 / sqrt(2), and the second pivot is 2 - 1/2 = 1.5. A pivot that is not
        // positive would spoil the root, so S must be positive definite.
        long double d = a[j + j * n];
        for (std::size_t k = 0; k < j; ++k) d -= l[j + k * n] * l[j + k * n];
        l[j + j * n] = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            long double s = a[j + i * n];  // S(i, j) from the upper triangle
            for (std::size_t k = 0; k < j; ++k) s -= l[i + k * n] * l[j + k * n];
            l[i + j * n] = s / l[j + j * n];
        }
    }
    std::vector<long double> x(n * n);
    // Shared by all columns: the forward pass writes each y[i] before anything reads it, so
    // nothing carries over from the column before.
    std::vector<long double> y(n);
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t i = 0; i < n; ++i) {  // L y = e_c
            long double s = i == c ? 1.0L : 0.0L;
            for (std::size_t k = 0; k < i; ++k) s -= l[i + k * n] * y[k];
            y[i] = s / l[i + i * n];
        }
        // Counts from n - 1 down to 0; the test comes before the decrement takes effect in the
        // body, so the unsigned index is never used after wrapping.
        for (std::size_t i = n; i-- > 0;) {  // L' x = y
            long double s = y[i];
            // L' is read from L by swapping the indices, and x[k] for k > i is already final
            // because the rows run upwards.
            for (std::size_t k = i + 1; k < n; ++k) s -= l[k + i * n] * x[k + c * n];
            x[i + c * n] = s / l[i + i * n];
        }
    }
    return x;
}

// Compares bits, so 0.0 against -0.0 counts as a difference. The result carries the position of
// the first mismatch into the message of EXPECT_TRUE.
template <class Real>
::testing::AssertionResult exactly_symmetric(std::size_t n, const std::vector<Real>& x) {
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i)
            if (std::memcmp(&x[i + j * n], &x[j + i * n], sizeof(Real)) != 0)
                return ::testing::AssertionFailure() << "element (" << i << ", " << j << ") differs from its mirror";
    return ::testing::AssertionSuccess();
}

struct Accuracy {
    double relative_error = 0.0;  // max |x - reference| / max |reference|
    bool rounded_reference = true;  // every element is the reference rounded to Real
};

// The error is measured against the largest element of the whole reference, not element by
// element, so a tiny element may be far off in its own digits. The reference must have a nonzero
// element, as the division at the end needs one.
template <class Real>
Accuracy accuracy(std::size_t n, const std::vector<Real>& x, const std::vector<long double>& reference) {
    Accuracy result;
    long double largest = 0.0L, worst = 0.0L;
    for (std::size_t k = 0; k < n * n; ++k) {
        largest = std::max(largest, std::fabs(reference[k]));
        // Widened before the subtraction, so that the difference is not rounded to Real.
        worst = std::max(worst, std::fabs(static_cast<long double>(x[k]) - reference[k]));
        // One element that is not the rounded reference turns the flag off for good.
        result.rounded_reference &= x[k] == static_cast<Real>(reference[k]);
    }
    result.relative_error = static_cast<double>(worst / largest);
    return result;
}

// Sizes on both sides of the mirror's tiles (32 doubles, 64 floats).
const std::size_t sizes[] = {2, 3, 31, 33, 64, 65, 97, 150};

TEST_F(Spdrecip, DoubleInverseIsAccurateAndExactlySymmetric) {
    for (std::size_t n : sizes) {
        const std::vector<double> a = random_spd_upper(n, static_cast<std::uint32_t>(n));
        const std::vector<double> x = inverse<double>(n, a);
        // Guards the indexing in the checks below, as a failed call gives an empty vector.
        ASSERT_EQ(x.size(), n * n);
        EXPECT_TRUE(exactly_symmetric(n, x)) << "n = " << n;
        EXPECT_LT(accuracy(n, x, reference_inverse(n, a)).relative_error, 4e-15) << "n = " << n;
    }
}

// Single input is inverted in single precision throughout: as accurate as
// single arithmetic allows, but not the correctly rounded inverse that a
// detour through double would give.
TEST_F(Spdrecip, SingleInverseIsComputedInSingleAndExactlySymmetric) {
    for (std::size_t n : sizes) {
        // The offset gives this test other seeds than the double test, at the same sizes.
        const std::vector<double> a = random_spd_upper(n, static_cast<std::uint32_t>(n) + 1000);
        const std::vector<float> x = inverse<float>(n, a);
        ASSERT_EQ(x.size(), n * n);
        EXPECT_TRUE(exactly_symmetric(n, x)) << "n = " << n;
        std::vector<float> held(a.begin(), a.end());  // the values the module received
        const Accuracy got = accuracy(n, x, reference_inverse(n, held));
        EXPECT_LT(got.relative_error, 2e-6) << "n = " << n;
        // At n = 2 there are only four elements, and single arithmetic may happen to round them
        // all correctly. At n = 31 there are 961, and some are expected to miss.
        if (n >= 31) {
            EXPECT_FALSE(got.rounded_reference) << "n = " << n;
        }
    }
}

}  // namespace
