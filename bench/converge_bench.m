% The time to a converged fit: fieldsweep_fit with 'converge', true and its
% defaults otherwise, 4 chains side by side on `threads` threads in all,
% timed as a user waits for it (wall time from the call to its return,
% preparation included), on the fit benchmarks' problem and on a clustered
% one. For each it prints the wall time, why the rounds stopped, the
% iterations a chain, and the slowest quantity's R-hat and bulk and tail
% ESS. Run it with the modules and the examples on the path:
%   octave-cli --path build/release/octave --path examples bench/converge_bench.m
% Set `problems` (a cell of "bernoulli" and "clustered"), `sizes` (sites of
% each), `threads`, `max_seconds` or `fit_options` (a cell of further
% options) first (--eval "sizes = [4096, 4096]; source ...").
addpath(fileparts(mfilename("fullpath")), "-end");  % after the modules: bench/ has scripts of their names
bench_defaults(struct("problems", {{"bernoulli", "clustered"}}, "sizes", [16384, 20000], "threads", 8, ...
                      "max_seconds", 1800, "fit_options", {{}}));
chains = 4;
printf("%-10s %7s %9s %-15s %10s %7s %9s %9s  %s\n", "problem", "sites", "seconds", "stopped", "iterations", ...
       "R-hat", "bulk ESS", "tail ESS", "slowest quantity");
for k = 1:numel(problems)
  [coordinates, y, X] = feval([problems{k} "_problem"], sizes(k));  % bernoulli_problem, clustered_problem
  started = tic();
  fit = fieldsweep_fit(coordinates, y, X, "converge", true, "max_seconds", max_seconds, "chains", chains, ...
                       "workers", chains, "threads", max(1, floor(threads / chains)), "progress", 0, ...
                       "keep_field", "none", fit_options{:});
  seconds = toc(started);
  s = fieldsweep_summary(fit, "print", false);
  [~, slowest] = min(min(s.ess_bulk, s.ess_tail));
  printf("%-10s %7d %9.1f %-15s %10d %7.3f %9.0f %9.0f  %s\n", problems{k}, sizes(k), seconds, fit.stop_reason, ...
         fit.settings.iterations, max(s.rhat), min(s.ess_bulk), ...
         min(s.ess_tail), s.name{slowest});
end
