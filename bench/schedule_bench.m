% Which schedule of the range moves gives the most effective draws per
% second of the slowest quantity: fieldsweep_fit's 'range_every' k (k
% iterations of the data precisions, w, sigma2 and beta per move of phi),
% on the fit benchmarks' problem and on the clustered one, 4 chains side by
% side on `threads` threads in all. For each problem and k it prints the
% seconds per iteration (wall time of the run over its iterations), phi's
% and the log-likelihood's R-hat, the bulk and tail ESS of phi, of the
% log-likelihood, of sigma2 and of the slowest quantity per 1,000 kept
% iterations a chain, and the slowest quantity's ESS per second of kept
% iterations (its ESS / (kept a chain x seconds per iteration)). Run it with
% the modules and the examples on the path:
%   octave-cli --path build/release/octave --path examples bench/schedule_bench.m
% Set `problems` (a cell of "bernoulli" and "clustered"), `sizes`,
% `range_every` (the k to compare), `iterations` (a chain, half of them
% burn-in) or `threads` first (--eval "range_every = [1, 3]; source ...").
addpath(fileparts(mfilename("fullpath")), "-end");  % after the modules: bench/ has scripts of their names
bench_defaults(struct("problems", {{"bernoulli", "clustered"}}, "sizes", [16384, 20000], ...
                      "range_every", [1, 2, 3, 5, 8], "iterations", 8000, "threads", 8));
chains = 4;
kept = iterations - floor(iterations / 2);
printf("%d chains x %d iterations (%d kept), %d threads in all; ESS of all chains per 1,000 kept a chain\n", ...
       chains, iterations, kept, threads);
printf("%-10s %6s %2s %8s %7s %7s %13s %13s %13s %13s %9s  %s\n", "problem", "sites", "k", "s/iter", "Rhat phi", ...
       "Rhat ll", "phi bulk/tail", "ll bulk/tail", "s2 bulk/tail", "min bulk/tail", "ESS/s", "slowest");
for p = 1:numel(problems)
  [coordinates, y, X] = feval([problems{p} "_problem"], sizes(p));  % bernoulli_problem, clustered_problem
  for k = range_every
    fit = fieldsweep_fit(coordinates, y, X, "iterations", iterations, "chains", chains, "workers", chains, ...
                         "threads", max(1, floor(threads / chains)), "progress", 0, "keep_field", "none", ...
                         "range_every", k);
    per_iteration = fit.seconds / iterations;
    s = fieldsweep_summary(fit, "print", false);
    per_kept = @(ess) 1000 * ess / kept;
    row = @(name) find(strcmp(s.name, name));
    pair = @(i) sprintf("%6.1f/%6.1f", per_kept(s.ess_bulk(i)), per_kept(s.ess_tail(i)));
    [smallest, slowest] = min(min(s.ess_bulk, s.ess_tail));
    printf("%-10s %6d %2d %8.4f %7.3f %7.3f %13s %13s %13s %13s %9.2f  %s\n", problems{p}, sizes(p), k, ...
           per_iteration, s.rhat(row("phi")), s.rhat(row("log_likelihood")), pair(row("phi")), ...
           pair(row("log_likelihood")), pair(row("sigma2")), ...
           sprintf("%6.1f/%6.1f", per_kept(min(s.ess_bulk)), per_kept(min(s.ess_tail))), ...
           smallest / (kept * per_iteration), s.name{slowest});
    fflush(stdout);
  end
end
