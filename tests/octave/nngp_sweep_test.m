% nngp_sweep as Octave runs it: the field modules' outputs, as a fit keeps
% them, go straight in; a Gaussian-data chain on scattered sites has the
% exact posterior mean and variances of Q + diag(omega) within Monte Carlo
% error (fixed seed); the help's test blocks pass.
1;
failures = 0;
here = fileparts(mfilename("fullpath"));
addpath(here);

rand("seed", 5);
n = 60;
m = 4;
xy = rand(n, 2);
xy = xy(order_maximin(xy), :);
lists = earlier_neighbors(xy, m);
[weight_cells, variances] = nngp_conditionals(lists, xy, "exponential", 1, 0.3);
neighbors = neighbor_matrix(lists, m);
weights = neighbor_matrix(weight_cells, m);

% Gaussian data at two sites of three, noise variance 0.25.
observed = mod(1:n, 3)' != 0;
y = sin(6 * xy(:, 1)) .* observed;
omega = 4 * observed;
linear = y * 4;
Q = nngp_precision(lists, weight_cells, variances) + diag(omega);
covariance = inv(full(Q));
exact_mean = covariance * linear;

sweeps = 20000;
w = zeros(n, 1);
total = zeros(n, 1);
squares = zeros(n, 1);
for t = 1:sweeps
  [w, r] = nngp_sweep(neighbors, weights, variances, omega, linear, w, 99, t);
  total += w;
  squares += w .^ 2;
end
sample_mean = total / sweeps;
sample_variance = squares / sweeps - sample_mean .^ 2;
sd = sqrt(diag(covariance));
% Generous bounds for the chain's autocorrelation: 8 standard errors of an
% independent sample.
z_mean = abs(sample_mean - exact_mean) ./ (sd / sqrt(sweeps));
z_variance = abs(sample_variance - sd .^ 2) ./ (sd .^ 2 * sqrt(2 / sweeps));
failures = check(failures, max(z_mean) < 8, sprintf("posterior means off by up to %.1f standard errors", max(z_mean)));
failures = check(failures, max(z_variance) < 8,
                 sprintf("posterior variances off by up to %.1f standard errors", max(z_variance)));
B = sparse(n, n);
for i = 1:n
  B(i, lists{i}) = weight_cells{i}';
end
failures = check(failures, max(abs(r - (w - B * w))) < 1e-12, "residuals are not (I - B) w");

failures = check(failures, test("nngp_sweep", "quiet"), "the test blocks of nngp_sweep fail");
finish_checks(failures, "nngp_sweep");
