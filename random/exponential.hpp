// Standard exponential variates by the ziggurat method (Marsaglia and Tsang,
// 2000): the area under exp(-x) is cut into 256 layers of equal area, one
// picked by 8 bits of an engine word and a point drawn in it by 53 more;
// 98.9% of the attempts land where the curve surely lies above, and cost a
// multiply and a compare, no logarithm. The rest test the curve itself, or
// take the tail beyond r, which is r plus a fresh exponential.
//
// The layers' edges come from Math's exp and log (random/math.hpp) at run
// time (never folded at compile time), once per table, so one build always
// draws the same values from the same words.
#pragma once

#include <cmath>
#include <cstdint>

#include "random/engine.hpp"
#include "random/normal.hpp"

namespace fieldsweep {

struct ExponentialTable {
    static constexpr int layers = 256;
    // Where the tail starts, and the area of each layer (base layer: its
    // rectangle [0, r] x [0, exp(-r)] and the tail beyond r together).
    static constexpr double tail_start = 7.69711747013104972;
    static constexpr double layer_area = 3.949659822581572e-3;

    double edge[layers + 1];    // layer i spans [0, edge[i]] in x; edge[0] is the base's width v / exp(-r)
    double height[layers + 1];  // exp(-edge[i]); layer i spans [height[i], height[i+1]] in y
};

template <class Math = LibraryMath>
ExponentialTable exponential_table() {
    using T = ExponentialTable;
    ExponentialTable table;
    const double tail_start = T::tail_start;  // a variable, so that exp and log run in the library
    table.edge[1] = tail_start;
    table.height[1] = Math::exp(-tail_start);
    table.edge[0] = T::layer_area / table.height[1];
    table.height[0] = 0.0;
    for (int i = 1; i < T::layers - 1; ++i) {
        table.edge[i + 1] = -Math::log(T::layer_area / table.edge[i] + table.height[i]);
        table.height[i + 1] = Math::exp(-table.edge[i + 1]);
    }
    table.edge[T::layers] = 0.0;
    table.height[T::layers] = 1.0;
    return table;
}

// One Exp(1) variate; each attempt takes two engine words, its fallbacks
// more. `Bits`: anything with next_outputs, as in normal.hpp.
template <Form form, class Math = LibraryMath, class Bits>
[[gnu::always_inline]] inline double draw_exponential(const ExponentialTable& table, Bits& bits) {
    for (;;) {
        std::uint32_t words[2];
        next_outputs(bits, words);
        const int i = static_cast<int>(words[0] & 0xffu);
        // 53 bits: the top 21 of the first word and all of the second, exact.
        const double u = (word_value(words[0] >> 11) + word_value(words[1]) * 2097152.0) * 0x1p-53;
        const double x = u * table.edge[i];
        if (x < table.edge[i + 1]) return x;
        if (i == 0) {
            double v;
            do v = draw_uniform<form>(bits);
            while (v == 0.0);
            return ExponentialTable::tail_start - Math::log(v);
        }
        const double y = table.height[i] + draw_uniform<form>(bits) * (table.height[i + 1] - table.height[i]);
        if (y < Math::exp(-x)) return x;
    }
}

}  // namespace fieldsweep
