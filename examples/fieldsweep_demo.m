function [summary, problem] = fieldsweep_demo(varargin)
%FIELDSWEEP_DEMO  Spatial logistic regression on a synthetic grid, sampled with gridsweep.
%
%   FIELDSWEEP_DEMO simulates a latent Gaussian field with an exponential
%   covariance on a 48 x 48 grid and binary data from it, then samples the
%   field's posterior with a Gibbs sampler whose field update is one
%   GRIDSWEEP call per iteration. It prints its progress (the set-up's steps
%   too), a summary and the chain's diagnostics, and writes
%   fieldsweep_demo.png: the true field, the data and the posterior mean
%   field side by side (both fields with the intercept added: the log odds
%   of y = 1). The same options print the same numbers every time.
%
%   SUMMARY = FIELDSWEEP_DEMO(NAME, VALUE, ...) sets options and returns the
%   summary: the fields of SCORE_FIT, and log_odds (the posterior mean of
%   intercept + field at each site), intercept (its posterior mean),
%   seconds (the sampler's time), iteration_seconds (each iteration's
%   time), draws (the kept draws: intercept,
%   log_odds at the traced sites trace_sites, log_likelihood; see
%   LOGISTIC_FIELD_SAMPLER) and diagnostics (CHAIN_DIAGNOSTICS of the
%   draws of the intercept, the log-likelihood and the traced sites, in
%   that order). The options and their defaults:
%     'side'        48     sites per side of the grid
%     'neighbors'   8      nearest earlier neighbours each site's prior
%                          conditional starts from
%     'iterations'  4000   Gibbs iterations: enough for every reported
%                          quantity to reach an ESS of 100
%     'burn_in'     iterations/5 (rounded down), left out of the
%                          posterior means
%     'thin'        1      keep the draws of every thin-th iteration after
%                          the burn-in
%     'seed'        1      seeds the simulation of the data
%     'chain'       1      the chain's number: the sampler (rand, randn,
%                          gridsweep and polyagamma) is seeded with
%                          1000 * seed + chain, so chains on the same data
%                          are independent
%     'variance'    3      of the latent field
%     'range'       0.15   of its covariance exp(-distance / range), on the
%                          unit square
%     'intercept'   0.3    the true intercept of the linear predictor
%     'held_out'    0.2    fraction of sites whose data the sampler does
%                          not see; they score its predictions
%     'png'         'fieldsweep_demo.png' (in the current folder); '' for
%                          no picture
%     'problem'     []     the simulated data and prior of an earlier run
%                          (its second output) to sample again instead of
%                          building them anew; its set-up options (side,
%                          neighbors, seed, variance, range, intercept,
%                          held_out) must be the ones given
%
%   [SUMMARY, PROBLEM] = FIELDSWEEP_DEMO(...) also returns that problem.
%
%   Diagnostics. The summary ends with a table of the rank-normalised split
%   R-hat and the bulk and tail effective sample sizes (ESS) of the kept
%   draws (CHAIN_DIAGNOSTICS), and warns of every quantity whose ESS is
%   below 100: its posterior mean and intervals are then not to be trusted;
%   run more iterations. README.md says how to read them.
%
%   The field is simulated exactly by circulant embedding (see
%   SIMULATE_LOGISTIC_DATA), with no matrix of all pairs of sites. The prior
%   is a nearest-neighbour Gaussian process on the grid's sites in sweep
%   order: EARLIER_NEIGHBORS finds each site's nearest earlier neighbours,
%   NNGP_CONDITIONALS its conditional on them, NNGP_PRECISION the prior's
%   precision Q (see GRID_PRIOR_PRECISION), and PRECISION_SWEEP_INPUTS the
%   full conditionals a sweep needs. Interior sites, whose conditionals
%   agree exactly, share one prior entry (mask false); the sites near the
%   edges own theirs. See LOGISTIC_FIELD_SAMPLER for the sampler.
%
%   Needs the modules and CHAIN_DIAGNOSTICS on the path (see README.md).
%
%   See also FIELDSWEEP_LAYER_DEMO, PARALLEL_CHAINS, GRIDSWEEP, POLYAGAMMA, SPDRECIP.

settings = demo_settings(struct('side', 48, 'neighbors', 8, 'iterations', 4000, ...
                                'burn_in', @(s) floor(s.iterations / 5), 'thin', 1, ...
                                'seed', 1, 'chain', 1, 'variance', 3, 'range', 0.15, 'intercept', 0.3, ...
                                'held_out', 0.2, 'png', 'fieldsweep_demo.png', 'problem', []), varargin);
settings.report_every = max(1, round(settings.iterations / 10));
side = settings.side;
fprintf('fieldsweep demo: %d x %d grid, %d sites, %d neighbours\n', side, side, side^2, settings.neighbors);
if isempty(settings.problem)
  problem = set_up(settings);
else
  problem = settings.problem;
  if ~isequal(problem.options, set_up_options(settings))
    error('fieldsweep:demo:badOptions', 'the problem given was set up with other options than these');
  end
  fprintf('  the simulated data and prior given: %d sites observed; %d share prior entry %d, %d own theirs\n', ...
          nnz(problem.data.observed), nnz(~problem.mask), problem.shared_entry, nnz(problem.mask));
end
data = problem.data;

sweep = @(omega, response, offset, field) gridsweep(problem.flag, problem.mask, problem.neighbors, field, ...
                                                    problem.variances, problem.weights, omega, response, offset);
