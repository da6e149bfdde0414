%EARLIER_NEIGHBORS  The nearest earlier neighbours of each site, as the sweeps take them.
%
%   NEIGHBOR_LISTS = EARLIER_NEIGHBORS(COORDINATES, M) takes the sites in the
%   order of the rows of COORDINATES (an N x d real double matrix, d = 1, 2
%   or 3, finite) and returns an N x 1 cell array: cell i holds a column of
%   the min(M, i - 1) sites before site i that are nearest to it, as 1-based
%   site numbers, nearest first. Sites at the same distance are taken in the
%   order of their site numbers, lower first; distances are compared
%   exactly (squared Euclidean, summed over the axes in order), so the lists
%   are the same on every machine. Site 1 has no earlier sites: its cell is
%   a 0 x 1 column. Sites at the same place are allowed (distance 0).
%
%   These are the conditioning sets of a nearest-neighbour Gaussian process
%   in that order: NNGP_CONDITIONALS turns them into each site's weights and
%   conditional variance. The order of the sites matters for the quality of
%   the approximation; ORDER_MAXIMIN and ORDER_BY_COORDINATE give the two
%   usual ones (see there for which to use when). For example:
%
%       order = order_maximin(xy);  xy = xy(order, :);
%       neighbors = earlier_neighbors(xy, 15);
%       [weights, variances] = nngp_conditionals(neighbors, xy, 'matern32', 1, 0.2);
%       Q = nngp_precision(neighbors, weights, variances);
%       [flag, mask, lists, entry_variances, entry_weights] = precision_sweep_inputs(Q);
%
%   The search runs on k-d trees (nanoflann) in time about N log N * M and
%   memory proportional to N * M.
%
%   Errors (identifier earlier_neighbors:<name>):
%     numInputs       not exactly two inputs
%     numOutputs      more than one output requested
%     notRealDouble   COORDINATES is not a real, full double matrix
%     badDimension    COORDINATES has no columns, or more than 3
%     tooLarge        more than 2^31 - 1 sites
%     notFinite       a coordinate is NaN, infinite or beyond +-1e150, where
%                     squared distances overflow (the message names the site)
%     notScalar       M is not a real numeric scalar
%     badCount        M is not a whole number of at least 1
%     outOfMemory     not enough memory for the search
%     internalError   a fault of the module itself (please report it)
%
%   See also ORDER_MAXIMIN, ORDER_BY_COORDINATE, NNGP_CONDITIONALS, GRIDSWEEP.

%!test
%! ## Against a search over all earlier sites: nearest first, ties to the
%! ## lower site number, min(M, i - 1) a site.
%! rand ("seed", 3);
%! xy = round (10 * rand (40, 2)) / 10;   # a coarse grid: many equal distances
%! lists = earlier_neighbors (xy, 4);
%! assert (size (lists), [40 1]);
%! assert (size (lists{1}), [0 1]);
%! for i = 2:40
%!   d = sum ((xy(1:i-1, :) - xy(i, :)) .^ 2, 2);
%!   [~, order] = sortrows ([d, (1:i-1)']);
%!   assert (lists{i}, order(1:min(4, i - 1)));
%! end
%! assert (earlier_neighbors ([0; 1; 3], 5), {zeros(0, 1); 1; [2; 1]});

%!error id=earlier_neighbors:numInputs earlier_neighbors ([0; 1])
%!error id=earlier_neighbors:numOutputs [a, b] = earlier_neighbors ([0; 1], 1);
%!error id=earlier_neighbors:notRealDouble earlier_neighbors (single ([0; 1]), 1)
%!error id=earlier_neighbors:badDimension earlier_neighbors (zeros (3, 4), 1)
%!error id=earlier_neighbors:notFinite earlier_neighbors ([0; NaN], 1)
%!error id=earlier_neighbors:notScalar earlier_neighbors ([0; 1], [1 2])
%!error id=earlier_neighbors:badCount earlier_neighbors ([0; 1], 0)
