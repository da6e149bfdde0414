function cv = fieldsweep_crossvalidate(coordinates, y, X, varargin)
%FIELDSWEEP_CROSSVALIDATE  Held-out scores of a fit, by folds.
%
%   CV = FIELDSWEEP_CROSSVALIDATE(COORDINATES, Y, X) splits the N sites
%   (rows of COORDINATES, Y and X) into 5 folds, fits the sites outside
%   each fold (FIELDSWEEP_FITS: one job per fold), predicts the sites inside
%   it (FIELDSWEEP_PREDICT) and scores each held-out site. For the default
%   family, 'bernoulli' (Y 0 or 1), by its predicted probability p of a 1:
%     log score    y log(p) + (1 - y) log(1 - p)   (higher is better; a
%                  site given probability 0 of what happened scores -Inf)
%     Brier score  (p - y)^2                        (lower is better)
%   CV has fields 'fold' (N x 1, each site's fold), 'probability' (N x 1,
%   each site's held-out p), 'log_score' and 'brier_score' (the means over
%   all sites), 'folds' (a struct array: per fold its 'sites', 'log_score'
%   and 'brier_score') and 'summaries' (each fold's fit summary).
%
%   For another family named in 'fit_options' ('binomial', 'gaussian' or
%   'negative_binomial'; Y as FIELDSWEEP_FIT takes it), the log score is
%   the log predictive density of each held-out datum (FIELDSWEEP_PREDICT's
%   'observed'), and the squared error (y - m)^2 of the predicted mean m
%   (the response's mean; 'binomial': times the trials) takes the Brier
%   score's place: CV has 'prediction' (N x 1, each site's m) and
%   'squared_error' instead of 'probability' and 'brier_score', in 'folds'
%   too.
%
%   Options (name, value):
%     'folds'             the number of folds (default 5), 2 to N.
%     'fold'              N x 1 fold numbers 1..K of one's own (spatial
%                         blocks, say); overrides 'folds'. By default the
%                         folds are a fixed scramble of the site numbers,
%                         sizes differing by at most one; 'seed' (a whole
%                         number, default 1) picks another scramble.
%     'fit_options'       a cell array of FIELDSWEEP_FIT's options, for
%                         every fold's fit.
%     'offset', 'trials'  FIELDSWEEP_FIT's 'offset' and 'trials', one
%                         number for all sites or N x 1: each fold's fit
%                         takes those of its sites and its prediction those
%                         of the held-out ones ('new_offset', 'new_trials').
%                         Given here, not in 'fit_options', where N numbers
%                         would not match a fold's sites.
%     'cluster', 'workers', 'timeout', 'log', 'fit_function'
%                         as FIELDSWEEP_FITS.
%     'predict_function'  the prediction (default @fieldsweep_predict),
%                         called here as f(fit, new_coordinates, new_X),
%                         followed by 'new_offset' where 'offset' was given,
%                         'observed' for a family other than 'bernoulli' and
%                         'new_trials' for 'binomial'. Its result's
%                         response.mean is p (for a 'bernoulli' fit, the
%                         posterior mean probability of a 1), or m and
%                         log_density for another family.
%
%   Example: compare two priors of the range phi by their held-out scores,
%   the folds' fits on the machines of a cluster (without 'cluster', here):
%     connections = fieldsweep_connect({'node1', 'node2'});
%     short_range = {'priors', struct('phi', [0.01, 0.1])};
%     long_range = {'priors', struct('phi', [0.1, 1])};
%     a = fieldsweep_crossvalidate(C, y, X, 'cluster', connections, ...
%                                  'fit_options', short_range);
%     b = fieldsweep_crossvalidate(C, y, X, 'cluster', connections, ...
%                                  'fit_options', long_range);
%     [a.log_score, b.log_score; a.brier_score, b.brier_score]
%
%   Errors: fieldsweep_crossvalidate:badData (Y not a datum of the family
%   at every site, or X without a row a site), fieldsweep_crossvalidate:
%   badFolds, fieldsweep_crossvalidate:badOption ('offset' or 'trials' not
%   one or N numbers, or given in 'fit_options'), and those of
%   FIELDSWEEP_FITS.
%
%   See also FIELDSWEEP_FITS, FIELDSWEEP_FIT, FIELDSWEEP_PREDICT.

