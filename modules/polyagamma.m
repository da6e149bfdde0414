%POLYAGAMMA  Draws from the Polya-Gamma distribution PG(b, c).
%
%   OMEGA = POLYAGAMMA(B, C) draws OMEGA(i) ~ PG(B(i), C(i)) exactly for
%   every element of the column C (M x 1, or [] for none), independently,
%   from the module's own random source. B is one real number above 0 and
%   below 2^31 for all elements, or an M x 1 column of one per element,
%   whole or not (as b = y + r of a negative binomial datum); PG(b, c) of a
%   whole b is the sum of b independent PG(1, c) draws. The result is a new
%   M x 1 double column. POLYAGAMMA(B, C, "exact") is the same call.
%   Given the linear predictor C of a logistic model, PG(1, C) draws are the
%   data precisions that make the latent field's conditional Gaussian
%   (the OMEGA input of GRIDSWEEP and LAYERSWEEP), and PG(n, C) those of a
%   binomial datum of n trials.
%
%       E[OMEGA(i)]   = b tanh(c/2) / (2c)                  (b/4 at c = 0)
%       var(OMEGA(i)) = b (sinh(c) - c) / (4 c^3 cosh(c/2)^2)  (b/24 at c = 0)
%
%   The draws are exact: PG(1, c) = J/4, and J is drawn by Devroye's
%   alternating-series method, from a mixture of an exponential tail and a
%   truncated inverse Gaussian whose proposals the partial sums of J's series
%   density accept or reject. Nearly every proposal is accepted. In Octave,
%   65,536 draws take about a tenth of the time of the same method in
%   interpreted code. A PG(b, c) draw sums b PG(1, c) draws, so it costs
%   about b times a PG(1, c) draw for large b (PG(100, c) 60 to 85 times).
%
%   A B that is not whole, n + h with n = floor(B) and h in (0, 1), is
%   drawn exactly too: the sum of n PG(1, c) draws and, added last, one
%   exact PG(h, c) draw, so a whole B draws what it always drew. PG(h, c)
%   is J/4 for J of the density (cosh(c/2)^h exp(-c^2 x / 8) times)
%     f(x) = 2^h / Gamma(h) sum over k >= 0 of (-1)^k Gamma(k + h) / k!
%            (2k + h) exp(-(2k + h)^2 / (2x)) / sqrt(2 pi x^3),
%   drawn by rejection from the series' first term (an inverse Gaussian,
%   accepted with probability (1 + exp(-|c|))^-h, at least 2^-h), whose
%   partial sums decide each proposal as for PG(1, c). The PG(h, c) draw
%   costs about as much as 2.5 to 3 PG(1, c) draws at |c| up to 1, and about
%   one at |c| = 5; PG(n + h, c) costs that plus n PG(1, c) draws. A draw
%   for a B below about 1e-154 may be 0, where most of the law's mass lies
%   below the least double.
%
%   OMEGA = POLYAGAMMA(B, C, "approximate") draws approximately, at about
%   the cost of one PG(1, c) draw whatever B, and takes any real B above 0
%   and below 2^31 (one for all elements, or a column), whole or not, as
%   for b = y + r of a negative binomial datum. Each draw is
%   shift + scale * G with G ~ Gamma(shape, 1) drawn exactly, where shift,
%   scale and shape give the draw the exact mean, variance and third
%   cumulant of PG(b, c); past a shape of 1e8 (skewness below 2e-4) it is
%   the normal of the exact mean and variance. Every draw is positive (but
%   where the mean itself is below 1e-300 and may underflow to 0). Its
%   error, measured against the exact law:
%     fourth cumulant   low: the excess kurtosis by 0.07/b at c = 0 and by
%                       at most 0.33/b (near |c| = 7)
%     distribution      Kolmogorov distance from exact draws about 0.03 at
%                       b = 1, 0.004 to 0.007 at b = 2 and 0.003 at b = 3;
%                       at b = 10 and 100 below what 2,000,000 draws of
%                       each detect (0.0014)
%     in a fit          a binomial logistic regression (40 data, intercept
%                       and slope) with n = 2, 10 and 100 trials: posterior
%                       means within one Monte Carlo standard error of the
%                       exact fit's after 39,000 iterations; simulation-based
%                       calibration uniform over 400 data sets (n = 10)
%   Use it for b of 10 or more where exact draws cost too much.
%
%   In Octave, Ctrl-C stops a long call within about a millisecond, and the
%   random source is left as it was before the call: the next call draws
%   what the interrupted one would have drawn first. In MATLAB, Ctrl-C takes
%   effect when the call returns.
%
%   POLYAGAMMA(SEED) reseeds the module's random source (a Mersenne
%   Twister, seeded with the integer part of SEED as GRIDSWEEP is) and
%   returns nothing. A normal variate left over from the last call stays
%   pending and is the first one the next call uses; "clear polyagamma"
%   unloads the module, whose next call starts again from seed 5489 with
%   nothing pending. Restart a chain exactly with:
%       clear polyagamma; polyagamma(seed).
%   The module's source is its own: gridsweep, layersweep and the host's
%   rand and randn neither use nor change it.
%
%   Errors, raised before anything is drawn:
%     polyagamma:numInputs      not 1, 2 or 3 inputs
%     polyagamma:numOutputs     an output asked of the one-input (reseed)
%                               call, or more than one of a draw
%     polyagamma:notScalar      SEED is not a real numeric scalar
%     polyagamma:badSeed        the integer part of SEED lies outside
%                               -2147483648 .. 2147483647 (NaN included)
%     polyagamma:notRealDouble  B or C is not a real, full double array
%     polyagamma:notColumn      C is not a column, or B is neither a
%                               scalar nor a column
%     polyagamma:sizeMismatch   the column B has not one element per
%                               element of C
%     polyagamma:badMethod      the third input is not "exact" or
%                               "approximate"
%     polyagamma:badCount       an element of B is not a real number above
%                               0 and below 2^31 (NaN included)
%     polyagamma:notFinite      an element of C is NaN or infinite
%     polyagamma:tooLarge       C has more than 2^31-1 elements
%   Octave puts "polyagamma: " before the message text.
%
%   Example: the precisions of one Gibbs step of a logistic model.
%     clear polyagamma; polyagamma(7);
%     eta = [-2; 0; 0.5; 3];
%     omega = polyagamma(1, eta)
%
%   See also GRIDSWEEP, LAYERSWEEP.

