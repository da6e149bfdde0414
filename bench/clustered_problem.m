% [COORDINATES, Y, X, BETA] = CLUSTERED_PROBLEM(SITES): a problem shaped like
% survey data, for the time-to-converged-fit benchmark. SITES (default
% 20,000) sites in a 54 x 35 box, drawn from 40 Gaussian clusters of
% different sizes and spreads (so some sites crowd together and others lie
% far from any neighbour); an intercept and 11 covariates (X, SITES x 12,
% with coefficients BETA): 7 smooth or noisy continuous ones and 4
% indicators; an exponential NNGP field (15 neighbours, sigma2 9, range 1.5;
% examples/nngp_field_draw.m) and 'bernoulli' data Y, about half of them
% 1. It reseeds rand and randn.
function [coordinates, y, X, beta] = clustered_problem(sites)
  if nargin < 1
    sites = 20000;
  end
  rand("state", 2027);  randn("state", 2027);
  box = [54, 35];
  clusters = 40;
  centres = rand(clusters, 2) .* box;
  spreads = 0.3 + 2.7 * rand(clusters, 1);
  weights = rand(clusters, 1) .^ 2;  % a few large clusters, many small ones
  cluster = discrete_draws(weights / sum(weights), sites);
  coordinates = zeros(sites, 2);
  outside = true(sites, 1);
  while any(outside)  % redrawn until inside the box
    coordinates(outside, :) = centres(cluster(outside), :) + spreads(cluster(outside)) .* randn(nnz(outside), 2);
    outside = any(coordinates < 0 | coordinates > box, 2);
  end
  [u, v] = deal(coordinates(:, 1) / box(1), coordinates(:, 2) / box(2));
  continuous = [sin(2 * pi * u), cos(2 * pi * v), u .* v - 0.25, randn(sites, 1), ...
                randn(sites, 1) + u, exp(-((u - 0.3) .^ 2 + (v - 0.6) .^ 2) / 0.1) - 0.2, (u - 0.5) .^ 2 - v .^ 2];
  indicators = double([rand(sites, 1) < 0.5, rand(sites, 1) < 0.2, u > 0.6, mod(cluster, 3) == 0]);
  X = [ones(sites, 1), continuous, indicators - mean(indicators)];
  beta = [0.1; 0.8; -0.5; 1.2; 0.4; -0.3; 0.7; -1.0; 0.5; -0.6; 0.3; 0.9];
  w = nngp_field_draw(coordinates, 15, 9, 1.5);
  y = double(rand(sites, 1) < 1 ./ (1 + exp(-(X * beta + w))));
end

function k = discrete_draws(p, count)
  [~, k] = histc(rand(count, 1), [0; cumsum(p(:))]);
  k = max(k, 1);
end
