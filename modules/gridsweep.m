%GRIDSWEEP  One Gibbs sweep over the sites of a latent Gaussian field on a grid.
%
%   LATENT = GRIDSWEEP(SHARED_FLAG, OWN_ENTRY_MASK, NEIGHBOR_LISTS, LATENT, ...
%                      ENTRY_VARIANCES, ENTRY_WEIGHTS, OMEGA, RESPONSE, OFFSET)
%   visits the sites i = 1..M in order and replaces each value by a draw from
%   its Gaussian full conditional. The prior part comes from the site's prior
%   entry, a conditional variance v and one weight per neighbour; the data
%   part from OMEGA(i), RESPONSE(i) and OFFSET:
%
%       s = sum over j of weight(j) * latent(neighbour j)    (current values)
%       t = 1 / (1/v + OMEGA(i))
%       latent(i) = draw from N(t * (s/v + RESPONSE(i) - 0.5 - OMEGA(i)*OFFSET), t)
%
%   A site's new value is stored at once, so later sites see it. The result
%   is a new M x 1 double column; the LATENT given is not changed. With
%   Polya-Gamma precisions OMEGA and binary RESPONSE this is the field update
%   of a logistic model whose linear predictor is OFFSET + latent.
%
%   Binomial data and per-site offsets. The data term's value is
%   RESPONSE(i) - 0.5 - OMEGA(i)*OFFSET, and a logistic model needs there
%   kappa(i) - OMEGA(i)*o(i) for the linear predictor o(i) + latent(i),
%   with kappa(i) = y(i) - n(i)/2 for y(i) successes of n(i) trials and
%   OMEGA(i) ~ PG(n(i), o(i) + latent(i)). So give binomial data as
%   RESPONSE = y - n/2 + 0.5 (binary data, n = 1, as y itself), and a
%   per-site offset o through RESPONSE, with OFFSET 0:
%     omega  = polyagamma(n, o + latent);
%     latent = gridsweep(flag, mask, lists, latent, variances, weights, ...
%                        omega, y - n/2 + 0.5 - omega .* o, 0);
%
%   Values are not checked: the update is plain IEEE arithmetic, and
%   invalid parameters give NaN, as the host's random-number functions do.
%   A variance v of 0 makes the site NaN; so does a negative v or a negative
%   OMEGA(i) whenever 1/v + OMEGA(i) is negative (a negative t), and at
%   exactly 0 the site gets an infinity or NaN; where 1/v + OMEGA(i) stays
%   positive it gets an ordinary draw. A NaN reaches every later site that
%   lists the site as a neighbour, whatever the weight, and from there the
%   rest of the field in the sweeps that follow.
%
%   GRIDSWEEP(SEED) reseeds the module's random source, a Mersenne Twister
%   (MT19937) taking 32-bit seeds, and returns nothing. SEED is truncated
%   toward zero, and its integer part taken modulo 2^32: 7.9 seeds 7, -0.5
%   seeds 0, -1 seeds 4294967295. The integer part must lie in
%   -2147483648 .. 2147483647 (in the Windows build -2^63 .. 2^63-1); SEED
%   outside that range, NaN or an infinity is refused (gridsweep:badSeed),
%   as the conversion would give all such seeds one stream. A normal
%   variate left over from the last sweep stays pending and is the first one
%   the next sweep uses; "clear gridsweep" unloads the module, whose next
%   call starts again from seed 5489 with nothing pending. Restart a chain
%   exactly with: clear gridsweep; gridsweep(seed).
%
%   Inputs of the sweep (M sites, K prior entries, entries counted from 0):
%     SHARED_FLAG      real numeric scalar. Its integer part modulo 256
%                      multiplies the shared entry index (below); an
%                      integer part outside -2^31 .. 2^31-1 (in the
%                      Windows build -2^63 .. 2^63-1), NaN or an infinity
%                      counts as 0.
%     OWN_ENTRY_MASK   logical array of at least M elements. true: the site
%                      takes the next entry of its own, so the k-th true site
%                      in site order (from 0) takes entry k; false: the site
%                      takes the shared entry.
%     NEIGHBOR_LISTS   cell array of at least M cells; cell i holds a real
%                      double column with the 1-based site numbers of site
%                      i's neighbours (truncated toward zero), or [] for none.
%                      Its rows are the neighbours (of a matrix, the first
%                      column's); a row of several is refused.
%     LATENT           real double column, M x 1 (M = its number of rows):
%                      the current values. A row of several is refused.
%     ENTRY_VARIANCES  cell array of 1 x K cells (K = its number of
%                      columns); cell e+1 holds the conditional variance v of
%                      entry e as its first element. A column of several
%                      cells is refused.
%     ENTRY_WEIGHTS    cell array of at least K cells; cell e+1 holds a real
%                      double vector with a weight for each neighbour of any
%                      site that uses entry e (weight j pairs with neighbour j).
%     OMEGA            real double array of at least M elements: the data
%                      precision of each site (0 for a site without data).
%     RESPONSE         real double array of at least M elements: the data
%                      value of each site; 0.5 is subtracted (give 0.5 for a
%                      site without data; binomial data and per-site
%                      offsets: above).
%     OFFSET           real numeric scalar, common to all sites.
%
%   The shared entry. Every site whose mask element is false takes entry
%       (floor(sqrt(M)) + 1) * flag,   flag = mod(fix(SHARED_FLAG), 256)
%   that is, cell (floor(sqrt(M)) + 1) * flag + 1 of ENTRY_VARIANCES and
%   ENTRY_WEIGHTS. The flag is 0 where fix(SHARED_FLAG) lies outside
%   -2^31 .. 2^31-1 (2147483649 and 1e10+3 give 0, not 1 and 3), and in the
%   Windows build where it lies outside -2^63 .. 2^63-1. Give the sites
%   with a common neighbour pattern (the interior of a grid) mask false, and
%   SHARED_FLAG the smallest value that puts the shared entry past the own
%   entries; cells in between are unused but must hold a variance.
%   SHARED_FLAG 0 shares entry 0, the first own entry.
%
%   Errors. Calls that would make the sweep read out of bounds, or that it
%   would read as something else than given, are rejected before anything
%   is drawn, with these identifiers:
%     gridsweep:numInputs          neither 1 nor 9 inputs
%     gridsweep:numOutputs         an output asked of GRIDSWEEP(SEED), or
%                                  more than one of the sweep
%     gridsweep:notScalar          SEED, SHARED_FLAG or OFFSET is not a real
%                                  numeric scalar
%     gridsweep:badSeed            SEED is NaN, infinite or out of range
%                                  (above)
%     gridsweep:notColumn          LATENT or a neighbour list is a row
%                                  (1 x n with n > 1)
%     gridsweep:notRow             ENTRY_VARIANCES is a column (K x 1 with
%                                  K > 1)
%     gridsweep:notLogical         OWN_ENTRY_MASK is not a full logical array
%     gridsweep:notCell            NEIGHBOR_LISTS, ENTRY_VARIANCES or
%                                  ENTRY_WEIGHTS is not a cell array
%     gridsweep:notRealDouble      LATENT, OMEGA, RESPONSE or the content of
%                                  a cell is not a real, full double array
%     gridsweep:tooFewElements     OWN_ENTRY_MASK, NEIGHBOR_LISTS, OMEGA or
%                                  RESPONSE has fewer than M elements,
%                                  ENTRY_VARIANCES or ENTRY_WEIGHTS fewer
%                                  than K cells, LATENT has M rows but no
%                                  elements (M x 0), or a neighbour list
%                                  has more rows than elements (k x 0)
%     gridsweep:tooLarge           M, K or a neighbour count exceeds 2^31-1
%     gridsweep:emptyVariance      a cell of ENTRY_VARIANCES is empty
%     gridsweep:badNeighbor        a neighbour number does not truncate to a
%                                  site 1..M (NaN included)
%     gridsweep:tooManyOwnEntries  more mask elements are true than there
%                                  are entries
%     gridsweep:entryOutOfRange    a site takes a shared entry of K or more
%     gridsweep:tooFewWeights      an entry holds fewer weights than a site
%                                  that uses it has neighbours
%     gridsweep:outOfMemory        the call's tables could not be allocated
%     gridsweep:internalError      a fault of the module itself (please report it)
%   Octave puts "gridsweep: " before the message text.
%
%   Example: five sites in a row with the prior x(i) = rho*x(i-1) + noise,
%   given as each site's full conditional: the end sites lean on their one
%   neighbour and own entries 0 and 1; the inner sites lean on both and
%   share entry (floor(sqrt(5)) + 1) * 1 = 3 (entry 2 is unused).
%     rho       = 0.9;
%     mask      = [true; false; false; false; true];
%     lists     = {2; [1; 3]; [2; 4]; [3; 5]; 4};
%     variances = {1, 1, 1, 1 / (1 + rho^2)};
%     weights   = {rho, rho, [], [rho; rho] / (1 + rho^2)};
%     clear gridsweep; gridsweep(42);
%     x = gridsweep(1, mask, lists, zeros(5, 1), variances, weights, ...
%                   ones(5, 1), [1; 1; 0; 0; 1], 0)
%
%   See also LAYERSWEEP, SPDRECIP.

%!shared args
%! args = {1, [true; false(4, 1)], {[]; 1; 2; 3; 4}, zeros(5, 1), {1, 1, 1, 0.5}, {[], [], [], 0.9}, ...
%!         ones(5, 1), [1; 1; 0; 0; 1], 0};

%!test
%! ## The sweep form returns a new column and leaves its input alone.
%! latent = args{4};
%! x = gridsweep (args{:});
%! assert (size (x), [5 1]);
%! assert (class (x), "double");
%! assert (all (isfinite (x)) && ! isequal (x, latent));
%! assert (args{4}, latent);

%!test
%! ## Unloading and reseeding replays a chain bit for bit; a fresh load starts
%! ## from seed 5489; a reseed without unloading keeps the variate that a
%! ## sweep over an odd number of sites leaves pending; a rejected call draws
%! ## nothing.
%! bits = @(x) typecast (x, "uint64");
%! clear gridsweep;
%! first = gridsweep (args{:});
%! clear gridsweep; gridsweep (5489);
%! assert (bits (gridsweep (args{:})), bits (first));
%! clear gridsweep; gridsweep (7);
%! chain = [gridsweep(args{:}), gridsweep(args{:})];
%! assert (! isequal (chain(:, 1), chain(:, 2)));
%! clear gridsweep; gridsweep (7);
%! try
%!   gridsweep (args{1:2}, {[]; 1; 2; 3; 6}, args{4:end});
%! catch
%! end
%! assert (bits ([gridsweep(args{:}), gridsweep(args{:})]), bits (chain));
%! gridsweep (args{:});  # 15 draws: one variate of the last pair is pending
%! gridsweep (7);
%! assert (! isequal (gridsweep (args{:}), chain(:, 1)));

%!error id=gridsweep:numInputs gridsweep ()
%!error id=gridsweep:numOutputs y = gridsweep (1);
%!error id=gridsweep:numInputs gridsweep (args{1:8})
%!error id=gridsweep:notScalar gridsweep ([1 2])
%!error id=gridsweep:notLogical gridsweep (args{1}, double (args{2}), args{3:end})
%!error id=gridsweep:notCell gridsweep (args{1:2}, [1 2 3 4 5], args{4:end})
%!error id=gridsweep:notRealDouble gridsweep (args{1:3}, single (args{4}), args{5:end})
%!error id=gridsweep:tooFewElements gridsweep (args{1:6}, ones (4, 1), args{8:end})
%!error id=gridsweep:emptyVariance gridsweep (args{1:4}, {1, [], 1, 0.5}, args{6:end})
%!error id=gridsweep:badNeighbor gridsweep (args{1:2}, {[]; 1; 2; 3; NaN}, args{4:end})
%!error id=gridsweep:entryOutOfRange gridsweep (2, args{2:end})
%!error id=gridsweep:tooFewWeights gridsweep (args{1:5}, {[], [], [], []}, args{7:end})
