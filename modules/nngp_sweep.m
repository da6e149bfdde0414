%NNGP_SWEEP  One Gibbs sweep over a nearest-neighbour Gaussian process field with a data term per site.
%
%   [W, RESIDUALS] = NNGP_SWEEP(NEIGHBORS, WEIGHTS, VARIANCES, OMEGA, LINEAR,
%   W, SEED, SWEEP_NUMBER) visits the sites i = 1..n in order and replaces
%   W(i) by a draw from its full conditional given the current values of all
%   the other sites, under the prior
%       w(i) | w(N(i)) ~ N(b(i)' * w(N(i)), f(i)),
%   N(i) = the nonzero entries of NEIGHBORS(:, i), b(i) = WEIGHTS(1:count, i),
%   f(i) = VARIANCES(i): the prior precision is Q = (I - B)' * inv(F) * (I - B).
%   Site i's data term is the quadratic -OMEGA(i)/2 * w(i)^2 + LINEAR(i) * w(i)
%   of the log-likelihood, so that its full conditional is
%       precision  P(i) = 1/f(i) + sum_j b(j,i)^2 / f(j) + OMEGA(i),
%       mean            = (LINEAR(i) + b(i)' * w(N(i)) / f(i)
%                          + sum_j b(j,i) / f(j) * c(j,i)) / P(i),
%   the sums over the sites j that list i, c(j,i) the residual of j without
%   site i's term. The sweep keeps the residuals (I - B) * w current as each
%   site changes, so a site costs its neighbours and the sites that list
%   it. The result W is the swept field, n x 1; RESIDUALS = (I - B) * W,
%   computed afresh from that W: RESIDUALS(i) = W(i) - sum_k WEIGHTS(k, i) *
%   W(NEIGHBORS(k, i)), the sum in list order.
%
%   Data terms: a site without data has OMEGA 0 and LINEAR 0. With an
%   offset o = X * beta, Bernoulli outcomes y and Polya-Gamma draws OMEGA:
%   LINEAR = (y - 1/2) - OMEGA .* o; binomial, y successes of n trials
%   (OMEGA from POLYAGAMMA with b = n): LINEAR = (y - n/2) - OMEGA .* o;
%   Gaussian with noise variance tau2: OMEGA = 1/tau2, LINEAR = (y - o)/tau2.
%
%   The module keeps no random state: site i's standard normal is a
%   function of SEED, SWEEP_NUMBER and i alone (Philox4x32-10, the polar
%   method), so the same inputs give the same bits whatever was called
%   before, and a chain that passes its iteration number as SWEEP_NUMBER
%   replays from any iteration. Use a new SWEEP_NUMBER for every sweep of a
%   chain, and a SEED of its own for every chain.
%
%   NEIGHBORS is an m x n real double matrix (m >= 0), column i the numbers
%   of site i's neighbours, all earlier sites (1 <= NEIGHBORS(k, i) < i),
%   nonzero first, then zeros, no site twice. WEIGHTS is m x n (finite where
%   paired with a neighbour; the rest is not read). VARIANCES (positive),
%   OMEGA (at least 0), LINEAR and W are n x 1 and finite. SEED is a whole
%   number 0 .. 2^32 - 1, SWEEP_NUMBER a whole number 0 .. 2^53.
%
%   Errors (identifier nngp_sweep:<name>):
%     numInputs        not eight inputs
%     numOutputs       more than two outputs requested
%     notRealDouble    an array input is not a real, full double array
%     badShape         WEIGHTS is not the size of NEIGHBORS, or VARIANCES,
%                      OMEGA, LINEAR or W is not n x 1
%     tooLarge         more than 2^31 - 1 rows or sites
%     badNeighbor      an entry of NEIGHBORS is not a whole number naming an
%                      earlier site, repeats one of its column, or follows a
%                      zero (the message names the site)
%     notPositive      a variance is not positive and finite
%     badOmega         an OMEGA is negative, NaN or infinite
%     notFinite        a LINEAR, a W or a neighbour's weight is NaN or infinite
%     notScalar        SEED or SWEEP_NUMBER is not a real numeric scalar
%     badSeed          SEED is not a whole number 0 .. 2^32 - 1
%     badSweepNumber   SWEEP_NUMBER is not a whole number 0 .. 2^53
%     outOfMemory      not enough memory
%     internalError    a fault of the module itself (please report it)
%
%   Example: a chain of 100 sweeps of a field of five sites in a row, each
%   leaning on the one before (an AR(1) prior), the third site observed.
%       neighbors = [0 1 2 3 4];  weights = [0 0.9 0.9 0.9 0.9];
%       variances = [1; 0.19 * ones(4, 1)];
%       omega = [0; 0; 4; 0; 0];  linear = [0; 0; 4 * 1.5; 0; 0];
%       w = zeros(5, 1);
%       for t = 1:100
%         w = nngp_sweep(neighbors, weights, variances, omega, linear, w, 7, t);
%       end
%
%   See also NNGP_RESIDUALS, NNGP_CONDITIONALS, EARLIER_NEIGHBORS, GRIDSWEEP.

%!shared nb, b, f, omega, linear, w0
%! nb = [0 1 1 2; 0 0 2 3];
%! b = [0 0.5 0.3 -0.4; 7 7 0.2 0.6];
%! f = [1; 0.8; 0.6; 0.5];
%! omega = [0; 2; 0; 0.5];
%! linear = [0.5; -1; 0; 2];
%! w0 = [0.1; -0.2; 0.3; 0.4];

%!test
%! ## The residuals are (I - B) w of the swept w, to the bit.
%! [w, r] = nngp_sweep (nb, b, f, omega, linear, w0, 1, 0);
%! assert (size (w), [4 1]);
%! expected = [w(1); w(2) - 0.5 * w(1); w(3) - (0.3 * w(1) + 0.2 * w(2)); ...
%!             w(4) - (-0.4 * w(2) + 0.6 * w(3))];
%! assert (r, expected, 0);

%!test
%! ## Stateless: equal inputs give equal bits whatever came between; the
%! ## seed and the sweep number each change every draw.
%! first = nngp_sweep (nb, b, f, omega, linear, w0, 5, 3);
%! other = nngp_sweep (nb, b, f, omega, linear, w0, 6, 3);
%! later = nngp_sweep (nb, b, f, omega, linear, w0, 5, 4);
%! again = nngp_sweep (nb, b, f, omega, linear, w0, 5, 3);
%! assert (num2hex (again), num2hex (first));
%! assert (all (other != first) && all (later != first));

%!error id=nngp_sweep:numInputs nngp_sweep (nb, b, f, omega, linear, w0, 1)
%!error id=nngp_sweep:numOutputs [a, c, d] = nngp_sweep (nb, b, f, omega, linear, w0, 1, 0);
%!error id=nngp_sweep:notRealDouble nngp_sweep (single (nb), b, f, omega, linear, w0, 1, 0)
%!error id=nngp_sweep:badShape nngp_sweep (nb, b(:, 1:3), f, omega, linear, w0, 1, 0)
%!error id=nngp_sweep:badShape nngp_sweep (nb, b, f', omega, linear, w0, 1, 0)
%!error id=nngp_sweep:badNeighbor nngp_sweep ([0 1 3 2; 0 0 0 3], b, f, omega, linear, w0, 1, 0)
%!error id=nngp_sweep:badNeighbor nngp_sweep ([0 1 1 2; 0 0 1 3], b, f, omega, linear, w0, 1, 0)
%!error id=nngp_sweep:badNeighbor nngp_sweep ([0 1 0 2; 0 0 2 3], b, f, omega, linear, w0, 1, 0)
%!error id=nngp_sweep:notPositive nngp_sweep (nb, b, [1; 0; 1; 1], omega, linear, w0, 1, 0)
%!error id=nngp_sweep:badOmega nngp_sweep (nb, b, f, [0; -1; 0; 0], linear, w0, 1, 0)
%!error id=nngp_sweep:notFinite nngp_sweep (nb, b, f, omega, [0; NaN; 0; 0], w0, 1, 0)
%!error id=nngp_sweep:badSeed nngp_sweep (nb, b, f, omega, linear, w0, 2^32, 0)
%!error id=nngp_sweep:badSweepNumber nngp_sweep (nb, b, f, omega, linear, w0, 1, 0.5)
