% The grid demos at a small size recover the simulated field within the
% bounds the README states, print the same numbers when run twice (the
% times aside), and the main demo writes its picture.
%
% The main demo runs on 31 x 31 sites, an odd number, for an odd number of
% iterations: its first run leaves gridsweep with a normal variate pending,
% which the second run must not pick up.
failures = 0;
function [text, summary, first_summary] = run_twice_checked(demo, args)
  strip_times = @(t) regexprep(t, '\[ *[0-9.]+ s\]', '[time]');
  % Both runs from one line, so that a warning's backtrace reads the same.
  for run = 1:2
    texts{run} = strip_times(evalc("summaries{run} = feval(demo, args{:});"));
  end
  [first, text] = texts{:};
  [first_summary, summary] = summaries{:};
  if ! strcmp(first, text)
    printf("FAIL: %s printed different numbers twice:\n%s\n---\n%s\n", demo, first, text);
    exit(1);
  end
end

here = fileparts(mfilename("fullpath"));
addpath(here);
root = fileparts(fileparts(here));
addpath(fullfile(root, "examples"));
picture = [tempname() ".png"];
unwind_protect
  [text, s] = run_twice_checked("fieldsweep_demo", {"side", 31, "iterations", 301, "burn_in", 100, "png", picture});
  printf("%s", text);
  failures = check(failures, s.correlation >= 0.7, "field not recovered: correlation below 0.7");
  failures = check(failures, s.accuracy >= s.oracle_accuracy - 0.2,
                   "held-out accuracy more than 0.2 below that of the true probabilities");
  % The intercept mixes: a bulk ESS of at least 50 per 1,000 kept draws.
  kept = numel(s.draws.intercept);
  failures = check(failures, kept == 201 && isequal(size(s.draws.log_odds), [kept 5])
                   && numel(s.diagnostics.ess_bulk) == 7, "kept draws or diagnostics of the wrong size");
  failures = check(failures, s.diagnostics.ess_bulk(1) >= 0.05 * kept,
                   sprintf("intercept: bulk ESS %.1f of %d kept draws", s.diagnostics.ess_bulk(1), kept));
  failures = check(failures, ! isempty(strfind(text, "R-hat")) && ! isempty(strfind(text, "set-up: prior")),
                   "no diagnostics or set-up progress printed");
  image = imread(picture);
  failures = check(failures, isa(image, "uint8") && isequal(size(image), [8 + 31 * 8 + 8, 8 + 3 * (31 * 8 + 8), 3]),
                   sprintf("picture of size %s", mat2str(size(image))));
unwind_protect_cleanup
  delete(picture);
end_unwind_protect

% The fit demo, small: the same bits twice, held-out scores no worse than
% the covariates alone and better than a coin, its picture with the
% fitted sites marked on the right-hand panel only.
picture = [tempname() ".png"];
unwind_protect
  [text, s, first] = run_twice_checked("fieldsweep_fit_demo", {"sites", 500, "iterations", 100, "grid", 16, ...
                                                               "progress", 0, "png", picture});
  printf("%s", text);
  failures = check(failures, isequal(rmfield(first, "seconds"), rmfield(s, "seconds")),
                   "fit demo: the second run gave other bits");
  failures = check(failures, isequal(s.parameters.name', {"intercept", "elevation", "soil", "sigma2", "phi", ...
                                                          "log_likelihood"}) && s.held_out == 100,
                   "fit demo: parameters or held-out sites");
  [fit_scores, covariate_scores] = deal(s.scores.fit, s.scores.covariates);
  failures = check(failures, fit_scores(1) >= covariate_scores(1) && fit_scores(2) <= covariate_scores(2)
                   && fit_scores(1) > log(0.5) && fit_scores(2) < 0.25,
                   sprintf("fit demo: scores %s against the covariates' %s", mat2str(fit_scores, 4),
                           mat2str(covariate_scores, 4)));
  failures = check(failures, isequal(size(s.probability), [16 16]) && all(s.probability(:) > 0 & s.probability(:) < 1),
                   "fit demo: predicted probabilities on the grid");
  image = imread(picture);
  panel = 16 * 20;
  yellow = image(:, :, 1) == 255 & image(:, :, 2) == 255 & image(:, :, 3) == 0;
  failures = check(failures, isequal(size(image), [8 + panel + 8, 8 + 2 * (panel + 8), 3])
                   && ! any(any(yellow(:, 1:panel + 8))) && nnz(yellow(:, panel + 16:end)) >= 100,
                   sprintf("fit demo: picture of size %s, marks misplaced", mat2str(size(image))));
unwind_protect_cleanup
  delete(picture);
end_unwind_protect

