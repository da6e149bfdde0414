function omega = polya_gamma_draw(c)
%POLYA_GAMMA_DRAW  Exact draws from the Polya-Gamma distribution PG(1, c).
%
%   OMEGA = POLYA_GAMMA_DRAW(C) draws OMEGA(k) ~ PG(1, C(k)) for every
%   element of C, independently, with the host's rand and randn. Given the
%   linear predictor C of a logistic model, these are the data precisions
%   that make the field's conditional Gaussian (Polson, Scott and Windle,
%   2013); E[OMEGA] = tanh(C/2) / (2C).
%
%   The sampler is exact: PG(1, c) = J/4 with J ~ J*(1, c/2), drawn by
%   Devroye's alternating-series method. A proposal comes from a mixture of
%   an exponential tail on (t, inf) and a truncated inverse Gaussian on
%   (0, t], t = 0.64, weighted by their masses; it is accepted once the
%   partial sums of J*'s series density decide it. Nearly every proposal is
%   accepted, most after one or two terms. All elements are drawn together:
%   each round proposes for those still without a draw.
%
%   The demos draw with the native POLYAGAMMA, the same method about ten
%   times faster; this interpreted one stays as its reference.
%
%   See also POLYAGAMMA, RAND, RANDN.

z = abs(c(:)) / 2;
omega = zeros(size(z));
pending = (1:numel(z))';
while ~isempty(pending)
  j = propose(z(pending));
  accepted = series_accepts(j);
  omega(pending(accepted)) = j(accepted) / 4;
  pending = pending(~accepted);
end
omega = reshape(omega, size(c));
end

function x = propose(z)
t = 0.64;
k = pi^2 / 8 + z.^2 / 2;
% The odds of the inverse-Gaussian part against the exponential part.
log_common = log(k) + k * t;
odds = 4 / pi * (exp(log_common - z + log_normal_cdf((t * z - 1) / sqrt(t))) + ...
                 exp(log_common + z + log_normal_cdf(-(t * z + 1) / sqrt(t))));
x = zeros(size(z));
exponential = rand(size(z)) < 1 ./ (1 + odds);
x(exponential) = t - log(rand(nnz(exponential), 1)) ./ k(exponential);
x(~exponential) = truncated_inverse_gaussian(z(~exponential), t);
end

% Inverse Gaussian with mean 1/z and shape 1, truncated to (0, t].
function x = truncated_inverse_gaussian(z, t)
x = zeros(size(z));
% A mean beyond t: a scaled inverse chi-square proposal, thinned by the tilt.
wide = find(z < 1 / t);
while ~isempty(wide)
  e1 = -log(rand(numel(wide), 1));
  e2 = -log(rand(numel(wide), 1));
  proposal = t ./ (1 + t * e1).^2;
  ok = e1.^2 <= 2 * e2 / t & rand(numel(wide), 1) <= exp(-z(wide).^2 .* proposal / 2);
  x(wide(ok)) = proposal(ok);
  wide = wide(~ok);
end
% A mean within t: the inverse Gaussian itself (Michael, Schucany and Haas), until it falls below t.
narrow = find(z >= 1 / t);
while ~isempty(narrow)
  mu = 1 ./ z(narrow);
  y = mu .* randn(numel(narrow), 1).^2;
  proposal = mu + mu .* y / 2 - mu / 2 .* sqrt(4 * y + y.^2);
  flip = rand(numel(narrow), 1) > mu ./ (mu + proposal);
  proposal(flip) = mu(flip).^2 ./ proposal(flip);
  ok = proposal <= t;
  x(narrow(ok)) = proposal(ok);
  narrow = narrow(~ok);
end
end

% Devroye's test: the partial sums of the series alternate around the
% density; accept below a lower one, reject above an upper one.
function accepted = series_accepts(x)
bound = series_term(0, x);
u = rand(size(x)) .* bound;
accepted = false(size(x));
open = true(size(x));
n = 0;
while any(open)
  n = n + 1;
  if mod(n, 2) == 1
    bound(open) = bound(open) - series_term(n, x(open));
    decided = open & u <= bound;
    accepted(decided) = true;
  else
    bound(open) = bound(open) + series_term(n, x(open));
    decided = open & u > bound;
  end
  open(decided) = false;
end
end

function a = series_term(n, x)
t = 0.64;
h = n + 0.5;
a = zeros(size(x));
right = x > t;
a(right) = pi * h * exp(-h^2 * pi^2 * x(right) / 2);
left = ~right;
a(left) = pi * h * (2 ./ (pi * x(left))).^1.5 .* exp(-2 * h^2 ./ x(left));
end

% log of the standard normal distribution function, without underflow.
function p = log_normal_cdf(x)
p = zeros(size(x));
low = x < 0;
p(low) = log(erfcx(-x(low) / sqrt(2)) / 2) - x(low).^2 / 2;
p(~low) = log(erfc(-x(~low) / sqrt(2)) / 2);
end
