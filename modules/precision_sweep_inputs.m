%PRECISION_SWEEP_INPUTS  The inputs of a Gibbs sweep over a field with sparse prior precision Q.
%
%   [SHARED_FLAG, OWN_ENTRY_MASK, NEIGHBOR_LISTS, ENTRY_VARIANCES,
%    ENTRY_WEIGHTS] = PRECISION_SWEEP_INPUTS(Q) takes the precision matrix Q
%   of a zero-mean Gaussian prior (sparse, real, symmetric positive
%   definite; any field: a conditional autoregression, a nearest-neighbour
%   process from NNGP_PRECISION, a discretised stochastic PDE) and returns
%   the inputs of GRIDSWEEP besides LATENT, OMEGA, RESPONSE and OFFSET, in
%   its order:
%
%       latent = gridsweep(shared_flag, own_entry_mask, neighbor_lists, latent, ...
%                          entry_variances, entry_weights, omega, response, offset);
%
%   Site j's full conditional given all other sites is
%       x(j) | rest ~ N(sum over i of -Q(i,j) / Q(j,j) * x(i), 1 / Q(j,j)),
%   so NEIGHBOR_LISTS{j} lists the rows i ~= j of the non-zeros of column j
%   (increasing), with weights -Q(i,j) / Q(j,j), and the variance is
%   1 / Q(j,j). Sites whose weights (in list order) and variance agree bit
%   for bit with those of the most common such conditional, when at least
%   two sites have it, share one prior entry (OWN_ENTRY_MASK false): the
%   entry that GRIDSWEEP's rule gives with SHARED_FLAG the least value that
%   puts it past the others. Every other site owns an entry (mask true), in
%   site order. Entries in between are unused (variance 1, no weights).
%   When no flag up to 255 can place the shared entry, every site owns one.
%
%   [..., SHARED_BASE] = PRECISION_SWEEP_INPUTS(Q, 'layersweep') gives the
%   inputs of LAYERSWEEP instead: the sites fall into four blocks of
%   floor(M/4) sites (any sites after the fourth block own their entries),
%   and each block shares the entry of its own most common conditional, at
%   the place LAYERSWEEP's rule gives: with N own entries, SHARED_FLAG 1,
%   SHARED_BASE N - 1 and 4 (N + 1) entries.
%   PRECISION_SWEEP_INPUTS(Q, 'gridsweep') is the first form.
%
%   Q is checked to be square and exactly symmetric (Q(i,j) == Q(j,i); use
%   (Q + Q') / 2 for one that is symmetric only up to rounding), with finite
%   values and a positive diagonal; positive definiteness is the caller's
%   to ensure (a sweep with another Q does not sample a Gaussian field).
%   Stored zeros count as absent.
%
%   Errors (identifier precision_sweep_inputs:<name>):
%     numInputs            not one or two inputs
%     numOutputs           more outputs requested than the module has
%     notName              the second input is not a character row
%     unknownModule        the second input is neither 'gridsweep' nor 'layersweep'
%     notSparse            Q is not a real sparse double matrix
%     notSquare            Q is not square
%     tooLarge             Q has more than 2^31 - 1 rows
%     malformed            Q's storage is not that of a valid sparse matrix
%     notFinite            an element of Q is NaN or infinite, or a site's
%                          variance or weights overflow (its diagonal is
%                          too small against the rest of its column)
%     diagonalNotPositive  a diagonal element is zero, negative or absent
%     notSymmetric         Q(i,j) differs from Q(j,i) (the message names them)
%     outOfMemory          not enough memory
%     internalError        a fault of the module itself (please report it)
%
%   See also NNGP_PRECISION, GRIDSWEEP, LAYERSWEEP.

%!test
%! ## The sweep inputs of a chain's precision go straight into gridsweep.
%! Q = spdiags ([-ones(6, 1), 2.5 * ones(6, 1), -ones(6, 1)], -1:1, 6, 6);
%! [flag, mask, lists, entry_variances, entry_weights] = precision_sweep_inputs (Q);
%! assert (numel (lists), 6);
%! x = gridsweep (flag, mask, lists, zeros (6, 1), entry_variances, entry_weights, zeros (6, 1), 0.5 * ones (6, 1), 0);
%! assert (size (x), [6 1]);

%!error id=precision_sweep_inputs:numInputs precision_sweep_inputs ()
%!error id=precision_sweep_inputs:unknownModule precision_sweep_inputs (speye (2), "othersweep")
%!error id=precision_sweep_inputs:notSparse precision_sweep_inputs (eye (2))
%!error id=precision_sweep_inputs:notSquare precision_sweep_inputs (sparse (ones (2, 3)))
%!error id=precision_sweep_inputs:notFinite precision_sweep_inputs (sparse ([1 NaN; NaN 1]))
%!error id=precision_sweep_inputs:notFinite precision_sweep_inputs (sparse ([5e-324 1e-10; 1e-10 1e304]))
%!error id=precision_sweep_inputs:diagonalNotPositive precision_sweep_inputs (sparse ([1 0; 0 -1]))
%!error id=precision_sweep_inputs:notSymmetric precision_sweep_inputs (sparse ([2 1; 0.5 2]))