options = name_value_options(struct('folds', 5, 'fold', [], 'seed', 1, 'fit_options', {{}}, 'offset', [], ...
                                    'trials', [], 'cluster', [], 'workers', 1, 'timeout', 3600, 'log', true, ...
                                    'fit_function', @fieldsweep_fit, 'predict_function', @fieldsweep_predict), ...
                             varargin, 'fieldsweep_crossvalidate');
sites = size(coordinates, 1);
family = fit_family(options.fit_options);
offset = per_site(options.offset, 0, sites, 'offset');
trials = per_site(options.trials, 1, sites, 'trials');
y = checked_data(y, X, family, trials, sites);
fold = fold_numbers(sites, options);
count = max(fold);
jobs = struct('coordinates', cell(count, 1), 'y', [], 'X', [], 'options', []);
for k = 1:count
  train = fold ~= k;
  jobs(k).coordinates = coordinates(train, :);
  jobs(k).y = y(train);
  jobs(k).X = X(train, :);
  jobs(k).options = options.fit_options;
  if ~isempty(options.offset)
    jobs(k).options = [jobs(k).options, {'offset', offset(train)}];
  end
  if ~isempty(options.trials)
    jobs(k).options = [jobs(k).options, {'trials', trials(train)}];
  end
end
results = fieldsweep_fits(jobs, 'cluster', options.cluster, 'workers', options.workers, ...
                          'timeout', options.timeout, 'log', options.log, 'fit_function', options.fit_function);

bernoulli = strcmp(family, 'bernoulli');
prediction = zeros(sites, 1);
log_score = zeros(sites, 1);
for k = 1:count
  held_out = fold == k;
  arguments = {};
  if ~isempty(options.offset)
    arguments = {'new_offset', offset(held_out)};
  end
  if ~bernoulli
    arguments = [arguments, {'observed', y(held_out)}];
  end
  if strcmp(family, 'binomial')
    arguments = [arguments, {'new_trials', trials(held_out)}];
  end
  predicted = options.predict_function(results(k).fit, coordinates(held_out, :), X(held_out, :), arguments{:});
  prediction(held_out) = predicted.response.mean(:);
  if ~bernoulli
    log_score(held_out) = predicted.log_density(:);
  end
end
if bernoulli
  log_score = y .* log(prediction) + (1 - y) .* log(1 - prediction);
  names = {'probability', 'brier_score'};
else
  if strcmp(family, 'binomial')
    prediction = prediction .* trials;
  end
  names = {'prediction', 'squared_error'};
end
squares = (prediction - y).^2;
folds = struct('sites', cell(count, 1), 'log_score', [], names{2}, []);
for k = 1:count
  held_out = fold == k;
  folds(k).sites = nnz(held_out);
  folds(k).log_score = mean(log_score(held_out));
  folds(k).(names{2}) = mean(squares(held_out));
