function value = negative_binomial_log_pmf(y, mu, r)
%NEGATIVE_BINOMIAL_LOG_PMF  The log probability of counts under a negative binomial of mean MU and dispersion R.
%
%   VALUE = NEGATIVE_BINOMIAL_LOG_PMF(Y, MU, R) is log P(Y = y), element
%   by element, for Y of mean MU and variance MU + MU^2 / R (arrays that
%   broadcast to one size, or scalars; Y whole, MU >= 0, R > 0):
%     log Gamma(y + R) - log Gamma(R) - log y! - R log(1 + MU / R) - y log(1 + R / MU),
%   each logarithm of a sum by LOG1P, so that nothing is lost where MU / R
%   or R / MU is tiny, and a count of 0 at a mean of 0 has log probability
%   0. Where R is large, log Gamma(y + R) - log Gamma(R) nearly cancels (an
%   error of about eps R log R): from R = 1e4 on it is Stirling's series of
%   the difference, (R - 1/2) log(1 + y / R) + y log(R + y) - y less
%   y / (12 R (R + y)), whose next term is below 1 / (360 R^3).
%   FIELDSWEEP_PREDICT's log predictive density of counts is made of these.
%
%   Example:
%     negative_binomial_log_pmf(0:3, 2, 5)    % log P(Y = 0 .. 3) at mean 2, dispersion 5
%
%   See also NEGATIVE_BINOMIAL_QUANTILE, FIELDSWEEP_PREDICT.

grid = ones(size(y + mu + r));
[y, mu, r] = deal(y .* grid, mu .* grid, r .* grid);
ratio = gammaln(y + r) - gammaln(r);
large = r >= 1e4;
[y_large, r_large] = deal(y(large), r(large));
ratio(large) = (r_large - 0.5) .* log1p(y_large ./ r_large) + y_large .* log(r_large + y_large) - y_large ...
               - y_large ./ (12 * r_large .* (r_large + y_large));
count_term = y .* log1p(r ./ mu);
count_term(y == 0) = 0;
value = ratio - gammaln(y + 1) - r .* log1p(mu ./ r) - count_term;
end

%!assert (negative_binomial_log_pmf (0:3, 2, 5), log (gamma ((0:3) + 5) ./ (gamma (5) * factorial (0:3)) .* (5 / 7) ^ 5 .* (2 / 7) .^ (0:3)), 1e-13)
%!assert (negative_binomial_log_pmf ([0, 3], 0, 2), [0, -Inf])
%!test
%! ## Nearly Poisson: against the sum of log(r + j), j < y.
%! r = 2^30;  y = [0; 7; 300];
%! direct = arrayfun (@(c) sum (log (r + (0:c - 1))), y) - gammaln (y + 1) - r * log1p (3 / r) - y * log1p (r / 3);
%! assert (negative_binomial_log_pmf (y, 3, r), direct, 1e-10)
