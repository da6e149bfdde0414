% nngp_sweep against gridsweep on the same prior, in Octave: M = 65,536 and
% 262,144 scattered sites in the unit square, maximin order, m = 15 earlier
% neighbours, a Matern 3/2 covariance, Bernoulli data with Polya-Gamma-like
% precisions at every site. gridsweep takes the prior's full conditionals
% from nngp_precision and precision_sweep_inputs; nngp_sweep takes the
% neighbour matrix, weights and variances as a fit keeps them. Each round
% makes one call of each, so that a noisy machine slows both alike; the
% medians and their ratio are printed.
%
%   octave-cli --no-gui --norc --quiet --no-history --path build/release/octave bench/nngp_sweep.m
1;
rounds = 15;
m = 15;
printf("nngp_sweep and gridsweep in Octave %s, m = %d, %d rounds, medians in ms\n", OCTAVE_VERSION, m, rounds);
printf("%9s %12s %12s %12s %22s\n", "M", "nngp_sweep", "gridsweep", "nngp / grid", "neighbours per site Q");
for M = [65536 262144]
  rand("seed", M);
  xy = rand(M, 2);
  sites = xy(order_maximin(xy), :);
  lists = earlier_neighbors(sites, m);
  [weight_cells, variances] = nngp_conditionals(lists, sites, "matern32", 1, 0.05);
  neighbors = neighbor_matrix(lists, m);
  weights = neighbor_matrix(weight_cells, m);
  [flag, mask, q_lists, entry_variances, entry_weights] = precision_sweep_inputs(nngp_precision(lists, weight_cells, variances));

  y = double(rand(M, 1) < 0.5);
  omega = 0.2 + 0.1 * rand(M, 1);
  offset = 0.25;
  linear = (y - 0.5) - omega * offset;  % the data term gridsweep forms from y, omega and offset
  w = zeros(M, 1);
  latent = zeros(M, 1);
  seconds = zeros(rounds, 2);
  for r = 1:rounds
    tic; w = nngp_sweep(neighbors, weights, variances, omega, linear, w, 1, r); seconds(r, 1) = toc;
    tic; latent = gridsweep(flag, mask, q_lists, latent, entry_variances, entry_weights, omega, y, offset);
    seconds(r, 2) = toc;
  end
  t = median(seconds) * 1e3;
  q_neighbors = sum(cellfun(@numel, q_lists)) / M;
  printf("%9d %12.2f %12.2f %12.2f %22.1f\n", M, t(1), t(2), t(1) / t(2), q_neighbors);
  clear lists weight_cells variances neighbors weights q_lists entry_variances entry_weights mask
end
