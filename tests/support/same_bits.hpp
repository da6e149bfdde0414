// A GoogleTest check that two vectors of doubles agree bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/bits.hpp"

namespace fieldsweep::testing {

inline ::testing::AssertionResult same_bits(const std::vector<double>& got, const std::vector<double>& expected) {
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << got.size() << " values, expected " << expected.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (bits_of(got[i]) != bits_of(expected[i]))
            return ::testing::AssertionFailure() << "value " << i << ": " << got[i] << " != " << expected[i];
    return ::testing::AssertionSuccess();
}

}  // namespace fieldsweep::testing
