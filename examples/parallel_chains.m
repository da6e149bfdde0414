function chains = parallel_chains(chain_count, varargin)
%PARALLEL_CHAINS  Independent chains of the demo sampler, one worker each.
%
%   CHAINS = PARALLEL_CHAINS(N) runs N independent chains of FIELDSWEEP_DEMO
%   on the same simulated data, in parallel: with Octave's parallel package
%   (Debian: octave-parallel) in forked worker processes, in MATLAB in a
%   parfor loop over the workers of the Parallel Computing Toolbox (and
%   one after another without it). Chain k is FIELDSWEEP_DEMO('chain', k).
%   The data and the prior are simulated and set up once, and all chains
%   sample that one problem (forked Octave workers share it with the parent
%   process; MATLAB sends it to each worker once). It prints each chain's
%   score, how far the chains agree, and the diagnostics of the chains
%   together (CHAIN_DIAGNOSTICS: R-hat across the chains and the combined
%   effective sample sizes of the intercept, the log-likelihood and the
%   traced sites), with a warning where R-hat exceeds 1.01 or an ESS falls
%   below 100 a chain; it returns an N x 1 struct array of the chains'
%   summaries.
%   PARALLEL_CHAINS(N, NAME, VALUE, ...) passes the options to every chain
%   (see FIELDSWEEP_DEMO); 'workers' sets the number of workers (default:
%   N, at most one per core). The chains write no picture.
%
%   Each worker holds its own copy of gridsweep, and each chain seeds it
%   and the worker's rand and randn with a seed of its own (1000 * seed +
%   chain). Forked workers start as copies of the parent process, module
%   state included; a chain that did not reseed would repeat its parent's
%   stream. A chain's numbers therefore do not depend on which worker runs
%   it, or on whether it runs in a worker at all.
%
%   Several machines: FIELDSWEEP_CLUSTER_MAP runs chains of one problem on
%   the machines of a cluster (README.md, "Several machines").
%
%   See also FIELDSWEEP_DEMO, FIELDSWEEP_CLUSTER_MAP, PARCELLFUN, PARFOR.

[workers, options] = take_option(varargin, 'workers', min(chain_count, nproc_count()));
options = [options, {'png', ''}];
started = tic;
% The data and the prior, once, for all chains: the set-up of a run of one
% iteration.
[~, problem] = evalc_problem(options);
fprintf('%d chains on %d workers: data and prior set up [%.2f s]\n', chain_count, workers, toc(started));
if exist('OCTAVE_VERSION', 'builtin')
  pkg load parallel
  % Forked workers start as copies of this process, this global included:
  % the problem reaches them without being sent. A handle to the local
  % function itself: an anonymous function calling it would not find it in
  % the workers.
  global fieldsweep_parallel_problem
  fieldsweep_parallel_problem = problem;
  chains = parcellfun(workers, @run_shared_chain, num2cell(1:chain_count), repmat({options}, 1, chain_count), ...
                      'UniformOutput', false, 'VerboseLevel', 0);
  clear -global fieldsweep_parallel_problem
else
  chains = cell(chain_count, 1);
  parfor (k = 1:chain_count, workers)
    chains{k} = run_chain(k, [options, {'problem', problem}]);
  end
end
chains = [chains{:}]';

fprintf('%d chains on %d workers [%.2f s]\n', chain_count, workers, toc(started));
fprintf('  chain  correlation of the posterior mean with the true field   held-out accuracy\n');
for k = 1:chain_count
  fprintf('  %5d  %54.3f  %18.3f\n', k, chains(k).correlation, chains(k).accuracy);
end
agreement = corrcoef([chains.log_odds]);
fprintf('  smallest correlation between two chains'' posterior means: %.3f\n', min(agreement(:)));
report_diagnostics(chains);
if nargout == 0
  clear chains
end
end

function [text, problem] = evalc_problem(options)
text = evalc('[~, problem] = fieldsweep_demo(options{:}, ''iterations'', 1, ''burn_in'', 0, ''thin'', 1);');
end

function summary = run_shared_chain(k, options)
global fieldsweep_parallel_problem
summary = run_chain(k, [options, {'problem', fieldsweep_parallel_problem}]);
end

function summary = run_chain(k, options)
evalc('summary = fieldsweep_demo(options{:}, ''chain'', k);');  % keeps the workers' progress quiet
end

% R-hat and ESS across the chains, from the kept draws of each.
function report_diagnostics(chains)
draws = arrayfun(@(c) [c.draws.intercept, c.draws.log_likelihood, c.draws.log_odds], chains, ...
                 'UniformOutput', false);
kept = size(draws{1}, 1);
if kept < 4
  return
end
draws = permute(cat(3, draws{:}), [1 3 2]);  % draws x chains x quantities
d = chain_diagnostics(draws);
names = [{'intercept'; 'log-likelihood'}; ...
         arrayfun(@(i) sprintf('log odds at site %d', i), chains(1).draws.trace_sites(:), 'UniformOutput', false)];
fprintf('  diagnostics across the %d chains, %d kept draws each (see README.md):\n', numel(chains), kept);
fprintf('    %-24s %8s %9s %9s\n', 'quantity', 'R-hat', 'bulk ESS', 'tail ESS');
for q = 1:numel(names)
  fprintf('    %-24s %8.3f %9.0f %9.0f\n', names{q}, d.rhat(q), d.ess_bulk(q), d.ess_tail(q));
end
for q = find(~(d.rhat < 1.01))'
  fprintf('    warning: %s has R-hat %.3f, above 1.01: the chains disagree\n', names{q}, d.rhat(q));
end
minimum_ess = 100 * numel(chains);
for q = find(~(min(d.ess_bulk, d.ess_tail) >= minimum_ess))'
  fprintf('    warning: %s has an ESS below %d (100 a chain); run more iterations\n', names{q}, minimum_ess);
end
end

function [value, rest] = take_option(arguments, name, default)
value = default;
at = find(strcmp(arguments(1:2:end), name), 1);
rest = arguments;
if ~isempty(at)
  value = arguments{2 * at};
  rest(2 * at - 1:2 * at) = [];
end
end

function n = nproc_count()
if exist('OCTAVE_VERSION', 'builtin')
  n = nproc();
else
  n = feature('numcores');
end
end
