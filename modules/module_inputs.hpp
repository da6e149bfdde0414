// What the modules share in reading their inputs: the checks of real double
// arrays and scalars; and, for every module with a random source, the
// platform's form of the normal generator and the reseed form.
#pragma once

#include "host/gateway.hpp"
#include "random/random_source.hpp"

namespace fieldsweep::module_inputs {

// The Windows host has always drawn with the Windows form of the normal
// generator.
#if defined(_WIN32)
constexpr Form platform_form = Form::windows;
#else
constexpr Form platform_form = Form::main;
#endif

inline bool is_real_double(const host::Array* array) {
    return host::is_double(array) && !host::is_complex(array) && !host::is_sparse(array);
}

inline double real_numeric_scalar(const host::Array* array, int input, const char* name) {
    const int id = host::class_of(array);
    const bool numeric =
        id == host::class_id::double_ || id == host::class_id::single ||
        (id >= host::class_id::first_integer && id <= host::class_id::last_integer);
    if (!numeric || host::is_complex(array) || host::is_sparse(array) || host::element_count(array) != 1)
        host::reject("notScalar", "input %d (%s) must be a real numeric scalar", input, name);
    return host::scalar(array);
}

// The reseed form: input 1 becomes the engine's new seed; nothing else is
// read, no output is made, and a pending variate stays pending. A seed
// outside the range the conversion tells apart is refused: there every
// value would give one and the same stream.
template <Form seed_form, Form form>
void reseed_from_input(const host::Call& call, RandomSource<form>& source) {
    if (call.output_count > 0)
        host::reject("numOutputs", "the reseed form (1 input) returns nothing, but %d output%s asked for",
                     call.output_count, call.output_count == 1 ? " was" : "s were");
    const double value = real_numeric_scalar(call.inputs[0], 1, "the seed");
    if (!seed_in_range<seed_form>(value))
        host::reject("badSeed", "input 1 (the seed) is %.17g; its integer part must lie in %s", value,
                     seed_form == Form::main ? "-2147483648 .. 2147483647"
                                             : "-9223372036854775808 .. 9223372036854775807");
    reseed(source, seed_from_scalar<seed_form>(value));
}

}  // namespace fieldsweep::module_inputs
