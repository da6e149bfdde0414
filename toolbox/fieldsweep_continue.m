function fit = fieldsweep_continue(fit, iterations, varargin)
%FIELDSWEEP_CONTINUE  Run a fit's chains on from where they stopped.
%
%   FIT = FIELDSWEEP_CONTINUE(FIT, ITERATIONS) runs every chain of FIT (from
%   FIELDSWEEP_FIT or an earlier FIELDSWEEP_CONTINUE) ITERATIONS (a whole
%   number from 1) more iterations, from the complete state each chain
%   stopped in (FIT.chain_states), and appends their kept draws: nothing is
%   run again. The burn-in, the thinning and the seeds stay as they were,
%   and the proposals' scales stay frozen (they adapt in the burn-in only),
%   so the result has the bits of one fit of all the iterations, whether
%   continued once or many times, here or on a cluster:
%     fieldsweep_continue(fieldsweep_fit(..., 'iterations', 1000,
%       'burn_in', 500), 3000)
%   equals fieldsweep_fit(..., 'iterations', 4000, 'burn_in', 500) but for
%   its seconds. The kept field draws follow the fit's 'keep_field': a
%   thinning given stays; the default (at most 50 draws a chain) keeps
%   every second of them, doubling the thinning, whenever they would pass
%   50, so that they are those a fit with that final thinning keeps.
%   FIT.field, FIT.sites and the acceptance rates cover all the kept draws.
%
%   A fit saved to a file (SAVE) and loaded in another session, even
%   another machine, runs on just as well: FIT carries its prepared problem
%   (FIT.problem) and each chain's state. The states are checked before
%   they are used: a FIT whose states were altered is refused
%   (fieldsweep_model:badState, fieldsweep_engine:badState), never run.
%   Only fits of the native engine can be continued: the interpreted one
%   (FIELDSWEEP_FIT's 'engine', 'interpreted') keeps its random numbers in
%   the host's generators and saves no state.
%
%   FIT.converged tells whether every quantity of FIELDSWEEP_SUMMARY now
%   holds its rule (R-hat <= 1.01, bulk and tail ESS >= 100 a chain), and
%   FIT.stop_reason is 'iterations'; FIT.seconds adds this call's time.
%
%   Options (name, value pairs), none of which changes the bits:
%     'workers'        processes running chains side by side (default:
%                      one per chain, no more than the idle cores; 1 runs
%                      them in this session, one after another)
%     'cluster'        connections from FIELDSWEEP_CONNECT: each chain's
%                      state goes to a machine with its job (default []:
%                      here; the fit's connections are not reused, as they
%                      belong to the session that made them)
%     'chain_timeout'  as FIELDSWEEP_FIT's (default: the fit's)
%     'progress'       seconds between progress lines (default: the fit's)
%     'threads'        of each chain (default: the fit's)
%
%   Errors: fieldsweep_continue:badFit (not a fit of FIELDSWEEP_FIT),
%   fieldsweep_continue:interpreted (a fit of the interpreted engine),
%   fieldsweep_continue:badIterations, fieldsweep_continue:badOption.
%
%   Example:
%     fit = fieldsweep_fit(xy, y, X, 'iterations', 1000);
%     s = fieldsweep_summary(fit);      % warns: an ESS below 400
%     fit = fieldsweep_continue(fit, 4000);
%     s = fieldsweep_summary(fit);
%
%   See also FIELDSWEEP_FIT, FIELDSWEEP_SUMMARY, FIELDSWEEP_NATIVE_CHAIN.

needed = {'problem', 'chain_states', 'settings'};
if ~isstruct(fit) || ~isscalar(fit) || ~all(isfield(fit, needed)) || ~iscell(fit.chain_states) ...
    || ~isstruct(fit.problem) || ~isfield(fit.problem, 'engine')
  error('fieldsweep_continue:badFit', 'FIT must come from fieldsweep_fit (a fit with its problem and chain states)');
end
if ~isnumeric(iterations) || ~isreal(iterations) || ~isscalar(iterations) || iterations ~= fix(iterations) ...
    || ~(iterations >= 1) || ~(fit.settings.iterations + iterations <= 2^53)
  error('fieldsweep_continue:badIterations', 'ITERATIONS must be a whole number from 1');
end
settings = fit.settings;
options = name_value_options(struct('workers', [], 'cluster', [], 'chain_timeout', settings.chain_timeout, ...
                                    'progress', settings.progress, 'threads', settings.threads), ...
                             varargin, 'fieldsweep_continue');
started = tic;
continuing = settings.iterations > 0;
if continuing && strcmp(fit.problem.engine, 'interpreted')
  error('fieldsweep_continue:interpreted', ['a fit of the interpreted engine cannot be continued (it saves no ' ...
        'chain state): fit again with ''engine'', ''native'', or with more ''iterations''']);
end
problem = fit.problem;
problem.iterations = settings.iterations + iterations;
problem.progress = options.progress;
problem.threads = options.threads;
workers = options.workers;
if isempty(workers)
  workers = min(numel(fit.chain_states), idle_cores());
end

items = num2cell(num2cell((1:numel(fit.chain_states))'));
if continuing
  items = cellfun(@(k, state) {k, state}, num2cell((1:numel(items))'), fit.chain_states, 'UniformOutput', false);
end
states = {rand('state'), randn('state')};
chains = run_chains(problem, items, workers, options.cluster, options.chain_timeout);
rand('state', states{1});
randn('state', states{2});

fit = merge(fit, problem, chains);
summary = fieldsweep_summary(fit, 'print', false);
fit.converged = all(summary.holds);
fit.stop_reason = 'iterations';
fit.seconds = fit.seconds + toc(started);
end

% ITEMS{k}: the chain's number, then its state where it goes on from one.
function chains = run_chains(problem, items, workers, cluster, timeout)
count = numel(items);
if ~isempty(cluster)
  % What the machines run must be found on their path.
  if strcmp(problem.engine, 'interpreted')
    remote_chain = @(shared, item) fieldsweep_run_chain(shared, item{:});
  else
    remote_chain = @(shared, item) fieldsweep_native_chain(shared, item{:});
  end
  % The lines are the machines' signs of life, shown where asked for.
  shown = problem.progress > 0;
  if ~shown
    problem.progress = 30;
  end
  limits = {'timeout', timeout, 'adaptive', false};
  if strcmp(timeout, 'auto')
    limits = {'timeout', 3600, 'adaptive', 60};
  end
  chains = fieldsweep_cluster_map(cluster, remote_chain, problem, items, limits{:}, 'progress', shown);
  return
end
workers = min(workers, count);
octave = exist('OCTAVE_VERSION', 'builtin');
side_by_side = workers > 1 && (~octave || parallel_package());
% Chains side by side share the idle cores (the threads never change the bits).
if side_by_side && problem.threads == 0
  problem.threads = max(1, floor(idle_cores() / workers));
end
chains = cell(count, 1);
if side_by_side && octave
  % An error in parcellfun's workers reaches this process without its
  % identifier: each chain's comes back as a value, raised here.
  chains = parcellfun(workers, @chain_or_failure, repmat({problem}, count, 1), items, 'UniformOutput', false, ...
                      'VerboseLevel', 0);
  failed = find(cellfun(@(chain) isfield(chain, 'failure'), chains), 1);
  if ~isempty(failed)
    error(chains{failed}.failure);
  end
elseif side_by_side
  parfor (k = 1:count, workers)
    chains{k} = run_chain(problem, items{k});
  end
else
  for k = 1:count
    chains{k} = run_chain(problem, items{k});
  end
end
end

function chain = run_chain(problem, item)
if strcmp(problem.engine, 'interpreted')
  chain = fieldsweep_run_chain(problem, item{:});
else
  chain = fieldsweep_native_chain(problem, item{:});
end
end

function chain = chain_or_failure(problem, item)
try
  chain = run_chain(problem, item);
catch caught
  chain = struct('failure', struct('message', caught.message, 'identifier', caught.identifier));
end
end

function available = parallel_package()
available = true;
try
  pkg load parallel
catch
  available = false;
end
end

% The chains' new draws after the fit's; the field's summaries, the
% acceptance rates and the states from the chains, which count them all.
function fit = merge(fit, problem, chains)
chains = [chains{:}];
count = numel(chains);
p = size(chains(1).beta, 2);
draws.beta = permute(reshape([chains.beta], size(chains(1).beta, 1), p, count), [1, 3, 2]);
% tau2 is the gaussian's, r the negative binomial's (interpreted chains have no r).
family_parameters = struct('tau2', strcmp(problem.family, 'gaussian'), ...
                           'r', strcmp(problem.family, 'negative_binomial'));
for name = {'sigma2', 'phi', 'tau2', 'r', 'log_likelihood'}
  if ~isfield(family_parameters, name{1}) || family_parameters.(name{1})
    draws.(name{1}) = [chains.(name{1})];
  end
end
field_draws = cat(3, chains.field_draws);
field_draw_index = chains(1).field_draw_index;
if isfield(fit, 'draws')
  for name = fieldnames(draws)'
    draws.(name{1}) = cat(1, fit.draws.(name{1}), draws.(name{1}));
  end
  field_draws = cat(2, fit.field_draws, field_draws);
  field_draw_index = [fit.field_draw_index; field_draw_index];
end
% The default thinning of the field draws doubles whenever they pass the
% most a chain keeps: the draws kept are then those of the doubled thinning.
while numel(field_draw_index) > problem.most_field_draws
  problem.field_thin = 2 * problem.field_thin;
  every_other = mod(field_draw_index, problem.field_thin) == 0;
  field_draws = field_draws(:, every_other, :);
  field_draw_index = field_draw_index(every_other);
end
fit.draws = draws;
kept = size(draws.beta, 1);
means = [chains.field_mean];
site_mean = mean(means, 2);
% The sd of all draws together: within-chain squares plus the spread of
% the chains' means.
squares = sum(([chains.field_sd] .^ 2) * (kept - 1) + kept * (means - site_mean) .^ 2, 2);
site_sd = sqrt(squares / (count * kept - 1));
fit.field = struct('mean', site_mean(problem.all_site_of), 'sd', site_sd(problem.all_site_of));
fit.sites = struct('coordinates', problem.coordinates, 'mean', site_mean, 'sd', site_sd, ...
                   'site_of', problem.all_site_of);
fit.field_draws = field_draws;
fit.field_draw_index = field_draw_index;
fit.acceptance = [chains.acceptance];
fit.whitened_acceptance = [chains.whitened_acceptance];
step_seconds = vertcat(chains.step_seconds);
if isfield(fit, 'step_seconds')
  step_seconds = fit.step_seconds + step_seconds;
end
fit.step_seconds = step_seconds;
fit.settings.iterations = problem.iterations;
fit.settings.keep_field = problem.field_thin;
fit.problem = problem;
if isfield(chains, 'state')
  fit.chain_states = {chains.state}';
end
end

% The cores, less the load of the last minute where the system tells it.
function cores = idle_cores()
if exist('OCTAVE_VERSION', 'builtin')
  cores = nproc();
else
  cores = feature('numcores');
end
try
  text = fileread('/proc/loadavg');
  cores = max(1, floor(cores - sscanf(text, '%f', 1)));
catch
end
end

%!test
%! rand ("state", 2);
%! xy = rand (30, 2);
%! y = double (xy(:, 1) > 0.5);
%! options = {"burn_in", 10, "chains", 2, "workers", 1, "progress", 0, "neighbors", 4};
%! part = fieldsweep_fit (xy, y, [], "iterations", 20, options{:});
%! more = fieldsweep_continue (part, 15, "workers", 1);
%! whole = fieldsweep_fit (xy, y, [], "iterations", 35, options{:});
%! assert (isequal (more.draws, whole.draws) && isequal (more.field, whole.field));
%! assert (more.settings.iterations, 35);
%!error id=fieldsweep_continue:badFit fieldsweep_continue (struct (), 10)
