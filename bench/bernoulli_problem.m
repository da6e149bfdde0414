% [COORDINATES, Y, X, BETA, W] = BERNOULLI_PROBLEM(SITES): the fit
% benchmarks' problem, the same in every one of them. SITES scattered sites
% in the unit square, an intercept and five smooth covariates (X, SITES x 6,
% with the coefficients BETA), an exponential NNGP field W (15 neighbours,
% sigma2 1, range 0.05; examples/nngp_field_draw.m) and 'bernoulli' data Y.
% It reseeds rand and randn.
function [coordinates, y, X, beta, w] = bernoulli_problem(sites)
  rand("state", 2026);  randn("state", 2026);
  coordinates = rand(sites, 2);
  [u, v] = deal(coordinates(:, 1), coordinates(:, 2));
  X = [ones(sites, 1), sin(2 * pi * u), cos(2 * pi * v), u .* v - 0.25, ...
       exp(-((u - 0.3) .^ 2 + (v - 0.6) .^ 2) / 0.1), (u - 0.5) .^ 2 - (v - 0.5) .^ 2];
  beta = [-0.3; 0.8; -0.5; 1.2; 0.7; -1.0];
  w = nngp_field_draw(coordinates, 15, 1, 0.05);
  y = double(rand(sites, 1) < 1 ./ (1 + exp(-(X * beta + w))));
end
