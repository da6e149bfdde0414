%NNGP_CONDITIONALS  Each site's weights on its neighbours and conditional variance under a covariance.
%
%   [WEIGHTS, VARIANCES] = NNGP_CONDITIONALS(NEIGHBOR_LISTS, COORDINATES,
%   COVARIANCE, VARIANCE, RANGE) gives, for a zero-mean Gaussian field with
%   the stationary covariance named by COVARIANCE, each site's conditional
%   given the sites its list names (its earlier neighbours, from
%   EARLIER_NEIGHBORS):
%       w(i) | w(N) ~ N(b' * w(N), f),
%       b = C(N,N) \ C(N,i),   f = C(i,i) - C(i,N) * b,
%   N = NEIGHBOR_LISTS{i}. WEIGHTS is an N x 1 cell array, WEIGHTS{i} the
%   column b paired with NEIGHBOR_LISTS{i}; VARIANCES the N x 1 column of f.
%   Each C(N,N) is factorised by Eigen's pivoted Cholesky (LDL')
%   decomposition. Together they are the nearest-neighbour Gaussian process
%   prior; NNGP_PRECISION gives its precision matrix.
%
%   COORDINATES is the N x d matrix of the sites (d = 1, 2 or 3) that
%   EARLIER_NEIGHBORS took. NEIGHBOR_LISTS is a cell array of at least N
%   cells, cell i a column of distinct whole site numbers 1..N (not i
%   itself), or [].
%   With r = distance / RANGE the covariance of two different sites is
%   VARIANCE * rho(r), with rho named by COVARIANCE:
%     'exponential'          exp(-r)
%     'matern32'             (1 + sqrt(3) r) exp(-sqrt(3) r)       (Matern, smoothness 3/2)
%     'matern52'             (1 + sqrt(5) r + 5 r^2 / 3) exp(-sqrt(5) r)   (smoothness 5/2)
%     'squared_exponential'  exp(-r^2 / 2)
%   VARIANCE and RANGE are positive. NNGP_CONDITIONALS(..., NUGGET) adds
%   NUGGET (at least 0, default 0) to the variance of each site with itself,
%   C(i,i) = VARIANCE + NUGGET: variation below the scale of the sites'
%   spacing, which also keeps the conditionals proper for sites at one
%   place and for smooth covariances of close sites.
%
%   A conditional whose variance rounding leaves without a correct digit is
%   refused (notPositiveDefinite) rather than returned: when f is below
%   about (n + 1) eps/2 (1 + sum(abs(b)))^2 C(i,i), n neighbours, the
%   rounding of the covariance and of its factorisation can exceed f
%   itself. This happens when a site and its neighbours are so close
%   against RANGE that their covariance is singular to working precision,
%   above all for the smooth 'squared_exponential' and 'matern52'. A
%   positive NUGGET, fewer or farther neighbours (EARLIER_NEIGHBORS with a
%   smaller m, or a thinned set of sites) or a shorter RANGE cure it.
%
%   Errors (identifier nngp_conditionals:<name>):
%     numInputs            fewer than five inputs or more than six
%     numOutputs           more than two outputs requested
%     notRealDouble        COORDINATES is not a real, full double matrix
%     badDimension         COORDINATES has no columns, more than 3, or more
%                          than two dimensions
%     tooLarge             more than 2^31 - 1 sites
%     notFinite            a coordinate is NaN, infinite or beyond +-1e150
%     notCell              NEIGHBOR_LISTS is not a cell array
%     tooFewElements       NEIGHBOR_LISTS has fewer cells than sites
%     notColumn            a cell does not hold a real double column
%     badNeighbor          a list has more numbers than there are sites, or
%                          a number that is not a whole number 1..N, the
%                          site itself, or a site named twice
%     notName              COVARIANCE is not a character row
%     unknownCovariance    COVARIANCE is none of the four names
%     notScalar            VARIANCE, RANGE or NUGGET is not a real numeric scalar
%     notPositive          VARIANCE or RANGE is not positive and finite
%     negativeNugget       NUGGET is negative or not finite
%     repeatedCoordinates  without a nugget, two sites of one conditional
%                          (the site and a neighbour, or two neighbours) are
%                          at the same place
%     notPositiveDefinite  the covariance of a site and its neighbours is not
%                          numerically positive definite, or so close to
%                          singular that the site's conditional variance
%                          has no correct digit (see above; a nugget helps)
%     outOfMemory          not enough memory
%     internalError        a fault of the module itself (please report it)
%
%   See also EARLIER_NEIGHBORS, NNGP_PRECISION, PRECISION_SWEEP_INPUTS.

%!test
%! ## One neighbour at distance 1, exponential covariance 2 exp(-d / 0.5):
%! ## b = exp(-2), f = 2 (1 - exp(-4)); the first site keeps its variance.
%! [weights, variances] = nngp_conditionals ({zeros(0, 1); 1}, [0; 1], "exponential", 2, 0.5);
%! assert (size (weights), [2 1]);
%! assert (isempty (weights{1}));
%! assert (weights{2}, exp (-2), 4 * eps);
%! assert (variances, [2; 2 * (1 - exp (-4))], 8 * eps);
%! [~, with_nugget] = nngp_conditionals ({zeros(0, 1); 1}, [0; 1], "exponential", 2, 0.5, 0.1);
%! assert (with_nugget(1), 2.1, 4 * eps);

%!shared lists, xy
%! lists = {zeros(0, 1); 1};
%! xy = [0; 1];
%!error id=nngp_conditionals:numInputs nngp_conditionals (lists, xy, "exponential", 1)
%!error id=nngp_conditionals:numOutputs [a, b, c] = nngp_conditionals (lists, xy, "exponential", 1, 1);
%!error id=nngp_conditionals:notRealDouble nngp_conditionals (lists, single (xy), "exponential", 1, 1)
%!error id=nngp_conditionals:notCell nngp_conditionals ([0 1], xy, "exponential", 1, 1)
%!error id=nngp_conditionals:tooFewElements nngp_conditionals (lists(1), xy, "exponential", 1, 1)
%!error id=nngp_conditionals:badNeighbor nngp_conditionals ({zeros(0, 1); 2}, xy, "exponential", 1, 1)
%!error id=nngp_conditionals:badNeighbor nngp_conditionals ({zeros(0, 1); 1.5}, xy, "exponential", 1, 1)
%!error id=nngp_conditionals:badNeighbor nngp_conditionals ({zeros(0, 1); 1; [1; 1]}, [0 0; 1 0; 0 1], "exponential", 1, 1, 0.1)
%!error id=nngp_conditionals:badDimension nngp_conditionals (lists, cat (3, xy, xy), "exponential", 1, 1)
%!error id=nngp_conditionals:notPositiveDefinite
%! nngp_conditionals ({zeros(0,1); 1; [1;2]; [1;2;3]; [1;2;3;4]; [1;2;3;4;5]}, (0:5)' * 0.01, "squared_exponential", 1, 1);
%!error id=nngp_conditionals:unknownCovariance nngp_conditionals (lists, xy, "cauchy", 1, 1)
%!error id=nngp_conditionals:notPositive nngp_conditionals (lists, xy, "exponential", 1, 0)
%!error id=nngp_conditionals:negativeNugget nngp_conditionals (lists, xy, "exponential", 1, 1, -1)
%!error id=nngp_conditionals:repeatedCoordinates nngp_conditionals (lists, [0; 0], "exponential", 1, 1)
