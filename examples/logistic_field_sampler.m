function chain = logistic_field_sampler(sweep, row_sums, data, settings)
%LOGISTIC_FIELD_SAMPLER  Gibbs sampler of a spatial logistic regression.
%
%   CHAIN = LOGISTIC_FIELD_SAMPLER(SWEEP, ROW_SUMS, DATA, SETTINGS) samples
%   the posterior of the model
%       y(i) | beta, w ~ Bernoulli(1 / (1 + exp(-(beta + w(i))))),
%       w ~ the Gaussian prior whose conditionals SWEEP holds (precision Q),
%       beta ~ N(0, 10^2),
%   from the observed sites of DATA (see SIMULATE_LOGISTIC_DATA), starting
%   from w = 0 and beta = 0. It works with the log odds u = beta + w, whose
%   prior is Gaussian with mean beta at every site (the centred
%   parametrisation): the data pin u down, and beta then follows the mean
%   level of u, instead of trading off against the field's own mean, which
%   the data hardly see. Each iteration takes three steps:
%     omega | u      Polya-Gamma precisions, omega(i) ~ PG(1, u(i)) at the
%                    observed sites (POLYAGAMMA), 0 at the others;
%     u | omega, beta  one Gibbs sweep over all sites,
%                    U = SWEEP(OMEGA, RESPONSE, 0, U); the prior mean beta
%                    enters each site's conditional through its data term:
%                    RESPONSE(i) = y(i) + beta * ROW_SUMS(i) at observed
%                    sites and 0.5 + beta * ROW_SUMS(i) at the others, where
%                    ROW_SUMS = Q * ones is the sum of row i of Q;
%     beta | u       its conjugate normal draw, with precision
%                    1/10^2 + sum(ROW_SUMS) and mean ROW_SUMS' * U divided
%                    by that precision.
%   SETTINGS holds iterations, burn_in (the first iterations, left out of
%   the averages and draws), thin (keep every thin-th draw after the
%   burn-in), trace_sites (the sites whose draws are kept) and
%   report_every: every so many iterations it prints the iteration, the time
%   so far, the intercept and the correlation with the true field of the
%   field's running posterior mean (of the current draw during the burn-in).
%
%   CHAIN has the posterior means over the iterations after the burn-in:
%   field (w), probability (of y(i) = 1) and intercept; the kept draws,
%   draws.intercept (K x 1), draws.log_odds (K x numel(trace_sites): beta +
%   w at the traced sites) and draws.log_likelihood (K x 1, of the observed
%   data); trace_sites; seconds, the time the iterations took; and
%   iteration_seconds, the time of each iteration (iterations x 1).

prior_precision = 1 / 10^2;
site_count = numel(data.y);
seen = data.observed;
y = data.y(seen);
base_response = 0.5 * ones(site_count, 1);
base_response(seen) = y;
beta_precision = prior_precision + sum(row_sums);

log_odds = zeros(site_count, 1);
intercept = 0;
omega = zeros(site_count, 1);
sums = struct('field', zeros(site_count, 1), 'probability', zeros(site_count, 1), 'intercept', 0);
kept = 0;
kept_draws = floor((settings.iterations - settings.burn_in) / settings.thin);
draws = struct('intercept', zeros(kept_draws, 1), 'log_odds', zeros(kept_draws, numel(settings.trace_sites)), ...
               'log_likelihood', zeros(kept_draws, 1));
drawn = 0;
ended = zeros(settings.iterations, 1);
started = tic;
for iteration = 1:settings.iterations
  omega(seen) = polyagamma(1, log_odds(seen));
  log_odds = sweep(omega, base_response + intercept * row_sums, 0, log_odds);
  % sum(a .* b), not a' * b: a BLAS call would wake the BLAS threads every iteration.
  intercept = sum(row_sums .* log_odds) / beta_precision + randn / sqrt(beta_precision);

  if iteration > settings.burn_in
    kept = kept + 1;
    sums.field = sums.field + (log_odds - intercept);
    sums.probability = sums.probability + 1 ./ (1 + exp(-log_odds));
    sums.intercept = sums.intercept + intercept;
    if mod(kept, settings.thin) == 0
      drawn = drawn + 1;
      u = log_odds(seen);
      draws.intercept(drawn) = intercept;
      draws.log_odds(drawn, :) = log_odds(settings.trace_sites)';
      % log p(y | u), with log(1 + exp(u)) formed without overflow.
      draws.log_likelihood(drawn) = sum(y .* u - (max(u, 0) + log1p(exp(-abs(u)))));
    end
  end
  if mod(iteration, settings.report_every) == 0 || iteration == settings.iterations
    if kept > 0
      shown = sums.field / kept;
      label = 'running mean';
    else
      shown = log_odds - intercept;
      label = 'current draw, burn-in';
    end
    fprintf('  iteration %5d of %d  [%7.2f s]  intercept %7.3f  correlation with the true field %6.3f (%s)\n', ...
            iteration, settings.iterations, toc(started), intercept, correlation(shown, data.truth), label);
  end
  ended(iteration) = toc(started);
end
chain.seconds = toc(started);
chain.iteration_seconds = diff([0; ended]);
chain.field = sums.field / kept;
chain.probability = sums.probability / kept;
chain.intercept = sums.intercept / kept;
chain.draws = draws;
chain.trace_sites = settings.trace_sites;
end

function r = correlation(a, b)
r = corrcoef(a, b);
r = r(1, 2);
end
