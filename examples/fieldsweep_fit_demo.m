function summary = fieldsweep_fit_demo(varargin)
%FIELDSWEEP_FIT_DEMO  A spatial logistic regression on scattered sites, fitted and predicted.
%
%   FIELDSWEEP_FIT_DEMO simulates binary data at scattered sites of the
%   unit square from a linear predictor of two covariates plus a latent
%   field (an exponential Gaussian process), holds a fifth of the sites
%   out, fits the rest with FIELDSWEEP_FIT, prints FIELDSWEEP_SUMMARY, and
%   scores FIELDSWEEP_PREDICT's probabilities at the held-out sites by log
%   score and Brier score against the base rate's. It writes
%   fieldsweep_fit_demo.png: the true probability of y = 1 on a 48 x 48
%   grid, the predicted one, and the sites (red y = 1, blue y = 0, darker
%   where held out) in the cells they fall in.
%
%   SUMMARY = FIELDSWEEP_FIT_DEMO(NAME, VALUE, ...) sets options and returns
%   the scores (log_score, brier, base_log_score, base_brier), the fit's
%   summary and the fit. Options and defaults: 'sites' 2000, 'iterations'
%   1000 a chain, 'chains' 2, 'seed' 1 (the data's; the chains' seeds
%   follow from it), 'png' 'fieldsweep_fit_demo.png' ('' for none).
%
%   See also FIELDSWEEP_FIT, FIELDSWEEP_PREDICT, FIELDSWEEP_SUMMARY, NNGP_FIELD_DRAW.

options = struct('sites', 2000, 'iterations', 1000, 'chains', 2, 'seed', 1, 'png', 'fieldsweep_fit_demo.png');
for k = 1:2:numel(varargin)
  if ~ischar(varargin{k}) || ~isfield(options, varargin{k})
    error('fieldsweep:fit_demo:badOptions', 'unknown option');
  end
  options.(varargin{k}) = varargin{k + 1};
end
side = 48;
rand('state', options.seed);
randn('state', options.seed);
n = options.sites;
sites = rand(n, 2);
[gx, gy] = meshgrid(((1:side) - 0.5) / side);
grid = [gx(:), gy(:)];
everywhere = [sites; grid];
covariates = @(xy) [ones(rows(xy), 1), xy(:, 1) - 0.5, sin(2 * pi * xy(:, 2))];
beta = [-0.2; 1.5; 0.8];
eta = covariates(everywhere) * beta + nngp_field_draw(everywhere, 15, 1.5, 0.15);
y = double(rand(n, 1) < 1 ./ (1 + exp(-eta(1:n))));
held = false(n, 1);
held(1:5:n) = true;

fit = fieldsweep_fit(sites(~held, :), y(~held), covariates(sites(~held, :)), 'iterations', options.iterations, ...
                     'chains', options.chains, 'seed', options.seed, 'names', {'intercept', 'x', 'sin_y'});
printf('true beta %s, sigma2 1.5, phi 0.15\n', mat2str(beta'));
s = fieldsweep_summary(fit);
p = fieldsweep_predict(fit, sites(held, :), covariates(sites(held, :))).response.mean;
base = mean(y(~held));
observed = y(held);
summary.log_score = mean(observed .* log(p) + (1 - observed) .* log(1 - p));
summary.brier = mean((p - observed) .^ 2);
summary.base_log_score = mean(observed * log(base) + (1 - observed) * log(1 - base));
summary.base_brier = mean((base - observed) .^ 2);
printf('held-out sites (%d): log score %.3f (base rate %.3f), Brier score %.3f (base rate %.3f)\n', nnz(held), ...
       summary.log_score, summary.base_log_score, summary.brier, summary.base_brier);
summary.summary = s;
summary.fit = fit;

if ~isempty(options.png)
  surface = fieldsweep_predict(fit, grid, covariates(grid)).response.mean;
  truth = 1 ./ (1 + exp(-eta(n + 1:end)));
  cells = NaN(side);
  cell_of = sub2ind([side, side], min(side, floor(sites(:, 2) * side) + 1), min(side, floor(sites(:, 1) * side) + 1));
  cells(cell_of) = (y - 0.5) .* (1 + held) / 2;
  write_panels_png(options.png, {reshape(truth, side, side) - 0.5, reshape(surface, side, side) - 0.5, cells}, ...
                   6, 0.5);
  printf('wrote %s: true and predicted probability, and the sites\n', options.png);
end
end
