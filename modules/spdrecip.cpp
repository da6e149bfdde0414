// spdrecip: the inverse of a symmetric positive-definite matrix.
//
//   X = spdrecip(A)
//
// A is a square real double or single matrix, of which only the diagonal and
// the upper triangle are read; X is the inverse of the symmetric matrix they
// give, full and exactly symmetric, of the same class. The work runs in a
// copy of A made before anything is computed; A is never written.
#include <cstddef>
#include <utility>

#include "host/gateway.hpp"
#include "linalg/spd_inverse.hpp"

namespace {

using namespace fieldsweep;
using linalg::SpdOutcome;

// The identifiers of the LAPACK failures, by precision; the messages are
// shared. The factorisation's illegal-value message ends in a blank.
struct LapackErrors {
    const char* factorisation_illegal_value;
    const char* not_positive_definite;
    const char* inversion_illegal_value;
    const char* singular_factor;
};
constexpr LapackErrors double_errors{"MATLAB:spdrecip:dpotrf:illegalvalue", "MATLAB:spdrecip:dpotrf:notposdef",
                                     "MATLAB:spdrecip:dpotri:illegalvalue", "MATLAB:spdrecip:dpotri:singularmatrix"};
constexpr LapackErrors single_errors{"MATLAB:spdrecip:spotrf:illegalvalue", "MATLAB:spdrecip:spotrf:notposdef",
                                     "MATLAB:spdrecip:spotri:illegalvalue", "MATLAB:spdrecip:spotri:singularmatrix"};

template <class Real>
void invert_or_reject(Real* a, lapack::Int n, const LapackErrors& errors) {
    switch (linalg::invert_spd_in_place(a, n)) {
        case SpdOutcome::inverted:
            return;
        case SpdOutcome::factorisation_illegal_value:
            host::reject_with_identifier(errors.factorisation_illegal_value,
                                         "cholesky decomposition failed: illegal value ");
        case SpdOutcome::not_positive_definite:
            host::reject_with_identifier(errors.not_positive_definite,
                                         "cholesky decomposition failed: matrix is not positive definite");
        case SpdOutcome::inversion_illegal_value:
            host::reject_with_identifier(errors.inversion_illegal_value, "failed to invert: illegal value");
        case SpdOutcome::singular_factor:
            host::reject_with_identifier(errors.singular_factor, "failed to invert: a diagonal element was 0");
    }
}

}  // namespace

const char fieldsweep::host::module_name[] = "spdrecip";

void fieldsweep::host::module_gateway(const Call& call) {
    if (call.input_count != 1)
        reject_with_identifier("mexFunction:spdrecip:numInputs", "1 input required: A (square matrix)");
    const Array* const a = call.inputs[0];
    const int class_id = class_of(a);
    const std::size_t n = rows(a);
    if (columns(a) != n) reject_with_identifier("MATLAB:spdrecip:matchdims", "matrix is not symmetric");
    if (is_complex(a)) reject_with_identifier("MATLAB:spdrecip:iscomplex", "matrix must be real");
    // Only arrays of data are copied: Octave's MEX layer ends the session
    // when asked for the data of a function handle's or an object's copy.
    const bool holds_data = (class_id >= class_id::cell && class_id <= class_id::character) ||
                            (class_id >= class_id::double_ && class_id <= class_id::last_integer);
    if (!holds_data)
        reject_with_identifier("MATLAB:spdrecip:illegaltype", "only single or double matrix inputs are allowed");

    Created<void> output = duplicate(a);
    void* const data = output.data;
    call.set_output(0, std::move(output.array));
    if (n == 0) return;  // the copy of an empty input, whatever its class

    if (class_id != class_id::double_ && class_id != class_id::single)
        reject_with_identifier("MATLAB:spdrecip:illegaltype", "only single or double matrix inputs are allowed");
    // The computation reads n * n elements of full storage.
    if (is_sparse(a)) reject_with_identifier("MATLAB:spdrecip:issparse", "matrix must be full");
    if (!lapack::order_fits(n))
        reject_with_identifier("MATLAB:spdrecip:toolarge", "matrix is too large for the LAPACK in use");

    const auto order = static_cast<lapack::Int>(n);
    if (class_id == class_id::single) invert_or_reject(static_cast<float*>(data), order, single_errors);
    else invert_or_reject(static_cast<double*>(data), order, double_errors);
}
