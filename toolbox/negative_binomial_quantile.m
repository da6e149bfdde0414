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
%   p = R / (R + MU) (BETAINC); an upper bound on y doubles from ceil(MU)
%   until it holds, then bisection closes on y: about 2 log2(y) + 2
%   evaluations of BETAINC an element.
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
below = -ones(shape);            % P(Y <= below) < u throughout
above = min(ceil(mu), 2^53);     % P(Y <= above) >= u once settled
open = find(betainc(p, r, above + 1) < u);
while ~isempty(open)
  below(open) = above(open);
  above(open) = 2 * above(open) + 1;
  far = above(open) > 2^53;
  above(open(far)) = Inf;
  open = open(~far);
  open = open(betainc(p(open), r(open), above(open) + 1) < u(open));
end
wide = find(isfinite(above) & above - below > 1);
while ~isempty(wide)
  middle = floor((below(wide) + above(wide)) / 2);
  short = betainc(p(wide), r(wide), middle + 1) < u(wide);
  below(wide(short)) = middle(short);
  above(wide(~short)) = middle(~short);
  wide = wide(above(wide) - below(wide) > 1);
end
y = above;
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
