% Counts against binary data at the same 16,384 scattered sites: a
% 'negative_binomial' fit of the counts problem (counts_problem.m: mean
% counts from about 1 to 200, expected counts as the offset) against a
% 'bernoulli' fit of the fit benchmarks' problem (bernoulli_problem.m: the
% same sites, covariates and field). It prints the mean counts' quantiles,
% then the seconds per iteration of one chain on `threads` threads of each
% (bernoulli; negative binomial with exact Polya-Gamma draws; with
% 'polyagamma', 'approximate'), the median of `rounds` alternated runs of
% `timing_iterations` iterations, and their ratios to bernoulli; then the
% time to a converged negative-binomial fit ('converge', true, 4 chains side
% by side on `threads` threads in all, capped at `max_seconds`), as
% converge_bench.m reports it. Run it with the modules and the examples on
% the path:
%   octave-cli --path build/release/octave --path examples bench/counts_bench.m
% Set `sites`, `threads`, `timing_iterations`, `rounds` or `max_seconds`
% first (--eval "max_seconds = 0; source ..." to skip the converged fit).
addpath(fileparts(mfilename("fullpath")), "-end");  % after the modules: bench/ has scripts of their names
bench_defaults(struct("sites", 16384, "threads", 8, "timing_iterations", 60, "rounds", 3, "max_seconds", 900));
[coordinates, counts, X, offset, mu] = counts_problem(sites);
[~, outcome] = bernoulli_problem(sites);
printf("%d sites; mean counts: quantiles 0, 0.5, 50, 99.5, 100 %%: %s; counts up to %d, mean %.1f\n", sites, ...
       mat2str(reshape(quantile(mu, [0, 0.005, 0.5, 0.995, 1]), 1, []), 3), max(counts), mean(counts));

counts_options = {"family", "negative_binomial", "offset", offset};
kinds = {"bernoulli",                     outcome, {}
         "negative binomial",             counts,  counts_options
         "negative binomial, approximate", counts, [counts_options, {"polyagamma", "approximate"}]};
common = {"chains", 1, "workers", 1, "threads", threads, "iterations", timing_iterations, ...
          "burn_in", floor(timing_iterations / 2), "progress", 0, "keep_field", "none", "seed", 1};
seconds = zeros(rounds, rows(kinds));
for k = 1:rounds
  for f = 1:rows(kinds)
    fit = fieldsweep_fit(coordinates, kinds{f, 2}, X, common{:}, kinds{f, 3}{:});
    seconds(k, f) = fit.seconds / timing_iterations;
  end
end
printf("one chain, %d threads, %d rounds of %d iterations: seconds per iteration\n", threads, rounds, ...
       timing_iterations);
for f = 1:rows(kinds)
  printf("  %-32s median %.4f (rounds %s), %.2f times bernoulli\n", kinds{f, 1}, median(seconds(:, f)), ...
         mat2str(seconds(:, f)', 3), median(seconds(:, f)) / median(seconds(:, 1)));
end
printf("  approximate against exact: %.2f\n", median(seconds(:, 3)) / median(seconds(:, 2)));

if max_seconds > 0
  [problems, sizes, fit_options] = deal({"counts"}, sites, counts_options);
  source(fullfile(fileparts(mfilename("fullpath")), "converge_bench.m"));
end
