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

[row, column] = ndgrid(1:side, 1:side);
spacing = 1 / max(side - 1, 1);
distance = spacing * sqrt((row(:) - row(:)').^2 + (column(:) - column(:)').^2);
factor = chol(variance * exp(-distance / range), 'lower');
site_count = side^2;
data.truth = factor * randn(site_count, 1);
data.probability = 1 ./ (1 + exp(-(intercept + data.truth)));
data.y = double(rand(site_count, 1) < data.probability);
data.observed = true(site_count, 1);
data.observed(randperm(site_count, round(held_out_fraction * site_count))) = false;
end
