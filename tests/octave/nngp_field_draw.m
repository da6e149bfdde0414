function w = nngp_field_draw(coordinates, m, sigma2, phi)
%NNGP_FIELD_DRAW  A draw of the exponential NNGP prior fieldsweep_fit puts on distinct sites.
%   W = NNGP_FIELD_DRAW(COORDINATES, M, SIGMA2, PHI): the sites in maximin
%   order, each drawn from its conditional on its M nearest earlier ones,
%   W in the order of the rows of COORDINATES.
order = order_maximin(coordinates);
places = coordinates(order, :);
lists = earlier_neighbors(places, m);
n = rows(places);
neighbors = zeros(m, n);
for i = 1:n
  neighbors(1:numel(lists{i}), i) = lists{i};
end
[~, variances, weights] = nngp_residuals(neighbors, places, "exponential", sigma2, phi, zeros(n, 0));
ordered = zeros(n, 1);
for i = 1:n
  count = numel(lists{i});
  ordered(i) = weights(1:count, i)' * ordered(lists{i}) + sqrt(variances(i)) * randn;
end
w = zeros(n, 1);
w(order) = ordered;
end
