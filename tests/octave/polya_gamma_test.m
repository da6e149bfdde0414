% The demos' Polya-Gamma sampler against the known mean and variance of
% PG(1, c), on both sides of each switch in its proposal (c/2 against 1/0.64,
% where the truncated inverse Gaussian changes method) and for negative c.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
rng(11);
draws = 40000;
failures = 0;
for c = [0 0.5 2 3.2 6 30 -4]
  if c == 0
    expected_mean = 1 / 4;
    expected_variance = 1 / 24;
  else
    expected_mean = tanh(c / 2) / (2 * c);
    expected_variance = (sinh(c) - c) / (4 * c^3) * sech(c / 2)^2;
  end
  x = polya_gamma_draw(c * ones(draws, 1));
  % Five standard errors for the mean; 7% for the variance, about five of its.
  failures = check(failures, abs(mean(x) - expected_mean) <= 5 * sqrt(expected_variance / draws)
                   && abs(var(x) / expected_variance - 1) <= 0.07 && all(x > 0),
                   sprintf("c = %g: mean %.6f (expected %.6f), variance %.3g (expected %.3g)", c, mean(x),
                           expected_mean, var(x), expected_variance));
end
failures = check(failures, isequal(size(polya_gamma_draw(ones(2, 3))), [2 3]), "the draws lose the shape of c");
finish_checks(failures, "polya-gamma");
