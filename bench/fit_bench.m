% fieldsweep_fit on the problem it is built for: 65,536 scattered sites, 15
% neighbours, five smooth covariates and an intercept, 'bernoulli', every
% parameter sampled, 4 chains side by side. It reports seconds per
% iteration and each step's share (the range step against its 30 % target),
% an iteration against one with the covariance held fixed (median of
% `rounds` short single-chain runs of each, alternated; target 1.5), and the
% chains' R-hat and bulk ESS per 1,000 kept iterations and per second for
% every parameter and the log-likelihood. Run it with the modules and the
% examples (which simulate the field) on the path:
%   octave-cli --path build/release/octave --path examples bench/fit_bench.m
% Set `sites`, `iterations`, `chains`, `timing_iterations`, `rounds` or
% `range_every` (fieldsweep_fit's option) first (--eval "iterations = 5000;
% source ...") for other sizes; `iterations = 0` times the iterations only.
% It runs the interpreted chains, whose steps it times apart; `engine =
% "native"` runs the engine (bench/engine_bench.m measures it on its own).
addpath(fileparts(mfilename("fullpath")), "-end");  % after the modules: bench/ has scripts of their names
bench_defaults(struct("sites", 65536, "iterations", 400, "chains", 4, "timing_iterations", 30, "rounds", 3, ...
                      "range_every", 1, "engine", "interpreted"));
[coordinates, y, X, beta] = bernoulli_problem(sites);
names = {"intercept", "x1", "x2", "x3", "x4", "x5"};
common = {"neighbors", 15, "names", names, "progress", 0, "keep_field", "none", "seed", 1, "range_every", range_every, ...
          "engine", engine};

% An iteration with everything sampled against one with sigma2 and phi fixed.
full_seconds = zeros(rounds, 1);
fixed_seconds = zeros(rounds, 1);
shares = zeros(rounds, 6);
for k = 1:rounds
  fit = fieldsweep_fit(coordinates, y, X, common{:}, "iterations", timing_iterations, "burn_in", 10, "chains", 1);
  full_seconds(k) = fit.seconds / timing_iterations;
  shares(k, :) = fit.step_seconds / sum(fit.step_seconds);
  fit = fieldsweep_fit(coordinates, y, X, common{:}, "iterations", timing_iterations, "burn_in", 10, "chains", 1, ...
                       "fixed", {"sigma2", "phi"});
  fixed_seconds(k) = fit.seconds / timing_iterations;
end
printf("%d sites, 15 neighbours, 6 covariates, bernoulli, range_every %d; one chain, %d rounds of %d iterations:\n", ...
       sites, range_every, rounds, timing_iterations);
printf("  iteration, everything sampled:    median %.3f s (rounds %s)\n", median(full_seconds), mat2str(full_seconds', 3));
printf("  iteration, covariance fixed:      median %.3f s (rounds %s)\n", median(fixed_seconds), mat2str(fixed_seconds', 3));
printf("  ratio %.2f (target at most 1.5); the range step's target: at most 30 %% of an iteration\n", ...
       median(full_seconds) / median(fixed_seconds));
steps = {"omega", "w sweep", "phi and sigma2", "phi whitened", "beta", "rest"};
for s = 1:numel(steps)
  printf("  share of %-15s %5.1f %%\n", steps{s}, 100 * median(shares(:, s)));
end

% The chains: mixing per kept iteration and per second.
if iterations == 0
  return
end
fit = fieldsweep_fit(coordinates, y, X, common{:}, "iterations", iterations, "chains", chains, "progress", 60);
kept = size(fit.draws.phi, 1);
printf("%d chains of %d iterations (%d kept) in %.0f s, %.3f s an iteration a chain; acceptance of phi %s, whitened %s\n", ...
       chains, iterations, kept, fit.seconds, fit.seconds / iterations, mat2str(fit.acceptance, 2), ...
       mat2str(fit.whitened_acceptance, 2));
s = fieldsweep_summary(fit);
per_second = s.ess_bulk / fit.seconds;
printf("%-16s %7s %8s %14s %10s  (truth: beta %s, sigma2 1, phi 0.05)\n", "quantity", "R-hat", "bulk ESS", ...
       "per 1000 kept", "per second", mat2str(beta'));
for q = 1:numel(s.name)
  printf("%-16s %7.3f %8.0f %14.1f %10.3f\n", s.name{q}, s.rhat(q), s.ess_bulk(q), 1000 * s.ess_bulk(q) / (kept * chains), ...
         per_second(q));
end

