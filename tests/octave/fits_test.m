% Many fits and cross-validation, with a stand-in fit (standin_fit: the
% training mean of y) whose held-out scores are known in closed form, and
% the default cross-validation with the real fit and prediction.
here = fileparts(mfilename("fullpath"));
addpath(here);
failures = 0;
sites = 23;
coordinates = [(1:sites)', mod((1:sites)' * 7, 5)];
y = double(mod((1:sites)' .^ 2, 3) == 1);
X = [ones(sites, 1), (1:sites)'];
standins = {"fit_function", @standin_fit, "predict_function", @standin_predict};

% The scores by hand: fold k's sites get the mean of y outside fold k.
cv = fieldsweep_crossvalidate(coordinates, y, X, "folds", 4, "fit_options", {"seed", 5}, standins{:});
expected_log = zeros(sites, 1);
expected_brier = zeros(sites, 1);
for i = 1:sites
  p = mean(y(cv.fold != cv.fold(i)));
  expected_log(i) = merge(y(i) == 1, log(p), log(1 - p));
  expected_brier(i) = (p - y(i))^2;
end
failures = check(failures, abs(cv.log_score - mean(expected_log)) < 1e-14
                 && abs(cv.brier_score - mean(expected_brier)) < 1e-14, "the pooled scores");
failures = check(failures, numel(cv.folds) == 4 && sum([cv.folds.sites]) == sites
                 && abs(cv.folds(2).log_score - mean(expected_log(cv.fold == 2))) < 1e-14,
                 "the scores of each fold");
failures = check(failures, isequal(sort(accumarray(cv.fold, 1))', [5 6 6 6]), "four balanced folds");
failures = check(failures, isequal(cellfun(@(s) s.training_sites, cv.summaries), sites - [cv.folds.sites]'),
                 "each fold's summary comes from its own fit");
% The caller's folds, and a scramble that depends on the seed only.
blocks = 1 + (coordinates(:, 1) > 12);
failures = check(failures, isequal(fieldsweep_crossvalidate(coordinates, y, X, "fold", blocks, standins{:}).fold,
                                   blocks), "the caller's folds");
again = fieldsweep_crossvalidate(coordinates, y, X, "folds", 4, standins{:});
other = fieldsweep_crossvalidate(coordinates, y, X, "folds", 4, "seed", 2, standins{:});
failures = check(failures, isequal(again.fold, cv.fold) && ! isequal(other.fold, cv.fold),
                 "the default folds depend on the seed alone");

% Fits in local worker processes equal the same fits one after another.
jobs = struct("coordinates", {coordinates, coordinates(1:10, :), coordinates(5:end, :)},
              "y", {y, y(1:10), y(5:end)}, "X", {X, X(1:10, :), X(5:end, :)},
              "options", {{"seed", 1}, {"seed", 2}, {}});
here_fits = fieldsweep_fits(jobs, "fit_function", @standin_fit);
in_workers = fieldsweep_fits(jobs, "fit_function", @standin_fit, "workers", 2);
same = true;
for k = 1:3
  same = same && same_bits(here_fits(k).fit.draws, in_workers(k).fit.draws) ...
         && isequal(here_fits(k).summary, in_workers(k).summary);
end
failures = check(failures, same && here_fits(2).summary.training_sites == 10, "fits in two workers");

% The default fit and prediction, end to end on 300 sites in two folds: each
% fold's p is the prediction's response mean from the fit to the other fold,
% bit for bit, and the covariate's strong effect beats a coin.
rand("state", 4);
sites = 300;
coordinates = rand(sites, 2);
X = [ones(sites, 1), randn(sites, 1)];
y = double(rand(sites, 1) < 1 ./ (1 + exp(-(2 * X(:, 2) + sin(6 * coordinates(:, 1))))));
fit_options = {"iterations", 120, "chains", 2, "neighbors", 8, "progress", 0};
cv = fieldsweep_crossvalidate(coordinates, y, X, "folds", 2, "fit_options", fit_options, "log", false);
train = cv.fold != 1;
fold_fit = fieldsweep_fit(coordinates(train, :), y(train), X(train, :), fit_options{:});
prediction = fieldsweep_predict(fold_fit, coordinates(! train, :), X(! train, :));
failures = check(failures, isequal(cv.probability(! train), prediction.response.mean),
                 "fold 1's p is the response mean of the fit without it");
failures = check(failures, all(cv.probability > 0 & cv.probability < 1) && cv.log_score > log(0.5)
                 && cv.brier_score < 0.25 && all(isfinite([cv.folds.log_score])),
                 sprintf("default path: log score %.3f, Brier score %.3f", cv.log_score, cv.brier_score));
failures = check(failures, numel(cv.summaries) == 2 && isequal(cv.summaries{1}.name, {"x1"; "x2"; "sigma2"; "phi";
                                                                                     "log_likelihood"}),
                 "each fold's summary is its fit's");

% Counts with a known offset, end to end: each held-out site's log score is
% the log predictive density of its count from the fit without its fold,
% which took the offsets of its own sites; the prediction's, the held-out
% sites'.
rand("state", 6);
sites = 200;
coordinates = rand(sites, 2);
X = [ones(sites, 1), randn(sites, 1)];
offset = log(5 + 20 * rand(sites, 1));
y = negative_binomial_quantile(rand(sites, 1), exp(offset + 0.5 * X(:, 2)), 4);
fit_options = {"family", "negative_binomial", "iterations", 120, "chains", 2, "neighbors", 8, "progress", 0};
cv = fieldsweep_crossvalidate(coordinates, y, X, "folds", 2, "fit_options", fit_options, "offset", offset, ...
                              "log", false);
train = cv.fold != 1;
fold_fit = fieldsweep_fit(coordinates(train, :), y(train), X(train, :), fit_options{:}, "offset", offset(train));
prediction = fieldsweep_predict(fold_fit, coordinates(! train, :), X(! train, :), "new_offset", offset(! train), ...
                                "observed", y(! train));
failures = check(failures, isequal(cv.prediction(! train), prediction.response.mean)
                 && cv.folds(1).log_score == mean(prediction.log_density)
                 && abs(cv.folds(1).squared_error - mean((prediction.response.mean - y(! train)) .^ 2)) < 1e-9,
                 "counts: fold 1's scores come from the fit without it, with the offsets");
failures = check(failures, isfinite(cv.log_score) && ! isfield(cv, "brier_score") && isfield(cv.folds, "squared_error"),
                 sprintf("counts: log score %.3f, squared error %.1f", cv.log_score, cv.squared_error));
finish_checks(failures, "fits");
