function order = order_by_coordinate(coordinates, axis)
%ORDER_BY_COORDINATE  Sites ordered along one coordinate.
%
%   ORDER = ORDER_BY_COORDINATE(COORDINATES) takes an N x d real matrix of
%   site coordinates (one row per site) and returns the N x 1 column of site
%   numbers sorted by the first coordinate, increasing; sites with equal
%   coordinates keep the order of their site numbers. ORDER_BY_COORDINATE(
%   COORDINATES, AXIS) sorts by column AXIS instead. COORDINATES(ORDER, :)
%   lists the sites in that order.
%
%   For the nearest-neighbour prior of EARLIER_NEIGHBORS, ORDER_MAXIMIN is
%   usually the better ordering; this one is cheaper, keeps a regular grid's
%   neighbour patterns regular (so its interior sites share a prior entry in
%   GRIDSWEEP), and suits short ranges and long, thin domains. See
%   ORDER_MAXIMIN for the comparison.
%
%   Errors: order_by_coordinate:notRealMatrix (COORDINATES is not a real
%   numeric matrix), order_by_coordinate:notFinite (a coordinate is NaN or
%   infinite), order_by_coordinate:badAxis (AXIS is not a column number of
%   COORDINATES).
%
%   See also ORDER_MAXIMIN, EARLIER_NEIGHBORS.

if ~isnumeric(coordinates) || ~isreal(coordinates) || ndims(coordinates) ~= 2
  error('order_by_coordinate:notRealMatrix', 'COORDINATES must be a real numeric matrix, one row per site');
end
if nargin < 2
  axis = 1;
end
if ~isscalar(axis) || ~isnumeric(axis) || axis ~= fix(axis) || axis < 1 || axis > size(coordinates, 2)
  error('order_by_coordinate:badAxis', 'AXIS must be a column number of COORDINATES, 1 to %d', ...
        size(coordinates, 2));
end
values = double(coordinates(:, axis));
bad = find(~isfinite(values), 1);
if ~isempty(bad)
  error('order_by_coordinate:notFinite', 'site %d has the non-finite coordinate %g on axis %d', bad, ...
        values(bad), axis);
end
[~, order] = sort(values);  % a stable sort: ties keep site order
end
