% fieldsweep_fit's 'negative_binomial' family: beta and r recovered on a
% larger simulated field with expected counts as the offset, r held by
% 'fixed', the summary's r row, the threads and the approximate Polya-Gamma
% draws, and the refusals.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
failures = 0;

% --- Recovery: 2,000 sites, r = 3, log expected counts as the offset --------
rand("state", 31);  randn("state", 31);  randg("state", 31);  randp("state", 31);
n = 2000;
xy = rand(n, 2);
x = 2 * xy(:, 1) - 1;
expected = 2 + 18 * rand(n, 1);
beta = [0.4; 0.7];
r = 3;
w = nngp_field_draw(xy, 8, 0.3, 0.2);
mu = expected .* exp([ones(n, 1), x] * beta + w);
y = randp(mu .* randg(r * ones(n, 1)) / r);
y([5, 600]) = NaN;
fit = fieldsweep_fit(xy, y, [ones(n, 1), x], "family", "negative_binomial", "offset", log(expected), ...
                     "neighbors", 8, "iterations", 1200, "chains", 2, "workers", 1, "progress", 0, "seed", 4);
draws = [reshape(fit.draws.beta, [], 2), fit.draws.r(:)];
z = (mean(draws) - [beta', r]) ./ std(draws);
printf("negative binomial, 2000 sites: beta %.3f, %.3f, r %.3f (truth 0.4, 0.7, 3), z %.2f, %.2f, %.2f\n", ...
       mean(draws), z);
failures = check(failures, all(abs(z) < 3), "beta and r not recovered");
failures = check(failures, isequal(size(fit.draws.r), [600, 2]) && strcmp(fit.family, "negative_binomial") ...
                 && fit.settings.sampled.r && isequal(fit.priors.r, [1, 0.05]) && ! isfield(fit.draws, "tau2"), ...
                 "the fit's r draws, family, sampled flag or prior");
summary = fieldsweep_summary(fit, "print", false);
failures = check(failures, isequal(summary.name', {"x1", "x2", "sigma2", "phi", "r", "log_likelihood"}), ...
                 "the summary has no row for r");

% --- A small problem for the rest ---------------------------------------------
rand("state", 32);  randg("state", 32);  randp("state", 32);
places = rand(150, 2);
counts = randp(4 * exp(sin(4 * places(:, 1))) .* randg(2 * ones(150, 1)) / 2);
common = {"family", "negative_binomial", "neighbors", 6, "iterations", 60, "chains", 2, "workers", 1, ...
          "progress", 0};
bits = @(f) [f.draws.beta(:); f.draws.sigma2(:); f.draws.phi(:); f.draws.r(:); f.draws.log_likelihood(:); ...
             f.field.mean; f.field.sd];

% r held at its starting value: constant draws, no summary row.
held = fieldsweep_fit(places, counts, [], common{:}, "fixed", {"r"}, "starting", struct("r", 2.5));
summary = fieldsweep_summary(held, "print", false);
failures = check(failures, all(held.draws.r(:) == 2.5) && ! held.settings.sampled.r ...
                 && ! any(strcmp(summary.name, "r")), "'fixed', {'r'} does not hold r at its starting value");

% The threads never change the bits; 'exact' is the default's stream, and
% 'approximate' another one of the same posterior.
one = fieldsweep_fit(places, counts, [], common{:}, "threads", 1);
eight = fieldsweep_fit(places, counts, [], common{:}, "threads", 8, "polyagamma", "exact");
failures = check(failures, same_bits(bits(one), bits(eight)), "1 and 8 threads, or 'exact', give other bits");
approximate = fieldsweep_fit(places, counts, [], common{:}, "polyagamma", "approximate");
failures = check(failures, ! isequal(bits(one), bits(approximate)) && strcmp(approximate.problem.polyagamma, ...
                                                                             "approximate"), ...
                 "'approximate' does not change the draws");
longer = {"iterations", 1500, "seed", 2};
exact_fit = fieldsweep_fit(places, counts, [], common{:}, longer{:});
approximate_fit = fieldsweep_fit(places, counts, [], common{:}, longer{:}, "polyagamma", "approximate");
quantities = @(f) [f.draws.beta(:), f.draws.r(:), f.draws.log_likelihood(:)];
difference = (mean(quantities(exact_fit)) - mean(quantities(approximate_fit))) ./ std(quantities(exact_fit));
printf("approximate against exact Polya-Gamma draws: mean differences of beta, r, log-likelihood %.2f, %.2f, %.2f sd\n", ...
       difference);
failures = check(failures, all(abs(difference) < 0.5), "approximate draws moved the posterior");

% --- Refusals -----------------------------------------------------------------
ok = {places(1:20, :), counts(1:20), []};
with_y = @(value) {places(1:20, :), [value; counts(2:20)], []};
nan_offset = zeros(20, 1);  nan_offset(3) = NaN;
refusals = {
  "a negative count",            [with_y(-1), {"family", "negative_binomial"}],                "badY"
  "a count of 2.5",              [with_y(2.5), {"family", "negative_binomial"}],               "badY"
  "a count of Inf",              [with_y(Inf), {"family", "negative_binomial"}],               "badY"
  "a count of 2^30 + 1",         [with_y(2^30 + 1), {"family", "negative_binomial"}],          "badY"
  "an offset of 19 entries",     [ok, {"family", "negative_binomial", "offset", zeros(19, 1)}], "badOffset"
  "an offset with a NaN",        [ok, {"family", "negative_binomial", "offset", nan_offset}],  "badOffset"
  "r's prior of rate 0",         [ok, {"family", "negative_binomial", "priors", struct("r", [1, 0])}], "badPriors"
  "r's prior of one number",     [ok, {"family", "negative_binomial", "priors", struct("r", 2)}], "badPriors"
  "r's prior with a NaN",        [ok, {"family", "negative_binomial", "priors", struct("r", [NaN, 1])}], "badPriors"
  "a starting r of 0",           [ok, {"family", "negative_binomial", "starting", struct("r", 0)}], "badStarting"
  "a starting r above 2^30",     [ok, {"family", "negative_binomial", "starting", struct("r", 2^31)}], "badStarting"
  "a starting r of two numbers", [ok, {"family", "negative_binomial", "starting", struct("r", [1, 2])}], "badStarting"
  "fixed, an unknown name",      [ok, {"family", "negative_binomial", "fixed", {"dispersion"}}], "badFixed"
  "interpreted counts",          [ok, {"family", "negative_binomial", "engine", "interpreted"}], "badEngine"
  "interpreted approximate",     [ok, {"polyagamma", "approximate", "engine", "interpreted"}], "badEngine"
  "polyagamma 'fast'",           [ok, {"polyagamma", "fast"}],                                 "badPolyagamma"
};
for k = 1:rows(refusals)
  [label, inputs, mnemonic] = refusals{k, :};
  got = refusal(@() fieldsweep_fit(inputs{:}, "progress", 0));
  failures = check(failures, strcmp(got, ["fieldsweep_fit:", mnemonic]), ...
                   sprintf("%s: got '%s', not fieldsweep_fit:%s", label, got, mnemonic));
end
try
  fieldsweep_fit(ok{:}, "family", "negative_binomial", "engine", "interpreted");
catch caught
  failures = check(failures, ! isempty(strfind(caught.message, "native")), ...
                   "the interpreted engine's refusal does not say to use the native one");
end
finish_checks(failures, "negative binomial");
