// Where a sampler's logarithms and exponentials come from. The modules'
// streams were defined with the C library's (each build links one, so a
// build is reproducible, but Linux and Windows builds differ in the last
// bit now and then); the fit engine's take the project's own, the same
// bits on every build. The samplers take one of these as a template
// argument, the library's by default.
#pragma once

#include <cmath>

#include "field/exponential.hpp"
#include "field/logarithm.hpp"

namespace fieldsweep {

struct LibraryMath {
    static double log(double x) { return std::log(x); }
    static double exp(double x) { return std::exp(x); }
};

struct OwnMath {
    static double log(double x) { return field::logarithm(x); }
    static double exp(double x) { return field::exponential(x); }
};

}  // namespace fieldsweep
