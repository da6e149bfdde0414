function chains = parallel_chains(chain_count, varargin)
%PARALLEL_CHAINS  Independent chains of the demo sampler, one worker each.
%
%   CHAINS = PARALLEL_CHAINS(N) runs N independent chains of FIELDSWEEP_DEMO
%   on the same simulated data, in parallel: with Octave's parallel package
%   (Debian: octave-parallel) in forked worker processes, in MATLAB in a
%   parfor loop over the workers of the Parallel Computing Toolbox (and
%   one after another without it). Chain k is FIELDSWEEP_DEMO('chain', k).
%   It prints each chain's score and how far the chains agree, and returns
%   an N x 1 struct array of the chains' summaries.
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
%   Several machines: run PARALLEL_CHAINS, or single chains
%   FIELDSWEEP_DEMO('chain', k, 'png', ''), with different chain numbers
%   on each, and combine the summaries.
%
%   See also FIELDSWEEP_DEMO, PARCELLFUN, PARFOR.

[workers, options] = take_option(varargin, 'workers', min(chain_count, nproc_count()));
options = [options, {'png', ''}];
started = tic;
if exist('OCTAVE_VERSION', 'builtin')
  pkg load parallel
  % A handle to the local function itself: an anonymous function calling
  % it would not find it in the workers.
  chains = parcellfun(workers, @run_chain, num2cell(1:chain_count), repmat({options}, 1, chain_count), ...
                      'UniformOutput', false, 'VerboseLevel', 0);
else
  chains = cell(chain_count, 1);
  parfor (k = 1:chain_count, workers)
    chains{k} = run_chain(k, options);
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
if nargout == 0
  clear chains
end
end

function summary = run_chain(k, options)
evalc('summary = fieldsweep_demo(options{:}, ''chain'', k);');  % keeps the workers' progress quiet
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
