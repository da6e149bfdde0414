function d = chain_diagnostics(draws)
%CHAIN_DIAGNOSTICS  Rank-normalised split R-hat and bulk and tail effective sample sizes.
%
%   D = CHAIN_DIAGNOSTICS(DRAWS) checks Markov chains for convergence and
%   mixing, as Vehtari, Gelman, Simpson, Carpenter and Burkner (2021,
%   Bayesian Analysis 16, 667-718) define it. DRAWS is an N x C x Q array:
%   N kept draws (after burn-in) of each of C chains, of Q quantities (an
%   N x C matrix for one quantity). D is a struct of Q x 1 columns:
%     rhat      the rank-normalised split R-hat: the larger of that of the
%               draws and that of their distances from the median. Near 1
%               when the chains agree; above 1.01 they have not mixed or
%               have not yet forgotten where they started.
%     ess_bulk  the effective sample size of the rank-normalised draws: how
%               many independent draws would pin the quantity's centre
%               (mean, median) as well as these do.
%     ess_tail  the smaller effective sample size of the indicators of the
%               5% and 95% quantiles: the same for the tails (intervals).
%               An indicator that is constant (draws tied at a quantile)
%               is left out.
%   The median that the draws are folded about and the 5% and 95%
%   quantiles are those of all the draws of a quantity. Each chain is then
%   split into halves (the middle draw of an odd N is left out), so that a
%   trend within a chain shows as disagreement between chains; one chain is
%   thus enough for R-hat. When the distances from the median are all
%   equal (draws of two values, as many of each), rhat is that of the draws
%   alone.
%
%   Rules of thumb (ibid.): use the draws when rhat < 1.01 and both
%   effective sizes exceed 100 per chain (400 for four chains); a bulk ESS
%   per draw far below 1 means the chain moves slowly. A quantity that is
%   constant, or has a draw that is not finite, gets NaN throughout.
%
%   Errors:
%     fieldsweep:chain_diagnostics:badDraws     DRAWS is not a full, real
%                                               numeric array of at most 3
%                                               dimensions with at least one
%                                               chain
%     fieldsweep:chain_diagnostics:tooFewDraws  fewer than 4 draws per chain
%   Warning:
%     fieldsweep:chain_diagnostics:tooFewDraws  4 or 5 draws per chain: the
%                                               halves are too short for an
%                                               effective size, and ess_bulk
%                                               and ess_tail are NaN
%
%   Example: four chains of a random walk mix badly; independent draws well.
%     walk = cumsum(randn(1000, 4));
%     d = chain_diagnostics(cat(3, walk, randn(1000, 4)))
%
%   See also FIELDSWEEP_DEMO, PARALLEL_CHAINS.

if ~isnumeric(draws) || ~isreal(draws) || issparse(draws) || ndims(draws) > 3 || size(draws, 2) == 0
  error('fieldsweep:chain_diagnostics:badDraws', ...
        'DRAWS must be a full, real numeric array of draws x chains x quantities, with at least one chain');
end
n = size(draws, 1);
if n < 4
  error('fieldsweep:chain_diagnostics:tooFewDraws', 'each chain needs at least 4 draws; it has %d', n);
end
% Halves of 2 draws give an autocorrelation at no lag past 0.
halves_estimate_ess = n >= 6;
if ~halves_estimate_ess
  warning('fieldsweep:chain_diagnostics:tooFewDraws', ...
          'each chain needs at least 6 draws for an effective sample size; it has %d', n);
end
draws = double(draws);
quantities = size(draws, 3);
d = struct('rhat', NaN(quantities, 1), 'ess_bulk', NaN(quantities, 1), 'ess_tail', NaN(quantities, 1));
for q = 1:quantities
  x = draws(:, :, q);
  if ~all(isfinite(x(:))) || all(x(:) == x(1))
    continue
  end
  halves = split_chains(x);
  folded = split_chains(abs(x - median(x(:))));
  % Folded draws all equal rank alike and give NaN, which max passes over.
  d.rhat(q) = max(rhat(rank_normalised(halves)), rhat(rank_normalised(folded)));
  if halves_estimate_ess
    d.ess_bulk(q) = ess(rank_normalised(halves));
    below = @(p) split_chains(double(x <= quantile7(x(:), p)));
    d.ess_tail(q) = min(ess(below(0.05)), ess(below(0.95)));
  end
