% The two demos at a small size recover the simulated field within the
% bounds the README states, print the same numbers when run twice (the
% times aside), and the main demo writes its picture.
%
% The main demo runs on 31 x 31 sites, an odd number, for an odd number of
% iterations: its first run leaves gridsweep with a normal variate pending,
% which the second run must not pick up.
failures = 0;
function [text, summary] = run_twice_checked(demo, args)
  strip_times = @(t) regexprep(t, '\[ *[0-9.]+ s\]', '[time]');
  first = strip_times(evalc("summary = feval(demo, args{:});"));
  text = strip_times(evalc("summary = feval(demo, args{:});"));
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

% The fit demo on a few sites: held-out scores beat the base rate's, and its
% picture has three 48 x 48 panels of 6-pixel cells.
picture = [tempname() ".png"];
unwind_protect
  evalc("fitted = fieldsweep_fit_demo('sites', 400, 'iterations', 300, 'chains', 1, 'png', picture);");
  failures = check(failures, fitted.log_score > fitted.base_log_score && fitted.brier < fitted.base_brier,
                   sprintf("fit demo: held-out log score %.3f, Brier %.3f against the base rate's %.3f, %.3f",
                           fitted.log_score, fitted.brier, fitted.base_log_score, fitted.base_brier));
  image = imread(picture);
  failures = check(failures, isequal(size(image), [8 + 48 * 6 + 8, 8 + 3 * (48 * 6 + 8), 3]),
                   sprintf("fit demo: picture of size %s", mat2str(size(image))));
unwind_protect_cleanup
  delete(picture);
end_unwind_protect

finish_checks(failures, "demos");
