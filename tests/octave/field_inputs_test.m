% The field input functions as Octave runs them: neighbour lists against
% brute force, the conditionals against dense formulas, sweep inputs from Q
% against the dense Gibbs conditionals, the errors, and the whole chain
% (coordinates -> neighbours -> conditionals -> Q -> sweep inputs -> sweep)
% against the exact posterior mean of a Gaussian-data model.
1;
failures = 0;
here = fileparts(mfilename("fullpath"));
addpath(here);

function lists = brute_force_neighbors(xy, m)
  lists = cell(rows(xy), 1);
  lists{1} = zeros(0, 1);
  for i = 2:rows(xy)
    d = sum((xy(1:i - 1, :) - xy(i, :)).^2, 2);  % in axis order, as the module sums
    [~, nearest] = sort(d);                     % stable: ties to the lower site
    lists{i} = nearest(1:min(m, i - 1));
  end
end

function failures = expect_error(failures, call, identifier)
  try
    call();
    failures = check(failures, false, sprintf("no error, expected %s", identifier));
  catch err
    failures = check(failures, strcmp(err.identifier, identifier),
                     sprintf("got %s (%s), expected %s", err.identifier, err.message, identifier));
  end
end

rand("seed", 11);
randn("seed", 11);
% Scattered points in 1 to 3 dimensions, a grid in a shuffled order (ties),
% and repeated points.
[gx, gy] = ndgrid(1:20, 1:20);
grid_points = [gx(:), gy(:)];
point_sets = {rand(500, 1), rand(500, 2), rand(500, 3), grid_points(randperm(400), :), ...
              [rand(200, 2); rand(200, 2)](repmat(1:200, 1, 2), :)};
for k = 1:numel(point_sets)
  xy = point_sets{k};
  lists = earlier_neighbors(xy, 9);
  failures = check(failures, iscell(lists) && isequal(size(lists), [rows(xy) 1]) && isequal(lists, brute_force_neighbors(xy, 9)),
                   sprintf("earlier_neighbors differs from brute force on point set %d", k));
end

% The maximin ordering by its definition.
xy = rand(300, 2);
order = order_maximin(xy);
[~, first] = min(sum((xy - mean(xy)).^2, 2));
reference = first;
distance = sum((xy - xy(first, :)).^2, 2);
distance(first) = -1;
for k = 2:rows(xy)
  [~, next] = max(distance);
  reference(k, 1) = next;
  distance = min(distance, sum((xy - xy(next, :)).^2, 2));
  distance(reference) = -1;
end
failures = check(failures, isequal(order, reference), "order_maximin differs from its definition");
failures = check(failures, isequal(order_by_coordinate([3 1; 1 2; 3 0; 2 5]), [2; 4; 1; 3]) &&
                 isequal(order_by_coordinate([3 1; 1 2; 3 0], 2), [3; 1; 2]), "order_by_coordinate");

% The conditionals against the dense formulas, for each covariance.
xy = rand(120, 2);
lists = earlier_neighbors(xy, 6);
distance = sqrt(sum((permute(xy, [1 3 2]) - permute(xy, [3 1 2])).^2, 3));
covariances = {"exponential", @(r) exp(-r);
               "matern32", @(r) (1 + sqrt(3) * r) .* exp(-sqrt(3) * r);
               "matern52", @(r) (1 + sqrt(5) * r + 5 * r.^2 / 3) .* exp(-sqrt(5) * r);
               "squared_exponential", @(r) exp(-r.^2 / 2)};
for c = 1:rows(covariances)
  [name, rho] = covariances{c, :};
  [variance, range, nugget] = deal(1.7, 0.3, 0.05);
  [weights, variances] = nngp_conditionals(lists, xy, name, variance, range, nugget);
  C = variance * rho(distance / range) + nugget * eye(rows(xy));
  worst = 0;
  for i = 1:rows(xy)
    n = lists{i};
    b = C(n, n) \ C(n, i);
    worst = max([worst; abs(weights{i} - b); abs(variances(i) - (C(i, i) - C(i, n) * b))]);
  end
  failures = check(failures, worst < 1e-9, sprintf("%s: conditionals off the dense ones by %g", name, worst));
end

% The prior's precision against the dense formula, exactly symmetric.
B = zeros(rows(xy));
for i = 1:rows(xy)
  B(i, lists{i}) = weights{i}';
