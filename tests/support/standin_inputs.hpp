// Inputs for modules loaded into the stand-in host: a character row, and
// the pointers a call takes.
#pragma once

#include <string>
#include <vector>

#include "tests/standin/standin.hpp"

namespace fieldsweep::testing {

inline standin::ArrayPtr text(const std::string& characters) {
    std::vector<double> codes(characters.begin(), characters.end());
    return standin::of_class(fieldsweep_class_char, 1, codes.size(), codes);
}

inline std::vector<const mxArray*> raw(const std::vector<standin::ArrayPtr>& arrays) {
    std::vector<const mxArray*> pointers;
    for (const standin::ArrayPtr& a : arrays) pointers.push_back(a.get());
    return pointers;
}

}  // namespace fieldsweep::testing
