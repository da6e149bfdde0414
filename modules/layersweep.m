%LAYERSWEEP  One Gibbs sweep over a latent Gaussian field of four layers.
%
%   LATENT = LAYERSWEEP(SHARED_FLAG, OWN_ENTRY_MASK, NEIGHBOR_LISTS, LATENT, ...
%                       ENTRY_VARIANCES, ENTRY_WEIGHTS, OMEGA, RESPONSE, ...
%                       OFFSET, SHARED_BASE)
%   is the sweep of GRIDSWEEP (see "help gridsweep" for the update of each
%   site and inputs 1 to 9) for a field whose M sites fall, in site order,
%   into four equal consecutive blocks (layers), with the K prior entries in
%   four matching ranges of floor(K/4) entries. It differs only in the
%   entry a site with mask false takes: each layer has a shared entry of
%   its own, at the same place within its range. Returns a new M x 1 double
%   column; the LATENT given is not changed.
%
%   LAYERSWEEP(SEED) reseeds the module's random source and returns nothing,
%   as GRIDSWEEP(SEED) does: SEED truncated toward zero, modulo 2^32, and
%   refused (layersweep:badSeed) when NaN, infinite or with an integer part
%   outside -2147483648 .. 2147483647, in every build.
%   "clear layersweep; layersweep(seed)" restarts a chain exactly. The two
%   modules' random sources are separate. Values are not checked, as in
%   GRIDSWEEP: a zero variance, or a negative variance or OMEGA(i) that
%   makes 1/v + OMEGA(i) negative, gives the site NaN, which then reaches
%   the sites that list it as a neighbour.
%
%   Inputs (M sites numbered 1..M, K prior entries numbered from 0):
%     SHARED_FLAG      real numeric scalar whose integer part lies in the
%                      32-bit signed range; modulo 256 it multiplies the
%                      shared base (below).
%     OWN_ENTRY_MASK   logical array of at least M elements. true: the site
%                      takes the next entry of its own, counted over the
%                      whole field (the k-th true site, from 0, takes entry
%                      k, whichever layer it lies in); false: its layer's
%                      shared entry.
%     NEIGHBOR_LISTS   cell array of at least M cells; cell i holds a real
%                      double column of the 1-based site numbers of site i's
%                      neighbours, or [] for none.
%     LATENT           real double column, M x 1: the current values.
%     ENTRY_VARIANCES  cell array of 1 x K cells; cell k+1 holds the
%                      conditional variance of entry k as its first element.
%     ENTRY_WEIGHTS    cell array of at least K cells; cell k+1 holds the
%                      weights of entry k, one per neighbour.
%     OMEGA            real double array of at least M elements.
%     RESPONSE         real double array of at least M elements.
%     OFFSET           real numeric scalar, common to all sites. Binomial
%                      data (RESPONSE = y - n/2 + 0.5) and per-site
%                      offsets o (RESPONSE minus OMEGA .* o, OFFSET 0) go
%                      in as for GRIDSWEEP:
%                        omega  = polyagamma(n, o + latent);
%                        latent = layersweep(flag, mask, lists, latent, ...
%                                   variances, weights, omega, ...
%                                   y - n/2 + 0.5 - omega .* o, 0, base);
%     SHARED_BASE      real numeric scalar whose integer part lies in the
%                      32-bit signed range.
%
%   The shared entries. Site i with mask false takes entry
%       floor((i-1) / floor(M/4)) * floor(K/4) + base,
%       base = mod(fix(SHARED_FLAG), 256) * (fix(SHARED_BASE) + 1),
%   so layer b (b = 0..3) shares entry b*floor(K/4) + base. With M not a
%   multiple of 4, the last M - 4*floor(M/4) sites take block numbers from
%   4 upward, one more every floor(M/4) sites: with SHARED_FLAG 0 and K = M,
%   M = 6 gives the sites entries 0 1 2 3 4 5, and M = 11 gives site 11
%   entry 10. The own entries are numbered from 0 up, so put base past
%   them: with N own entries, SHARED_FLAG 1, SHARED_BASE N-1 and
%   K = 4*(N+1) put the shared entries of the layers at N, 2N+1, 3N+2 and
%   4N+3 (cells in between are unused but must hold a variance).
%   SHARED_FLAG 0 gives each layer the first entry of its range.
%
%   Errors, raised before anything is drawn. The identifiers of GRIDSWEEP,
%   with the prefix layersweep: (numInputs when there are neither 1 nor 10
%   inputs, numOutputs, notScalar, badSeed, notColumn, notRow, notLogical,
%   notCell, notRealDouble, tooFewElements, tooLarge, emptyVariance,
%   badNeighbor, tooManyOwnEntries, entryOutOfRange, tooFewWeights,
%   outOfMemory, internalError), and:
%     layersweep:tooFewSites  a site with mask false in a field of fewer
%                             than 4 sites (no layer to share an entry in)
%     layersweep:notInt32     the integer part of SHARED_FLAG or
%                             SHARED_BASE lies outside -2^31 .. 2^31-1
%   Octave puts "layersweep: " before the message text.
%
%   Example: four layers of two sites, the second site of each layer
%   following the first; every site shares its layer's entry (SHARED_FLAG 0:
%   entry b*K/4 = b for layer b).
%     mask      = false(8, 1);
%     lists     = {[]; 1; []; 3; []; 5; []; 7};
%     variances = {1, 1, 2, 2};
%     weights   = {0.9, 0.9, 0.5, 0.5};
%     clear layersweep; layersweep(7);
%     x = layersweep(0, mask, lists, zeros(8, 1), variances, weights, ...
%                    zeros(8, 1), 0.5 * ones(8, 1), 0, 0)
%
%   See also GRIDSWEEP, SPDRECIP.

