function w = nngp_field_draw(coordinates, m, variance, range)
%NNGP_FIELD_DRAW  A draw of the exponential NNGP prior that FIELDSWEEP_FIT puts on distinct sites.
%
%   W = NNGP_FIELD_DRAW(COORDINATES, M, VARIANCE, RANGE) draws a field at
%   the rows of COORDINATES (distinct places): the sites in maximin order
%   (ORDER_MAXIMIN), each drawn from its conditional on its M nearest
%   earlier ones (EARLIER_NEIGHBORS, NNGP_RESIDUALS) under the covariance
%   VARIANCE * exp(-distance / RANGE), with randn's normals. W is in the
%   order of the rows of COORDINATES. The demos, benchmark and tests of the
%   fit simulate their data with it.
%
%   See also FIELDSWEEP_FIT_DEMO, FIELDSWEEP_FIT.

order = order_maximin(coordinates);
places = coordinates(order, :);
lists = earlier_neighbors(places, m);
n = size(places, 1);
neighbors = neighbor_matrix(lists, m);
[~, variances, weights] = nngp_residuals(neighbors, places, 'exponential', variance, range, zeros(n, 0));
z = randn(n, 1);
ordered = zeros(n, 1);
for i = 1:n
  ordered(i) = weights(1:numel(lists{i}), i)' * ordered(lists{i}) + sqrt(variances(i)) * z(i);
end
w = zeros(n, 1);
w(order) = ordered;
end
