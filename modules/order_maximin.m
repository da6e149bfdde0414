%ORDER_MAXIMIN  A maximin ordering of sites: each next site the farthest from those before it.
%
%   ORDER = ORDER_MAXIMIN(COORDINATES) takes an N x d real double matrix
%   (d = 1, 2 or 3, finite; one row per site) and returns an N x 1 column of
%   site numbers: ORDER(1) is the site nearest the mean of the coordinates,
%   and each next one is the site farthest from all sites already placed
%   (its distance to the nearest of them the greatest). Ties go to the lower
%   site number; distances are compared exactly, so the order is the same on
%   every machine. COORDINATES(ORDER, :) lists the sites in that order; the
%   field's values follow the same permutation, and x(ORDER) = y puts values
%   y computed in that order back in the original one.
%
%   Which ordering to use for a nearest-neighbour Gaussian process
%   (EARLIER_NEIGHBORS conditions each site on its nearest earlier sites):
%     ORDER_MAXIMIN        the better approximation of the full process for
%                          the same number of neighbours, markedly so for
%                          smooth covariances (Matern 5/2, squared
%                          exponential) and long ranges, because early sites
%                          spread over the whole domain and later ones
%                          condition on sites on all sides. The choice for
%                          scattered sites. Every site then has a neighbour
%                          pattern of its own, so a sweep gets one prior
%                          entry per site.
%     ORDER_BY_COORDINATE  sites sorted along one axis: cheap, and on a
%                          regular grid (sorted by column and then row, the
%                          grid's own column-major order) the interior sites
%                          share one neighbour pattern and so one prior entry
%                          in GRIDSWEEP. Adequate for short ranges and for
%                          fields that are long and thin along that axis.
%
%   Time about N log N times the number of sites within each placed site's
%   spacing (N log^2 N for evenly spread sites); memory proportional to N.
%
%   Errors (identifier order_maximin:<name>):
%     numInputs       not exactly one input
%     numOutputs      more than one output requested
%     notRealDouble   COORDINATES is not a real, full double matrix
%     badDimension    COORDINATES has no columns, or more than 3
%     tooLarge        more than 2^31 - 1 sites
%     notFinite       a coordinate is NaN, infinite or beyond +-1e150, where
%                     squared distances overflow (the message names the site)
%     outOfMemory     not enough memory for the search
%     internalError   a fault of the module itself (please report it)
%
%   See also ORDER_BY_COORDINATE, EARLIER_NEIGHBORS.

%!test
%! ## The site nearest the mean first, then each time the site farthest from
%! ## those placed; ties to the lower site number.
%! assert (order_maximin ([0; 1; 2; 3; 4]), [3; 1; 5; 2; 4]);
%! rand ("seed", 5);
%! xy = round (10 * rand (30, 2)) / 10;
%! order = order_maximin (xy);
%! [~, first] = min (sum ((xy - mean (xy)) .^ 2, 2));
%! expected = first;
%! nearest = sum ((xy - xy(first, :)) .^ 2, 2);
%! for k = 2:30
%!   nearest(expected) = -1;
%!   [~, next] = max (nearest);
%!   expected(end + 1, 1) = next;
%!   nearest = min (nearest, sum ((xy - xy(next, :)) .^ 2, 2));
%! end
%! assert (order, expected);

%!error id=order_maximin:numInputs order_maximin ()
%!error id=order_maximin:numOutputs [a, b] = order_maximin ([0; 1]);
%!error id=order_maximin:notRealDouble order_maximin (int8 ([0; 1]))
%!error id=order_maximin:badDimension order_maximin (zeros (3, 0))
%!error id=order_maximin:notFinite order_maximin ([0; Inf])
