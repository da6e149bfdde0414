% The inputs of a sweep over a real field, built in Octave from scattered
% coordinates: M = 65,536 and 262,144 sites in the unit square, in maximin
% order, m = 15 neighbours, a Matern 3/2 covariance. Each step is timed as a
% whole call (the host's work on cells included), in rounds that run every
% step once, so that a noisy machine slows all steps alike; the medians are
% printed, with the memory of the results and the process's peak.
%
%   octave-cli --no-gui --norc --quiet --no-history --path build/release/octave bench/field_inputs.m
%
% Targets: neighbour search, conditionals and sweep inputs (precision and
% sweep inputs from it) together under 2 s at 65,536 sites and under 10 s
% at 262,144; memory linear in M * m. The ordering is timed beside them.
% bench/field_bench.cpp checks the search against brute force.
%
% Then the ordering and the search at repeated coordinates: 65,536 sites at
% 16 places and at one place against 65,536 distinct ones, in interleaved
% rounds; target: each within 2 times its time on the distinct sites.
1;
function kilobytes = peak_memory()
  status = fileread("/proc/self/status");
  kilobytes = str2double(regexp(status, 'VmHWM:\s*(\d+)', "tokens", "once"){1});
end
function bytes = bytes_of(varargin)
  bytes = 0;
  for k = 1:numel(varargin)
    value = varargin{k};
    info = whos("value");
    bytes += info.bytes;
  end
end

rounds = 5;
m = 15;
printf("field inputs in Octave %s, m = %d, %d rounds, medians in seconds\n", OCTAVE_VERSION, m, rounds);
printf("%9s %9s %9s %9s %9s %9s %9s %10s %9s\n", "M", "order", "search", "conds", "precision", "inputs", "total",
       "results MB", "peak MB");
for M = [65536 262144]
  rand("seed", M);
  xy = rand(M, 2);
  seconds = zeros(rounds, 5);
  for r = 1:rounds
    tic; order = order_maximin(xy); seconds(r, 1) = toc;
    sites = xy(order, :);
    tic; neighbors = earlier_neighbors(sites, m); seconds(r, 2) = toc;
    tic; [weights, variances] = nngp_conditionals(neighbors, sites, "matern32", 1, 0.05); seconds(r, 3) = toc;
    tic; Q = nngp_precision(neighbors, weights, variances); seconds(r, 4) = toc;
    tic; [flag, mask, lists, entry_variances, entry_weights] = precision_sweep_inputs(Q); seconds(r, 5) = toc;
  end
  t = median(seconds);
  results = bytes_of(neighbors, weights, variances, Q, mask, lists, entry_variances, entry_weights);
  printf("%9d %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %10.1f %9.1f\n", M, t, sum(t(2:5)), results / 2^20,
         peak_memory() / 2^10);
  printf("%9s neighbours per site in Q: %.1f; %d of %d sites share an entry\n", "", nnz(Q) / M - 1, nnz(!mask), M);
  clear order sites neighbors weights variances Q flag mask lists entry_variances entry_weights
end

M = 65536;
rand("seed", 1);
distinct = rand(M, 2);
places = rand(16, 2);
layouts = {"distinct", distinct; "16 places", places(1 + floor(16 * rand(M, 1)), :); "one place", repmat(rand(1, 2), M, 1)};
seconds = zeros(rounds, rows(layouts), 2);
for r = 1:rounds
  for c = 1:rows(layouts)
    xy = layouts{c, 2};
    tic; order = order_maximin(xy); seconds(r, c, 1) = toc;
    sites = xy(order, :);
    tic; neighbors = earlier_neighbors(sites, m); seconds(r, c, 2) = toc;
  end
end
t = squeeze(median(seconds, 1));
printf("\nrepeated coordinates, M = %d, m = %d, %d rounds, medians in seconds and times the distinct sites'\n", M, m,
       rounds);
printf("%12s %9s %9s %9s %9s\n", "sites", "order", "search", "x order", "x search");
for c = 1:rows(layouts)
  printf("%12s %9.3f %9.3f %9.2f %9.2f\n", layouts{c, 1}, t(c, :), t(c, :) ./ t(1, :));
end