end
end

% Each chain's first and last floor(N/2) draws, as chains of their own.
function x = split_chains(x)
half = floor(size(x, 1) / 2);
x = [x(1:half, :), x(end - half + 1:end, :)];
end

% The normal scores of the pooled ranks, ties given their average rank:
% Phi^-1((rank - 3/8) / (S + 1/4)) for S draws in all.
function z = rank_normalised(x)
s = numel(x);
[sorted, order] = sort(x(:));
[~, ~, group] = unique(sorted);
average = accumarray(group, (1:s)') ./ accumarray(group, 1);
ranks = zeros(s, 1);
ranks(order) = average(group);
z = reshape(-sqrt(2) * erfcinv(2 * (ranks - 3 / 8) / (s + 1 / 4)), size(x));
end

% The potential scale reduction of chains (columns) of equal length n.
function r = rhat(x)
n = size(x, 1);
within = mean(var(x, 0, 1));
between = n * var(mean(x, 1), 0);
r = sqrt(((n - 1) / n * within + between / n) / within);
end

% The effective sample size of chains (columns): autocorrelations combined
% across chains, summed in pairs of lags up to the first negative pair
% (Geyer's initial positive sequence), the pairs made non-increasing
% (initial monotone sequence), and the last even lag added (the refinement
% of the paper, which reduces the variance for antithetic chains).
function n_eff = ess(x)
[n, chains] = size(x);
acov = autocovariance(x);
chain_variance = acov(1, :) * n / (n - 1);
mean_variance = mean(chain_variance);
pooled = mean_variance * (n - 1) / n;
if chains > 1
  pooled = pooled + var(mean(x, 1), 0);
end
if ~(pooled > 0)  % constant chains (a tail indicator of tied draws): nothing to estimate
  n_eff = NaN;
  return
end
rho = @(lag) 1 - (mean_variance - mean(acov(lag + 1, :))) / pooled;

% rho_hat(k + 1) is the autocorrelation at lag k, zero past the truncation.
rho_hat = zeros(n, 1);
even = 1;
odd = rho(1);
rho_hat(1:2) = [even; odd];
t = 0;
while t < n - 5 && even + odd > 0
  t = t + 2;
  even = rho(t);
  odd = rho(t + 1);
  if even + odd >= 0
    rho_hat(t + 1:t + 2) = [even; odd];
  end
end
last = t;
if even > 0
  rho_hat(last + 1) = even;
end
for t = 2:2:last - 2
  if rho_hat(t + 1) + rho_hat(t + 2) > rho_hat(t - 1) + rho_hat(t)
    rho_hat(t + 1:t + 2) = (rho_hat(t - 1) + rho_hat(t)) / 2;
  end
end
total = n * chains;
tau = -1 + 2 * sum(rho_hat(1:max(last, 1))) + rho_hat(last + 1);
n_eff = total / max(tau, 1 / log10(total));
end

% Autocovariances of each column at lags 0 .. n-1, divided by n, by FFT.
function acov = autocovariance(x)
n = size(x, 1);
centred = x - mean(x, 1);
padded = 2 ^ nextpow2(2 * n);
power = abs(fft(centred, padded)) .^ 2;
acov = real(ifft(power));
acov = acov(1:n, :) / n;
end

% The quantile of R's (and the paper's) default definition: linear
% interpolation between order statistics, at (S - 1) p + 1.
function v = quantile7(x, p)
x = sort(x);
h = (numel(x) - 1) * p + 1;
low = floor(h);
v = x(low) + (h - low) * (x(min(low + 1, numel(x))) - x(low));
end
