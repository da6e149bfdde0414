function pred = fieldsweep_predict(fit, new_coordinates, new_X, varargin)
%FIELDSWEEP_PREDICT  Predict a fitted spatial model at new sites.
%
%   PRED = FIELDSWEEP_PREDICT(FIT, NEW_COORDINATES, NEW_X) predicts the
%   model FIELDSWEEP_FIT fitted at the k rows of NEW_COORDINATES (k x d),
%   with covariates NEW_X (k x p, the columns of the fit's X; [] when the
%   fit was given X = []). For each kept field draw of each chain
%   (FIT.field_draws), w at a new site is drawn from its NNGP conditional
%   on its M nearest fitted sites (NEAREST_SITES; M the fit's 'neighbors',
%   at most the number of sites) under that draw's sigma2 and phi
%   (NNGP_RESIDUALS); a new site at the place of a fitted one takes that
%   site's w. Then eta = new_offset + NEW_X * beta + w, with that draw's
%   beta, and the response scale: the probability 1 / (1 + exp(-eta))
%   ('bernoulli', 'binomial': of one trial's success), the mean eta
%   ('gaussian') or the mean count mu = exp(eta) ('negative_binomial').
%
%   PRED has linear and response, each a struct of k x 1 columns mean, sd,
%   lower and upper (the 2.5 % and 97.5 % quantiles over the draws), and
%   draws: the number of draws used. For 'negative_binomial' it also has
%   count, the predictive distribution of a new count y ~ NB(mu, r) (mean
%   mu, variance mu + mu^2 / r), one count drawn for each draw of mu and r:
%   a struct of k x 1 columns median, lower and upper (2.5 % and 97.5 %).
%   A count is drawn by inverting its distribution function at a uniform
%   number (NEGATIVE_BINOMIAL_QUANTILE).
%
%   Options (name, value pairs):
%     'new_offset'  eta's known term at the new sites, as the fit's
%                   'offset' at its own: one finite number for all rows or
%                   one a row (default 0); for counts, the log of the new
%                   sites' exposures or expected counts
%     'draws'       true: also linear.draws and response.draws (k x draws),
%                   and count.draws for 'negative_binomial'
%     'observed'    Y_NEW (k x 1), data observed at the new sites, NaN
%                   where there are none: PRED.log_density (k x 1, NaN
%                   where Y_NEW is) is then the log predictive density of
%                   each, log of the mean over the draws of p(y | draw),
%                   found without underflow (the largest term taken out
%                   before the exponentials). p is the Bernoulli or
%                   binomial probability of y successes out of
%                   'new_trials', the normal density of y about eta with
%                   that draw's tau2 ('gaussian'), or the negative-binomial
%                   probability of the count y with that draw's r. Its mean
%                   over held-out sites is a score of the fit: higher is
%                   better
%     'new_trials'  the trials of the new sites' binomial data in
%                   'observed': one whole number from 1 for all rows or one
%                   a row; for 'binomial' fits only. Default: the fit's
%                   'trials' where it was one number for all observations;
%                   'observed' needs it where they differed
%     'seed'        the random numbers' seed (default the fit's): the
%                   normals of w are randn's and the counts' uniform numbers
%                   rand's, both seeded with it; the caller's randn and rand
%                   states are restored afterwards, so the same call gives
%                   the same bits
%
%   Errors (identifier fieldsweep_predict:<name>): badFit (FIT has no field
%   draws: fitted with 'keep_field', 'none'), badNewCoordinates (not finite
%   real k x d with the fit's d), badNewX (not finite, or its rows or
%   columns differ), badNewOffset (not one or k finite real numbers),
%   badObserved (not k real numbers, or one that is not NaN nor a possible
%   datum of the family: 0 or 1, whole from 0 to the trials, finite, a
%   whole count from 0), badNewTrials (not one or k whole numbers from 1,
%   given for a fit that is not 'binomial', or missing for 'observed' of a
%   fit whose trials differed), unknownOption, badSeed.
%
%   Example:
%     xy = rand(300, 2);  x = xy(:, 1) - 0.5;  E = 5 + 20 * rand(300, 1);
%     mu = E .* exp(0.2 + x + 0.5 * sin(6 * xy(:, 2)));
%     y = negative_binomial_quantile(rand(300, 1), mu, 5);   % counts of mean mu, dispersion 5
%     fit = fieldsweep_fit(xy, y, [ones(300, 1), x], 'family', 'negative_binomial', 'offset', log(E), ...
%                          'iterations', 400, 'chains', 2, 'progress', 0);
%     pred = fieldsweep_predict(fit, [0.5, 0.5; 0.2, 0.8], [1, 0; 1, -0.3], 'new_offset', log([10; 20]), ...
%                               'observed', [14; 25]);
%     [pred.response.mean, pred.count.lower, pred.count.upper, pred.log_density]
%
%   See also FIELDSWEEP_FIT, NEAREST_SITES, NNGP_RESIDUALS, NEGATIVE_BINOMIAL_QUANTILE,
%   NEGATIVE_BINOMIAL_LOG_PMF.

