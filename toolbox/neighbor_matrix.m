function matrix = neighbor_matrix(lists, m)
%NEIGHBOR_MATRIX  Neighbour lists (or their weights) as the m x n matrix the NNGP modules take.
%
%   MATRIX = NEIGHBOR_MATRIX(LISTS, M) takes an n x 1 cell array of columns
%   of at most M elements each, as EARLIER_NEIGHBORS and NNGP_CONDITIONALS
%   return them, and returns the M x n double matrix whose column i holds
%   LISTS{i} followed by zeros: the NEIGHBORS (or WEIGHTS) input of
%   NNGP_RESIDUALS and NNGP_SWEEP.
%
%   See also EARLIER_NEIGHBORS, NNGP_RESIDUALS, NNGP_SWEEP.

% Column-major, the listed entries of all columns in order are the lists
% one after another: one assignment, not a loop over 10^5 cells.
matrix = zeros(m, numel(lists));
matrix((1:m)' <= cellfun('numel', lists(:)')) = vertcat(zeros(0, 1), lists{:});
end

%!assert (neighbor_matrix ({zeros(0, 1); 1; [1; 2]}, 2), [0 1 1; 0 0 2])
%!assert (neighbor_matrix (cell (0, 1), 3), zeros (3, 0))
