% fieldsweep_continue and fieldsweep_fit's 'converge': a fit continued (in
% steps, after a save and a reload of the engine, with chains side by side)
% has the bits of one longer fit; altered states and fits that cannot be
% continued are refused; 'converge' stops when the summary's rule holds,
% and at 'max_iterations' or 'max_seconds' when it does not, saying which.
here = fileparts(mfilename("fullpath"));
addpath(here);
failures = 0;

function same = same_fit(a, b)
  same = isequal(fieldnames(a.draws), fieldnames(b.draws));
  for name = fieldnames(a.draws)'
    same = same && same_bits(a.draws.(name{1}), b.draws.(name{1}));
  end
  same = same && same_bits(a.field.mean, b.field.mean) && same_bits(a.field.sd, b.field.sd) ...
         && same_bits(a.field_draws, b.field_draws) && isequal(a.field_draw_index, b.field_draw_index) ...
         && same_bits(a.acceptance, b.acceptance) && same_bits(a.whitened_acceptance, b.whitened_acceptance) ...
         && isequal(a.chain_states, b.chain_states) && a.settings.iterations == b.settings.iterations;
end

rand("state", 12);  randn("state", 12);  randg("state", 12);  randp("state", 12);
xy = rand(200, 2);
signal = sin(4 * xy(:, 1)) + xy(:, 2);
binary = double(rand(200, 1) < 1 ./ (1 + exp(-signal)));
common = {"chains", 2, "workers", 1, "progress", 0, "neighbors", 6, "burn_in", 40};

% --- Continued = one longer run --------------------------------------------
% The default field thinning (doubled as the draws pass 50 a chain: 1, then
% 2) and a given one; the range moved every iteration and every third.
cases = {
  "bernoulli, default field draws", binary, {}
  "bernoulli with an offset", binary, {"offset", xy(:, 2) - 0.5}
  "negative binomial with an offset", randp(exp(signal) .* randg(2 * ones(200, 1)) / 2), ...
      {"family", "negative_binomial", "offset", xy(:, 2) - 0.5}
  "negative binomial, approximate Polya-Gamma draws", randp(3 * exp(signal)), ...
      {"family", "negative_binomial", "polyagamma", "approximate"}
  "gaussian, every 3rd field draw, range every 3rd iteration", signal + 0.3 * randn(200, 1), ...
      {"family", "gaussian", "keep_field", 3, "range_every", 3}
};
for c = 1:rows(cases)
  [label, y, options] = cases{c, :};
  one = fieldsweep_fit(xy, y, [], "iterations", 140, common{:}, options{:});
  part = fieldsweep_fit(xy, y, [], "iterations", 50, common{:}, options{:});
  steps = fieldsweep_continue(fieldsweep_continue(part, 30, "workers", 1), 60, "workers", 1);
  failures = check(failures, same_fit(one, steps), [label ": continued twice, not one run's bits"]);
  failures = check(failures, numel(steps.field_draw_index) <= 50 && steps.seconds >= part.seconds ...
                   && strcmp(steps.stop_reason, "iterations"), [label ": the continued fit's bookkeeping"]);
end
failures = check(failures, numel(one.field_draw_index) == 33 && one.field_draw_index(end) == 99, ...
                 "every third field draw kept");

% Saved, the engine reloaded (every model id stale): the fit still runs on.
file = [tempname(), ".mat"];
save("-binary", file, "part");
clear part fieldsweep_engine
loaded = load(file);
delete(file);
resumed = fieldsweep_continue(loaded.part, 90, "workers", 1);
failures = check(failures, same_fit(one, resumed), "a saved and reloaded fit, continued, has other bits");

% Chains side by side continue as in sequence.
if ! isempty(ver("parallel")) || ! isempty(pkg("list", "parallel"))
  side = fieldsweep_continue(loaded.part, 90, "workers", 2);
  failures = check(failures, same_fit(one, side), "chains continued side by side differ from one after another");
end

% --- Refusals ---------------------------------------------------------------
fit = loaded.part;
function fit = altered(fit, name, value)
  fit.chain_states{2}.(name) = value;