restart_random_streams(1000 * settings.seed + settings.chain, {'gridsweep', 'polyagamma'});
% Five sites to follow: the centre and the centres of the four quarters.
near = max(1, round(side / 4));
far = side - near + 1;
middle = max(1, round(side / 2));
settings.trace_sites = unique(sub2ind([side side], [near; far; middle; near; far], [near; near; middle; far; far]));
chain = logistic_field_sampler(sweep, problem.row_sums, data, settings);

summary = score_fit(chain, data);
summary.log_odds = chain.intercept + chain.field;
summary.intercept = chain.intercept;
summary.seconds = chain.seconds;
summary.iteration_seconds = chain.iteration_seconds;
summary.draws = chain.draws;
summary.draws.trace_sites = chain.trace_sites;
fprintf('summary after %d iterations (%d burn-in), [%.2f s]:\n', settings.iterations, settings.burn_in, ...
        chain.seconds);
fprintf('  correlation of the posterior mean with the true field  %6.3f\n', summary.correlation);
fprintf('  classification accuracy at the %d held-out sites        %6.3f\n', summary.held_out, summary.accuracy);
fprintf('    (the class the posterior mean probability favours, against the data there;\n');
fprintf('     the true probabilities score %.3f, always the majority class %.3f)\n', ...
        summary.oracle_accuracy, summary.majority_accuracy);
fprintf('  intercept + mean of the field: posterior mean %6.3f, true %6.3f\n', ...
        chain.intercept + mean(chain.field), settings.intercept + mean(data.truth));
summary.diagnostics = report_diagnostics(chain);

if ~isempty(settings.png)
  truth = settings.intercept + data.truth;
  limit = max(abs(truth));
  data_panel = limit * (2 * data.y - 1);
  data_panel(~data.observed) = NaN;
  panels = cellfun(@(v) reshape(v, side, side), {truth, data_panel, summary.log_odds}, ...
                   'UniformOutput', false);
  write_panels_png(settings.png, panels, max(1, round(240 / side)), limit);
  fprintf(['picture: %s\n  left to right: true log odds (intercept + field), data (red 1, blue 0, ' ...
           'grey held out), posterior mean log odds\n'], settings.png);
end
if nargout == 0
  clear summary
end
end

function options = set_up_options(settings)
options = struct('side', settings.side, 'neighbors', settings.neighbors, 'seed', settings.seed, ...
                 'variance', settings.variance, 'range', settings.range, 'intercept', settings.intercept, ...
                 'held_out', settings.held_out);
end

% The simulated data, the prior and its sweep inputs, each step timed.
function problem = set_up(settings)
side = settings.side;
problem.options = set_up_options(settings);
restart_random_streams(settings.seed);
started = tic;
step = @(what) fprintf('  set-up: %-52s [%6.2f s]\n', what, toc(started));
problem.data = simulate_logistic_data(side, settings.variance, settings.range, settings.intercept, ...
                                      settings.held_out);
step(sprintf('field and data simulated, %d sites observed', nnz(problem.data.observed)));
Q = grid_prior_precision(side, settings.neighbors, settings.variance, settings.range);
step('prior precision built');
[problem.flag, problem.mask, problem.neighbors, problem.variances, problem.weights] = precision_sweep_inputs(Q);
problem.shared_entry = (floor(sqrt(side^2)) + 1) * problem.flag;
problem.row_sums = full(sum(Q, 2));
step(sprintf('sweep inputs: %d sites share prior entry %d, %d own theirs', nnz(~problem.mask), ...
             problem.shared_entry, nnz(problem.mask)));
end

% The diagnostics of the kept draws, printed, with a warning for each
% quantity whose bulk or tail ESS falls below 100.
function d = report_diagnostics(chain)
minimum_ess = 100;
names = [{'intercept'; 'log-likelihood'}; ...
         arrayfun(@(i) sprintf('log odds at site %d', i), chain.trace_sites(:), 'UniformOutput', false)];
draws = [chain.draws.intercept, chain.draws.log_likelihood, chain.draws.log_odds];
kept = size(draws, 1);
fprintf('diagnostics of the %d kept draws (one chain, split in halves; see README.md):\n', kept);
if kept < 4
  fprintf('  too few draws to diagnose\n');
  d = struct('rhat', NaN(numel(names), 1), 'ess_bulk', NaN(numel(names), 1), 'ess_tail', NaN(numel(names), 1));
  return
end
d = chain_diagnostics(reshape(draws, kept, 1, numel(names)));
fprintf('  %-24s %10s %8s %9s %9s\n', 'quantity', 'mean', 'R-hat', 'bulk ESS', 'tail ESS');
for q = 1:numel(names)
  fprintf('  %-24s %10.3f %8.3f %9.0f %9.0f\n', names{q}, mean(draws(:, q)), d.rhat(q), d.ess_bulk(q), ...
          d.ess_tail(q));
end
low = find(~(min(d.ess_bulk, d.ess_tail) >= minimum_ess));
for q = low'
  fprintf('  warning: %s has an ESS below %d; its posterior mean and intervals are not reliable yet\n', ...
          names{q}, minimum_ess);
end
end

%!demo
%! ## A short run, on 24 x 24 sites over 300 iterations, without the picture.
%! summary = fieldsweep_demo ('side', 24, 'iterations', 300, 'burn_in', 100, 'png', '');

%!demo
%! ## The whole demo: 48 x 48 sites over 4000 iterations. It writes
%! ## fieldsweep_demo.png in the current folder.
%! summary = fieldsweep_demo ();