%!shared args
%! ## Four layers of two sites, each site following the one before it in its
%! ## layer; every site takes its layer's shared entry b*K/4.
%! args = {0, false(8, 1), {[]; 1; []; 3; []; 5; []; 7}, zeros(8, 1), {1, 1, 2, 2}, {0.9, 0.9, 0.5, 0.5}, ...
%!         zeros(8, 1), 0.5 * ones(8, 1), 0, 0};

%!test
%! latent = args{4};
%! x = layersweep (args{:});
%! assert (size (x), [8 1]);
%! assert (class (x), "double");
%! assert (all (isfinite (x)) && ! isequal (x, latent));
%! assert (args{4}, latent);

%!test
%! ## Unloading and reseeding replays a chain bit for bit, and a fresh load
%! ## starts from seed 5489; gridsweep's random source is another one.
%! bits = @(x) typecast (x, "uint64");
%! clear layersweep;
%! first = layersweep (args{:});
%! clear layersweep; layersweep (5489);
%! assert (bits (layersweep (args{:})), bits (first));
%! clear layersweep; layersweep (7);
%! chain = [layersweep(args{:}), layersweep(args{:})];
%! assert (! isequal (chain(:, 1), chain(:, 2)));
%! clear layersweep; layersweep (7);
%! gridsweep (8);
%! gridsweep (1, true, {[]}, 0, {1}, {[]}, 0, 0.5, 0);
%! assert (bits ([layersweep(args{:}), layersweep(args{:})]), bits (chain));

%!error id=layersweep:numInputs layersweep (args{1:9})
%!error id=layersweep:numOutputs y = layersweep (1);
%!error id=layersweep:notScalar layersweep (args{1:9}, [0 0])
%!error id=layersweep:notInt32 layersweep (args{1:9}, 2^31)
%!error id=layersweep:notCell layersweep (args{1:4}, [1 1 2 2], args{6:end})
%!error id=layersweep:tooFewElements layersweep (args{1:7}, 0.5, args{9:end})
%!error id=layersweep:badNeighbor layersweep (args{1:2}, {[]; 1; []; 3; []; 5; []; 9}, args{4:end})
%!error id=layersweep:entryOutOfRange layersweep (1, args{2:9}, 1)
%!error id=layersweep:tooFewSites layersweep (0, false, {[]}, 0, {1, 1, 1, 1}, {[], [], [], []}, 0, 0.5, 0, 0)
