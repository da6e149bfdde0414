% The error of polyagamma's approximate draws in a fit: a binomial logistic
% regression (intercept and one covariate, 40 data of n trials each, prior
% N(0, I)) fitted by the Polya-Gamma Gibbs sampler with exact and with
% approximate draws of omega, on the same data, for n = 2, 10 and 100. It
% prints each coefficient's posterior mean and standard deviation under
% both, and the difference of the means in Monte Carlo standard errors
% (batch means). Then simulation-based calibration of the approximate fit
% for n = 10: the rank of the true coefficients among thinned posterior
% draws, over data sets drawn from the prior, should be uniform.
% Run with the built polyagamma on the path: octave-cli polyagamma_calibration.m
1;
function draws = gibbs(X, y, n, iterations, method)
  beta = zeros(columns(X), 1);
  kappa = y - n / 2;
  draws = zeros(iterations, columns(X));
  for t = 1:iterations
    omega = polyagamma(n, X * beta, method);
    precision = X' * (omega .* X) + eye(columns(X));
    R = chol(precision);
    beta = R \ (R' \ (X' * kappa) + randn(columns(X), 1));
    draws(t, :) = beta';
  end
end

function se = batch_se(x)
  batches = reshape(x(1:floor(numel(x) / 50) * 50), [], 50);
  se = std(mean(batches)) / sqrt(50);
end

rand("seed", 3); randn("seed", 3); polyagamma(3);
m = 40;
X = [ones(m, 1), randn(m, 1)];
truth = [0.4; -0.8];
iterations = 40000;
printf("n    coef  exact mean (sd)      approximate mean (sd)   difference / MC se\n");
for n = [2 10 100]
  p = 1 ./ (1 + exp(-X * truth));
  y = sum(rand(n, m) < p', 1)';
  exact = gibbs(X, y, n, iterations, "exact")(1001:end, :);
  approximate = gibbs(X, y, n, iterations, "approximate")(1001:end, :);
  for k = 1:2
    se = hypot(batch_se(exact(:, k)), batch_se(approximate(:, k)));
    printf("%-4d %-5d %8.4f (%.4f)    %8.4f (%.4f)     %+.2f\n", n, k, mean(exact(:, k)), std(exact(:, k)),
           mean(approximate(:, k)), std(approximate(:, k)), (mean(approximate(:, k)) - mean(exact(:, k))) / se);
  end
end

replications = 400;
ranks = zeros(replications, 2);
for r = 1:replications
  beta = randn(2, 1);
  y = sum(rand(10, m) < (1 ./ (1 + exp(-X * beta)))', 1)';
  kept = gibbs(X, y, 10, 1100, "approximate")(101:10:end, :);  % 100 draws
  ranks(r, :) = sum(kept < beta', 1);
end
% 10 bins of ranks 0..100 (the last holds 90..100: 11 values of 101).
edges = [0:10:90, 101];
for k = 1:2
  counts = histc(ranks(:, k), edges)(1:10);
  expected = replications * diff(edges)' / 101;
  statistic = sum((counts - expected) .^ 2 ./ expected);
  printf("calibration, coefficient %d: rank counts %s; chi-square %.1f on 9 degrees of freedom (5%% point 16.9)\n", k,
         mat2str(counts'), statistic);
end