%!shared c
%! c = [-2; 0; 0.5; 3];

%!test
%! ## PG(b, c) draws, one per element of c, for one b or one b per element.
%! omega = polyagamma (1, c);
%! assert (size (omega), [4 1]);
%! assert (class (omega), "double");
%! assert (all (omega > 0));
%! assert (size (polyagamma ([1; 2; 3; 4], c)), [4 1]);

%!test
%! ## Unloading and reseeding replays the draws bit for bit, and a fresh load
%! ## starts from seed 5489; the sweep modules' random sources are others.
%! bits = @(x) typecast (x, "uint64");
%! clear polyagamma;
%! first = polyagamma (1, c);
%! clear polyagamma; polyagamma (5489);
%! assert (bits (polyagamma (1, c)), bits (first));
%! clear polyagamma; polyagamma (7);
%! chain = [polyagamma(1, c), polyagamma(2, c)];
%! clear polyagamma; polyagamma (7);
%! gridsweep (8);
%! assert (bits ([polyagamma(1, c), polyagamma(2, c)]), bits (chain));

%!error id=polyagamma:numInputs polyagamma ()
%!error id=polyagamma:numInputs polyagamma (1, c, "exact", 4)
%!error id=polyagamma:badMethod polyagamma (1, c, 3)
%!error id=polyagamma:numOutputs y = polyagamma (1);
%!error id=polyagamma:numOutputs [y, z] = polyagamma (1, c);
%!error id=polyagamma:notScalar polyagamma ([1 2])
%!error id=polyagamma:badSeed polyagamma (2^31)
%!error id=polyagamma:notRealDouble polyagamma (1, single (c))
%!error id=polyagamma:notColumn polyagamma (1, c.')
%!error id=polyagamma:notColumn polyagamma (1, zeros (0, 3))
%!error id=polyagamma:notColumn polyagamma ([1 2 3 4], c)
%!error id=polyagamma:badCount polyagamma (NaN, [])
%!error id=polyagamma:sizeMismatch polyagamma ([1; 2], c)
%!error id=polyagamma:badCount polyagamma (0, c)
%!error id=polyagamma:badCount polyagamma (0, c, "approximate")

%!test
%! ## Exact draws take b that is not whole.
%! omega = polyagamma ([0.5; 2.5; 1e-6; 3], c);
%! assert (size (omega), [4 1]);
%! assert (all (omega >= 0));

%!test
%! ## Approximate draws take b that is not whole.
%! omega = polyagamma ([0.5; 2.5; 100; 1e4], c, "approximate");
%! assert (size (omega), [4 1]);
%! assert (all (omega > 0));
%!error id=polyagamma:notFinite polyagamma (1, [c; NaN])
