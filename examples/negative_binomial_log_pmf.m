function value = negative_binomial_log_pmf(y, mu, r)
%NEGATIVE_BINOMIAL_LOG_PMF  The log probability of counts under a negative binomial of mean MU and dispersion R.
%
%   VALUE = NEGATIVE_BINOMIAL_LOG_PMF(Y, MU, R) is log P(Y = y), element
%   by element, for Y of mean MU and variance MU + MU^2 / R (arrays of one
%   size, or scalars): log Gamma(y + R) - log Gamma(R) - log y! +
%   R log(R / (R + MU)) + y log(MU / (R + MU)).
%
%   See also NEGATIVE_BINOMIAL_REGRESSION, FIELDSWEEP_COUNTS_DEMO.

value = gammaln(y + r) - gammaln(r) - gammaln(y + 1) + r .* log(r ./ (r + mu)) + y .* log(mu ./ (r + mu));
end
