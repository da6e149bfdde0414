function chain = fieldsweep_run_chain(problem, chain_number)
%FIELDSWEEP_RUN_CHAIN  One Markov chain of a spatial model fit: the unit of work FIELDSWEEP_FIT distributes.
%
%   CHAIN = FIELDSWEEP_RUN_CHAIN(PROBLEM, CHAIN_NUMBER) runs chain number
%   CHAIN_NUMBER (a whole number from 1) of the fit that PROBLEM describes.
%   PROBLEM is the plain struct FIELDSWEEP_FIT prepares once (returned as
%   its second output): the sites in their order, their neighbour matrix,
%   the data, priors, starting values and settings. A chain depends on
%   nothing else: its random numbers all come from the chain's seed,
%   1000 * PROBLEM.seed + CHAIN_NUMBER, which reseeds POLYAGAMMA (unloaded first) and the
%   host's rand and randn ('state' forms) and keys NNGP_SWEEP's normals
%   (with the iteration as the sweep number). So a chain run in a worker
%   process, on another machine or in this session gives the same bits,
%   and chains can be run anywhere and merged (FIELDSWEEP_FIT does so).
%   It leaves rand, randn and POLYAGAMMA in the chain's state.
%
%   Each iteration takes these steps, in this order:
%     omega    the data precisions: Polya-Gamma draws PG(trials, eta) at the
%              observations (POLYAGAMMA); 1/tau2 for 'gaussian'.
%     w        one Gibbs sweep of the field's full conditionals
%              (NNGP_SWEEP), the data summed per site, with PROBLEM.offset
%              + X*beta as a per-observation offset ('gaussian': the fit of
%              y - PROBLEM.offset).
%     phi      random-walk Metropolis on log(phi), with sigma2 integrated
%              out: given w, the NNGP density at a proposed range needs only
%              that range's conditionals and the residuals (I - B) w, from
%              one NNGP_RESIDUALS call; no precision matrix is built.
%              With 'range_every' k, only every k-th iteration moves phi:
%              the cost of its conditionals amortised over k iterations.
%     sigma2   its inverse-gamma full conditional given w and phi, then a
%              non-centred move: with v = w / sqrt(sigma2) held, random-walk
%              Metropolis on log(sigma2) under the data's likelihood given
%              omega, and w = sqrt(sigma2) v (interweaving, as for beta:
%              at many sites the centred draw alone moves by little).
%     phi      a second, whitened move (on the iterations that move phi):
%              with v = (I - B) w / sqrt(sigma2 F) held, random-walk
%              Metropolis on log(phi) under the data's likelihood given
%              omega, the proposed field solving (I - B') w' =
%              sqrt(sigma2 F') v (one sparse triangular solve). Given w the
%              field pins the range down; given v and data that say little
%              about each site it does not: the two moves interweave.
%     beta     two draws, interweaved (ASIS): beta | w, omega (the
%              non-centred draw, w held), then, with u = X beta + w at the
%              sites held, beta | u under u's prior (the centred draw), and
%              w = u - X beta. The first mixes where the field is rough, the
%              second where it is smooth and confounded with the
%              covariates; together they mix in both. The centred draw
%              needs covariates per site: it is left out (the non-centred
%              draw alone) where X differs among observations of one site.
%     tau2     its inverse-gamma full conditional ('gaussian').
%   The proposals' scales (of log(phi) in either move, of log(sigma2))
%   adapt during the burn-in only (Robbins-Monro towards an acceptance rate
%   of 0.44) and are frozen after.
%   Gamma draws are Marsaglia and Tsang's, from randn and rand.
%
%   CHAIN has the kept draws (after the burn-in, every thin-th): beta
%   (K x p), sigma2, phi, tau2 and log_likelihood (K x 1, the log density of
%   the observed data given eta); field_mean and field_sd (n x 1, over the
%   kept draws, at the sites in the fit's order); field_draws (n x D, every
%   field_thin-th kept draw) and field_draw_index (their numbers among the
%   kept draws); acceptance and whitened_acceptance (of the centred and
%   the whitened range proposals after the burn-in), scale and
%   whitened_scale (their frozen proposal scales), seed, seconds and
%   step_seconds (the time of each step, summed: omega, w, phi_sigma2,
%   phi_whitened, beta, tau2).
%
%   See also FIELDSWEEP_FIT, FIELDSWEEP_SUMMARY, NNGP_SWEEP, NNGP_RESIDUALS.

seed = 1000 * problem.seed + chain_number;
% Unloading the module drops a normal variate a reseed would leave pending.
clear polyagamma
polyagamma(seed);
rand('state', seed);
randn('state', seed);

n = problem.site_count;
y = problem.y;
% eta's known term; a gaussian y given eta is y - offset given the rest.
known_offset = known_offset_of(problem);
if strcmp(problem.family, 'gaussian')
  y = y - known_offset;
  known_offset = zeros(size(y));
end
sites = problem.site_of;
X = problem.X;
X_sites = problem.X_sites;
centred = ~isempty(X_sites);
trials = problem.trials;
gaussian = strcmp(problem.family, 'gaussian');
priors = problem.priors;
prior_root = cholesky(priors.beta_covariance);
prior_precision = backward(prior_root, forward(prior_root, eye(numel(priors.beta_mean))));
prior_linear = backward(prior_root, forward(prior_root, priors.beta_mean));
sample = problem.sample;

beta = problem.starting.beta;
sigma2 = problem.starting.sigma2;
phi = problem.starting.phi;
tau2 = problem.starting.tau2;
w = zeros(n, 1);
[residuals, unit_variances, weights] = conditionals(problem, phi, [w, X_sites]);
site_residuals = residuals(:, 1);
covariate_residuals = residuals(:, 2:end);

if ~gaussian
  kappa = y - trials / 2;
end
log_scale = log(0.5);
log_variance_scale = log(0.5);
log_whitened_scale = log(0.5);
proposals_after_burn_in = 0;
accepted_after_burn_in = 0;
whitened_accepted_after_burn_in = 0;
lower_pattern = unit_lower_pattern(problem.neighbors);

kept = floor((problem.iterations - problem.burn_in) / problem.thin);
p = numel(beta);
draws_beta = zeros(kept, p);
draws = struct('sigma2', zeros(kept, 1), 'phi', zeros(kept, 1), 'tau2', zeros(kept, 1), ...
               'log_likelihood', zeros(kept, 1));
field_count = floor(kept / problem.field_thin);
field_draws = zeros(n, field_count);
field_mean = zeros(n, 1);
field_squares = zeros(n, 1);
step_seconds = zeros(1, 6);
started = tic;
reported = 0;
for iteration = 1:problem.iterations
  step = tic;
  offset = known_offset + combine(X, beta);
  if gaussian
    omega = ones(size(y)) / tau2;
    kappa = y / tau2;
  else
    omega = polyagamma(trials, offset + w(sites));
  end
  step_seconds(1) = step_seconds(1) + toc(step);

  step = tic;
  site_omega = accumarray(sites, omega, [n, 1]);
  site_linear = accumarray(sites, kappa - omega .* offset, [n, 1]);
  [w, site_residuals] = nngp_sweep(problem.neighbors, weights, sigma2 * unit_variances, site_omega, site_linear, ...
                                   w, seed, iteration);
  step_seconds(2) = step_seconds(2) + toc(step);

  step = tic;
  if sample.phi && mod(iteration, problem.range_every) == 0
    proposal = phi * exp(exp(log_scale) * randn);
    log_ratio = -Inf;
    [feasible, proposed, proposed_variances, proposed_weights] = proposed_conditionals(problem, proposal, [w, X_sites]);
    if feasible
      log_ratio = range_log_density(proposed(:, 1), proposed_variances, sigma2, problem) ...
                  - range_log_density(site_residuals, unit_variances, sigma2, problem) ...
                  + log(proposal) - log(phi);
    end
    [accept, log_scale, accepted_after_burn_in] = range_decision(log_ratio, log_scale, accepted_after_burn_in, ...
                                                                 iteration, problem);
    if accept
      [phi, unit_variances, weights, site_residuals, covariate_residuals] = ...
          deal(proposal, proposed_variances, proposed_weights, proposed(:, 1), proposed(:, 2:end));
    end
    proposals_after_burn_in = proposals_after_burn_in + (iteration > problem.burn_in);
  end
  if sample.sigma2
    sigma2 = inverse_gamma(priors.sigma2(1) + n / 2, ...
                           priors.sigma2(2) + sum(site_residuals .^ 2 ./ unit_variances) / 2);
    % The non-centred move: w = sqrt(sigma2) * v with v held, sigma2 by
    % random-walk Metropolis on its log under the data's (Polya-Gamma
    % augmented) Gaussian likelihood, which is exp(s a - s^2 b / 2) in
    % s = sqrt(sigma2). The centred draw alone hardly moves at many sites.
    v = w / sqrt(sigma2);
    v_at_data = v(sites);
    a = sum(v_at_data .* (kappa - omega .* offset));
    b = sum(omega .* v_at_data .^ 2);
    proposal = sigma2 * exp(exp(log_variance_scale) * randn);
    log_ratio = variance_log_density(proposal, a, b, priors.sigma2) - variance_log_density(sigma2, a, b, priors.sigma2);
    if log(rand) < log_ratio
      stretch = sqrt(proposal / sigma2);
      w = w * stretch;
      site_residuals = site_residuals * stretch;
      sigma2 = proposal;
    end
    if iteration <= problem.burn_in
      log_variance_scale = adapted(log_variance_scale, log_ratio, iteration);
    end
  end
  step_seconds(3) = step_seconds(3) + toc(step);

  step = tic;
  if sample.phi && mod(iteration, problem.range_every) == 0
    % The whitened move: v = (I - B) w / sqrt(sigma2 F) held, the proposed
    % field solves (I - B') w' = sqrt(sigma2 F') v, accepted under the data's
    % augmented likelihood (v's prior does not depend on phi).
    proposal = phi * exp(exp(log_whitened_scale) * randn);
    log_ratio = -Inf;
    [feasible, proposed_covariate_residuals, proposed_variances, proposed_weights] = ...
        proposed_conditionals(problem, proposal, [zeros(n, 0), X_sites]);
    if feasible
      proposed_residuals = site_residuals .* sqrt(proposed_variances ./ unit_variances);
      proposed_w = unit_lower_solve(lower_pattern, proposed_weights, proposed_residuals);
      log_ratio = data_log_density(proposed_w, site_omega, site_linear) ...
                  - data_log_density(w, site_omega, site_linear) + log(proposal) - log(phi);
    end
    [accept, log_whitened_scale, whitened_accepted_after_burn_in] = ...
        range_decision(log_ratio, log_whitened_scale, whitened_accepted_after_burn_in, iteration, problem);
    if accept
      [phi, unit_variances, weights, site_residuals, covariate_residuals, w] = ...
          deal(proposal, proposed_variances, proposed_weights, proposed_residuals, proposed_covariate_residuals, ...
               proposed_w);
    end
  end
  step_seconds(4) = step_seconds(4) + toc(step);

  step = tic;
  w_at_data = w(sites);
  beta = normal_draw(weighted_cross(X, omega, X) + prior_precision, ...
                     weighted_cross(X, 1, kappa - omega .* (known_offset + w_at_data)) + prior_linear);
  if centred
    variances = sigma2 * unit_variances;
    u_residuals = site_residuals + combine(covariate_residuals, beta);
    u = w + combine(X_sites, beta);
    beta = normal_draw(weighted_cross(covariate_residuals, 1 ./ variances, covariate_residuals) + prior_precision, ...
                       weighted_cross(covariate_residuals, 1 ./ variances, u_residuals) + prior_linear);
    w = u - combine(X_sites, beta);
  end
  step_seconds(5) = step_seconds(5) + toc(step);

  step = tic;
  eta = (known_offset + combine(X, beta)) + w(sites);
  if gaussian && sample.tau2
    tau2 = inverse_gamma(priors.tau2(1) + numel(y) / 2, priors.tau2(2) + sum((y - eta) .^ 2) / 2);
  end
  step_seconds(6) = step_seconds(6) + toc(step);

  after = iteration - problem.burn_in;
  if after > 0 && mod(after, problem.thin) == 0
    k = after / problem.thin;
    draws_beta(k, :) = beta';
    draws.sigma2(k) = sigma2;
    draws.phi(k) = phi;
    draws.tau2(k) = tau2;
    draws.log_likelihood(k) = log_likelihood(problem, y, eta, tau2);
    % Welford's running mean and sum of squared deviations.
    deviation = w - field_mean;
    field_mean = field_mean + deviation / k;
    field_squares = field_squares + deviation .* (w - field_mean);
    if mod(k, problem.field_thin) == 0
      field_draws(:, k / problem.field_thin) = w;
    end
  end
  if problem.progress && (toc(started) - reported >= problem.progress || iteration == problem.iterations)
    reported = toc(started);
    progress_line(sprintf('fieldsweep_fit: chain %d, iteration %d of %d, %.1f s elapsed, about %.1f s remaining', ...
                          chain_number, iteration, problem.iterations, reported, ...
                          reported / iteration * (problem.iterations - iteration)));
  end
end
chain.beta = draws_beta;
chain.sigma2 = draws.sigma2;
chain.phi = draws.phi;
chain.tau2 = draws.tau2;
chain.log_likelihood = draws.log_likelihood;
chain.field_mean = field_mean;
chain.field_sd = sqrt(field_squares / max(kept - 1, 1));
chain.field_draws = field_draws;
chain.field_draw_index = (1:field_count)' * problem.field_thin;
chain.acceptance = accepted_after_burn_in / max(proposals_after_burn_in, 1);
chain.scale = exp(log_scale);
chain.whitened_acceptance = whitened_accepted_after_burn_in / max(proposals_after_burn_in, 1);
chain.whitened_scale = exp(log_whitened_scale);
chain.seed = seed;
chain.seconds = toc(started);
chain.step_seconds = step_seconds;
end

% The offset of each observation: none in a problem of a version before it.
function offset = known_offset_of(problem)
offset = zeros(size(problem.y));
if isfield(problem, 'offset')
  offset = problem.offset;
end
end

function [residuals, variances, weights] = conditionals(problem, range, values)
[residuals, variances, weights] = nngp_residuals(problem.neighbors, problem.coordinates, problem.covariance, 1, ...
                                                 range, values, problem.threads);
end

% The conditionals at a proposed range, or FEASIBLE false: a range outside
% the prior, or one whose conditionals cannot be computed accurately (a
% smooth covariance at a long range makes neighbour covariances
% numerically singular), is rejected unevaluated.
function [feasible, residuals, variances, weights] = proposed_conditionals(problem, range, values)
feasible = false;
[residuals, variances, weights] = deal([]);
if range < problem.priors.phi(1) || range > problem.priors.phi(2)
  return
end
try
  [residuals, variances, weights] = conditionals(problem, range, values);
  feasible = true;
catch err
  if ~strcmp(err.identifier, 'nngp_residuals:notPositiveDefinite')
    rethrow(err);
  end
end
end

% Metropolis's decision on a range proposal of log ratio LOG_RATIO; during
% the burn-in its proposals' log scale adapts, after it ACCEPTED counts the
% moves accepted.
function [accept, log_scale, accepted] = range_decision(log_ratio, log_scale, accepted, iteration, problem)
accept = log(rand) < log_ratio;
if iteration <= problem.burn_in
  log_scale = adapted(log_scale, log_ratio, iteration / problem.range_every);
else
  accepted = accepted + accept;
end
end

% A proposal's log scale after one step of Robbins-Monro towards an
% acceptance rate of 0.44 (a ratio of -Inf counts as 0).
function log_scale = adapted(log_scale, log_ratio, time)
log_scale = log_scale + (min(1, exp(log_ratio)) - 0.44) / time^0.6;
end

% The log of p(phi | w) up to a constant, for a phi inside its uniform
% prior: the NNGP density of w given its residuals and unit variances at
% phi, with sigma2 integrated out under its inverse-gamma prior (or at the
% fixed sigma2).
function value = range_log_density(residuals, unit_variances, sigma2, problem)
squares = sum(residuals .^ 2 ./ unit_variances);
value = -sum(log(unit_variances)) / 2;
if problem.sample.sigma2
  shape = problem.priors.sigma2(1) + numel(residuals) / 2;
  value = value - shape * log(problem.priors.sigma2(2) + squares / 2);
else
  value = value - squares / (2 * sigma2);
end
end

% Where the nonzero weights of a neighbour matrix go in I - B: the rows
% (sites), the columns (their neighbours) and the weights' linear indices.
function pattern = unit_lower_pattern(neighbors)
pattern.listed = find(neighbors);
[~, pattern.rows] = ind2sub(size(neighbors), pattern.listed);
pattern.columns = neighbors(pattern.listed);
pattern.n = size(neighbors, 2);
end

% The w solving (I - B) w = r, B unit lower triangular's strict part (every
% neighbour earlier): one forward substitution in Octave's (or MATLAB's)
% sparse triangular solve.
function w = unit_lower_solve(pattern, weights, r)
n = pattern.n;
lower = sparse([(1:n)'; pattern.rows], [(1:n)'; pattern.columns], [ones(n, 1); -weights(pattern.listed)], n, n);
w = lower \ r;
end

% The log of the data's (Polya-Gamma augmented) likelihood of w, summed per
% site, up to a constant.
function value = data_log_density(w, site_omega, site_linear)
value = sum(site_linear .* w - site_omega .* w .^ 2 / 2);
end

% The log of p(sigma2 | v, the rest) up to a constant, with its log's
% Jacobian: the inverse-gamma prior times exp(s a - s^2 b / 2), s = sqrt(sigma2).
function value = variance_log_density(sigma2, a, b, prior)
value = -prior(1) * log(sigma2) - prior(2) / sigma2 + sqrt(sigma2) * a - sigma2 * b / 2;
end

function value = log_likelihood(problem, y, eta, tau2)
if strcmp(problem.family, 'gaussian')
  value = -sum(log(2 * pi * tau2) + (y - eta) .^ 2 / tau2) / 2;
else
  % log(1 + exp(eta)) formed without overflow.
  value = sum(y .* eta - problem.trials .* (max(eta, 0) + log1p(exp(-abs(eta))))) + problem.log_binomial;
end
end

% X * beta as a sum of columns in order, so that no BLAS call (whose
% summation order may depend on its threads) decides the bits.
function value = combine(X, beta)
value = zeros(size(X, 1), 1);
for j = 1:numel(beta)
  value = value + X(:, j) * beta(j);
end
end

% A' * diag(weights) * B, each entry one sum in row order (see COMBINE).
function value = weighted_cross(A, weights, B)
value = zeros(size(A, 2), size(B, 2));
for j = 1:size(A, 2)
  weighted = A(:, j) .* weights;
  for k = 1:size(B, 2)
    value(j, k) = sum(weighted .* B(:, k));
  end
end
end

% A draw from N(precision \ linear, inv(precision)).
function value = normal_draw(precision, linear)
root = cholesky(precision);
value = backward(root, forward(root, linear) + randn(numel(linear), 1));
end

% The small dense algebra of beta in interpreted loops: LAPACK's and BLAS's
% kernels may round differently as the arrays' alignment in memory changes.
% The lower Cholesky factor of A, read from A's lower triangle.
function L = cholesky(A)
p = size(A, 1);
L = zeros(p);
for j = 1:p
  pivot = A(j, j) - sum(L(j, 1:j - 1) .^ 2);
  if ~(pivot > 0)
    error('fieldsweep_run_chain:notPositiveDefinite', 'a precision of beta is not positive definite');
  end
  L(j, j) = sqrt(pivot);
  for i = j + 1:p
    L(i, j) = (A(i, j) - sum(L(i, 1:j - 1) .* L(j, 1:j - 1))) / L(j, j);
  end
end
end

% L \ B, L lower triangular.
function x = forward(L, b)
x = zeros(size(b));
for i = 1:size(L, 1)
  for c = 1:size(b, 2)
    x(i, c) = (b(i, c) - sum(L(i, 1:i - 1)' .* x(1:i - 1, c))) / L(i, i);
  end
end
end

% L' \ B, L lower triangular.
function x = backward(L, b)
x = zeros(size(b));
for i = size(L, 1):-1:1
  for c = 1:size(b, 2)
    x(i, c) = (b(i, c) - sum(L(i + 1:end, i) .* x(i + 1:end, c))) / L(i, i);
  end
end
end

function value = inverse_gamma(shape, scale)
value = scale / gamma_draw(shape);
end

% Marsaglia and Tsang (2000): Gamma(shape, 1) from normals and uniforms;
% below shape 1 through Gamma(shape + 1) * U^(1/shape).
function value = gamma_draw(shape)
boost = 1;
if shape < 1
  boost = rand ^ (1 / shape);
  shape = shape + 1;
end
d = shape - 1 / 3;
c = 1 / sqrt(9 * d);
while true
  x = randn;
  v = (1 + c * x) ^ 3;
  if v > 0 && log(rand) < x ^ 2 / 2 + d - d * v + d * log(v)
    value = d * v * boost;
    return
  end
end
end

%!test
%! rand ("state", 2);
%! xy = rand (16, 2);
%! [~, problem] = fieldsweep_fit (xy, xy(:, 1) + randn (16, 1), [], "family", "gaussian", "iterations", 12, ...
%!                               "burn_in", 4, "chains", 1, "progress", 0, "neighbors", 3);
%! chain = fieldsweep_run_chain (problem, 2);
%! assert (size (chain.beta), [8, 1]);
%! assert (chain.seed, 1002);
%! assert (isequal (chain.tau2, fieldsweep_run_chain (problem, 2).tau2));
%!test
%! rand ("state", 5);
%! xy = rand (16, 2);
%! [~, problem] = fieldsweep_fit (xy, double (xy(:, 1) > 0.5), [], "iterations", 30, "burn_in", 0, ...
%!                               "chains", 1, "progress", 0, "neighbors", 3, "range_every", 3);
%! chain = fieldsweep_run_chain (problem, 1);
%! moved = find (diff ([problem.starting.phi; chain.phi]) ~= 0);
%! assert (! isempty (moved) && all (mod (moved, 3) == 0));