end
without_r = fit;  without_r.chain_states{1} = rmfield(without_r.chain_states{1}, "r");
negative = fit;  negative.chain_states{1}.field_squares(5) = -1;
interpreted = fieldsweep_fit(xy, binary, [], "iterations", 50, common{:}, "engine", "interpreted");
refusals = {
  "a draw too many kept",   @() fieldsweep_continue(altered(fit, "kept", fit.chain_states{2}.kept + 1), 5), ...
      "fieldsweep_engine:badState"
  "phi outside its prior",  @() fieldsweep_continue(altered(fit, "phi", 10 * fit.priors.phi(2)), 5), ...
      "fieldsweep_engine:badState"
  "a NaN in the field",     @() fieldsweep_continue(altered(fit, "w", NaN(200, 1)), 5), "fieldsweep_engine:notFinite"
  "beta of 2 entries",      @() fieldsweep_continue(altered(fit, "beta", [0; 0]), 5), "fieldsweep_model:badState"
  "no residuals",           @() fieldsweep_continue(without_r, 5), "fieldsweep_model:badState"
  "negative squares",       @() fieldsweep_continue(negative, 5), "fieldsweep_engine:badState"
  "the interpreted engine", @() fieldsweep_continue(interpreted, 5), "fieldsweep_continue:interpreted"
  "no chain states",        @() fieldsweep_continue(rmfield(fit, "chain_states"), 5), "fieldsweep_continue:badFit"
  "0 iterations",           @() fieldsweep_continue(fit, 0), "fieldsweep_continue:badIterations"
  "an unknown option",      @() fieldsweep_continue(fit, 5, "burn_in", 3), "fieldsweep_continue:badOption"
  "converge, interpreted",  @() fieldsweep_fit(xy, binary, [], "converge", true, "engine", "interpreted"), ...
      "fieldsweep_fit:badConverge"
  "converge 2",             @() fieldsweep_fit(xy, binary, [], "converge", 2), "fieldsweep_fit:badConverge"
  "max_iterations below iterations", @() fieldsweep_fit(xy, binary, [], "iterations", 100, "max_iterations", 99), ...
      "fieldsweep_fit:badMaxIterations"
  "max_seconds -1",         @() fieldsweep_fit(xy, binary, [], "max_seconds", -1), "fieldsweep_fit:badMaxSeconds"
};
for k = 1:rows(refusals)
  [label, call, expected] = refusals{k, :};
  got = refusal(call);
  failures = check(failures, strcmp(got, expected), sprintf("%s: got '%s', not %s", label, got, expected));
end

% --- 'converge' ---------------------------------------------------------------
% A gaussian fit at a fixed range mixes fast: rounds of 100, then as many
% as the draws so far ask for (a quarter to all of those run), until the
% rule holds, with the bits of one fit of that length.
gaussian = {"family", "gaussian", "fixed", {"phi"}, "starting", struct("phi", 0.2), "burn_in", 50, ...
            "chains", 2, "workers", 1, "progress", 0, "neighbors", 6};
y = signal + 0.3 * randn(200, 1);
printed = evalc("fit = fieldsweep_fit(xy, y, [], gaussian{:}, 'iterations', 100, 'converge', true);");
summary = fieldsweep_summary(fit, "print", false);
total = fit.settings.iterations;
rounds = sscanf(regexprep(regexp(printed, "iterations a chain \\(([0-9 +]+);", "tokens", "once"){1}, "\\+", " "), ...
                "%d")';
before = cumsum([0, rounds(1:end - 1)]);
failures = check(failures, fit.converged && strcmp(fit.stop_reason, "converged") && all(summary.holds) ...
                 && numel(rounds) > 1 && rounds(1) == 100 && sum(rounds) == total ...
                 && all(rounds(2:end) >= before(2:end) / 4 & rounds(2:end) <= before(2:end)) ...
                 && ! isempty(strfind(printed, sprintf("converged after %d iterations", total))), ...
                 sprintf("'converge' did not stop at the rule: %s, %d iterations, %s", fit.stop_reason, total, ...
                         printed));
shorter = fieldsweep_fit(xy, y, [], gaussian{:}, "iterations", before(end));
failures = check(failures, ! shorter.converged, "the rule already held a round earlier");
% Its field draws thinned by doubling: those of that final thinning.
failures = check(failures, same_fit(fit, fieldsweep_fit(xy, y, [], gaussian{:}, "iterations", total, ...
                                                       "keep_field", fit.settings.keep_field)), ...
                 "a fit run until converged differs from one fit of its length");
warning("error", "fieldsweep_summary:notConverged", "local");
try
  evalc("fieldsweep_summary(shorter);");
  warned = "";
catch caught
  warned = caught.message;
end
failures = check(failures, ! isempty(strfind(warned, "fieldsweep_continue")) ...
                 && ! isempty(strfind(warned, "converge")), ...
                 sprintf("the summary's warning does not point to fieldsweep_continue and 'converge': %s", warned));

% Too few iterations allowed, or no time: the rounds stop at the limit.
limits = {
  "max_iterations", {"max_iterations", 100}, 100
  "max_seconds",    {"max_seconds", 0},      40
};
for k = 1:rows(limits)
  [reason, limit, iterations] = limits{k, :};
  printed = evalc(["fit = fieldsweep_fit(xy, binary, [], common{:}, 'iterations', 40, 'burn_in', 20, " ...
                   "'converge', true, limit{:});"]);
  failures = check(failures, ! fit.converged && strcmp(fit.stop_reason, reason) ...
                   && fit.settings.iterations == iterations ...
                   && ! isempty(strfind(printed, sprintf("stopped at '%s' after %d", reason, iterations))), ...
                   sprintf("'%s': stopped by %s after %d iterations, printing %s", reason, fit.stop_reason, ...
                           fit.settings.iterations, printed));
end
% Continuing a fit that stopped at its limit works as any other.
more = fieldsweep_continue(fit, 40, "workers", 1);
failures = check(failures, more.settings.iterations == 80 && rows(more.draws.phi) == 60, ...
                 "a fit stopped at 'max_seconds' does not continue");

finish_checks(failures, "fieldsweep_continue");
