function cv = fieldsweep_crossvalidate(coordinates, y, X, varargin)
%FIELDSWEEP_CROSSVALIDATE  Held-out log score and Brier score of a fit, by folds.
%
%   CV = FIELDSWEEP_CROSSVALIDATE(COORDINATES, Y, X) splits the N sites
%   (rows of COORDINATES and X; Y is N x 1 of 0 and 1) into 5 folds, fits
%   the sites outside each fold (FIELDSWEEP_FITS: one job per fold),
%   predicts the sites inside it (FIELDSWEEP_PREDICT) and scores each held-
%   out site by its predicted probability p of a 1:
%     log score    y log(p) + (1 - y) log(1 - p)   (higher is better; a
%                  site given probability 0 of what happened scores -Inf)
%     Brier score  (p - y)^2                        (lower is better)
%   CV has fields 'fold' (N x 1, each site's fold), 'probability' (N x 1,
%   each site's held-out p), 'log_score' and 'brier_score' (the means over
%   all sites), 'folds' (a struct array: per fold its 'sites', 'log_score'
%   and 'brier_score') and 'summaries' (each fold's fit summary).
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
%     'cluster', 'workers', 'timeout', 'log', 'fit_function'
%                         as FIELDSWEEP_FITS.
%     'predict_function'  the prediction (default @fieldsweep_predict),
%                         called here as f(fit, new_coordinates, new_X); its
%                         result's response.mean is p (for a 'bernoulli'
%                         fit, the posterior mean probability of a 1).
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
%   Errors: fieldsweep_crossvalidate:badData, fieldsweep_crossvalidate:
%   badFolds, fieldsweep_crossvalidate:badOption, and those of
%   FIELDSWEEP_FITS.
%
%   See also FIELDSWEEP_FITS, FIELDSWEEP_FIT, FIELDSWEEP_PREDICT.

options = name_value_options(struct('folds', 5, 'fold', [], 'seed', 1, 'fit_options', {{}}, 'cluster', [], ...
                                    'workers', 1, 'timeout', 3600, 'log', true, 'fit_function', @fieldsweep_fit, ...
                                    'predict_function', @fieldsweep_predict), ...
                             varargin, 'fieldsweep_crossvalidate');
sites = size(coordinates, 1);
if ~isnumeric(y) || ~isvector(y) || numel(y) ~= sites || ~all(y(:) == 0 | y(:) == 1) || size(X, 1) ~= sites
  error('fieldsweep_crossvalidate:badData', ...
        'fieldsweep_crossvalidate: Y must hold a 0 or 1 for each row of COORDINATES, and X a row for each');
end
y = double(y(:));
fold = fold_numbers(sites, options);
count = max(fold);
jobs = struct('coordinates', cell(count, 1), 'y', [], 'X', [], 'options', {options.fit_options});
for k = 1:count
  train = fold ~= k;
  jobs(k).coordinates = coordinates(train, :);
  jobs(k).y = y(train);
  jobs(k).X = X(train, :);
end
results = fieldsweep_fits(jobs, 'cluster', options.cluster, 'workers', options.workers, ...
                          'timeout', options.timeout, 'log', options.log, 'fit_function', options.fit_function);

probability = zeros(sites, 1);
for k = 1:count
  held_out = fold == k;
  prediction = options.predict_function(results(k).fit, coordinates(held_out, :), X(held_out, :));
  probability(held_out) = prediction.response.mean(:);
end
log_score = y .* log(probability) + (1 - y) .* log(1 - probability);
brier_score = (probability - y).^2;
folds = struct('sites', cell(count, 1), 'log_score', [], 'brier_score', []);
for k = 1:count
  held_out = fold == k;
  folds(k).sites = nnz(held_out);
  folds(k).log_score = mean(log_score(held_out));
  folds(k).brier_score = mean(brier_score(held_out));
end
cv = struct('fold', fold, 'probability', probability, 'log_score', mean(log_score), ...
            'brier_score', mean(brier_score), 'folds', folds, 'summaries', {{results.summary}'});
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