if nargin < 2
  error('fieldsweep_predict:numInputs', 'fieldsweep_predict needs FIT and NEW_COORDINATES (and NEW_X)');
end
if nargin < 3
  new_X = [];
end
settings = struct('draws', false, 'seed', [], 'new_offset', 0, 'observed', [], 'new_trials', []);
if mod(numel(varargin), 2) ~= 0
  error('fieldsweep_predict:unknownOption', 'options come in name, value pairs');
end
for k = 1:2:numel(varargin)
  if ~ischar(varargin{k}) || ~isfield(settings, varargin{k})
    error('fieldsweep_predict:unknownOption', 'unknown option');
  end
  settings.(varargin{k}) = varargin{k + 1};
end
if ~isstruct(fit) || ~isfield(fit, 'field_draws') || isempty(fit.field_draws)
  error('fieldsweep_predict:badFit', 'FIT must come from fieldsweep_fit with field draws kept (''keep_field'')');
end
sites = fit.sites.coordinates;
if ~isnumeric(new_coordinates) || ~isreal(new_coordinates) || ~ismatrix(new_coordinates) ...
    || size(new_coordinates, 2) ~= size(sites, 2) || ~all(isfinite(new_coordinates(:)))
  error('fieldsweep_predict:badNewCoordinates', 'NEW_COORDINATES must be a finite real k x %d matrix', ...
        size(sites, 2));
end
new_coordinates = double(new_coordinates);
k = size(new_coordinates, 1);
if fit.columns == 0 && isempty(new_X)
  new_X = ones(k, 1);
end
p = size(fit.draws.beta, 3);
if ~isnumeric(new_X) || ~isreal(new_X) || ~isequal(size(new_X), [k, p]) || ~all(isfinite(new_X(:)))
  error('fieldsweep_predict:badNewX', 'NEW_X must be a finite real %d x %d matrix (the fit''s columns)', k, p);
end
new_X = double(new_X);
new_offset = settings.new_offset;
if ~isnumeric(new_offset) || ~isreal(new_offset) || ~(isscalar(new_offset) ...
    || (isvector(new_offset) && numel(new_offset) == k)) || ~all(isfinite(new_offset(:)))
  error('fieldsweep_predict:badNewOffset', 'NEW_OFFSET must be finite real numbers, one for all rows or one each (%d)', ...
        k);
end
new_offset = double(new_offset(:));
trials = check_new_trials(settings.new_trials, fit, k, ~isempty(settings.observed));
observed = check_observed(settings.observed, fit.family, trials, k);
if isempty(settings.seed)
  settings.seed = fit.settings.seed;
