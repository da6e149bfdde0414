%FIELDSWEEP_ENGINE  Prepared models of a spatial fit, held between calls and run natively.
%
%   This is the low-level interface of FIELDSWEEP_MODEL, the handle object
%   to use: FIELDSWEEP_MODEL(PROBLEM, CHAIN) makes a model from the problem
%   FIELDSWEEP_FIT prepares, and frees it when the object goes.
%
%   ID = FIELDSWEEP_ENGINE('create', FAMILY, COVARIANCE, COORDINATES,
%   NEIGHBORS, SITE_OF, Y, TRIALS, X, X_SITES, BETA_MEAN, BETA_COVARIANCE,
%   VARIANCE_PRIORS, PHI_BOUNDS, STARTING, SETTINGS) checks the inputs and
%   prepares the model and its chain: eta = X * beta + w(SITE_OF), w a
%   nearest-neighbour Gaussian process over the n sites in the rows of
%   COORDINATES (n x d), in the fit's order.
%     FAMILY           'bernoulli', 'binomial', 'gaussian' or
%                      'negative_binomial'
%     COVARIANCE       a covariance of NNGP_CONDITIONALS
%     NEIGHBORS        m x n, column i the numbers of site i's neighbours,
%                      each an earlier site, then zeros
%     SITE_OF          N x 1, the site (1 .. n) of each observation
%     Y, TRIALS        N x 1 each: 0 or 1 of 1 trial ('bernoulli'),
%                      successes of whole TRIALS ('binomial'), any finite
%                      values ('gaussian'), whole counts 0 .. 2^30
%                      ('negative_binomial'); TRIALS is read for
%                      'bernoulli' and 'binomial' only (else it may be [])
%     X                N x p covariates; X_SITES n x p, one row per site,
%                      or [] (no centred draw of beta)
%     BETA_MEAN        p x 1 and BETA_COVARIANCE p x p (symmetric positive
%                      definite): beta's normal prior
%     VARIANCE_PRIORS  [shape; scale] of sigma2's inverse gamma, then tau2's,
%                      then [shape; rate] of the gamma prior of r, the
%                      negative binomial's dispersion: 6 values
%     PHI_BOUNDS       [lower; upper] of phi's uniform prior
%     STARTING         [beta; sigma2; phi; tau2; r], p + 4 values
%     SETTINGS         [sample_sigma2; sample_phi; sample_tau2; burn_in;
%                      thin; field_thin; range_every; seed; sample_r;
%                      approximate]: flags 0 or 1, whole numbers, then
%                      flags; field_thin 0 keeps no field draws;
%                      approximate 1 takes every Polya-Gamma draw from
%                      the shifted-gamma approximation
%   ID, a double, names the model in the other commands. A 17th input
%   THREADS (default 0) is the model's threads: 0 chooses one per 2048
%   sites, at most 8 and no more than the cores left idle by the load;
%   a number asks for that many, no more than the cores. An 18th input
%   OFFSET (N x 1 finite values, or [] for none, the default) is a known
%   term of each observation's linear predictor: eta = OFFSET + X * beta +
%   w(SITE_OF); for 'gaussian', Y - OFFSET must be finite too.
%
%   FIELDSWEEP_ENGINE('claim', ID) marks the model as owned by one object;
%   a second claim of it is refused (FIELDSWEEP_MODEL claims its model).
%
%   [DRAWS, FIELDS] = FIELDSWEEP_ENGINE('run', ID, ITERATIONS) runs the
%   chain ITERATIONS (0 .. 2^31 - 1) more iterations. Row k of DRAWS
%   (K x (p + 5)) is the k-th draw kept in this call: beta', sigma2, phi,
%   tau2, r and the log-likelihood (tau2 and r hold their starting values
%   in the families without them); FIELDS (n x D) has the kept field draws
%   of this call, one a column. The bits depend on the model's seed alone:
%   not on the threads, nor on how the iterations are split into calls.
%   A fourth input sets the threads of this call. Ctrl-C in Octave ends
%   the call and leaves the model as it was before it.
%
%   STATE = FIELDSWEEP_ENGINE('state', ID): a column of the iterations run,
%   beta (p), sigma2, phi, tau2, r, the proposal scales of the centred
%   range, the non-centred variance, the whitened range and the r moves, the range
%   iterations after the burn-in, and how many of their centred and of
%   their whitened range moves were accepted.
%
%   [SCALARS, SITES] = FIELDSWEEP_ENGINE('export', ID): the chain's complete
%   state. SCALARS (p + 13 x 1): the iterations run, the draws kept, the
%   range iterations after the burn-in and how many of their centred and
%   of their whitened moves were accepted, beta (p), sigma2, phi, tau2, r
%   and the log proposal scales of the centred range, the non-centred
%   variance, the whitened range and the r moves. SITES (n x 4), one row a site in the
%   fit's order: the field w, its residuals (I - B) w, and the running mean
%   and sum of squared deviations of the kept fields.
%
%   FIELDSWEEP_ENGINE('import', ID, SCALARS, SITES) sets the chain of model
%   ID to that state, as 'export' gave it from a model of the same inputs:
%   it then runs on with the bits of the chain it came from. The state is
%   checked first, and a refused one leaves the model as it was: sizes,
%   finite values, whole counters that the iterations run give under the
%   model's settings (burn-in, thin, range_every), accepted moves no more
%   than the proposals, sigma2, tau2 and r positive, phi within PHI_BOUNDS and
%   its conditionals not degenerate, squared deviations from 0. A fifth
%   input sets the threads of this call.
%
%   [MEAN, SD] = FIELDSWEEP_ENGINE('field', ID): the field's mean and sd at
%   each site over the draws kept so far.
%
%   FIELDSWEEP_ENGINE('free', ID) frees the model. CLEAR FIELDSWEEP_ENGINE
%   frees all: their ids are refused from then on, as are ids of another
%   process or made up.
%
%   Errors (identifier fieldsweep_engine:<name>):
%     numInputs, numOutputs    wrong numbers of inputs or outputs
%     unknownCommand           the first input is not a command
%     badHandle                ID is not a real double scalar whole number
%     staleHandle              ID names no model of this load of the
%                              module: freed, from before CLEAR
%                              FIELDSWEEP_ENGINE, from another process
%     alreadyClaimed           a second claim of one model
%     unknownFamily, notName, unknownCovariance
%     notRealDouble, badShape, badDimension, tooLarge
%     notFinite                a NaN or Inf in COORDINATES, Y, X, X_SITES,
%                              BETA_MEAN, STARTING, OFFSET, or an imported
%                              state
%     badOffset                Y - OFFSET not finite ('gaussian')
%     badNeighbor              NEIGHBORS breaks its form (as NNGP_RESIDUALS)
%     notEarlier               a neighbour that is not an earlier site
%     badSite                  SITE_OF names no site
%     badTrials, badY          TRIALS or Y breaks FAMILY's rule
%     badPriors, badStarting, badSettings
%     repeatedCoordinates, notPositiveDefinite   the starting range's
%                              conditionals (as NNGP_RESIDUALS); from
%                              'run', notPositiveDefinite: a precision of
%                              beta lost to rounding (the model as before)
%     badState                 an 'import' state no chain of the model
%                              reaches (the model as before)
%     badIterations, badThreads, notScalar
%     tooManyModels            2^21 - 1 models made since the module loaded
%     outOfMemory              not enough memory
%     internalError            a fault of the module itself (please report it)
%
%   See also FIELDSWEEP_MODEL, FIELDSWEEP_FIT, NNGP_RESIDUALS.

%!shared args
%! xy = [0; 1; 2.5; 4];
%! neighbors = [0 1 2 3];
%! args = {"gaussian", "exponential", xy, neighbors, (1:4)', [0.1; -0.3; 0.2; 0.5], [], ones(4, 1), [], ...
%!         0, 100, [2; 1; 2; 1; 1; 0.05], [0.1; 10], [0; 0.5; 1; 0.5; 1], [1; 1; 1; 2; 1; 1; 1; 7; 0; 0]};
%!test
%! id = fieldsweep_engine ("create", args{:});
%! [draws, fields] = fieldsweep_engine ("run", id, 5);
%! assert (size (draws), [3, 6]);
%! assert (size (fields), [4, 3]);
%! state = fieldsweep_engine ("state", id);
%! assert (state(1), 5);
%! fieldsweep_engine ("free", id);
%!error id=fieldsweep_engine:staleHandle
%! id = fieldsweep_engine ("create", args{:});
%! fieldsweep_engine ("free", id);
%! fieldsweep_engine ("state", id);
%!error id=fieldsweep_engine:badHandle fieldsweep_engine ("state", "x")
%!error id=fieldsweep_engine:unknownCommand fieldsweep_engine ("make", 1)
