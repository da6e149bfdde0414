function [beta, r, log_likelihood] = negative_binomial_regression(X, y, offset)
%NEGATIVE_BINOMIAL_REGRESSION  Maximum likelihood of a negative-binomial regression with a log link.
%
%   [BETA, R, LOG_LIKELIHOOD] = NEGATIVE_BINOMIAL_REGRESSION(X, Y, OFFSET)
%   maximises the likelihood of the counts Y (n x 1), each negative
%   binomial of mean mu and dispersion R (variance mu + mu^2 / R), log mu =
%   OFFSET + X * BETA (X n x p, OFFSET n x 1 or a scalar), over BETA and
%   R. For a given R, BETA is found by Fisher scoring (iteratively
%   reweighted least squares, each step halved until the likelihood does
%   not fall); the likelihood so profiled is maximised over log R by
%   FMINBND between log 1e-3 and log 1e6. An R at its upper bound means the
%   counts spread no more than Poisson counts. LOG_LIKELIHOOD is the
%   maximum. FIELDSWEEP_COUNTS_DEMO scores the fit without a field by it:
%   its predictive density is the negative binomial at these estimates.
%
%   See also FIELDSWEEP_COUNTS_DEMO, NEGATIVE_BINOMIAL_LOG_PMF.

profile = @(log_r) -fitted_log_likelihood(X, y, offset, exp(log_r));
log_r = fminbnd(profile, log(1e-3), log(1e6), optimset('TolX', 1e-8));
r = exp(log_r);
[log_likelihood, beta] = fitted_log_likelihood(X, y, offset, r);
end

% The largest log-likelihood over beta at the dispersion r, and its beta.
function [best, beta] = fitted_log_likelihood(X, y, offset, r)
log_likelihood = @(beta) sum(negative_binomial_log_pmf(y, exp(offset + X * beta), r));
beta = X \ (log(y + 0.5) - offset);
best = log_likelihood(beta);
for step = 1:100
  mu = exp(offset + X * beta);
  change = (X' * (X .* (mu ./ (1 + mu / r)))) \ (X' * ((y - mu) ./ (1 + mu / r)));
  candidate = log_likelihood(beta + change);
  while candidate < best && max(abs(change)) > 1e-12
    change = change / 2;
    candidate = log_likelihood(beta + change);
  end
  beta = beta + change;
  gained = candidate - best;
  best = max(best, candidate);
  if max(abs(change)) < 1e-10 || gained < 1e-12
    break
  end
end
end
