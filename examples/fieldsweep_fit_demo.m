function [summary, fit] = fieldsweep_fit_demo(varargin)
%FIELDSWEEP_FIT_DEMO  A spatial logistic regression on scattered sites: fit, predict, score.
%
%   FIELDSWEEP_FIT_DEMO simulates binary data at 2000 scattered sites of the
%   unit square from a logistic regression on two covariates plus a smooth
%   latent Gaussian field, holds out a fifth of the sites, fits the model to
%   the rest with FIELDSWEEP_FIT, prints FIELDSWEEP_SUMMARY beside the true
%   values, and predicts the held-out sites and a grid over the square with
%   FIELDSWEEP_PREDICT. It scores the predictions at the held-out sites
%   against the true probabilities and against a logistic regression on
%   the covariates alone, which shows what the field buys, and writes
%   fieldsweep_fit_demo.png: the true probability of y = 1 over the square
%   and the predicted one with the fitted sites marked. The same options
%   print the same numbers every time (the times and the fit's progress
%   lines aside).
%
%   The covariates are elevation, a smooth function of the place known
%   everywhere (on the grid too), and soil, a standard normal draw per site
%   (0, its mean, on the grid). The field is a draw of an exponential
%   nearest-neighbour Gaussian process over the sites and the grid
%   together, so both panels show one surface.
%
%   Scores, at the held-out sites, of predicted probabilities p of their
%   data y:
%     log score    the mean of log(p) where y = 1 and log(1 - p) where
%                  y = 0: higher is better, 0 at best
%     Brier score  the mean of (y - p)^2: lower is better, 0 at best
%   The true probabilities set what any model can expect, the data being
%   coin flips.
%
%   The default run is short, for a first look: its summary warns that
%   sigma2, phi and the log-likelihood have effective sample sizes of a
%   few dozen. A field's variance and range, seen through binary data, are
%   weakly identified and mix slowly; the coefficients and the
%   predictions settle sooner. Give more 'iterations' for estimates of
%   sigma2 and phi to rely on.
%
%   SUMMARY = FIELDSWEEP_FIT_DEMO(NAME, VALUE, ...) sets options and
%   returns the summary: parameters (FIELDSWEEP_SUMMARY's struct), truth
%   (the true values, in the order of parameters.name, log-likelihood
%   aside), held_out (their number), scores (a struct with the rows
%   fit, truth and covariates, each [log score, Brier score]),
%   probability (the predicted mean probability on the grid, grid x grid,
%   row 1 the top, as in the picture) and seconds (of the fit).
%   [SUMMARY, FIT] = FIELDSWEEP_FIT_DEMO(...) also returns the fit. The
%   options and their defaults:
%     'sites'       2000   scattered sites
%     'held_out'    0.2    fraction of them left out of the fit, to score
%                          its predictions
%     'grid'        40     grid x grid points of the picture's surfaces
%     'iterations'  600    of each chain
%     'burn_in'     iterations/2 (rounded down)
%     'chains'      2      run side by side where there are idle cores
%                          (see FIELDSWEEP_FIT's 'workers')
%     'seed'        1      seeds the simulation and the fit's chains
%     'variance'    1      of the latent field
%     'range'       0.1    of its covariance exp(-distance / range)
%     'coefficients' [-0.5 1 -0.7]  of intercept, elevation, soil
%     'progress'    10     seconds between the fit's progress lines; 0 for
%                          none
%     'png'         'fieldsweep_fit_demo.png' (in the current folder); ''
%                   for no picture
%   Larger problems only need larger numbers: FIELDSWEEP_FIT_DEMO('sites',
%   20000, 'iterations', 2000, 'chains', 4) takes some minutes.
%
%   Needs the modules and the functions of toolbox/ on the path (see
%   README.md).
%
%   See also FIELDSWEEP_FIT, FIELDSWEEP_SUMMARY, FIELDSWEEP_PREDICT, FIELDSWEEP_DEMO.

settings = demo_settings(struct('sites', 2000, 'held_out', 0.2, 'grid', 40, 'iterations', 600, ...
                                'burn_in', @(s) floor(s.iterations / 2), 'chains', 2, 'seed', 1, ...
                                'variance', 1, 'range', 0.1, 'coefficients', [-0.5 1 -0.7], ...
                                'progress', 10, 'png', 'fieldsweep_fit_demo.png'), varargin);
names = {'intercept', 'elevation', 'soil'};
data = simulate(settings);
held = ~data.observed;
fprintf('fieldsweep fit demo: %d scattered sites, %d fitted, %d held out; field variance %g, range %g\n', ...
        settings.sites, nnz(data.observed), nnz(held), settings.variance, settings.range);

fit = fieldsweep_fit(data.coordinates(data.observed, :), data.y(data.observed), data.X(data.observed, :), ...
                     'names', names, 'iterations', settings.iterations, 'burn_in', settings.burn_in, ...
                     'chains', settings.chains, 'seed', settings.seed, 'progress', settings.progress);
fprintf('fit: %d chains of %d iterations (%d burn-in) [%.1f s]\n', settings.chains, settings.iterations, ...
        settings.burn_in, fit.seconds);
summary.parameters = fieldsweep_summary(fit);
summary.truth = [settings.coefficients(:); settings.variance; settings.range];
truth = [names, {'sigma2', 'phi'}; num2cell(summary.truth')];
fprintf('true values: %s\n', strjoin(cellfun(@(name, value) sprintf('%s %g', name, value), truth(1, :), ...
                                             truth(2, :), 'UniformOutput', false), ', '));

% One prediction for the held-out sites and the grid: one pass over the draws.
started = tic;
pred = fieldsweep_predict(fit, [data.coordinates(held, :); data.grid_coordinates], [data.X(held, :); data.grid_X]);
fprintf('predicted %d held-out sites and %d grid points [%.1f s]\n', nnz(held), size(data.grid_X, 1), toc(started));
held_count = nnz(held);
summary.held_out = held_count;
y = data.y(held);
baseline = logistic_regression(data.X(data.observed, :), data.y(data.observed));
summary.scores = struct('fit', scores(y, pred.response.mean(1:held_count)), ...
                        'truth', scores(y, data.probability(held)), ...
                        'covariates', scores(y, 1 ./ (1 + exp(-data.X(held, :) * baseline))));
print_scores(held_count, {'log score', 'Brier score'}, {'true probabilities', 'truth'; ...
             'the fit: covariates and field', 'fit'; 'covariates alone (logistic regression)', 'covariates'}, ...
             summary.scores);
fprintf('  (log score: higher is better; Brier score: lower is better)\n');
side = settings.grid;
summary.probability = reshape(pred.response.mean(held_count + 1:end), side, side);
summary.seconds = fit.seconds;

if ~isempty(settings.png)
  panels = {reshape(data.grid_probability, side, side) - 0.5, summary.probability - 0.5};
  fitted = data.observed;
  % Row fractions from the top: y up, as on a map.
  sites = struct('position', [1 - data.coordinates(fitted, 2), data.coordinates(fitted, 1)], ...
                 'colour', 255 * data.y(fitted) .* [1 1 0]);
  write_panels_png(settings.png, panels, max(1, round(320 / side)), 0.5, {[], sites});
  fprintf(['picture: %s\n  left: the true probability of y = 1 (blue 0, white 0.5, red 1); right: the ' ...
           'predicted one, the fitted sites marked (yellow y = 1, black y = 0)\n'], settings.png);
end
if nargout == 0
  clear summary
end
end

% The sites, their covariates, field and data; the grid's points (cell
% centres, numbered down each column from the top, as the picture shows
% them), their covariates and true probabilities.
function data = simulate(settings)
saved = {rand('state'), randn('state')};
rand('state', settings.seed);
randn('state', settings.seed);
n = settings.sites;
[data.coordinates, data.grid_coordinates] = scattered_sites(n, settings.grid);
elevation = @(xy) sin(2 * pi * xy(:, 1)) .* cos(pi * xy(:, 2));
data.X = [ones(n, 1), elevation(data.coordinates), randn(n, 1)];
data.grid_X = [ones(settings.grid^2, 1), elevation(data.grid_coordinates), zeros(settings.grid^2, 1)];
w = nngp_field_draw([data.coordinates; data.grid_coordinates], 15, settings.variance, settings.range);
eta = [data.X; data.grid_X] * settings.coefficients(:) + w;
probability = 1 ./ (1 + exp(-eta));
data.probability = probability(1:n);
data.grid_probability = probability(n + 1:end);
data.y = double(rand(n, 1) < data.probability);
data.observed = true(n, 1);
data.observed(randperm(n, round(settings.held_out * n))) = false;
rand('state', saved{1});
randn('state', saved{2});
end

% Maximum likelihood by Newton's method (iteratively reweighted least squares).
function beta = logistic_regression(X, y)
beta = zeros(size(X, 2), 1);
for step = 1:50
  p = 1 ./ (1 + exp(-X * beta));
  change = (X' * (X .* (p .* (1 - p)))) \ (X' * (y - p));
  beta = beta + change;
  if max(abs(change)) < 1e-10
    break
  end
end
end

function value = scores(y, p)
value = [mean(y .* log(p) + (1 - y) .* log(1 - p)), mean((y - p) .^ 2)];
end

%!demo
%! ## A short run: 1000 sites, 2 chains of 300 iterations, without the picture.
%! summary = fieldsweep_fit_demo ('sites', 1000, 'iterations', 300, 'png', '');

%!demo
%! ## The whole demo: 2000 sites, 2 chains of 600 iterations. It writes
%! ## fieldsweep_fit_demo.png in the current folder.
%! summary = fieldsweep_fit_demo ();