end
if ~isnumeric(settings.seed) || ~isscalar(settings.seed) || settings.seed ~= fix(settings.seed) || settings.seed < 0
  error('fieldsweep_predict:badSeed', 'SEED must be a whole number from 0');
end

n = size(sites, 1);
m = min(fit.neighbors, n);
[nearest, squared_distances] = nearest_sites(sites, new_coordinates, m);
at_site = squared_distances(1, :)' == 0;
apart = find(~at_site);
% The fitted sites list no neighbours (their conditionals are not needed);
% each new site apart from them lists its nearest fitted ones.
neighbors = [zeros(m, n), nearest(:, apart)];
places = [sites; new_coordinates(apart, :)];

[field_count, chain_count] = deal(size(fit.field_draws, 2), size(fit.field_draws, 3));
total = field_count * chain_count;
linear = zeros(k, total);
saved = randn('state');
randn('state', settings.seed);
for c = 1:chain_count
  for d = 1:field_count
    kept = fit.field_draw_index(d);
    w = fit.field_draws(:, d, c);
    [residuals, variances] = nngp_residuals(neighbors, places, fit.covariance, fit.draws.sigma2(kept, c), ...
                                            fit.draws.phi(kept, c), [w; zeros(numel(apart), 1)]);
    w_new = zeros(k, 1);
    w_new(at_site) = w(nearest(1, at_site));
    w_new(apart) = -residuals(n + 1:end) + sqrt(variances(n + 1:end)) .* randn(numel(apart), 1);
    beta = reshape(fit.draws.beta(kept, c, :), [], 1);
    eta = w_new;
    for j = 1:p
      eta = eta + new_X(:, j) * beta(j);
    end
    linear(:, (c - 1) * field_count + d) = eta + new_offset;
  end
end
randn('state', saved);
% The rows of the K x C draws of r and tau2 that match linear's columns.
[kept, chain] = ndgrid(fit.field_draw_index(:), 1:chain_count);
draw_rows = sub2ind(size(fit.draws.sigma2), kept(:), chain(:))';

switch fit.family
  case 'gaussian'
    response = linear;
  case 'negative_binomial'
    response = exp(linear);
  otherwise
    response = 1 ./ (1 + exp(-linear));
end
pred.linear = summarise(linear, settings.draws);
pred.response = summarise(response, settings.draws);
pred.draws = total;
if strcmp(fit.family, 'negative_binomial')
  r = reshape(fit.draws.r(draw_rows), 1, []);
  saved = rand('state');
  rand('state', settings.seed);
  counts = negative_binomial_quantile(rand(k, total), response, repmat(r, k, 1));
  rand('state', saved);
  sorted = sort(counts, 2);
  pred.count = struct('median', quantile7(sorted, 0.5, total), 'lower', quantile7(sorted, 0.025, total), ...
                      'upper', quantile7(sorted, 0.975, total));
  if settings.draws
    pred.count.draws = counts;
  end
end
if ~isempty(observed)
  pred.log_density = log_density(fit, observed, trials, linear, draw_rows);
end
end

function trials = check_new_trials(trials, fit, k, observing)
binomial = strcmp(fit.family, 'binomial');
if isempty(trials)
  if binomial && ~isscalar(fit.trials) && observing
    error('fieldsweep_predict:badNewTrials', ['OBSERVED binomial data need NEW_TRIALS: the fit''s trials ' ...
          'differed by observation']);
  end
  trials = ones(k, 1);
  if binomial
    trials = fit.trials(1) * trials;
  end
  return
end
if ~binomial || ~isnumeric(trials) || ~isreal(trials) || ~(isscalar(trials) ...
    || (isvector(trials) && numel(trials) == k)) || any(trials(:) ~= fix(trials(:))) || ~all(trials(:) >= 1) ...
    || ~all(isfinite(trials(:)))
  error('fieldsweep_predict:badNewTrials', ...
        'NEW_TRIALS must be whole numbers from 1, one for all rows or one each (%d), for a ''binomial'' fit', k);
