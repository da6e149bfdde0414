% [COORDINATES, Y, X, OFFSET, MU] = COUNTS_PROBLEM(SITES): counts at the
% sites of the fit benchmarks' problem (BERNOULLI_PROBLEM: its coordinates,
% covariates X and field w), 'negative_binomial' with dispersion 5 and mean
% MU = E exp(0.45 (X beta + w)), the expected counts E spread evenly on the
% log scale from 3 to 80 (OFFSET = log E): at 16,384 sites MU runs from
% about 1 to 200 (its 0.5 % and 99.5 % quantiles 1.3 and 177; the bench
% prints them). It reseeds rand and randn.
function [coordinates, y, X, offset, mu] = counts_problem(sites)
  [coordinates, ~, X, beta, w] = bernoulli_problem(sites);
  rand("state", 2027);
  offset = log(3) + rand(sites, 1) * log(80 / 3);
  mu = exp(offset + 0.45 * (X * beta + w));
  y = negative_binomial_quantile(rand(sites, 1), mu, 5);
end
