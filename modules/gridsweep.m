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
%   GRIDSWEEP(SEED) reseeds the module's random source (a Mersenne Twister,
%   seeded with the integer part of SEED) and returns nothing. A normal
%   variate left over from the last sweep stays pending and is the first one
%   the next sweep uses; "clear gridsweep" unloads the module, whose next
%   call starts again from seed 5489 with nothing pending. Restart a chain
%   exactly with: clear gridsweep; gridsweep(seed).
%
%   Inputs of the sweep (M sites, K prior entries, entries counted from 0):
%     SHARED_FLAG      real numeric scalar. The integer part modulo 256
%                      multiplies the shared entry index (below).
%     OWN_ENTRY_MASK   logical array of at least M elements. true: the site
%                      takes the next entry of its own, so the k-th true site
%                      in site order (from 0) takes entry k; false: the site
%                      takes the shared entry.
%     NEIGHBOR_LISTS   cell array of at least M cells; cell i holds a real
%                      double column with the 1-based site numbers of site
%                      i's neighbours (truncated toward zero), or [] for none.
%                      Only the rows count: a row vector is one neighbour.
%     LATENT           real double column, M x 1 (M = its number of rows):
%                      the current values.
%     ENTRY_VARIANCES  cell array of 1 x K cells (K = its number of
%                      columns); cell e+1 holds the conditional variance v of
%                      entry e as its first element.
%     ENTRY_WEIGHTS    cell array of at least K cells; cell e+1 holds a real
%                      double vector with a weight for each neighbour of any
%                      site that uses entry e (weight j pairs with neighbour j).
%     OMEGA            real double array of at least M elements: the data
%                      precision of each site (0 for a site without data).
%     RESPONSE         real double array of at least M elements: the data
%                      value of each site; 0.5 is subtracted (give 0.5 for a
%                      site without data).
%     OFFSET           real numeric scalar, common to all sites.
%
%   The shared entry. Every site whose mask element is false takes entry
%       (floor(sqrt(M)) + 1) * mod(fix(SHARED_FLAG), 256)
%   that is, cell (floor(sqrt(M)) + 1) * mod(fix(SHARED_FLAG), 256) + 1 of
%   ENTRY_VARIANCES and ENTRY_WEIGHTS. Give the sites with a common neighbour
%   pattern (the interior of a grid) mask false, and SHARED_FLAG the
%   smallest value that puts the shared entry past the own entries; cells in
%   between are unused but must hold a variance. SHARED_FLAG 0 shares entry
%   0, the first own entry.
%
%   Errors. Calls that would make the sweep read out of bounds are rejected
%   before anything is drawn, with these identifiers:
%     gridsweep:numInputs          neither 1 nor 9 inputs
%     gridsweep:notScalar          SEED, SHARED_FLAG or OFFSET is not a real
%                                  numeric scalar
%     gridsweep:badSeed            SEED is one the module refuses (above)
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
%                                  RESPONSE has fewer than M elements, or
%                                  ENTRY_VARIANCES or ENTRY_WEIGHTS fewer
%                                  than K cells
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
%   Octave puts "gridsweep: " before the message text.
%
%   Example: five sites in a row, each following the one before; site 1
%   owns entry 0, the others share entry (floor(sqrt(5)) + 1) * 1 = 3.
%     mask      = [true; false(4, 1)];
%     lists     = {[]; 1; 2; 3; 4};
%     variances = {1, 1, 1, 0.5};      % cells 2 and 3 are unused
%     weights   = {[], [], [], 0.9};
%     clear gridsweep; gridsweep(42);
%     x = gridsweep(1, mask, lists, zeros(5, 1), variances, weights, ...
%                   ones(5, 1), [1; 1; 0; 0; 1], 0)
%
%   See also LAYERSWEEP, SPDRECIP.

%!shared args
%! args = {1, [true; false(4, 1)], {[]; 1; 2; 3; 4}, zeros(5, 1), {1, 1, 1, 0.5}, {[], [], [], 0.9}, ...
%!         ones(5, 1), [1; 1; 0; 0; 1], 0};

%!test
%! ## The sweep form returns a new column and leaves its input alone; the
%! ## reseed form returns nothing.
%! latent = args{4};
%! x = gridsweep (args{:});
%! assert (size (x), [5 1]);
%! assert (class (x), "double");
%! assert (all (isfinite (x)) && ! isequal (x, latent));
%! assert (args{4}, latent);
%! gridsweep (1);
%! fail ("y = gridsweep (1);");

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