end
trials = double(trials(:)) .* ones(k, 1);
end

function observed = check_observed(observed, family, trials, k)
if isempty(observed)
  return
end
if ~isnumeric(observed) || ~isreal(observed) || ~isvector(observed) || numel(observed) ~= k
  error('fieldsweep_predict:badObserved', 'OBSERVED must be %d real numbers, NaN where there are none', k);
end
observed = double(observed(:));
y = observed(~isnan(observed));
trials = trials(~isnan(observed));
switch family
  case 'gaussian'
    valid = isfinite(y);
  case {'bernoulli', 'binomial'}
    valid = y == fix(y) & y >= 0 & y <= trials;
  case 'negative_binomial'
    valid = y == fix(y) & y >= 0 & isfinite(y);
end
if ~all(valid)
  error('fieldsweep_predict:badObserved', ['OBSERVED must be NaN or a possible datum of ''%s'' ' ...
        '(0/1, successes out of the trials, finite numbers, whole counts from 0)'], family);
end
end

% log of the mean over the draws (columns) of p(y | draw), for each row
% with data: log-sum-exp, the largest log p of each row taken out first.
function density = log_density(fit, observed, trials, linear, draw_rows)
density = NaN(size(observed));
rows = ~isnan(observed);
y = observed(rows);
eta = linear(rows, :);
switch fit.family
  case 'gaussian'
    tau2 = reshape(fit.draws.tau2(draw_rows), 1, []);
    terms = -0.5 * log(2 * pi * tau2) - (y - eta) .^ 2 ./ (2 * tau2);
  case {'bernoulli', 'binomial'}
    % log p = -softplus(-eta), log(1 - p) = -softplus(eta).
    n = trials(rows);
    terms = gammaln(n + 1) - gammaln(y + 1) - gammaln(n - y + 1) - y .* softplus(-eta) - (n - y) .* softplus(eta);
  case 'negative_binomial'
    terms = negative_binomial_log_pmf(y, exp(eta), reshape(fit.draws.r(draw_rows), 1, []));
end
largest = max(terms, [], 2);
scores = largest + log(mean(exp(terms - largest), 2));
scores(largest == -Inf) = -Inf;  % y impossible under every draw
density(rows) = scores;
end

% log(1 + exp(x)), without overflow or loss where exp(x) is tiny.
function value = softplus(x)
value = max(x, 0) + log1p(exp(-abs(x)));
end

function s = summarise(draws, keep)
sorted = sort(draws, 2);
count = size(draws, 2);
s.mean = mean(draws, 2);
s.sd = std(draws, 0, 2);
s.lower = quantile7(sorted, 0.025, count);
s.upper = quantile7(sorted, 0.975, count);
if keep
  s.draws = draws;
end
end

% The type-7 quantile of each row of SORTED (linear between order statistics).
function q = quantile7(sorted, probability, count)
h = (count - 1) * probability + 1;
low = floor(h);
high = min(low + 1, count);
q = sorted(:, low) + (h - low) * (sorted(:, high) - sorted(:, low));
end

%!shared fit
%! rand ("state", 4);
%! xy = rand (20, 2);
%! fit = fieldsweep_fit (xy, double (xy(:, 2) > 0.5), [ones(20, 1), xy(:, 1)], "iterations", 40, "chains", 1, ...
%!                       "progress", 0, "neighbors", 4, "keep_field", "all");
%!test
%! pred = fieldsweep_predict (fit, [0.5, 0.5; fit.sites.coordinates(3, :)], [1, 0.5; 1, 0.2], "draws", true);
%! assert (pred.draws, 20);
%! assert (size (pred.response.draws), [2, 20]);
%! assert (all (pred.response.lower <= pred.response.upper));
%! assert (pred.linear.sd(2) > 0);
%!error <the fit's columns> fieldsweep_predict (fit, [0.5, 0.5], 1)