end
cv = struct('fold', fold, names{1}, prediction, 'log_score', mean(log_score), names{2}, mean(squares), ...
            'folds', folds, 'summaries', {{results.summary}'});
end

% The family among the fit's options (the last one given, as the fit reads
% them); the per-site options belong to this function, not there.
function family = fit_family(fit_options)
family = 'bernoulli';
for k = 1:2:numel(fit_options) - 1
  name = fit_options{k};
  if ischar(name) && any(strcmpi(name, {'offset', 'trials'}))
    error('fieldsweep_crossvalidate:badOption', ['fieldsweep_crossvalidate: give ''%s'' to ' ...
          'fieldsweep_crossvalidate (one number a site), not among ''fit_options'''], lower(name));
  end
  if ischar(name) && strcmpi(name, 'family') && ischar(fit_options{k + 1})
    family = fit_options{k + 1};
  end
end
end

% One number a site: the option's N values, or its one value for all.
function values = per_site(value, default, sites, name)
if isempty(value)
  value = default;
end
if ~isnumeric(value) || ~isreal(value) || ~(isscalar(value) || numel(value) == sites)
  error('fieldsweep_crossvalidate:badOption', 'fieldsweep_crossvalidate: ''%s'' must be one or %d real numbers', ...
        name, sites);
end
values = double(value(:)) .* ones(sites, 1);
end

% Y, as an N x 1 double, a datum of the family at every site (the fits
% check the rest), and X a row a site.
function y = checked_data(y, X, family, trials, sites)
valid = isnumeric(y) && isreal(y) && isvector(y) && numel(y) == sites && size(X, 1) == sites;
if valid
  y = double(y(:));
end
switch family
  case 'bernoulli'
    what = 'a 0 or 1';
    valid = valid && all(y == 0 | y == 1);
  case 'binomial'
    what = 'a whole number 0 .. trials';
    valid = valid && all(y == fix(y) & y >= 0 & y <= trials);
  case 'negative_binomial'
    what = 'a whole count from 0';
    valid = valid && all(y == fix(y) & y >= 0);
  otherwise
    what = 'a finite number';
    valid = valid && all(isfinite(y));
end
if ~valid
  error('fieldsweep_crossvalidate:badData', ...
        'fieldsweep_crossvalidate: Y must hold %s for each row of COORDINATES, and X a row for each', what);
end
end

% The caller's fold numbers, checked, or a fixed scramble: the sites ranked
% by the fractional parts of an additive recurrence in the golden ratio,
% dealt to the folds in turn. Neighbouring site numbers land far apart, and
% no random stream is drawn from or disturbed.
function fold = fold_numbers(sites, options)
if ~isempty(options.fold)
  fold = options.fold(:);
  if ~isnumeric(fold) || numel(fold) ~= sites || any(fold ~= fix(fold)) || any(fold < 1) || ...
     ~isequal(unique(fold)', 1:max(fold)) || max(fold) < 2
    error('fieldsweep_crossvalidate:badFolds', ...
          'fieldsweep_crossvalidate: ''fold'' must give each site a fold 1..K, K >= 2, every fold used');
  end
  fold = double(fold);
  return
end
count = options.folds;
seed = options.seed;
if ~isnumeric(count) || ~isscalar(count) || count ~= fix(count) || count < 2 || count > sites
  error('fieldsweep_crossvalidate:badFolds', 'fieldsweep_crossvalidate: ''folds'' must be a whole number, 2 to %d', ...
        sites);
end
if ~isnumeric(seed) || ~isscalar(seed) || seed ~= fix(seed)
  error('fieldsweep_crossvalidate:badOption', 'fieldsweep_crossvalidate: ''seed'' must be a whole number');
end
golden = (sqrt(5) - 1) / 2;
[~, rank] = sort(mod((1:sites)' * golden + seed * sqrt(2), 1));
fold = zeros(sites, 1);
fold(rank) = mod(0:sites - 1, count)' + 1;
end

%!test
%! fold = fieldsweep_crossvalidate(zeros(11, 2), zeros(11, 1), zeros(11, 0), 'folds', 3, ...
%!                                 'fit_function', @(varargin) [], ...
%!                                 'predict_function', @(f, C, X) struct('response', struct('mean', 0.5))).fold;
%! assert(sort(accumarray(fold, 1))', [3 4 4]);
%! assert(any(diff(fold(1:3)) ~= 0));
%!error <0 or 1> fieldsweep_crossvalidate(zeros(3, 2), [0; 1; 2], zeros(3, 1))
%!error <every fold used> fieldsweep_crossvalidate(zeros(3, 2), [0; 1; 1], zeros(3, 1), 'fold', [1 3 3])
%!error <2 to 3> fieldsweep_crossvalidate(zeros(3, 2), [0; 1; 1], zeros(3, 1), 'folds', 4)
%!error <whole count> fieldsweep_crossvalidate(zeros(3, 2), [0; 1; -1], zeros(3, 1), ...
%!                                           'fit_options', {'family', 'negative_binomial'})
%!error <not among 'fit_options'> fieldsweep_crossvalidate(zeros(3, 2), [0; 1; 1], zeros(3, 1), ...
%!                                                         'fit_options', {'offset', zeros(3, 1)})
%!error <one or 3 real numbers> fieldsweep_crossvalidate(zeros(3, 2), [0; 1; 1], zeros(3, 1), 'offset', [1 2])