end
Q = nngp_precision(lists, weights, variances);
dense = (eye(rows(xy)) - B)' * diag(1 ./ variances) * (eye(rows(xy)) - B);
failures = check(failures, issparse(Q) && isequal(Q, Q') && norm(full(Q) - dense, Inf) < 1e-12 * norm(dense, Inf),
                 "nngp_precision: not the dense (I - B)' F^-1 (I - B), or not exactly symmetric");

% Sweep inputs from Q against the dense Gibbs conditional.
% Diagonally dominant, so positive definite whatever sprandsym draws.
Q = sprandsym(60, 0.08);
Q = (Q + Q') / 2;
Q = Q + spdiags(sum(abs(Q), 2) + 1, 0, 60, 60);
[flag, mask, neighbors, entry_variances, entry_weights] = precision_sweep_inputs(Q);
S = inv(full(Q));
x = randn(60, 1);
entry = cumsum(mask) .* mask;  % own entries, 1-based
worst = 0;
for j = 1:60
  rest = [1:j - 1, j + 1:60];
  solved = S(rest, rest) \ S(rest, j);
  if mask(j)
    e = entry(j);
  else
    e = (floor(sqrt(60)) + 1) * flag + 1;
  end
  worst = max([worst; abs(entry_weights{e}' * x(neighbors{j}) - solved' * x(rest)); ...
               abs(entry_variances{e} - (S(j, j) - S(j, rest) * solved))]);
end
failures = check(failures, worst < 1e-9, sprintf("sweep inputs off the dense Gibbs conditionals by %g", worst));

% Errors, identified and naming the input.
good_lists = earlier_neighbors(rand(5, 2), 2);
errors = {@() earlier_neighbors([0 0; NaN 1], 2), "earlier_neighbors:notFinite";
          @() earlier_neighbors(rand(4, 2), 0), "earlier_neighbors:badCount";
          @() earlier_neighbors(rand(4, 4), 2), "earlier_neighbors:badDimension";
          @() earlier_neighbors(cat(3, [0; 1; 5; 3], [3; 2; 1; 0]), 2), "earlier_neighbors:badDimension";
          @() order_maximin(ones(4, 1, 2)), "order_maximin:badDimension";
          @() order_maximin([1 Inf]), "order_maximin:notFinite";
          @() order_by_coordinate([1; NaN]), "order_by_coordinate:notFinite";
          @() nngp_conditionals(good_lists, rand(5, 2), "gaussian", 1, 1), "nngp_conditionals:unknownCovariance";
          @() nngp_conditionals(good_lists, rand(5, 2), "exponential", 0, 1), "nngp_conditionals:notPositive";
          @() nngp_conditionals(good_lists, rand(5, 2), "exponential", 1, -2), "nngp_conditionals:notPositive";
          @() nngp_conditionals(good_lists, [0 0; 1 1; 0 0; 2 2; 3 3], "exponential", 1, 1), "nngp_conditionals:repeatedCoordinates";
          @() nngp_conditionals({[]; 3}, rand(2, 2), "exponential", 1, 1), "nngp_conditionals:badNeighbor";
          @() nngp_conditionals({[]; 1.9; [1; 2.999]}, rand(3, 2), "exponential", 1, 1), "nngp_conditionals:badNeighbor";
          @() nngp_conditionals({[]; 1; [1; 1]}, [0 0; 1 0; 0 1], "exponential", 1, 1, 0.1), "nngp_conditionals:badNeighbor";
          @() nngp_conditionals({[]; 1; [2; 1; 2]}, rand(3, 2), "exponential", 1, 1, 0.1), "nngp_conditionals:badNeighbor";
          @() nngp_conditionals(good_lists, rand(5, 1, 2), "exponential", 1, 1), "nngp_conditionals:badDimension";
          @() nngp_conditionals({[]; 1; [1; 2]; [1; 2; 3]; [1; 2; 3; 4]; [1; 2; 3; 4; 5]}, (0:5)' * 0.01, ...
                                "squared_exponential", 1, 1), "nngp_conditionals:notPositiveDefinite";
          @() precision_sweep_inputs(sparse([5e-324 1e-10; 1e-10 1e304])), "precision_sweep_inputs:notFinite";
          @() precision_sweep_inputs(sparse([2 1 0; 1 2 0])), "precision_sweep_inputs:notSquare";
          @() precision_sweep_inputs(sparse([2 1; 0.5 2])), "precision_sweep_inputs:notSymmetric";
          @() precision_sweep_inputs(sparse([2 1; 1 0])), "precision_sweep_inputs:diagonalNotPositive";
          @() precision_sweep_inputs(sparse([2 1; 1 -1])), "precision_sweep_inputs:diagonalNotPositive";
          @() precision_sweep_inputs([2 1; 1 2]), "precision_sweep_inputs:notSparse";
          @() precision_sweep_inputs(speye(4), "othersweep"), "precision_sweep_inputs:unknownModule";
          @() nngp_precision({[]; 1}, {[]; [1; 2]}, [1; 1]), "nngp_precision:badInputs";
          @() nngp_precision({[]; 1}, {[]; 0.5}, [1; 0]), "nngp_precision:notPositive";
          @() nngp_precision({[]; 1.5}, {[]; 0.5}, [1; 1]), "nngp_precision:badNeighbor";
          @() nngp_precision({[]; 2; [1; 2]}, {[]; 1; [0.5; 0.5]}, [1; 1; 1]), "nngp_precision:badNeighbor";
          @() nngp_precision({[]; 1}, {[]; NaN}, [1; 1]), "nngp_precision:badWeight";
          @() nngp_precision({[]; 1}, {[]; -Inf}, [1; 1]), "nngp_precision:badWeight";
          @() nngp_precision({[]; 1}, {[]; 0.5i}, [1; 1]), "nngp_precision:badWeight"};
for k = 1:rows(errors)
  failures = expect_error(failures, errors{k, :});
end
Q = nngp_precision(cell(0, 1), cell(0, 1), zeros(0, 1));
failures = check(failures, issparse(Q) && isequal(size(Q), [0 0]), "nngp_precision: no sites, not a 0 x 0 sparse Q");

% The whole chain, on a grid (its interior shares one entry) and on scattered
% sites in maximin order, with Gaussian data y ~ N(x, 1 / omega) at some
% sites: the posterior mean (Q + diag(omega)) \ (omega .* y) is exact, and the
% chain's mean must be within Monte-Carlo error of it.
[gx, gy] = ndgrid(1:9, 1:9);
scattered = rand(70, 2);
fields = {[gx(:), gy(:)], "matern32", 2.5, "gridsweep";
          scattered(order_maximin(scattered), :), "exponential", 0.4, "gridsweep";
          [gx(:), gy(:); gx(:) + 20, gy(:); gx(:) + 40, gy(:); gx(:) + 60, gy(:)], "matern52", 2, "layersweep"};
for f = 1:rows(fields)
  [xy, name, range, module] = fields{f, :};
  m = rows(xy);
  lists = earlier_neighbors(xy, 8);
  [weights, variances] = nngp_conditionals(lists, xy, name, 1.5, range);
  Q = nngp_precision(lists, weights, variances);
  inputs = cell(1, 5 + strcmp(module, "layersweep"));
  [inputs{:}] = precision_sweep_inputs(Q, module);
  [flag, mask, neighbors, entry_variances, entry_weights] = inputs{1:5};
  omega = 4 * (rand(m, 1) < 0.6);
  y = randn(m, 1) + (1:m)' / m;
  exact = (Q + diag(omega)) \ (omega .* y);
  response = omega .* y + 0.5;

  clear(module);
  feval(module, 40 + f);
  sweeps = 20000;
  batches = 40;
  field = zeros(m, 1);
  batch_means = zeros(m, batches);
  for t = 1:200 + sweeps
    if strcmp(module, "gridsweep")
      field = gridsweep(flag, mask, neighbors, field, entry_variances, entry_weights, omega, response, 0);
    else
      field = layersweep(flag, mask, neighbors, field, entry_variances, entry_weights, omega, response, 0, inputs{6});
    end
    if t > 200
      b = ceil((t - 200) / (sweeps / batches));
      batch_means(:, b) += field / (sweeps / batches);
    end
  end
  estimate = mean(batch_means, 2);
  standard_error = std(batch_means, 0, 2) / sqrt(batches);
  z = abs(estimate - exact) ./ standard_error;
  failures = check(failures, max(z) < 4.5,
                   sprintf("chain %d (%s, %s): posterior mean off by %.1f standard errors", f, name, module, max(z)));
  printf("chain %d (%s, %d sites, %d share, %s): largest z %.2f\n", f, name, m, nnz(!mask), module, max(z));
end

finish_checks(failures, "field inputs");
