%SPDRECIP  Inverse of a symmetric positive-definite matrix, by Cholesky.
%
%   X = SPDRECIP(A) returns the inverse of the symmetric positive-definite
%   matrix whose diagonal and upper triangle are those of A, as a full,
%   exactly symmetric matrix of the same class and size: X(i,j) and X(j,i)
%   are the same bits. The strictly lower triangle of A is never read, and
%   symmetry is not checked. LAPACK factorises a copy of A (?potrf) and
%   inverts it from the factor (?potri), in the precision of A: a single
%   matrix is inverted in single precision throughout. A is not changed.
%
%   Input:
%     A   n x n real, full matrix of class double or single. An empty
%         (0 x 0) array of any numeric class, logical, char, cell or
%         struct is returned as it is.
%   Output:
%     X   n x n, the class of A.
%
%   Errors (identifier, message):
%     mexFunction:spdrecip:numInputs         not exactly one input
%                                            "1 input required: A (square matrix)"
%     MATLAB:spdrecip:matchdims              A is not square
%                                            "matrix is not symmetric"
%     MATLAB:spdrecip:iscomplex              A is complex
%                                            "matrix must be real"
%     MATLAB:spdrecip:illegaltype            A is neither double nor single
%                                            (a function handle or an object
%                                            even when empty)
%                                            "only single or double matrix inputs are allowed"
%     MATLAB:spdrecip:issparse               A is sparse
%                                            "matrix must be full"
%     MATLAB:spdrecip:toolarge               n does not fit the integers of
%                                            the LAPACK in use (Octave: 2^31-1)
%                                            "matrix is too large for the LAPACK in use"
%     MATLAB:spdrecip:dpotrf:notposdef       A (double) is not positive definite
%                                            "cholesky decomposition failed: matrix is not positive definite"
%     MATLAB:spdrecip:dpotri:singularmatrix  a diagonal element of the factor is 0
%                                            "failed to invert: a diagonal element was 0"
%     MATLAB:spdrecip:dpotrf:illegalvalue,   LAPACK rejected an argument (not
%     MATLAB:spdrecip:dpotri:illegalvalue    expected with a conforming LAPACK)
%   and for single A, with the same messages:
%     MATLAB:spdrecip:spotrf:notposdef, MATLAB:spdrecip:spotri:singularmatrix,
%     MATLAB:spdrecip:spotrf:illegalvalue, MATLAB:spdrecip:spotri:illegalvalue
%   Octave puts "spdrecip: " before the message text.
%
%   Example:
%     A = [4 1 0; 1 3 1; 0 1 2];
%     X = spdrecip(A);               % X * A is the identity, to rounding
%     Xs = spdrecip(single(A));      % single in, single out
%     try
%       spdrecip([1 2; 2 1]);        % indefinite
%     catch err
%       disp(err.identifier)         % MATLAB:spdrecip:dpotrf:notposdef
%     end
%
%   See also GRIDSWEEP, LAYERSWEEP, CHOL, INV.

%!test
%! A = [4 1 0; 1 3 1; 0 1 2];
%! X = spdrecip (A);
%! assert (class (X), "double");
%! assert (X, X.');
%! assert (X * A, eye (3), 8 * eps);
%! ## Only the diagonal and the upper triangle are read.
%! assert (spdrecip (triu (A)), X);
%! Xs = spdrecip (single (A));
%! assert (class (Xs), "single");
%! assert (Xs, single (X), 8 * eps ("single"));
%! assert (size (spdrecip (zeros (0, 0))), [0 0]);

%!error id=mexFunction:spdrecip:numInputs spdrecip ()
%!error id=mexFunction:spdrecip:numInputs spdrecip (1, 2)
%!error id=MATLAB:spdrecip:matchdims spdrecip (ones (2, 3))
%!error id=MATLAB:spdrecip:iscomplex spdrecip ([2 1i; -1i 2])
%!error id=MATLAB:spdrecip:illegaltype spdrecip (int32 (4))
%!error id=MATLAB:spdrecip:illegaltype spdrecip (@sin)
%!error id=MATLAB:spdrecip:issparse spdrecip (speye (2))
%!error id=MATLAB:spdrecip:dpotrf:notposdef spdrecip ([1 2; 2 1])
%!error id=MATLAB:spdrecip:spotrf:notposdef spdrecip (single ([1 2; 2 1]))
