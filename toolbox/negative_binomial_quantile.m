function y = negative_binomial_quantile(u, mu, r)
%NEGATIVE_BINOMIAL_QUANTILE  Quantiles of negative-binomial counts; counts drawn from uniform numbers.
%
%   Y = NEGATIVE_BINOMIAL_QUANTILE(U, MU, R) is, element by element, the
%   smallest whole y >= 0 with P(Y <= y) >= U for a negative-binomial
%   count Y of mean MU and dispersion R (variance MU + MU^2 / R: the
%   number of failures before the R-th success of trials that succeed with
%   probability R / (R + MU); R need not be whole). U, MU and R are arrays
%   of one size, or scalars; U in [0, 1), MU >= 0, R > 0. Given uniform
%   numbers U (RAND), Y are draws of the counts: FIELDSWEEP_PREDICT draws
%   its predicted counts so, and so may a simulation, with the bits of
%   RAND's stream. A y beyond 2^53 is given as Inf.
%
%   P(Y <= y) is the regularised incomplete beta function I_p(R, y + 1),
%   p = R / (R + MU) (BETAINC). The search starts at the quantile of the
%   normal of Y's mean and variance corrected for Y's skewness, brackets y
%   by steps that double from a sixteenth of Y's sd, then bisects: a few
%   evaluations of BETAINC an element (at MU 1 to 200 and R 5, about half
%   the time of bisection from ceil(MU)).
%
%   Errors: negative_binomial_quantile:badInputs (not real numbers of one
%   size or scalars, U outside [0, 1), MU negative or NaN, R not positive
%   and finite).
%
%   Example:
%     rand('state', 1);
%     counts = negative_binomial_quantile(rand(1000, 1), 20, 4);
%     [mean(counts), var(counts)]           % about 20 and 20 + 20^2 / 4 = 120
%     negative_binomial_quantile([0.025, 0.5, 0.975], 20, 4)
%
%   See also FIELDSWEEP_PREDICT, BETAINC.

if nargin ~= 3
  error('negative_binomial_quantile:badInputs', 'negative_binomial_quantile needs U, MU and R');
end
arrays = {u, mu, r};
sizes = cellfun(@size, arrays(~cellfun(@isscalar, arrays)), 'UniformOutput', false);
if ~all(cellfun(@(a) isnumeric(a) && isreal(a), arrays)) || (numel(sizes) > 1 && ~isequal(sizes{:})) ...
    || ~all(u(:) >= 0 & u(:) < 1) || ~all(mu(:) >= 0) || ~all(r(:) > 0 & isfinite(r(:)))
  error('negative_binomial_quantile:badInputs', ['U, MU and R must be real arrays of one size or scalars, ' ...
        'U in [0, 1), MU >= 0, R positive and finite']);
end
shape = size(u .* mu .* r);
[u, mu, r] = deal(double(u) .* ones(shape), double(mu) .* ones(shape), double(r) .* ones(shape));
p = r ./ (r + mu);
% A bracket low < y <= high, P(Y <= low) < u <= P(Y <= high), about the
% quantile of Y's normal approximation corrected for its skewness
% (Cornish-Fisher), widened by steps that double from a sixteenth of the
% sd; then bisection.
sd = sqrt(mu + mu .^ 2 ./ r);
skewness = (1 + 2 * mu ./ r) ./ sd;
skewness(sd == 0) = 0;
z = sqrt(2) * erfinv(2 * u - 1);
guess = min(max(floor(mu + (z + (z .^ 2 - 1) .* skewness / 6) .* sd), 0), 2^53);
guess(isnan(guess)) = 2^53;  % MU Inf
step = min(max(ceil(sd / 16), 1), 2^53);
reached = betainc(p, r, guess + 1) >= u;
low = -ones(shape);
high = guess;
low(~reached) = guess(~reached);
open = find(reached);
while ~isempty(open)
  candidate = high(open) - step(open);
  open = open(candidate >= 0);
  candidate = candidate(candidate >= 0);
  short = betainc(p(open), r(open), candidate + 1) < u(open);
  low(open(short)) = candidate(short);
  high(open(~short)) = candidate(~short);
  open = open(~short);
  step(open) = 2 * step(open);
end
open = find(~reached);
while ~isempty(open)
  candidate = low(open) + step(open);
  far = candidate > 2^53;
  high(open(far)) = Inf;
  open = open(~far);
  candidate = candidate(~far);
  enough = betainc(p(open), r(open), candidate + 1) >= u(open);
  high(open(enough)) = candidate(enough);
  low(open(~enough)) = candidate(~enough);
  open = open(~enough);
  step(open) = 2 * step(open);
end
wide = find(isfinite(high) & high - low > 1);
while ~isempty(wide)
  middle = floor((low(wide) + high(wide)) / 2);
  short = betainc(p(wide), r(wide), middle + 1) < u(wide);
  low(wide(short)) = middle(short);
  high(wide(~short)) = middle(~short);
  wide = wide(high(wide) - low(wide) > 1);
end
y = high;
end

%!test
%! # Each y is the first whole number whose distribution function reaches u.
%! u = [0, 0.01, 0.3, 0.5, 0.9, 0.999];
%! y = negative_binomial_quantile (u, 7.5, 2.5);
%! F = @(k) betainc (2.5 / 10, 2.5, k + 1);
%! assert (all (F (y) >= u));
%! assert (all (F (y(y > 0) - 1) < u(y > 0)));
%!assert (negative_binomial_quantile (0.5, 0, 3), 0)
%!assert (negative_binomial_quantile (0.5, Inf, 3), Inf)
%!assert (size (negative_binomial_quantile (rand (2, 3), 4, [1, 2, 3; 4, 5, 6])), [2, 3])
%!error <U in \[0, 1\)> negative_binomial_quantile (1, 4, 2)
%!error <one size> negative_binomial_quantile ([0.1, 0.2], [1, 2, 3], 2)
%!error <R positive> negative_binomial_quantile (0.5, 4, 0)
%!error id=negative_binomial_quantile:badInputs negative_binomial_quantile (0.5, NaN, 2)