% The counts demo, small: the same bits twice, the spatial fit's held-out
% log predictive density above the regression's on the covariates alone,
% relative risks on the grid and the picture of two panels.
picture = [tempname() ".png"];
unwind_protect
  [text, s, first] = run_twice_checked("fieldsweep_counts_demo", {"sites", 500, "iterations", 300, "grid", 16, ...
                                                                  "progress", 0, "png", picture});
  printf("%s", text);
  failures = check(failures, isequal(rmfield(first, "seconds"), rmfield(s, "seconds")),
                   "counts demo: the second run gave other bits");
  failures = check(failures, isequal(s.parameters.name', {"intercept", "deprivation", "age", "sigma2", "phi", "r", ...
                                                          "log_likelihood"}) && s.held_out == 100,
                   "counts demo: parameters or held-out sites");
  [fit_scores, covariate_scores] = deal(s.scores.fit, s.scores.covariates);
  failures = check(failures, fit_scores(1) > covariate_scores(1) + 0.1 && fit_scores(2) >= 0.85,
                   sprintf("counts demo: scores %s against the covariates' %s", mat2str(fit_scores, 4),
                           mat2str(covariate_scores, 4)));
  failures = check(failures, isequal(size(s.relative_risk), [16 16]) && all(s.relative_risk(:) > 0),
                   "counts demo: relative risks on the grid");
  image = imread(picture);
  failures = check(failures, isequal(size(image), [8 + 16 * 20 + 8, 8 + 2 * (16 * 20 + 8), 3]),
                   sprintf("counts demo: picture of size %s", mat2str(size(image))));
unwind_protect_cleanup
  delete(picture);
end_unwind_protect

% The counts demo's baseline is a maximum of the likelihood: its score in
% beta vanishes, and the likelihood falls either side of its r.
rand("state", 41);  randn("state", 41);
X = [ones(3000, 1), randn(3000, 2)];
offset = log(2 + 30 * rand(3000, 1));
y = negative_binomial_quantile(rand(3000, 1), exp(offset + X * [0.2; 0.5; -0.3]), 3);
[beta, r, best] = negative_binomial_regression(X, y, offset);
mu = exp(offset + X * beta);
log_likelihood = @(r) sum(negative_binomial_log_pmf(y, mu, r));
score = X' * ((y - mu) ./ (1 + mu / r));
failures = check(failures, max(abs(score)) < 1e-6 * sum(y) && abs(best - log_likelihood(r)) < 1e-9 * abs(best) ...
                 && log_likelihood(r * 0.999) < best && log_likelihood(r * 1.001) < best ...
                 && max(abs(beta - [0.2; 0.5; -0.3])) < 0.05 && abs(r / 3 - 1) < 0.1, ...
                 sprintf("negative-binomial regression: beta %s, r %.4g, score %s", mat2str(beta', 4), r, ...
                         mat2str(score', 3)));

[text, layers] = run_twice_checked("fieldsweep_layer_demo", {"side", 16, "iterations", 201, "burn_in", 50, "png", ""});
printf("%s", text);
r = [layers.correlation];
failures = check(failures, mean(r) >= 0.55 && min(r) >= 0.4,
                 sprintf("layers not recovered: correlations %s (mean at least 0.55, each 0.4)", mat2str(r, 3)));

% Options are checked before any work starts (nothing is printed), and the
% default burn-in follows the iterations.
bad_options = {{"iterations", 0}, {"side", 128, "iterations", 200, "burn_in", 200}, {"side", 1.5}, ...
               {"seed", 3e6}, {"png", 3}, {"held_out", 1}, {"neighbors", "8"}};
for k = 1:numel(bad_options)
  printed = evalc("try, fieldsweep_demo(bad_options{k}{:}); caught = ''; catch err, caught = err.identifier; end");
  failures = check(failures, strcmp(caught, "fieldsweep:demo:badOptions") && isempty(printed),
                   sprintf("options %d: error '%s' after printing '%s'", k, caught, printed));
end
for bad = {{"fieldsweep_fit_demo", "sites", 5}, {"fieldsweep_fit_demo", "grid", 1}, ...
           {"fieldsweep_fit_demo", "chains", 0}, {"fieldsweep_fit_demo", "coefficients", [1 2]}, ...
           {"fieldsweep_fit_demo", "progress", -1}, {"fieldsweep_counts_demo", "dispersion", 0}, ...
           {"fieldsweep_counts_demo", "expected", [5 2]}, {"fieldsweep_counts_demo", "expected", [0 2]}}
  printed = evalc("try, feval(bad{1}{:}); caught = ''; catch err, caught = err.identifier; end");
  failures = check(failures, strcmp(caught, "fieldsweep:demo:badOptions") && isempty(printed),
                   sprintf("%s options %s: error '%s' after printing '%s'", bad{1}{1:2}, caught, printed));
end
printed = evalc("fieldsweep_demo('side', 10, 'iterations', 10, 'png', '');");
failures = check(failures, ! isempty(strfind(printed, "after 10 iterations (2 burn-in)")), "demo: default burn-in");
failures = check(failures, ! isempty(strfind(printed, "has an ESS below 100")), "demo: no warning after 8 kept draws");
% The defaults give every reported quantity an ESS of 100 (in the oct-file
% build alone: the MEX build draws the same bits, several times slower).
if strcmp(getenv("FIELDSWEEP_MODULE_EXTENSION"), ".oct")
  printed = evalc("s = fieldsweep_demo('png', '');");
  failures = check(failures, min([s.diagnostics.ess_bulk; s.diagnostics.ess_tail]) >= 100
                   && isempty(strfind(printed, "warning")), "demo defaults: an ESS below 100");
end
printed = evalc("fieldsweep_layer_demo('side', 8, 'iterations', 8, 'png', '');");
failures = check(failures, ! isempty(strfind(printed, "after 8 iterations (2 burn-in)")), "layer demo: default burn-in");

finish_checks(failures, "demos");
