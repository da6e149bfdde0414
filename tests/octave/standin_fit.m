function fit = standin_fit(coordinates, y, X, varargin)
%STANDIN_FIT  A stand-in for fieldsweep_fit in the tests: the probability
%   of a 1 is the mean of the training Y, and 'draws' are normals from a
%   generator seeded with the option 'seed' (default 1), so that a fit
%   depends only on its arguments.
seed = 1;
for k = 1:2:numel(varargin)
  if strcmp(varargin{k}, "seed")
    seed = varargin{k + 1};
  end
end
randn("state", seed + numel(y));
fit = struct("probability", mean(y), "draws", randn(100, 1), "sites", size(coordinates, 1),
             "covariates", columns(X), "summary", struct("training_sites", numel(y)));
end
