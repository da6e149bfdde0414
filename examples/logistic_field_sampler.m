function chain = logistic_field_sampler(sweep, data, settings)
%LOGISTIC_FIELD_SAMPLER  Gibbs sampler of a spatial logistic regression.
%
%   CHAIN = LOGISTIC_FIELD_SAMPLER(SWEEP, DATA, SETTINGS) samples the
%   posterior of the model
%       y(i) | beta, w ~ Bernoulli(1 / (1 + exp(-(beta + w(i))))),
%       w ~ the Gaussian prior whose conditionals SWEEP holds,
%       beta ~ N(0, 10^2),
%   from the observed sites of DATA (see SIMULATE_LOGISTIC_DATA), starting
%   from w = 0 and beta = 0. Each iteration takes three steps:
%     omega | beta, w   Polya-Gamma precisions, omega(i) ~ PG(1, beta + w(i))
%                       at the observed sites (POLYA_GAMMA_DRAW), 0 at the
%                       others;
%     w | omega, beta   one Gibbs sweep over all sites,
%                       W = SWEEP(OMEGA, RESPONSE, BETA, W), with RESPONSE
%                       the data at observed sites and 0.5 at the others,
%                       where OMEGA 0 leaves only the prior;
%     beta | omega, w   its conjugate normal draw.
%   SETTINGS holds iterations, burn_in (the first iterations, left out of
%   the averages) and report_every: every so many iterations it prints the
%   iteration, the time so far, the intercept and the correlation with the
%   true field of the field's running posterior mean (of the current draw
%   during the burn-in).
%
%   CHAIN has the posterior means over the iterations after the burn-in:
%   field, probability (of y(i) = 1) and intercept; and seconds, the time
%   the iterations took.

if settings.burn_in >= settings.iterations
  error('fieldsweep:demo:badOptions', 'burn_in (%d) leaves none of the %d iterations to average', ...
        settings.burn_in, settings.iterations);
end
prior_precision = 1 / 10^2;
site_count = numel(data.y);
seen = data.observed;
response = 0.5 * ones(site_count, 1);
response(seen) = data.y(seen);
kappa = data.y(seen) - 0.5;

field = zeros(site_count, 1);
intercept = 0;
sums = struct('field', zeros(site_count, 1), 'probability', zeros(site_count, 1), 'intercept', 0);
kept = 0;
started = tic;
for iteration = 1:settings.iterations
  omega = zeros(site_count, 1);
  omega(seen) = polya_gamma_draw(intercept + field(seen));
  field = sweep(omega, response, intercept, field);
  precision = prior_precision + sum(omega(seen));
  intercept = sum(kappa - omega(seen) .* field(seen)) / precision + randn / sqrt(precision);

  if iteration > settings.burn_in
    kept = kept + 1;
    sums.field = sums.field + field;
    sums.probability = sums.probability + 1 ./ (1 + exp(-(intercept + field)));
    sums.intercept = sums.intercept + intercept;
  end
  if mod(iteration, settings.report_every) == 0 || iteration == settings.iterations
    if kept > 0
      shown = sums.field / kept;
      label = 'running mean';
    else
      shown = field;
      label = 'current draw, burn-in';
    end
    fprintf('  iteration %5d of %d  [%7.2f s]  intercept %7.3f  correlation with the true field %6.3f (%s)\n', ...
            iteration, settings.iterations, toc(started), intercept, correlation(shown, data.truth), label);
  end
end
chain.seconds = toc(started);
chain.field = sums.field / kept;
chain.probability = sums.probability / kept;
chain.intercept = sums.intercept / kept;
end

function r = correlation(a, b)
r = corrcoef(a, b);
r = r(1, 2);
end
