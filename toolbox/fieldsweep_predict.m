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
%   ('bernoulli', 'binomial': of one trial's success) or the mean eta
%   ('gaussian').
%
%   PRED has linear and response, each a struct of k x 1 columns mean, sd,
%   lower and upper (the 2.5 % and 97.5 % quantiles over the draws), and
%   draws: the number of draws used. FIELDSWEEP_PREDICT(..., 'new_offset',
%   O) gives eta's known term at the new sites, as the fit's 'offset' at
%   its own: one finite number for all rows or one a row (default 0).
%   FIELDSWEEP_PREDICT(..., 'draws', true) also gives linear.draws and
%   response.draws (k x draws).
%   The normals are randn's, seeded with the fit's seed ('seed' sets
%   another); the caller's randn state is restored afterwards, so the same
%   call gives the same bits.
%
%   Errors (identifier fieldsweep_predict:<name>): badFit (FIT has no field
%   draws: fitted with 'keep_field', 'none'), badNewCoordinates (not finite
%   real k x d with the fit's d), badNewX (not finite, or its rows or
%   columns differ), badNewOffset (not one or k finite real numbers),
%   unknownOption, badSeed.
%
%   See also FIELDSWEEP_FIT, NEAREST_SITES, NNGP_RESIDUALS.

if nargin < 2
  error('fieldsweep_predict:numInputs', 'fieldsweep_predict needs FIT and NEW_COORDINATES (and NEW_X)');
end
if nargin < 3
  new_X = [];
end
settings = struct('draws', false, 'seed', [], 'new_offset', 0);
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

if strcmp(fit.family, 'gaussian')
  response = linear;
else
  response = 1 ./ (1 + exp(-linear));
end
pred.linear = summarise(linear, settings.draws);
pred.response = summarise(response, settings.draws);
pred.draws = total;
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
