function [summary, fit] = fieldsweep_counts_demo(varargin)
%FIELDSWEEP_COUNTS_DEMO  Disease counts against expected counts: a spatial relative risk, mapped and scored.
%
%   FIELDSWEEP_COUNTS_DEMO simulates counts of cases at 2000 scattered
%   sites of the unit square (the centroids of small areas, say), each with
%   its expected count E (from its population; spread evenly on the log
%   scale between 'expected'), as
%       y ~ negative binomial of mean mu, dispersion r (variance
%           mu + mu^2 / r),
%       log mu = log E + X * beta + w,
%   X an intercept, deprivation (a smooth function of the place plus a
%   normal draw a site: areas differ from their neighbours) and an age
%   index (a standard normal draw a site), and w a draw of an
%   exponential nearest-neighbour Gaussian process: exp(w) is the
%   relative risk the covariates do not explain. It holds out a fifth of
%   the sites, fits the model to the rest with FIELDSWEEP_FIT ('family',
%   'negative_binomial', 'offset', log E), prints FIELDSWEEP_SUMMARY beside
%   the true values, and predicts the held-out sites (their mean counts,
%   95 % intervals of their counts and the log predictive density of their
%   counts) and the relative risk exp(w) over a grid, with
%   FIELDSWEEP_PREDICT. It writes fieldsweep_counts_demo.png: the true
%   relative risk over the square beside its posterior mean. The same
%   options print the same numbers every time (the times and the fit's
%   progress lines aside).
%
%   Scores, at the held-out sites, of their counts y:
%     log predictive density  the mean over the sites of log p(y), p the
%                  predictive probability of the count (FIELDSWEEP_PREDICT's
%                  'observed'): higher is better
%     coverage     the share of the counts inside their predicted 95 %
%                  intervals
%   for the spatial fit, for a negative-binomial regression on the
%   covariates alone (NEGATIVE_BINOMIAL_REGRESSION: maximum likelihood of
%   beta and r; its predictive distribution is the negative binomial at
%   those estimates, which leaves out their uncertainty) and for the true
%   mu and r, which set what any model can expect.
%
%   The default run is short, as the fit demo's: its summary warns that
%   sigma2, phi, r and the log-likelihood have effective sample sizes of a
%   few dozen to about a hundred. Give more 'iterations' for estimates of
%   them to rely on; the coefficients and the predictions settle sooner.
%
%   SUMMARY = FIELDSWEEP_COUNTS_DEMO(NAME, VALUE, ...) sets options and
%   returns the summary: parameters (FIELDSWEEP_SUMMARY's struct), truth
%   (the true values, in the order of parameters.name, log-likelihood
%   aside), held_out (their number), scores (a struct with the rows fit,
%   covariates and truth, each [log predictive density, coverage]),
%   baseline (the regression's beta and r), relative_risk (the posterior
%   mean of exp(w) on the grid, grid x grid, row 1 the top, as in the
%   picture) and seconds (of the fit). [SUMMARY, FIT] =
%   FIELDSWEEP_COUNTS_DEMO(...) also returns the fit. The options and their
%   defaults:
%     'sites'       2000   scattered sites
%     'held_out'    0.2    fraction of them left out of the fit, to score
%                          its predictions
%     'grid'        40     grid x grid points of the picture's surfaces
%     'iterations'  2000   of each chain
%     'burn_in'     iterations/2 (rounded down)
%     'chains'      2      run side by side where there are idle cores
%     'seed'        1      seeds the simulation and the fit's chains
%     'variance'    0.3    of the field w
%     'range'       0.15   of its covariance exp(-distance / range)
%     'dispersion'  8      r
%     'expected'    [2 60] the least and the most expected count E
%     'coefficients' [0.1 0.4 0.25]  of intercept, deprivation, age index
%     'progress'    10     seconds between the fit's progress lines; 0 for
%                          none
%     'png'         'fieldsweep_counts_demo.png' (in the current folder); ''
%                   for no picture
%
%   Needs the modules and the functions of toolbox/ on the path (see
%   README.md).
%
%   See also FIELDSWEEP_FIT, FIELDSWEEP_PREDICT, NEGATIVE_BINOMIAL_REGRESSION, FIELDSWEEP_FIT_DEMO.

settings = demo_settings(struct('sites', 2000, 'held_out', 0.2, 'grid', 40, 'iterations', 2000, ...
                                'burn_in', @(s) floor(s.iterations / 2), 'chains', 2, 'seed', 1, ...
                                'variance', 0.3, 'range', 0.15, 'dispersion', 8, 'expected', [2 60], ...
                                'coefficients', [0.1 0.4 0.25], 'progress', 10, ...
                                'png', 'fieldsweep_counts_demo.png'), varargin);
names = {'intercept', 'deprivation', 'age'};
data = simulate(settings);
held = ~data.observed;
fprintf(['fieldsweep counts demo: %d scattered sites, %d fitted, %d held out; expected counts %g to %g, ' ...
         'counts %d to %d; field variance %g, range %g; dispersion %g\n'], settings.sites, nnz(data.observed), ...
        nnz(held), settings.expected, min(data.y), max(data.y), settings.variance, settings.range, ...
        settings.dispersion);

fitted = data.observed;
fit = fieldsweep_fit(data.coordinates(fitted, :), data.y(fitted), data.X(fitted, :), ...
                     'family', 'negative_binomial', 'offset', log(data.expected(fitted)), 'names', names, ...
                     'iterations', settings.iterations, 'burn_in', settings.burn_in, ...
                     'chains', settings.chains, 'seed', settings.seed, 'progress', settings.progress);
fprintf('fit: %d chains of %d iterations (%d burn-in) [%.1f s]\n', settings.chains, settings.iterations, ...
        settings.burn_in, fit.seconds);
summary.parameters = fieldsweep_summary(fit);
summary.truth = [settings.coefficients(:); settings.variance; settings.range; settings.dispersion];
truth = [names, {'sigma2', 'phi', 'r'}; num2cell(summary.truth')];
fprintf('true values: %s\n', strjoin(cellfun(@(name, value) sprintf('%s %g', name, value), truth(1, :), ...
                                             truth(2, :), 'UniformOutput', false), ', '));

% One prediction for the held-out sites and the grid: one pass over the
% draws. On the grid, X = 0 and no offset leave eta = w: the response is
% the relative risk exp(w).
held_count = nnz(held);
grid_count = size(data.grid_coordinates, 1);
y = data.y(held);
started = tic;
pred = fieldsweep_predict(fit, [data.coordinates(held, :); data.grid_coordinates], ...
                          [data.X(held, :); zeros(grid_count, 3)], ...
                          'new_offset', [log(data.expected(held)); zeros(grid_count, 1)], ...
                          'observed', [y; NaN(grid_count, 1)]);
fprintf('predicted %d held-out sites and %d grid points [%.1f s]\n', held_count, grid_count, toc(started));
summary.held_out = held_count;
rows = 1:held_count;
inside = @(lower, upper) mean(lower <= y & y <= upper);
[beta, r] = negative_binomial_regression(data.X(fitted, :), data.y(fitted), log(data.expected(fitted)));
summary.baseline = struct('beta', beta, 'r', r);
baseline_mean = data.expected(held) .* exp(data.X(held, :) * beta);
summary.scores = struct( ...
  'fit', [mean(pred.log_density(rows)), inside(pred.count.lower(rows), pred.count.upper(rows))], ...
  'covariates', [mean(negative_binomial_log_pmf(y, baseline_mean, r)), ...
                 inside(negative_binomial_quantile(0.025, baseline_mean, r), ...
                        negative_binomial_quantile(0.975, baseline_mean, r))], ...
  'truth', [mean(negative_binomial_log_pmf(y, data.mean(held), settings.dispersion)), ...
            inside(negative_binomial_quantile(0.025, data.mean(held), settings.dispersion), ...
                   negative_binomial_quantile(0.975, data.mean(held), settings.dispersion))]);
fprintf('the regression on the covariates alone (maximum likelihood): beta %s, r %.3g\n', mat2str(beta', 3), r);
print_scores(held_count, {'log predictive density', '95 % coverage'}, ...
             {'true mean counts and dispersion', 'truth'; 'the fit: covariates and field', 'fit'; ...
              'covariates alone (negative-binomial regression)', 'covariates'}, summary.scores);
fprintf('  (log predictive density: higher is better)\n');
side = settings.grid;
summary.relative_risk = reshape(pred.response.mean(held_count + 1:end), side, side);
summary.seconds = fit.seconds;

if ~isempty(settings.png)
  limit = 2 * sqrt(settings.variance);
  panels = {reshape(data.grid_log_risk, side, side), log(summary.relative_risk)};
  write_panels_png(settings.png, panels, max(1, round(320 / side)), limit);
  fprintf(['picture: %s\n  left: the true relative risk exp(w); right: its posterior mean (blue %.2f or ' ...
           'less, white 1, red %.2f or more)\n'], settings.png, exp(-limit), exp(limit));
end
if nargout == 0
  clear summary
end
end

% The sites, their covariates, expected counts, field, mean counts and
% counts; the grid's points (cell centres, numbered down each column from
% the top, as the picture shows them) and true log relative risks.
function data = simulate(settings)
saved = {rand('state'), randn('state')};
rand('state', settings.seed);
randn('state', settings.seed);
n = settings.sites;
[data.coordinates, data.grid_coordinates] = scattered_sites(n, settings.grid);
deprivation = 0.6 * cos(2 * pi * data.coordinates(:, 1)) .* sin(pi * data.coordinates(:, 2)) + 0.8 * randn(n, 1);
data.X = [ones(n, 1), deprivation, randn(n, 1)];
lowest = log(settings.expected(1));
data.expected = exp(lowest + rand(n, 1) * (log(settings.expected(2)) - lowest));
w = nngp_field_draw([data.coordinates; data.grid_coordinates], 15, settings.variance, settings.range);
data.grid_log_risk = w(n + 1:end);
data.mean = data.expected .* exp(data.X * settings.coefficients(:) + w(1:n));
data.y = negative_binomial_quantile(rand(n, 1), data.mean, settings.dispersion);
data.observed = true(n, 1);
data.observed(randperm(n, round(settings.held_out * n))) = false;
rand('state', saved{1});
randn('state', saved{2});
end

%!demo
%! ## A short run: 1000 sites, 2 chains of 400 iterations, without the picture.
%! summary = fieldsweep_counts_demo ('sites', 1000, 'iterations', 400, 'png', '');

%!demo
%! ## The whole demo: 2000 sites, 2 chains of 2000 iterations. It writes
%! ## fieldsweep_counts_demo.png in the current folder.
%! summary = fieldsweep_counts_demo ();
