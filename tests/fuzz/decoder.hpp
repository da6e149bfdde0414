// Bytes into a whole module call, for every module and every host.
//
// Most byte strings decode to a near-valid call: a valid call that the
// module's table builds from a few bytes, then one change (sometimes none,
// sometimes two or three) that makes it wrong in one way: another class,
// shape, complexity or sparsity for one input or cell, one value replaced by
// an interesting number (NaN, infinities, huge and negative numbers, the
// neighbours of 0, M and M + 1), an array wrapped in a cell, an input
// dropped or added, another number of outputs asked for. The rest decode to
// calls of random arrays.
//
// Decoding is total: every byte string gives a call, and the bytes past
// the end read as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "random/random_source.hpp"
#include "tests/fuzz/call.hpp"

namespace fieldsweep::fuzz {

class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    // A choice among n (n >= 1).
    std::size_t below(std::size_t n) { return n <= 256 ? byte() % n : (byte() | std::size_t{byte()} << 8) % n; }
    bool flip() { return (byte() & 1) != 0; }
    double raw_double();
    bool exhausted() const { return position_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The numbers that matter for one call (M, K, ...), offered with their
// neighbours wherever the decoder picks an interesting value.
using Context = std::vector<double>;

// A value byte: mostly one of the interesting numbers or of the call's own,
// now and then eight raw bytes.
double decode_number(ByteSource& bytes, const Context& context);

// A small array of any class, cells of cells included.
Value decode_value(ByteSource& bytes, const Context& context, int depth = 0);

// How a module's calls move its random source, as a model of the source
// follows them (the reseed form, one input, is the same for every module).
struct RandomSourceProfile {
    using Source = RandomSource<Form::main>;
    // Follows an accepted call that draws; empty, or what is wrong with it.
    std::string (*follow)(const Call& call, const Outcome& outcome, Source& model);
    // A valid call that draws, made after every call, and what it must give
    // from the model's state.
    Call (*probe)();
    std::vector<double> (*probe_result)(Source& model);
};

// What a fuzz target knows of its module: how a valid call looks and what
// it must give back.
struct ModuleProfile {
    const char* name;
    // A rejection's identifier starts with one of these.
    std::vector<std::string> identifier_prefixes;
    // A valid call from a few bytes; `context` receives the call's numbers.
    Call (*valid_call)(ByteSource& bytes, Context& context);
    // Dimensions that alone make a call too large to serve when huge:
    // an input given so may have no data.
    struct SizeDimension {
        int input;  // 0-based
        bool rows;  // else columns
        std::size_t at_least = 0;  // huge means at least this
    };
    std::vector<SizeDimension> size_dimensions;
    // Empty when an accepted call's outputs have the class and shape the
    // module promises, else what is wrong.
    std::string (*check_outputs)(const Call& call, const Outcome& outcome);
    // Null for a module without state.
    const RandomSourceProfile* random_source = nullptr;
    // For a module whose work grows with a number in its inputs: whether a
    // call would take longer than a fuzzer waits (such a call is not made).
    bool (*too_long)(const Call& call) = nullptr;
    // For a module that keeps what its valid call makes, named by an id that
    // call returns: a call on the model `id` names (a command on it, or its
    // release), from a few bytes. Null for a module that keeps nothing.
    Call (*command_call)(ByteSource& bytes, const Value& id, Context& context) = nullptr;
};

Call decode_call(const ModuleProfile& module, ByteSource& bytes);
inline Call decode_call(const ModuleProfile& module, const std::uint8_t* data, std::size_t size) {
    ByteSource bytes(data, size);
    return decode_call(module, bytes);
}

// For a module with command_call: a near-valid call on the model `id`
// names, changed as decode_call changes a valid call.
Call decode_command(const ModuleProfile& module, ByteSource& bytes, const Value& id);

// The modules with a fuzz target, by name; null for another name.
const ModuleProfile* find_module(const std::string& name);
std::vector<std::string> module_names();

}  // namespace fieldsweep::fuzz
