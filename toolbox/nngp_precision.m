function Q = nngp_precision(neighbor_lists, weights, variances)
%NNGP_PRECISION  The precision matrix of a nearest-neighbour Gaussian process prior.
%
%   Q = NNGP_PRECISION(NEIGHBOR_LISTS, WEIGHTS, VARIANCES) takes each site's
%   conditional on its neighbours, w(i) | w(N(i)) ~ N(b(i)' * w(N(i)), f(i)),
%   as EARLIER_NEIGHBORS and NNGP_CONDITIONALS give them (N x 1 cell arrays
%   of columns NEIGHBOR_LISTS and WEIGHTS, paired element by element, and
%   the N x 1 column VARIANCES of f), and returns the sparse N x N precision
%   of their joint distribution,
%       Q = (I - B)' * diag(1 ./ f) * (I - B),   B(i, N(i)) = b(i)'.
%   Q is formed as X * X' with X = (I - B)' * diag(1 ./ sqrt(f)), which makes
%   it exactly symmetric, so PRECISION_SWEEP_INPUTS(Q) turns it into the
%   inputs of a sweep whose full conditionals are those of this prior.
%   For the conditionals of nearest earlier neighbours B is strictly lower
%   triangular and Q positive definite. Memory and time are proportional to
%   the number of non-zeros of Q, about N times the square of the number of
%   neighbours at most.
%
%   Errors: nngp_precision:badInputs (the inputs do not have the sizes
%   above, or a list's weights do not pair with its neighbours),
%   nngp_precision:badNeighbor (a site number outside 1..N, not a whole
%   number, or the number of the site whose list it is in),
%   nngp_precision:badWeight (a weight is not real, numeric and finite),
%   nngp_precision:notPositive (a variance is not positive and finite).
%   No sites (three empty inputs) give a 0 x 0 sparse Q.
%
%   See also NNGP_CONDITIONALS, EARLIER_NEIGHBORS, PRECISION_SWEEP_INPUTS.

if ~iscell(neighbor_lists) || ~iscell(weights) || ~isnumeric(variances) || ~isreal(variances)
  error('nngp_precision:badInputs', ...
        'NEIGHBOR_LISTS and WEIGHTS must be cell arrays and VARIANCES a real column, one element per site');
end
site_count = numel(variances);
if numel(neighbor_lists) ~= site_count || numel(weights) ~= site_count
  error('nngp_precision:badInputs', '%d variances, but %d neighbour lists and %d weight vectors', ...
        site_count, numel(neighbor_lists), numel(weights));
end
counts = cellfun('prodofsize', neighbor_lists(:));
if ~isequal(counts, cellfun('prodofsize', weights(:)))
  site = find(counts ~= cellfun('prodofsize', weights(:)), 1);
  error('nngp_precision:badInputs', 'site %d has %d neighbours but %d weights', site, counts(site), ...
        numel(weights{site}));
end
variances = double(variances(:));
bad = find(~(variances > 0 & variances < Inf), 1);
if ~isempty(bad)
  error('nngp_precision:notPositive', 'the variance of site %d is %g; it must be positive and finite', bad, ...
        variances(bad));
end
if any(cellfun('size', neighbor_lists(:), 2) > 1 & counts > 1) || any(cellfun('size', weights(:), 2) > 1 & counts > 1)
  error('nngp_precision:badInputs', 'each neighbour list and each weight vector must be a column');
end
if site_count == 0
  Q = sparse(0, 0);
  return;
end
columns = double(vertcat(zeros(0, 1), neighbor_lists{:}));
if any(columns < 1 | columns > site_count | columns ~= fix(columns))
  site = find(columns < 1 | columns > site_count | columns ~= fix(columns), 1);
  error('nngp_precision:badNeighbor', 'neighbour %g does not name a site 1 to %d', columns(site), site_count);
end
rows = repelem((1:site_count)', counts);
site = rows(find(columns == rows, 1));
if ~isempty(site)
  error('nngp_precision:badNeighbor', 'site %d lists itself as a neighbour', site);
end
values = vertcat(zeros(0, 1), weights{:});
if ~isnumeric(values) || ~isreal(values)
  error('nngp_precision:badWeight', 'the weights must be real numbers');
end
values = double(values);
if ~all(isfinite(values))
  site = rows(find(~isfinite(values), 1));
  error('nngp_precision:badWeight', 'a weight of site %d is not finite', site);
end
% Q = X * X' with X = ((I - B)' diag(f)^(-1/2)): every entry of a product of
% one matrix with its own transpose is the same sum of the same products
% as its mirror image, so Q comes out exactly symmetric.
diagonal = (1:site_count)';
scale = 1 ./ sqrt(variances);
X = sparse([diagonal; columns], [diagonal; rows], [scale; -values .* scale(rows)], site_count, site_count);
Q = X * X';
end
