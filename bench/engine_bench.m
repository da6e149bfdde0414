% The native engine (fieldsweep_model) on the problem it is built for:
% scattered sites, 15 neighbours, an intercept and five smooth covariates,
% 'bernoulli', every parameter sampled. It reports, side by side in one run
% (medians of `rounds` alternated calls of `timing_iterations` iterations):
%   - ms per iteration on 1 and 8 threads at each size in `sizes`
%     (targets: 65,536 sites at most 6 and 2 ms; 262,144 at most 25 and 7);
%   - with `busy` other processes busy (`yes > /dev/null`, stopped after),
%     the default threads against 1 thread (target: at most 1.5 times);
%   - the iteration with everything sampled against the covariance fixed
%     (target: at most 1.5 times);
%   - `chains` chains of `iterations` at the first size through
%     fieldsweep_fit: R-hat and bulk ESS per 1,000 kept iterations of every
%     parameter and the log-likelihood (targets: R-hat at most 1.01, ESS per
%     1,000 at least 100 for beta and sigma2, 50 for phi).
% Run it with the modules and the examples on the path:
%   octave-cli --path build/release/octave --path examples bench/engine_bench.m
% Set any of the defaults first (--eval "iterations = 0; source ...");
% `iterations = 0` leaves out the chains; `range_every` is fieldsweep_fit's
% option (a range proposal's conditionals amortised over that many
% iterations).
addpath(fileparts(mfilename("fullpath")), "-end");  % after the modules: bench/ has scripts of their names
bench_defaults(struct("timing_iterations", 50, "rounds", 5, "busy", 15, "iterations", 5000, "chains", 4, ...
                      "range_every", 1, "sizes", [65536, 262144]));

function [coordinates, y, X, common] = bench_problem(sites, range_every)
  [coordinates, y, X] = bernoulli_problem(sites);
  common = {"neighbors", 15, "names", {"intercept", "x1", "x2", "x3", "x4", "x5"}, "progress", 0, ...
            "keep_field", "none", "seed", 1, "range_every", range_every};
end

% Median ms per iteration of each model's runs, the models' calls alternated.
function ms = iteration_ms(models, threads, timing_iterations, rounds)
  seconds = zeros(rounds, numel(models));
  for r = 1:rounds
    for k = 1:numel(models)
      started = tic;
      run(models{k}, timing_iterations, threads(k));
      seconds(r, k) = toc(started);
    end
  end
  ms = 1000 * median(seconds, 1) / timing_iterations;
end

% A prepared chain past a short burn-in (range proposals tuned a little).
function m = bench_model(coordinates, y, X, common, varargin)
  [~, problem] = fieldsweep_fit(coordinates, y, X, common{:}, "iterations", 10, "burn_in", 5, "chains", 1, ...
                                varargin{:});
  problem.burn_in = 20;
  m = fieldsweep_model(problem, 1);
  run(m, 20);
end

printf(["native engine, bernoulli, 15 neighbours, 6 covariates, every parameter sampled, range_every %d; ", ...
        "%d cores, load %.1f\n"], range_every, nproc(), sscanf(fileread("/proc/loadavg"), "%f", 1));
for sites = sizes
  [coordinates, y, X, common] = bench_problem(sites, range_every);
  m = bench_model(coordinates, y, X, common);
  ms = iteration_ms({m, m}, [1, 8], timing_iterations, rounds);
  printf("%7d sites: %7.2f ms an iteration on 1 thread, %6.2f ms on 8 (%.2f times faster)\n", sites, ms(1), ms(2), ...
         ms(1) / ms(2));
  if sites == sizes(1)
    fixed = bench_model(coordinates, y, X, common, "fixed", {"sigma2", "phi"});
    ms = iteration_ms({m, fixed}, [0, 0], timing_iterations, rounds);
    printf("%7d sites, default threads: everything sampled %.2f ms, covariance fixed %.2f ms: ratio %.2f\n", ...
           sites, ms(1), ms(2), ms(1) / ms(2));
    clear fixed
    % Other work on every core: the default threads must not collapse.
    if busy > 0
      [~, pids] = system(sprintf("for i in $(seq %d); do yes > /dev/null & echo $!; done", busy));
      pids = sscanf(pids, "%d");
      unwind_protect
        pause(5);
        ms = iteration_ms({m, m}, [0, 1], timing_iterations, rounds);
      unwind_protect_cleanup
        for pid = pids'
          system(sprintf("kill %d", pid));
        end
      end_unwind_protect
      printf("%7d sites, %d busy processes: default threads %.2f ms, 1 thread %.2f ms: ratio %.2f (at most 1.5)\n", ...
             sites, busy, ms(1), ms(2), ms(1) / ms(2));
    end
  end
  clear m
end

if iterations == 0
  return
end
[coordinates, y, X, common] = bench_problem(sizes(1), range_every);
fit = fieldsweep_fit(coordinates, y, X, common{:}, "iterations", iterations, "chains", chains, "progress", 120);
kept = size(fit.draws.phi, 1);
printf("%d chains of %d iterations (%d kept) at %d sites in %.0f s; acceptance of phi %s\n", chains, iterations, ...
       kept, sizes(1), fit.seconds, mat2str(fit.acceptance, 2));
s = fieldsweep_summary(fit);
printf("%-16s %7s %8s %14s %10s\n", "quantity", "R-hat", "bulk ESS", "per 1000 kept", "per second");
for q = 1:numel(s.name)
  printf("%-16s %7.3f %8.0f %14.1f %10.2f\n", s.name{q}, s.rhat(q), s.ess_bulk(q), ...
         1000 * s.ess_bulk(q) / (kept * chains), s.ess_bulk(q) / fit.seconds);
end
