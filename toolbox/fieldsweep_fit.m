function [fit, problem] = fieldsweep_fit(coordinates, y, X, varargin)
%FIELDSWEEP_FIT  Fit a spatial regression with a nearest-neighbour Gaussian process by MCMC.
%
%   FIT = FIELDSWEEP_FIT(COORDINATES, Y, X) samples the posterior of
%       eta = offset + X * beta + w(site),
%       w ~ NNGP(0, sigma2 * rho(distance / phi)),
%   with y | eta Bernoulli with probability 1 / (1 + exp(-eta)) (or of
%   another 'family'), from the
%   observations in the rows of COORDINATES (n x d, d = 1, 2 or 3), Y
%   (n x 1) and X (n x p covariates; [] for an intercept alone). A
%   non-empty X is used as it is, with no intercept added: give it a
%   column of ones for one. w is a nearest-neighbour Gaussian process:
%   each site conditioned on its M nearest earlier sites, with the
%   covariance rho of NNGP_CONDITIONALS.
%   Observations at the same coordinates share one site (one value of w).
%   A NaN in Y marks an observation without data: its site is still part
%   of the field, and FIT.field gives its posterior there.
%
%   [FIT, PROBLEM] = FIELDSWEEP_FIT(...) also returns the prepared problem,
%   a plain struct: FIELDSWEEP_RUN_CHAIN(PROBLEM, K) runs chain K of this
%   fit anywhere (another process or machine) with the same bits.
%
%   Options (name, value pairs):
%     'family'      'bernoulli' (default; Y 0 or 1), 'binomial' (Y the
%                   successes out of 'trials'), 'gaussian' (Y = eta +
%                   noise of variance tau2) or 'negative_binomial' (Y whole
%                   counts from 0, at most 2^30, of mean mu = exp(eta)
%                   and variance mu + mu^2 / r: r, the dispersion, is
%                   sampled too, and a large r is nearly Poisson; the
%                   native engine only)
%     'trials'      the trials of 'binomial': one whole number >= 1 for all
%                   observations or one per observation (default 1)
%     'offset'      a known term of eta, for every family: one finite
%                   number for all observations or one per observation
%                   (default 0); a log exposure, say. In 'gaussian' it is
%                   the fit of Y - offset
%     'covariance'  'exponential' (default), 'matern32', 'matern52' or
%                   'squared_exponential' (see NNGP_CONDITIONALS)
%     'neighbors'   M, the earlier neighbours of each site (default 15)
%     'order'       the order of the sites: 'maximin' (default,
%                   ORDER_MAXIMIN), 'coordinate' (ORDER_BY_COORDINATE) or a
%                   permutation of the distinct sites, which are numbered in
%                   the order of their first observation
%     'priors'      a struct with any of these fields:
%                     beta_mean         p x 1 (or a scalar for all; default 0)
%                     beta_covariance   p x p, or a scalar times the
%                                       identity (default 100^2)
%                     sigma2            [shape, scale] of an inverse gamma
%                                       (default [2, 1]; 'gaussian':
%                                       [2, v/2], v the variance of Y -
%                                       offset)
%                     tau2              the same, for 'gaussian' ([2, v/2])
%                     r                 [shape, rate] of a gamma prior on
%                                       the dispersion of
%                                       'negative_binomial' (default [1,
%                                       0.05]: an exponential of mean 20,
%                                       95 % of it between r = 0.5 and 74,
%                                       from counts far more dispersed than
%                                       Poisson to nearly Poisson; proper,
%                                       so that data which say little
%                                       against a Poisson, whose
%                                       likelihood flattens as r grows,
%                                       still have a proper posterior)
%                     phi               [lower, upper] of a uniform prior
%                                       (default: the smaller of the 1 %
%                                       quantile of the distances between
%                                       sites and the median distance from
%                                       a site to its nearest one, and the
%                                       largest distance; the quantile and
%                                       the largest from at most 1000
%                                       sites)
%     'starting'    a struct with any of beta, sigma2, phi, tau2, r
%                   (default: beta 0, sigma2 and tau2 their prior's scale /
%                   (shape + 1), phi the geometric mean of its bounds, r 1)
%     'fixed'       a cell of names among 'sigma2', 'phi', 'tau2', 'r':
%                   those parameters stay at their starting values
%     'polyagamma'  'exact' (default) or 'approximate': every Polya-Gamma
%                   draw of the fit (of every family but 'gaussian', which
%                   has none) from a shifted gamma with PG(b, c)'s mean,
%                   variance and third cumulant instead of the exact
%                   sampler, whose cost grows with b = trials ('binomial')
%                   or y + r ('negative_binomial'), where the approximation
%                   costs the same at any b. Its fourth cumulant is low:
%                   the excess kurtosis by 0.07 / b at c = 0 and at most
%                   0.33 / b (near |c| = 7), an error that shrinks as b
%                   grows; at b = 1 ('bernoulli') it saves nothing. Only
%                   fits that ask for it change their random streams.
%                   Native engine only
%     'iterations'  per chain (default 2000); 'burn_in' (default half the
%                   iterations); 'thin' (default 1)
%     'converge'    true: run the chains in rounds until the rule of
%                   FIELDSWEEP_SUMMARY holds for every quantity (R-hat <=
%                   1.01, bulk and tail ESS >= 100 a chain), the burn-in as
%                   it was (default false). Each round is as long as the
%                   draws so far say the rule needs (from how the ESS grows
%                   with the draws and R-hat^2 - 1 shrinks, with a margin of
%                   15 %), between a quarter of the iterations done and as
%                   many again: no longer than needed by much, where rounds
%                   that double overshoot by up to twice. It stops sooner at
%                   'max_iterations' a chain (default 32 times 'iterations')
%                   or once 'max_seconds' (default Inf) have passed: the
%                   rounds are checked between them and shortened to the
%                   time left, the first round always runs. It prints
%                   which happened and stores it in FIT.stop_reason
%     'chains'      default 4; 'workers': processes running chains side by
%                   side (default: one per chain, no more than the idle
%                   cores; 1 runs them in this session, one after another).
%                   Side by side needs Octave's parallel package (Debian:
%                   octave-parallel) or MATLAB's Parallel Computing
%                   Toolbox; without it the chains run one after another
%     'seed'        a whole number (default 1): chain k is seeded with
%                   1000 * seed + k, at most 2^31 - 1 (see
%                   FIELDSWEEP_RUN_CHAIN)
%     'keep_field'  'none' (mean and sd only), 'all' (every kept draw) or a
%                   thinning t (every t-th kept draw). Default: at most 50
%                   draws a chain, the thinning ceil(kept / 50), doubled
%                   whenever 'converge' or FIELDSWEEP_CONTINUE would keep
%                   more. The kept field draws are what FIELDSWEEP_PREDICT
%                   predicts from.
%     'names'       a cell of p names for beta (default x1, x2, ...)
%     'progress'    seconds between progress lines of each chain (default
%                   10; false or 0: none). A line gives the iteration, the
%                   time elapsed and the time remaining.
%     'engine'      'native' (default): each chain is prepared once as a
%                   FIELDSWEEP_MODEL and runs natively
%                   (FIELDSWEEP_NATIVE_CHAIN); 'interpreted': the chains
%                   run in the host's language over the modules
%                   (FIELDSWEEP_RUN_CHAIN), the reference. The two take the
%                   same steps with different random numbers: their fits
%                   agree in law, not in bits. Interpreted chains keep no
%                   state: their fits cannot be continued, nor 'converge';
%                   nor do they fit 'negative_binomial' or take
%                   'polyagamma', 'approximate'
%     'threads'     of each chain: the native engine's, or NNGP_RESIDUALS'
%                   for 'interpreted'. A number is per chain: chains side
%                   by side use 'workers' times as many in all. Default 0,
%                   automatic: chains one after another take one thread per
%                   2048 sites, at most 8 and no more than the idle cores;
%                   chains side by side share the idle cores, each taking
%                   floor(idle cores / workers), at least 1. The threads
%                   never change the bits
%     'cluster'     connections from FIELDSWEEP_CONNECT: the chains run on
%                   those machines (FIELDSWEEP_CLUSTER_MAP), with the bits
%                   of a local run; a machine that fails loses only its
%                   unfinished chains, which run on the others (default [])
%     'chain_timeout'  when a cluster machine counts as failed. On a
%                   cluster every chain sends its progress lines to this
%                   session, printed after the machine's name, and sends
%                   them every 30 s, unprinted, where 'progress' is 0.
%                   Default 'auto': a machine fails once a chain of it has
%                   sent nothing for 4 times the longest wait for a line
%                   (or a chain) that has come so far, at least 60 s and
%                   at most 3600 s (the limit until the first line of any
%                   chain). A number: a fixed limit in seconds on that
%                   silence
%     'range_every' move phi every k-th iteration only (default 8; 1
%                   moves it every iteration): phi's two moves cost the
%                   conditionals of every site, about 5 times the rest of
%                   an iteration, while the slowest quantity (the
%                   log-likelihood, or phi) loses little of its ESS per
%                   iteration up to a k of 8; so the default gives the most
%                   ESS per second, and 'converge' reaches its rule (R-hat
%                   <= 1.01 for phi and the log-likelihood too) soonest:
%                   2 times sooner than a k of 1 on 16,384 scattered
%                   sites, 7 times sooner than a k of 1 and 3 than a k of
%                   3 on 20,000 clustered ones (README, Benchmarks). The
%                   range moves growing cheaper against the rest would
%                   favour a smaller k (below about 3 times the rest, k =
%                   3 wins on the scattered sites). sigma2, beta and
%                   w move every iteration; phi's proposals adapt over
%                   burn_in / k moves, so a short burn-in may want a
%                   smaller k
%
%   The sampler (see FIELDSWEEP_RUN_CHAIN for its steps, which both engines
%   take): Polya-Gamma data
%   precisions, a Gibbs sweep of w (NNGP_SWEEP), the range phi by
%   two adaptive random-walk Metropolis moves on log(phi), one given w with
%   sigma2 integrated out, one given the whitened field (both tuned during
%   the burn-in only), sigma2 by its conjugate draw and a non-centred
%   Metropolis move, tau2 by its conjugate draw, beta by interweaving its
%   centred and non-centred draws; for 'negative_binomial', Polya-Gamma
%   draws PG(y + r, eta - log r) and the dispersion r by an adaptive
%   random-walk Metropolis move on log(r) given eta (the Polya-Gamma
%   variables integrated out; tuned during the burn-in only).
%
%   How many iterations: enough that FIELDSWEEP_SUMMARY does not warn. A
%   chain's first iterations, the burn-in, find the posterior and tune the
%   proposals; the draws after it must then be many enough, and the chains
%   agree, for R-hat <= 1.01 and an ESS >= 100 a chain. A few hundred sites
%   of clear data may need a few thousand iterations; many sites, weak data
%   (bernoulli) or a long range, ten times more. When the summary warns,
%   FIELDSWEEP_CONTINUE(FIT, ITERATIONS) runs the chains on from where they
%   stopped (the same bits as one longer fit: nothing is lost or run
%   again), and 'converge', true does so in rounds until the rule holds. A
%   long fit never has to start again: FIT keeps each chain's state.
%
%   FIT is a struct:
%     draws        beta (K x C x p), sigma2, phi, tau2 ('gaussian'), r
%                  ('negative_binomial'; constant when fixed),
%                  log_likelihood (K x C): the K kept draws of each of C
%                  chains, in the layout of CHAIN_DIAGNOSTICS
%     names        the names of beta
%     field        mean and sd of w at every observation (n x 1)
%     sites        coordinates (the distinct sites in the fit's order),
%                  mean and sd of w there, site_of (each observation's site)
%     field_draws  w at the sites (sites x D x C), the kept draws numbered
%                  field_draw_index (D x 1) among the K
%     acceptance   of the range proposals given w after the burn-in, a
%                  chain each; whitened_acceptance, of the whitened ones
%     converged    whether the rule of FIELDSWEEP_SUMMARY holds for every
%                  quantity; stop_reason, why the chains stopped:
%                  'iterations' (all run, without 'converge'), 'converged',
%                  'max_iterations' or 'max_seconds'
%     problem, chain_states  the prepared problem (FIELDSWEEP_RUN_CHAIN)
%                  and each chain's complete state (FIELDSWEEP_MODEL's
%                  SNAPSHOT; [] for the interpreted engine), from which
%                  FIELDSWEEP_CONTINUE runs the chains on
%     settings, priors, family, covariance, neighbors, trials, columns
%                  (p; 0 for an intercept given as [])
%     seconds      the wall-clock time of running the chains and gathering
%                  their draws; the checks and set-up before (the order,
%                  the neighbours, the priors' defaults) are not counted
%
%   Errors (identifier fieldsweep_fit:<name>, before any work): badY (Y
%   not 0/1 for 'bernoulli', not whole numbers 0..trials for 'binomial',
%   not whole counts 0..2^30 for 'negative_binomial', not finite, or
%   no observation at all), badTrials, badOffset (not one
%   or n finite real numbers; 'gaussian': Y - offset not finite), badX
%   (wrong rows, NaN or Inf), rankDeficientX (X's observed rows), badCoordinates,
%   unknownFamily, unknownCovariance, unknownOption, badPriors, badStarting,
%   badOrder, badEngine ('negative_binomial' or 'polyagamma', 'approximate'
%   with 'engine', 'interpreted'), bad<Option> for another option's value
%   (badIterations, badBurnIn, badKeepField, badPolyagamma, ...).
%
%   Example:
%     xy = rand(400, 2);  x = xy(:, 1) - 0.5;
%     y = double(rand(400, 1) < 1 ./ (1 + exp(-(2 * x + sin(6 * xy(:, 2))))));
%     fit = fieldsweep_fit(xy, y, [ones(400, 1), x], 'iterations', 400, 'chains', 2, 'progress', 0);
%     s = fieldsweep_summary(fit);
%     pred = fieldsweep_predict(fit, [0.5, 0.5], [1, 0]);
%
%   See also FIELDSWEEP_CONTINUE, FIELDSWEEP_RUN_CHAIN, FIELDSWEEP_SUMMARY,
%   FIELDSWEEP_PREDICT.

if nargin < 2
  error('fieldsweep_fit:numInputs', 'fieldsweep_fit needs COORDINATES, Y and X (X may be [])');
end
if nargin < 3
  X = [];
end
options = parse_options(varargin);
problem = prepare(coordinates, y, X, options);
started = tic;
how = {'workers', options.workers, 'cluster', options.cluster, 'chain_timeout', options.chain_timeout};
fit = fieldsweep_continue(unrun_fit(problem, options), options.iterations, how{:});
if options.converge
  fit = run_until_converged(fit, options, started, how);
end
problem = fit.problem;
fit.seconds = toc(started);
end

% The fit before its chains have run: what FIELDSWEEP_CONTINUE starts them from.
function fit = unrun_fit(problem, options)
fit.family = problem.family;
fit.covariance = problem.covariance;
fit.neighbors = options.neighbors;
fit.trials = options.trials;
fit.names = problem.names;
fit.columns = problem.columns;
fit.settings = rmfield(options, {'priors', 'starting'});
fit.settings.sampled = problem.sample;
fit.settings.iterations = 0;
fit.priors = problem.priors;
fit.problem = problem;
fit.chain_states = cell(options.chains, 1);
fit.seconds = 0;
end

% Rounds until the rule holds or a limit comes first, each as long as the
% draws so far say the rule needs (next_round); a round is cut to the time
% left at the pace so far.
function fit = run_until_converged(fit, options, started, how)
stop_reason = 'converged';
rounds = fit.settings.iterations;
while ~fit.converged
  done = fit.settings.iterations;
  if done >= options.max_iterations
    stop_reason = 'max_iterations';
    break
  end
  affordable = floor((options.max_seconds - toc(started)) / (toc(started) / done));
  if ~(affordable >= 1)
    stop_reason = 'max_seconds';
    break
  end
  more = next_round(fieldsweep_summary(fit, 'print', false), done, done - fit.settings.burn_in, options.chains);
  rounds(end + 1) = min([more, options.max_iterations - done, affordable]);
  fit = fieldsweep_continue(fit, rounds(end), how{:});
end
fit.stop_reason = stop_reason;
lengths = strjoin(arrayfun(@(r) sprintf('%d', r), rounds, 'UniformOutput', false), ' + ');
if fit.converged
  fprintf(['fieldsweep_fit: converged after %d iterations a chain (%s; R-hat <= 1.01, bulk and tail ESS >= ' ...
           '%d)\n'], fit.settings.iterations, lengths, 100 * options.chains);
else
  fprintf(['fieldsweep_fit: not converged: stopped at ''%s'' after %d iterations a chain (%s); ' ...
           'fieldsweep_summary names the quantities, fieldsweep_continue runs the chains on\n'], stop_reason, ...
          fit.settings.iterations, lengths);
end
end

% The iterations a chain of the next round. An ESS grows in proportion to
% the kept draws, and R-hat^2 - 1 shrinks in inverse proportion to them, so
% the draws so far give the kept draws the rule needs: their largest, with a
% margin of 15 % against the estimates' noise. Doubling is the most (the
% estimates of a short run that has not yet mixed are no guide), a quarter
% of the iterations done the least (so that a round is worth its start).
function more = next_round(summary, done, kept, chains)
ess = min(summary.ess_bulk, summary.ess_tail);
growth = max([100 * chains ./ ess; (summary.rhat .^ 2 - 1) / (1.01 ^ 2 - 1)]);
more = ceil(kept * 1.15 * growth) - kept;
if ~(more <= done)  % NaN included
  more = done;
end
more = max(more, ceil(done / 4));
end

function options = parse_options(arguments)
options = struct('family', 'bernoulli', 'trials', 1, 'offset', 0, 'covariance', 'exponential', 'neighbors', 15, ...
                 'order', 'maximin', 'priors', struct(), 'starting', struct(), 'fixed', {{}}, ...
                 'iterations', 2000, 'burn_in', [], 'thin', 1, 'chains', 4, 'workers', [], 'seed', 1, ...
                 'keep_field', [], 'names', {{}}, 'progress', 10, 'threads', 0, ...
                 'range_every', 8, 'cluster', [], 'chain_timeout', 'auto', 'engine', 'native', ...
                 'converge', false, 'max_iterations', [], 'max_seconds', Inf, 'polyagamma', 'exact');
if mod(numel(arguments), 2) ~= 0
  error('fieldsweep_fit:unknownOption', 'options come in name, value pairs');
end
for k = 1:2:numel(arguments)
  name = arguments{k};
  if ~ischar(name) || ~isfield(options, name)
    error('fieldsweep_fit:unknownOption', 'unknown option %s', describe(name));
  end
  options.(name) = arguments{k + 1};
end
options.family = choose(options.family, {'bernoulli', 'binomial', 'gaussian', 'negative_binomial'}, ...
                        'unknownFamily', 'family');
options.engine = choose(options.engine, {'native', 'interpreted'}, 'badEngine', 'engine');
options.polyagamma = choose(options.polyagamma, {'exact', 'approximate'}, 'badPolyagamma', 'polyagamma');
if strcmp(options.engine, 'interpreted') && strcmp(options.family, 'negative_binomial')
  refuse('engine', ['the interpreted engine has no ''negative_binomial'' family (no step for its dispersion r): ' ...
                    'use ''engine'', ''native''']);
end
if strcmp(options.engine, 'interpreted') && strcmp(options.polyagamma, 'approximate')
  refuse('engine', ['the interpreted engine draws exact Polya-Gamma variates only: ''polyagamma'', ' ...
                    '''approximate'' needs ''engine'', ''native''']);
end
options.covariance = choose(options.covariance, {'exponential', 'matern32', 'matern52', 'squared_exponential'}, ...
                            'unknownCovariance', 'covariance');
whole(options.neighbors, 1, 'neighbors');
whole(options.iterations, 1, 'iterations');
if isempty(options.burn_in)
  options.burn_in = floor(options.iterations / 2);
end
whole(options.burn_in, 0, 'burn_in');
whole(options.thin, 1, 'thin');
whole(options.chains, 1, 'chains');
whole(options.seed, 0, 'seed');
whole(options.threads, 0, 'threads');
whole(options.range_every, 1, 'range_every');
if options.burn_in >= options.iterations || floor((options.iterations - options.burn_in) / options.thin) < 4
  refuse('burn_in', 'the iterations after the burn-in must give at least 4 kept draws');
end
% POLYAGAMMA takes seeds up to 2^31 - 1.
if 1000 * options.seed + options.chains > 2^31 - 1
  refuse('seed', '1000 * seed + chains must be at most 2^31 - 1');
end
if ~isempty(options.workers)
  whole(options.workers, 1, 'workers');
end
if ~(islogical(options.converge) || isnumeric(options.converge)) || ~isscalar(options.converge) ...
    || ~any(options.converge == [0, 1])
  refuse('converge', 'CONVERGE must be true or false');
end
options.converge = logical(options.converge);
if options.converge && strcmp(options.engine, 'interpreted')
  refuse('converge', '''converge'' runs the native engine''s chains only (the interpreted ones cannot be continued)');
end
if isempty(options.max_iterations)
  options.max_iterations = 32 * options.iterations;
end
if ~isnumeric(options.max_iterations) || ~isreal(options.max_iterations) || ~isscalar(options.max_iterations) ...
    || options.max_iterations ~= fix(options.max_iterations) || ~(options.max_iterations >= options.iterations)
  refuse('max_iterations', 'MAX_ITERATIONS must be a whole number (or Inf) of at least ITERATIONS (%d)', ...
         options.iterations);
end
if ~isnumeric(options.max_seconds) || ~isreal(options.max_seconds) || ~isscalar(options.max_seconds) ...
    || ~(options.max_seconds >= 0)
  refuse('max_seconds', 'MAX_SECONDS must be a number of seconds from 0 (or Inf)');
end
if islogical(options.progress)
  options.progress = 10 * options.progress;
end
if ~isnumeric(options.progress) || ~isscalar(options.progress) || ~(options.progress >= 0)
  refuse('progress', 'PROGRESS must be seconds between lines, or false');
end
if ~strcmp(options.chain_timeout, 'auto') && (~isnumeric(options.chain_timeout) ...
                                             || ~isscalar(options.chain_timeout) || ~(options.chain_timeout > 0))
  refuse('chain_timeout', 'CHAIN_TIMEOUT must be ''auto'' or a positive number of seconds');
end
kept = floor((options.iterations - options.burn_in) / options.thin);
field = options.keep_field;
% The default thinning doubles as the chains run on (FIELDSWEEP_CONTINUE);
% 'none' thins beyond any chain's kept draws.
options.most_field_draws = Inf;
if isempty(field)
  options.keep_field = ceil(kept / 50);
  options.most_field_draws = 50;
elseif ischar(field) && any(strcmp(field, {'none', 'all'}))
  options.keep_field = strcmp(field, 'all') + strcmp(field, 'none') * (2^31 - 1);
else
  whole(field, 1, 'keep_field');
end
if ~iscellstr(options.fixed) || ~all(ismember(options.fixed, {'sigma2', 'phi', 'tau2', 'r'}))
  refuse('fixed', 'FIXED must be a cell of names among sigma2, phi, tau2 and r');
end
if ~isstruct(options.priors) || ~isscalar(options.priors)
  error('fieldsweep_fit:badPriors', 'PRIORS must be a struct');
end
if ~isstruct(options.starting) || ~isscalar(options.starting)
  error('fieldsweep_fit:badStarting', 'STARTING must be a struct');
end
end

function problem = prepare(coordinates, y, X, options)
if ~isnumeric(coordinates) || ~isreal(coordinates) || ~ismatrix(coordinates) || isempty(coordinates) ...
    || size(coordinates, 2) > 3 || ~all(isfinite(coordinates(:)))
  refuse('coordinates', 'COORDINATES must be a finite real n x d matrix, d = 1, 2 or 3');
end
coordinates = double(coordinates);
rows = size(coordinates, 1);
if ~isnumeric(y) || ~isreal(y) || ~isvector(y) || numel(y) ~= rows
  refuse('y', 'Y must be a real vector with one entry per row of COORDINATES (%d)', rows);
end
y = double(y(:));
observed = ~isnan(y);
if ~any(observed) || ~all(isfinite(y(observed)))
  refuse('y', 'Y must be finite, NaN where there is no datum, with at least one datum');
end
trials = options.trials;
if ~isnumeric(trials) || ~isreal(trials) || ~(isscalar(trials) || numel(trials) == rows) ...
    || any(trials(:) ~= fix(trials(:))) || any(~(trials(:) >= 1)) || any(trials(:) > 2^31 - 1)
  refuse('trials', 'TRIALS must be whole numbers from 1, one for all observations or one each');
end
trials = double(trials(:)) .* ones(rows, 1);
offset = options.offset;
if ~isnumeric(offset) || ~isreal(offset) || ~(isscalar(offset) || (isvector(offset) && numel(offset) == rows)) ...
    || ~all(isfinite(offset(:)))
  refuse('offset', 'OFFSET must be finite real numbers, one for all observations or one each (%d)', rows);
end
offset = double(offset(:)) .* ones(rows, 1);
if strcmp(options.family, 'gaussian') && ~all(isfinite(y(observed) - offset(observed)))
  refuse('offset', 'Y - OFFSET must be finite for ''gaussian''');
end
switch options.family
  case 'bernoulli'
    if any(y(observed) ~= 0 & y(observed) ~= 1)
      refuse('y', 'Y must be 0 or 1 for ''bernoulli''');
    end
  case 'binomial'
    if any(y(observed) ~= fix(y(observed))) || any(y(observed) < 0) || any(y(observed) > trials(observed))
      refuse('y', 'Y must be whole numbers from 0 to the trials for ''binomial''');
    end
  case 'negative_binomial'
    if any(y(observed) ~= fix(y(observed))) || any(y(observed) < 0) || any(y(observed) > 2^30)
      refuse('y', 'Y must be whole counts from 0 (at most 2^30) for ''negative_binomial''');
    end
end
if isempty(X)
  X = ones(rows, 1);
  columns = 0;
else
  columns = size(X, 2);
end
if ~isnumeric(X) || ~isreal(X) || ~ismatrix(X) || size(X, 1) ~= rows || ~all(isfinite(X(:)))
  refuse('X', 'X must be a finite real matrix with one row per row of COORDINATES (%d)', rows);
end
X = double(X);
p = size(X, 2);
if rank(X(observed, :)) < p
  error('fieldsweep_fit:rankDeficientX', 'X must have full column rank (%d) on the observed rows', p);
end

% The distinct coordinates are the field's sites, numbered in the order of
% their first observation, then put in the fit's order.
[~, first, site_of] = unique(coordinates, 'rows', 'first');
[first, rank_of] = sort(first);
renumber(rank_of) = (1:numel(first))';
site_of = renumber(site_of(:))';
site_of = site_of(:);
places = coordinates(first, :);
n = size(places, 1);
if n < 2
  refuse('coordinates', 'the observations must be at two places at least');
end
order = options.order;
if ischar(order) && strcmp(order, 'maximin')
  order = order_maximin(places);
elseif ischar(order) && strcmp(order, 'coordinate')
  order = order_by_coordinate(places);
elseif ~isnumeric(order) || numel(order) ~= n || ~isequal(sort(order(:)), (1:n)')
  refuse('order', 'ORDER must be ''maximin'', ''coordinate'' or a permutation of the %d sites', n);
end
order = double(order(:));
position(order) = (1:n)';
site_of = position(site_of);
site_of = site_of(:);
places = places(order, :);

problem.family = options.family;
problem.covariance = options.covariance;
problem.coordinates = places;
problem.site_count = n;
problem.neighbors = neighbor_matrix(earlier_neighbors(places, options.neighbors), options.neighbors);
problem.all_site_of = site_of;
problem.site_of = site_of(observed);
problem.observed = observed;
problem.y = y(observed);
problem.trials = trials(observed);
problem.offset = offset(observed);
% The binomial families' constant of the log-likelihood (the interpreted chain's).
problem.log_binomial = 0;
if any(strcmp(options.family, {'bernoulli', 'binomial'}))
  problem.log_binomial = sum(gammaln(problem.trials + 1) - gammaln(problem.y + 1) ...
                             - gammaln(problem.trials - problem.y + 1));
end
problem.X = X(observed, :);
problem.columns = columns;
% Covariates per site for the centred draw of beta, where they are.
site_rows = zeros(n, 1);
site_rows(flipud(site_of)) = flipud((1:rows)');
problem.X_sites = X(site_rows, :);
if ~isequal(problem.X_sites(site_of, :), X)
  problem.X_sites = zeros(n, 0);
end
problem.priors = resolve_priors(options.priors, p, y(observed) - offset(observed), places, options.family);
problem.starting = resolve_starting(options.starting, problem.priors, p);
problem.sample = struct('sigma2', ~ismember('sigma2', options.fixed), 'phi', ~ismember('phi', options.fixed), ...
                        'tau2', ~ismember('tau2', options.fixed), 'r', ~ismember('r', options.fixed));
problem.polyagamma = options.polyagamma;
problem.iterations = options.iterations;
problem.burn_in = options.burn_in;
problem.thin = options.thin;
problem.field_thin = options.keep_field;
problem.most_field_draws = options.most_field_draws;
problem.seed = options.seed;
problem.progress = options.progress;
problem.threads = options.threads;
problem.range_every = options.range_every;
problem.engine = options.engine;
names = options.names;
if isempty(names)
  names = arrayfun(@(j) sprintf('x%d', j), 1:p, 'UniformOutput', false);
elseif ~iscellstr(names) || numel(names) ~= p
  refuse('names', 'NAMES must be a cell of %d names', p);
end
problem.names = names(:)';
end

% earlier_neighbors' lists as the m x n matrix of NNGP_SWEEP and NNGP_RESIDUALS.
function priors = resolve_priors(given, p, y, places, family)
spread = 1;
if strcmp(family, 'gaussian')
  spread = var(y) / 2;
  if ~(spread > 0)
    spread = 1;
  end
end
% Dense sites resolve ranges far below the pairwise distances' quantile:
% the nearest-site spacing keeps such ranges inside the prior.
distances = site_distances(places);
[~, nearest_squares] = nearest_sites(places, places, 2);
spacing = median(sqrt(nearest_squares(2, :)));
defaults = struct('beta_mean', zeros(p, 1), 'beta_covariance', 100^2 * eye(p), 'sigma2', [2, spread], ...
                  'tau2', [2, spread], 'phi', [min(quantile_sorted(distances, 0.01), spacing), distances(end)], ...
                  'r', [1, 0.05]);
names = fieldnames(given);
for k = 1:numel(names)
  if ~isfield(defaults, names{k})
    error('fieldsweep_fit:badPriors', 'unknown prior %s', names{k});
  end
end
priors = defaults;
for k = 1:numel(names)
  value = given.(names{k});
  if ~isnumeric(value) || ~isreal(value) || ~all(isfinite(value(:)))
    error('fieldsweep_fit:badPriors', 'prior %s must be finite real numbers', names{k});
  end
  priors.(names{k}) = double(value);
end
if isscalar(priors.beta_mean)
  priors.beta_mean = priors.beta_mean * ones(p, 1);
end
if isscalar(priors.beta_covariance)
  priors.beta_covariance = priors.beta_covariance * eye(p);
end
priors.beta_mean = priors.beta_mean(:);
[~, not_definite] = chol(priors.beta_covariance);
if numel(priors.beta_mean) ~= p || ~isequal(size(priors.beta_covariance), [p, p]) || not_definite ...
    || ~isequal(priors.beta_covariance, priors.beta_covariance')
  error('fieldsweep_fit:badPriors', 'beta_mean must have %d entries, beta_covariance be %d x %d positive definite', ...
        p, p, p);
end
% sigma2 and tau2 have inverse gammas, r a gamma.
for named = {'sigma2', 'scale'; 'tau2', 'scale'; 'r', 'rate'}'
  value = priors.(named{1});
  if numel(value) ~= 2 || any(~(value > 0))
    error('fieldsweep_fit:badPriors', 'prior %s must be [shape, %s], both positive', named{:});
  end
end
if numel(priors.phi) ~= 2 || ~(priors.phi(1) > 0) || ~(priors.phi(2) > priors.phi(1))
  error('fieldsweep_fit:badPriors', 'prior phi must be [lower, upper], 0 < lower < upper');
end
end

% The sorted distances between pairs of at most 1000 sites, evenly spread
% over the site numbers.
function distances = site_distances(places)
n = size(places, 1);
chosen = places(unique(round(linspace(1, n, min(n, 1000)))), :);
squares = zeros(size(chosen, 1));
for axis = 1:size(chosen, 2)
  squares = squares + (chosen(:, axis) - chosen(:, axis)') .^ 2;
end
distances = sqrt(squares(tril(true(size(squares)), -1)));
distances = sort(distances(distances > 0));
end

function value = quantile_sorted(x, probability)
value = x(max(1, ceil(probability * numel(x))));
end

function starting = resolve_starting(given, priors, p)
starting = struct('beta', zeros(p, 1), 'sigma2', priors.sigma2(2) / (priors.sigma2(1) + 1), ...
                  'phi', sqrt(priors.phi(1) * priors.phi(2)), 'tau2', priors.tau2(2) / (priors.tau2(1) + 1), 'r', 1);
names = fieldnames(given);
for k = 1:numel(names)
  if ~isfield(starting, names{k})
    error('fieldsweep_fit:badStarting', 'unknown starting value %s', names{k});
  end
  value = given.(names{k});
  if ~isnumeric(value) || ~isreal(value) || numel(value) ~= numel(starting.(names{k})) || ~all(isfinite(value(:)))
    error('fieldsweep_fit:badStarting', 'starting %s must be %d finite real number(s)', names{k}, ...
          numel(starting.(names{k})));
  end
  starting.(names{k}) = double(value(:));
end
if ~(starting.sigma2 > 0) || ~(starting.tau2 > 0) || ~(starting.r > 0 && starting.r <= 2^30) ...
    || starting.phi < priors.phi(1) || starting.phi > priors.phi(2)
  error('fieldsweep_fit:badStarting', ['starting sigma2 and tau2 must be positive, r in (0, 2^30], phi within ' ...
        'its prior''s bounds']);
end
end

function value = choose(value, allowed, identifier, name)
if ~ischar(value) || ~any(strcmp(value, allowed))
  error(['fieldsweep_fit:', identifier], '%s must be one of: %s', upper(name), strjoin(allowed, ', '));
end
end

function whole(value, lowest, name)
if ~isnumeric(value) || ~isreal(value) || ~isscalar(value) || value ~= fix(value) || ~(value >= lowest) ...
    || ~isfinite(value)
  refuse(name, '%s must be a whole number from %d', upper(name), lowest);
end
end

% Refuses with the identifier fieldsweep_fit:bad<Name>, the name of the
% input in camel case (burn_in: badBurnIn).
function refuse(name, varargin)
parts = strsplit(name, '_');
for k = 1:numel(parts)
  if ~strcmp(parts{k}, 'y') && ~strcmp(parts{k}, 'X')
    parts{k}(1) = upper(parts{k}(1));
  else
    parts{k} = upper(parts{k});
  end
end
error(['fieldsweep_fit:bad', [parts{:}]], varargin{:});
end

function text = describe(name)
if ischar(name)
  text = name;
else
  text = sprintf('(a %s)', class(name));
end
end

%!shared xy, y, X
%! rand ("state", 1);
%! xy = rand (24, 2);
%! y = double (rand (24, 1) < 0.5);
%! X = [ones(24, 1), xy(:, 1)];
%!test
%! fit = fieldsweep_fit (xy, y, X, "iterations", 40, "chains", 2, "workers", 1, "progress", 0, "neighbors", 4);
%! assert (size (fit.draws.beta), [20, 2, 2]);
%! assert (size (fit.field.mean), [24, 1]);
%! again = fieldsweep_fit (xy, y, X, "iterations", 40, "chains", 2, "workers", 1, "progress", 0, "neighbors", 4);
%! assert (isequal (fit.draws.phi, again.draws.phi));
%!error <must be 0 or 1> fieldsweep_fit (xy, 2 * y + 1, X)
%!error <unknown option> fieldsweep_fit (xy, y, X, "iteration", 10)
%!error <full column rank> fieldsweep_fit (xy, y, [X, X])
