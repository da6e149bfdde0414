function data = simulate_logistic_data(side, variance, range, intercept, held_out_fraction)
%SIMULATE_LOGISTIC_DATA  A synthetic latent field on a grid and binary data from it.
%
%   DATA = SIMULATE_LOGISTIC_DATA(SIDE, VARIANCE, RANGE, INTERCEPT,
%   HELD_OUT_FRACTION) draws, with the host's rand and randn,
%     a latent field w on the SIDE x SIDE grid over the unit square (site
%     numbers as in NNGP_FULL_CONDITIONALS), exactly Gaussian with the
%     exponential covariance VARIANCE * exp(-distance / RANGE);
%     binary data y(i) ~ Bernoulli(1 / (1 + exp(-(INTERCEPT + w(i)))));
%     a random HELD_OUT_FRACTION of the sites whose data the sampler is
%     not shown, kept to score its predictions.
%   DATA has the fields truth (w), y, observed (logical) and probability
%   (the true probabilities), all SIDE^2 x 1.
%
%   The field comes from circulant embedding (Dietrich and Newsam, 1997):
%   the covariance on a periodic grid of m x m sites, m at least twice the
%   side, is diagonalised by the two-dimensional FFT, and the grid's corner
%   of a periodic field drawn from it has exactly the covariance asked for,
%   as long as no eigenvalue is negative (m grows until none is). Time and
%   memory grow as m^2 log m, not as the square of the number of sites.

spacing = 1 / max(side - 1, 1);
for pad = 2:8
  m = pad * max(side - 1, 1);
  steps = [0:floor(m / 2), -(ceil(m / 2) - 1):-1]';  % periodic offsets, in grid steps
  eigenvalues = real(fft2(variance * exp(-spacing * sqrt(steps.^2 + (steps').^2) / range)));
  if min(eigenvalues(:)) >= 0
    break
  end
end
if min(eigenvalues(:)) < 0
  error('fieldsweep:demo:badOptions', ['no periodic grid up to 8 times the side embeds the covariance ' ...
                                       'of range %g; choose a smaller range'], range);
end
% A complex Gaussian field with these eigenvalues: its real part has the covariance.
noise = complex(randn(m, m), randn(m, m));
periodic = real(fft2(sqrt(eigenvalues / m^2) .* noise));
site_count = side^2;
data.truth = reshape(periodic(1:side, 1:side), site_count, 1);
data.probability = 1 ./ (1 + exp(-(intercept + data.truth)));
data.y = double(rand(site_count, 1) < data.probability);
data.observed = true(site_count, 1);
data.observed(randperm(site_count, round(held_out_fraction * site_count))) = false;
end
