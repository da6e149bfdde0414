function Q = grid_prior_precision(side, neighbor_count, variance, range)
%GRID_PRIOR_PRECISION  The precision of the demos' nearest-neighbour prior on a grid.
%
%   Q = GRID_PRIOR_PRECISION(SIDE, NEIGHBOR_COUNT, VARIANCE, RANGE) is the
%   sparse prior precision of a zero-mean field on a SIDE x SIDE grid over
%   the unit square with the exponential covariance
%   VARIANCE * exp(-distance / RANGE), approximated as a nearest-neighbour
%   Gaussian process: each site conditioned on its NEIGHBOR_COUNT nearest
%   earlier sites (EARLIER_NEIGHBORS, NNGP_CONDITIONALS, NNGP_PRECISION).
%   Site i is row r, column c of the grid, i = r + (c - 1) * SIDE
%   (column-major order, which is also the order of the sweep).
%
%   The coordinates are counted in grid steps, and the range with them, so
%   that equal offsets between sites give equal bits: the interior sites'
%   conditionals then agree exactly and share a prior entry in a sweep.
%
%   See also PRECISION_SWEEP_INPUTS, FIELDSWEEP_DEMO.

[row, column] = ndgrid(1:side, 1:side);
coordinates = [row(:), column(:)];
spacing = 1 / max(side - 1, 1);
neighbors = earlier_neighbors(coordinates, neighbor_count);
[weights, variances] = nngp_conditionals(neighbors, coordinates, 'exponential', variance, range / spacing);
Q = nngp_precision(neighbors, weights, variances);
end
