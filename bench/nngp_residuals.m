% What a range step of the fit costs in Octave: nngp_residuals (the
% conditionals of a proposed range and the residuals of the field under
% them, from an m x M neighbour matrix) on 1, 2, 4 and 8 threads, side by
% side with nngp_conditionals (cells in and out) on the same lists;
% M = 65,536 and 262,144 scattered sites in maximin order, m = 15, Matern
% 3/2 and exponential. Then nearest_sites: M new points among the M sites.
% Each call is timed whole, in rounds that run every call once, so that a
% noisy machine slows all alike; the medians are printed, and the ratios to
% nngp_conditionals.
%
%   octave-cli --no-gui --norc --quiet --no-history --path build/release/octave bench/nngp_residuals.m
%
% Target: a range step (one nngp_residuals call) at most 30 % of an
% iteration of the fit at 65,536 sites.
1;
rounds = 7;
m = 15;
thread_counts = [1 2 4 8];
printf("nngp_residuals in Octave %s, m = %d, %d rounds, medians in ms; load %s", OCTAVE_VERSION, m, rounds,
       fileread("/proc/loadavg"));
printf("%7s %-9s %8s", "M", "cov", "conds");
printf(" %8s", arrayfun(@(t) sprintf("res x%d", t), thread_counts, "UniformOutput", false){:});
printf(" %8s", arrayfun(@(t) sprintf("ratio x%d", t), thread_counts, "UniformOutput", false){:});
printf("\n");
for M = [65536 262144]
  rand("seed", M);
  xy = rand(M, 2);
  sites = xy(order_maximin(xy), :);
  lists = earlier_neighbors(sites, m);
  neighbors = zeros(m, M);
  for i = 1:M
    neighbors(1:numel(lists{i}), i) = lists{i};
  end
  w = randn(M, 1);
  for covariance = {"matern32", "exponential"}
    seconds = zeros(rounds, 1 + numel(thread_counts));
    for r = 1:rounds
      tic; [weights, variances] = nngp_conditionals(lists, sites, covariance{1}, 1, 0.05); seconds(r, 1) = toc;
      for t = 1:numel(thread_counts)
        tic; [residuals, f] = nngp_residuals(neighbors, sites, covariance{1}, 1, 0.05, w, thread_counts(t));
        seconds(r, 1 + t) = toc;
      end
    end
    if ! isequal(f, variances)
      error("nngp_residuals' variances differ from nngp_conditionals'");
    end
    t = 1e3 * median(seconds);
    printf("%7d %-9s %8.1f", M, covariance{1}, t(1));
    printf(" %8.1f", t(2:end));
    printf(" %8.2f", t(1) ./ t(2:end));
    printf("\n");
  end
  seconds = zeros(rounds, 1);
  new_points = rand(M, 2);
  for r = 1:rounds
    tic; nearest = nearest_sites(sites, new_points, m); seconds(r) = toc;
  end
  printf("%7d nearest_sites of %d new points: %.1f ms\n", M, M, 1e3 * median(seconds));
  clear xy sites lists neighbors weights variances residuals f nearest new_points
end
