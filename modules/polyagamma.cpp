// polyagamma: exact Polya-Gamma draws PG(b, c) from the module's own random source.
//
//   polyagamma(seed)           reseeds the module's random source
//   omega = polyagamma(b, c)   omega(i) ~ PG(b(i), c(i)), an M x 1 column for
//                              the M x 1 column c ([] for M = 0); b any real
//                              > 0, a scalar for all elements or a column of
//                              one per element
//   omega = polyagamma(b, c, "approximate")
//                              approximate draws from a shifted gamma with
//                              PG's first three cumulants, b any real > 0
//                              ("exact" names the two-input form)
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "modules/module_inputs.hpp"
#include "polyagamma/approximate.hpp"
#include "polyagamma/fractional.hpp"
#include "polyagamma/polya_gamma.hpp"

namespace {

using namespace fieldsweep;
using namespace fieldsweep::module_inputs;
using host::reject;

RandomSource<platform_form> random_source = fresh_random_source<platform_form>();
const polyagamma::ProposalTable proposal_table = polyagamma::proposal_table();

// About a millisecond of draws: Ctrl-C takes effect at once, and polling
// costs nothing measurable.
constexpr std::int64_t terms_between_polls = 8192;

// Both methods take any b in (0, 2^31), which NaN fails: the bound keeps the
// cost of an exact draw, about b PG(1, c) draws, bounded.
bool is_shape(double b) { return b > 0.0 && b < 2147483648.0; }

// M x 1 for any M, or the empty 0 x 0.
bool is_column(const host::Array* array) {
    const std::size_t columns = host::columns(array);
    return columns == 1 || (columns == 0 && host::rows(array) == 0);
}

// omega[i] ~ PG(b[i * count_step], c[i]), drawn as the core's draw_real
// draws it: the PG(1, c) terms of the whole part, then the fraction's.
// Every terms_between_polls terms, within an element's sum too, a pending
// Ctrl-C stops the call with the random source as it was before.
void draw_all(const double* b, std::size_t count_step, const double* c, std::size_t m, double* omega) {
    const RandomSource<platform_form> before = random_source;
    std::int64_t until_poll = terms_between_polls;
    const auto count_terms = [&](std::int64_t done) {
        until_poll -= done;
        if (until_poll > 0) return;
        if (host::interrupt_requested()) {
            random_source = before;
            throw host::Interrupted{};
        }
        until_poll = terms_between_polls;
    };
    for (std::size_t i = 0; i < m; ++i) {
        const polyagamma::Tilt tilt = polyagamma::tilt_of(c[i]);
        const auto whole = static_cast<std::int64_t>(b[i * count_step]);  // floor(b), as b > 0
        const double fraction = b[i * count_step] - static_cast<double>(whole);
        double sum = 0.0;
        for (std::int64_t terms = whole; terms > 0;) {
            const std::int64_t piece = terms < until_poll ? terms : until_poll;
            sum = polyagamma::add_j_stars(sum, piece, tilt, proposal_table, random_source);
            terms -= piece;
            count_terms(piece);
        }
        if (fraction > 0.0) {
            sum = sum + polyagamma::draw_j_star_fraction(fraction, tilt.z, random_source);
            count_terms(1);
        }
        omega[i] = sum * 0.25;
    }
}

// omega[i] ~ approximately PG(b[i * count_step], c[i]); a pending Ctrl-C
// is seen every terms_between_polls elements, as in draw_all.
void draw_all_approximate(const double* b, std::size_t count_step, const double* c, std::size_t m, double* omega) {
    const RandomSource<platform_form> before = random_source;
    for (std::size_t i = 0; i < m; ++i) {
        if (i % terms_between_polls == terms_between_polls - 1 && host::interrupt_requested()) {
            random_source = before;
            throw host::Interrupted{};
        }
        omega[i] = polyagamma::draw_approximate(polyagamma::shifted_gamma(b[i * count_step], c[i]), random_source);
    }
}

// The third input, "exact" or "approximate".
bool approximate_method(const host::Array* method) {
    char text[16];
    if (host::text(method, text, sizeof text)) {
        if (std::strcmp(text, "approximate") == 0) return true;
        if (std::strcmp(text, "exact") == 0) return false;
    }
    reject("badMethod", "input 3 must be \"exact\" or \"approximate\"");
}

}  // namespace

const char fieldsweep::host::module_name[] = "polyagamma";

void fieldsweep::host::module_gateway(const Call& call) {
    if (call.input_count == 1) return reseed_from_input<Form::main>(call, random_source);
    if (call.input_count != 2 && call.input_count != 3)
        reject("numInputs", "%d inputs given; it takes b, c and a method (or a seed)", call.input_count);
    if (call.output_count > 1) reject("numOutputs", "it returns 1 output, but %d were asked for", call.output_count);
    const Array* counts = call.inputs[0];
    const Array* tilts = call.inputs[1];
    const bool approximate = call.input_count == 3 && approximate_method(call.inputs[2]);
    if (!is_real_double(counts)) reject("notRealDouble", "input 1 (b) must be a real, full double array");
    if (!is_real_double(tilts)) reject("notRealDouble", "input 2 (c) must be a real, full double array");
    if (!is_column(tilts))
        reject("notColumn", "input 2 (c) is %zu x %zu; it must be a column", host::rows(tilts), host::columns(tilts));
    const std::size_t m = host::rows(tilts);
    if (m > 2147483647u) reject("tooLarge", "input 2 (c) has %zu elements; at most 2147483647 are supported", m);
    const std::size_t count_step = host::element_count(counts) == 1 ? 0 : 1;
    if (count_step == 1 && !is_column(counts))
        reject("notColumn", "input 1 (b) is %zu x %zu; it must be a scalar or a column", host::rows(counts),
               host::columns(counts));
    if (count_step == 1 && host::rows(counts) != m)
        reject("sizeMismatch", "input 1 (b) has %zu elements; it takes one, or one per element of c (%zu)",
               host::rows(counts), m);

    const double* b = host::doubles(counts);
    const double* c = host::doubles(tilts);
    // A single b is checked even when c is empty.
    const std::size_t count_elements = count_step == 0 ? 1 : m;
    for (std::size_t i = 0; i < count_elements; ++i)
        if (!is_shape(b[i]))
            reject("badCount", "b(%zu) is %.17g; it must be a finite real number above 0 and below 2147483648", i + 1,
                   b[i]);
    for (std::size_t i = 0; i < m; ++i)
        if (!std::isfinite(c[i])) reject("notFinite", "c(%zu) is %g; it must be finite", i + 1, c[i]);

    Created<double> output = new_doubles(static_cast<std::int32_t>(m), 1);
    double* const omega = output.data;
    call.set_output(0, std::move(output.array));
    if (approximate) return draw_all_approximate(b, count_step, c, m, omega);
    draw_all(b, count_step, c, m, omega);
}
