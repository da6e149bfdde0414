function prior = nngp_full_conditionals(side, neighbor_count, variance, range)
%NNGP_FULL_CONDITIONALS  Site-by-site conditionals of a nearest-neighbour GP prior on a grid.
%
%   PRIOR = NNGP_FULL_CONDITIONALS(SIDE, NEIGHBOR_COUNT, VARIANCE, RANGE)
%   describes a zero-mean field on a SIDE x SIDE grid over the unit square
%   with the exponential covariance VARIANCE * exp(-distance / RANGE),
%   approximated as a nearest-neighbour Gaussian process. Site i is row r,
%   column c of the grid, i = r + (c - 1) * SIDE (column-major order, which
%   is also the order of the sweep).
%
%   The approximation conditions each site only on its NEIGHBOR_COUNT
%   nearest earlier sites N(i) (ties go to the lower site number):
%       w(i) | w(N(i)) ~ N(b(i)' * w(N(i)), f(i)),
%       b(i) = C(N,N)^-1 * C(N,i),   f(i) = C(i,i) - C(i,N) * b(i),
%   each small C(N,N) inverted by SPDRECIP. Together these give the joint
%   prior precision Q = (I - B)' * diag(1 ./ f) * (I - B). A Gibbs sweep
%   needs each site's conditional given all other sites, which also counts
%   the later sites conditioned on it:
%       w(i) | rest ~ N(sum over j of -Q(i,j) / Q(i,i) * w(j), 1 / Q(i,i)).
%
%   PRIOR is a struct of these conditionals, one per site:
%     neighbors   SIDE^2 x 1 cell; cell i is the column of site numbers j
%                 with Q(i,j) nonzero, j ~= i, in increasing order
%     weights     SIDE^2 x 1 cell; cell i holds -Q(i,j) / Q(i,i), paired
%                 with neighbors{i}
%     variances   SIDE^2 x 1, 1 / Q(i,i)
%     offsets     SIDE^2 x 1 cell; neighbors{i} - i: sites whose offsets
%                 agree have the same conditional up to rounding wherever
%                 the grid's edges are far enough away
%     row_sums    SIDE^2 x 1, Q * ones: what a prior mean common to all
%                 sites adds to each site's conditional (see
%                 LOGISTIC_FIELD_SAMPLER)
%
%   See also SPDRECIP, SHARED_ENTRY_SITES.

site_count = side^2;
[row, column] = ndgrid(1:side, 1:side);
row = row(:);
column = column(:);
spacing = 1 / max(side - 1, 1);
% Distances from integer grid offsets: equal offsets give equal bits.
covariance = @(squared_steps) variance * exp(-spacing * sqrt(squared_steps) / range);

% The directed conditionals, as the rows of B and the vector f.
f = variance * ones(site_count, 1);
parent_rows = cell(site_count, 1);
parent_columns = cell(site_count, 1);
parent_weights = cell(site_count, 1);
for i = 2:site_count
  earlier = (1:i - 1)';
  squared_steps = (row(earlier) - row(i)).^2 + (column(earlier) - column(i)).^2;
  [~, nearest] = sort(squared_steps);  % stable: ties keep site order
  parents = earlier(nearest(1:min(neighbor_count, i - 1)));
  between = (row(parents) - row(parents)').^2 + (column(parents) - column(parents)').^2;
  to_site = covariance(squared_steps(nearest(1:numel(parents))));
  b = spdrecip(covariance(between)) * to_site;
  f(i) = variance - to_site' * b;
  parent_rows{i} = i * ones(numel(parents), 1);
  parent_columns{i} = parents;
  parent_weights{i} = b;
end
B = sparse(vertcat(parent_rows{:}), vertcat(parent_columns{:}), vertcat(parent_weights{:}), ...
           site_count, site_count);
A = speye(site_count) - B;
Q = A' * spdiags(1 ./ f, 0, site_count, site_count) * A;

% Column j of the symmetric Q is the conditional of site j.
[i, j, q] = find(Q);
diagonal = full(diag(Q));
off = i ~= j;
per_site = accumarray(j(off), 1, [site_count 1]);
prior.neighbors = mat2cell(i(off), per_site, 1);
prior.weights = mat2cell(-q(off) ./ diagonal(j(off)), per_site, 1);
prior.variances = 1 ./ diagonal;
prior.offsets = mat2cell(i(off) - j(off), per_site, 1);
prior.row_sums = full(sum(Q, 2));
end
