%NEAREST_SITES  The nearest sites of new points.
%
%   NEIGHBORS = NEAREST_SITES(COORDINATES, NEW_COORDINATES, M) gives, for
%   each row of NEW_COORDINATES, the M sites (rows of COORDINATES) nearest
%   to it: NEIGHBORS is M x k, column j the site numbers for new point j,
%   nearest first. Sites are ordered by their exact squared distance, ties
%   going to the lower site number, as EARLIER_NEIGHBORS orders them, so
%   the result is the same on every machine; the search runs on a k-d tree
%   (nanoflann). Sites at one place, and new points at one place, cost no
%   more than one would.
%
%   [NEIGHBORS, SQUARED_DISTANCES] = NEAREST_SITES(...) also gives the
%   squared distances, M x k, alongside.
%
%   COORDINATES is n x d and NEW_COORDINATES k x d, d = 1, 2 or 3, finite.
%   M is a whole number from 0 to n. Together with NNGP_RESIDUALS they give
%   the conditionals of new sites on fitted ones: list the new points after
%   the sites, each with its neighbours, and the sites with none.
%
%   Errors (identifier nearest_sites:<name>):
%     numInputs          not three inputs
%     numOutputs         more than two outputs requested
%     notRealDouble      COORDINATES or NEW_COORDINATES is not a real, full
%                        double matrix
%     badDimension       either has no columns, or more than 3
%     dimensionMismatch  they have different numbers of columns
%     tooLarge           more than 2^31 - 1 rows
%     notFinite          a coordinate is NaN, infinite or beyond +-1e150
%     notScalar          M is not a real numeric scalar
%     badCount           M is not a whole number from 0 to n
%     outOfMemory        not enough memory
%     internalError      a fault of the module itself (please report it)
%
%   See also EARLIER_NEIGHBORS, NNGP_RESIDUALS.

%!test
%! ## Sites 2 and 3 tie at distance 1 from the new point 0; the lower comes first.
%! [neighbors, squared] = nearest_sites ([5; 1; -1; 0.5], [0; 4], 3);
%! assert (neighbors, [4 1; 2 2; 3 4]);
%! assert (squared, [0.25 1; 1 9; 1 12.25]);

%!test
%! ## Against sorting every distance, on a grid (ties) with sites repeated.
%! [gx, gy] = ndgrid (1:15, 1:15);
%! sites = [gx(:), gy(:); repmat([4 4], 30, 1)];
%! rand ("seed", 5);
%! points = [rand(50, 2) * 16; 4 4; 4 4];
%! neighbors = nearest_sites (sites, points, 40);
%! for j = 1:rows (points)
%!   [~, order] = sort (sum ((sites - points(j, :)) .^ 2, 2));  # stable: ties to the lower site
%!   assert (neighbors(:, j), order(1:40));
%! endfor
%! assert (size (nearest_sites (sites, points, 0)), [0 52]);

%!error id=nearest_sites:numInputs nearest_sites ([0; 1], [0; 1])
%!error id=nearest_sites:dimensionMismatch nearest_sites ([0; 1], [0 1], 1)
%!error id=nearest_sites:badCount nearest_sites ([0; 1], 0.5, 3)
%!error id=nearest_sites:notFinite nearest_sites ([0; Inf], 0.5, 1)
