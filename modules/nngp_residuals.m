%NNGP_RESIDUALS  Each site's conditional given its neighbours, and residuals of values under them.
%
%   [RESIDUALS, VARIANCES, WEIGHTS] = NNGP_RESIDUALS(NEIGHBORS, COORDINATES,
%   COVARIANCE, VARIANCE, RANGE, VALUES) gives, for a zero-mean Gaussian
%   field with the stationary covariance named by COVARIANCE, each site's
%   conditional given the sites its column of NEIGHBORS names,
%       w(i) | w(N) ~ N(b' * w(N), f),
%       b = C(N,N) \ C(N,i),   f = C(i,i) - C(i,N) * b,
%   and the residuals of the columns of VALUES under them, (I - B) * VALUES:
%       RESIDUALS(i, j) = VALUES(i, j) - sum_k WEIGHTS(k, i) * VALUES(NEIGHBORS(k, i), j),
%   the sum taken in list order. WEIGHTS(:, i) is b (zeros past the count),
%   VARIANCES(i) is f; both have the bits NNGP_CONDITIONALS gives for the
%   same lists. With the neighbours earlier sites, the log-density of a
%   field w under the prior is
%       -(n log(2 pi) + sum(log(VARIANCES)) + sum(RESIDUALS.^2 ./ VARIANCES)) / 2,
%   which a Metropolis step on RANGE evaluates without building a precision.
%
%   NEIGHBORS is an m x n real double matrix (m >= 0), column i the site
%   numbers (1..n) of site i's neighbours, nonzero first, then zeros: no
%   whole numbers missing, no site twice, never i itself. The neighbours
%   need not come earlier: a site listing none has f = VARIANCE and its
%   residual is its value. COORDINATES is the n x d matrix of the sites
%   (d = 1, 2 or 3); COVARIANCE, VARIANCE and RANGE are those of
%   NNGP_CONDITIONALS (without a nugget). VALUES is n x c (c >= 0), finite.
%
%   NNGP_RESIDUALS(..., VALUES, THREADS) splits the sites over THREADS
%   threads (a whole number; at most the machine's cores are used). 0, the
%   default, chooses: one thread per 2048 sites, at most 8, and no more
%   than the cores left idle by the load of the last minute. The results
%   are the same bits on any number of threads.
%
%   Errors (identifier nngp_residuals:<name>):
%     numInputs            fewer than six inputs or more than seven
%     numOutputs           more than three outputs requested
%     notRealDouble        NEIGHBORS, COORDINATES or VALUES is not a real,
%                          full double matrix
%     badDimension         COORDINATES has no columns, or more than 3
%     badShape             NEIGHBORS has not one column per site, or VALUES
%                          not one row per site
%     tooLarge             more than 2^31 - 1 sites, rows or columns
%     notFinite            a coordinate or a value is NaN or infinite (or a
%                          coordinate beyond +-1e150)
%     badNeighbor          an entry of NEIGHBORS is not a whole number naming
%                          a site, names the site itself, repeats one of its
%                          column, or follows a zero (the message names the site)
%     notName              COVARIANCE is not a character row
%     unknownCovariance    COVARIANCE is none of the four names
%     notScalar            VARIANCE, RANGE or THREADS is not a real numeric scalar
%     notPositive          VARIANCE or RANGE is not positive and finite
%     badThreads           THREADS is negative or not a whole number
%     repeatedCoordinates  two sites of one conditional (the site and a
%                          neighbour, or two neighbours) are at the same place
%     notPositiveDefinite  the covariance of a site and its neighbours is not
%                          numerically positive definite, or so close to
%                          singular that the site's conditional variance
%                          has no correct digit (as NNGP_CONDITIONALS
%                          refuses it: fewer or farther neighbours, or a
%                          shorter RANGE, cure it)
%     outOfMemory          not enough memory
%     internalError        a fault of the module itself (please report it)
%
%   See also NNGP_CONDITIONALS, NEAREST_SITES, EARLIER_NEIGHBORS.

%!test
%! ## One neighbour at distance 1, exponential covariance 2 exp(-d / 0.5):
%! ## b = exp(-2), f = 2 (1 - exp(-4)); the first site keeps its variance
%! ## and its value.
%! [r, f, b] = nngp_residuals ([0 1], [0; 1], "exponential", 2, 0.5, [3 1; 5 0]);
%! assert (b, [0 exp(-2)], 4 * eps);
%! assert (f, [2; 2 * (1 - exp (-4))], 8 * eps);
%! assert (r, [3 1; 5 - b(2) * 3, 0 - b(2) * 1], 8 * eps);

%!test
%! ## With earlier neighbours, sum(r.^2 ./ f) is the prior's quadratic form
%! ## w' Q w; the bits are those of nngp_conditionals on any thread count.
%! rand ("seed", 3);
%! xy = rand (400, 2);
%! lists = earlier_neighbors (xy, 8);
%! neighbors = zeros (8, 400);
%! for i = 1:400
%!   neighbors(1:numel (lists{i}), i) = lists{i};
%! endfor
%! w = rand (400, 1);
%! [r, f, b] = nngp_residuals (neighbors, xy, "matern32", 1.5, 0.2, w, 1);
%! [weights, variances] = nngp_conditionals (lists, xy, "matern32", 1.5, 0.2);
%! assert (isequal (f, variances));
%! assert (isequal (b(1:7, 8), weights{8}) && isequal (b(:, end), weights{end}));
%! Q = nngp_precision (lists, weights, variances);
%! assert (sum (r .^ 2 ./ f), w' * Q * w, 1e-9 * (w' * Q * w));
%! [r4, f4, b4] = nngp_residuals (neighbors, xy, "matern32", 1.5, 0.2, w, 4);
%! assert (isequal (r4, r) && isequal (f4, f) && isequal (b4, b));

%!shared neighbors, xy, values
%! neighbors = [0 1 1; 0 0 2];
%! xy = [0; 1; 2.5];
%! values = [1; 2; 3];
%!error id=nngp_residuals:numInputs nngp_residuals (neighbors, xy, "exponential", 1, 1)
%!error id=nngp_residuals:numOutputs [a, b, c, d] = nngp_residuals (neighbors, xy, "exponential", 1, 1, values);
%!error id=nngp_residuals:badShape nngp_residuals (neighbors(:, 1:2), xy, "exponential", 1, 1, values)
%!error id=nngp_residuals:badNeighbor nngp_residuals ([0 1 1; 0 0 1], xy, "exponential", 1, 1, values)
%!error id=nngp_residuals:badNeighbor nngp_residuals ([0 1 0; 0 0 2], xy, "exponential", 1, 1, values)
%!error id=nngp_residuals:notFinite nngp_residuals (neighbors, xy, "exponential", 1, 1, [1; NaN; 3])
%!error id=nngp_residuals:badThreads nngp_residuals (neighbors, xy, "exponential", 1, 1, values, 1.5)
%!error id=nngp_residuals:repeatedCoordinates nngp_residuals (neighbors, [0; 1; 1], "exponential", 1, 1, values)
