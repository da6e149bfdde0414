% fieldsweep_fit and fieldsweep_predict: the Gaussian posterior at fixed
% covariance against the exact dense one, predictions against the exact
% NNGP predictive, recovery of held-out data, refusals, and reproducible bits;
% all but the refusals on both engines.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
failures = 0;

for engines = {"interpreted", "native"}
  engine = engines{1};
  % --- Exact posterior with sigma2, phi, tau2 fixed -------------------------
  % 100 places, 20 of them observed twice, 5 observations without data.
  sigma2 = 0.8;  phi = 0.3;  tau2 = 0.5;  m = 8;
  rand("state", 5);  randn("state", 5);
  places = rand(100, 2);
  repeats = [3; 10; 17; 24; 31; 38; 45; 52; 59; 66; 73; 80; 87; 94; 5; 12; 19; 26; 33; 40];
  coordinates = [places; places(repeats, :)];
  rows_count = rows(coordinates);
  site_x = sin(4 * places(:, 1)) + places(:, 2);
  y = 0.5 + 1.5 * site_x([1:100, repeats']') + randn(rows_count, 1);
  y([7, 50, 101, 110, 115]) = NaN;
  priors = struct("beta_mean", [0.2; -0.1], "beta_covariance", [4, 1; 1, 3]);
  cases = {"covariates per site (interweaved draws)", [ones(rows_count, 1), site_x([1:100, repeats']')];
           "covariates varying within a site (non-centred draw)", [ones(rows_count, 1), site_x([1:100, repeats']') + ...
                                                                    0.3 * randn(rows_count, 1)]};
  for c = 1:rows(cases)
    [label, X] = cases{c, :};
    label = [engine, ", ", label];
    fit = fieldsweep_fit(coordinates, y, X, "family", "gaussian", "priors", priors, "neighbors", m, ...
                         "fixed", {"sigma2", "phi", "tau2"}, "starting", struct("sigma2", sigma2, "phi", phi, "tau2", tau2), ...
                         "iterations", 2000, "burn_in", 200, "chains", 2, "workers", 1, "keep_field", "all", ...
                         "progress", 0, "seed", 7, "engine", engine);
    % The dense posterior of [beta; w] under the same NNGP prior, built here
    % from the covariance and the neighbour lists alone.
    sites = fit.sites.coordinates;
    n = rows(sites);
    lists = earlier_neighbors(sites, m);
    distances = sqrt((sites(:, 1) - sites(:, 1)') .^ 2 + (sites(:, 2) - sites(:, 2)') .^ 2);
    C = sigma2 * exp(-distances / phi);
    I_minus_B = eye(n);
    f = zeros(n, 1);
    for i = 1:n
      N = lists{i};
      b = C(N, N) \ C(N, i);
      I_minus_B(i, N) = -b';
      f(i) = C(i, i) - C(i, N) * b;
    end
    Q = I_minus_B' * diag(1 ./ f) * I_minus_B;
    seen = ! isnan(y);
    A = full(sparse(1:nnz(seen), fit.sites.site_of(seen), 1, nnz(seen), n));
    design = [X(seen, :), A];
    precision = blkdiag(inv(priors.beta_covariance), Q) + design' * design / tau2;
    covariance = inv(precision);
    exact_mean = covariance * ([priors.beta_covariance \ priors.beta_mean; zeros(n, 1)] + design' * y(seen) / tau2);
    exact_sd = sqrt(diag(covariance));

    draws = cat(3, fit.draws.beta, permute(fit.field_draws, [2, 3, 1]));
    d = chain_diagnostics(draws);
    sampled_mean = squeeze(mean(mean(draws, 1), 2));
    sampled_sd = squeeze(std(reshape(draws, [], size(draws, 3)), 0, 1))';
    z = (sampled_mean - exact_mean) ./ (exact_sd ./ sqrt(d.ess_bulk));
    printf("%s: largest |z| of the posterior means %.2f, sd ratios %.3f to %.3f, smallest ESS %.0f\n", label, ...
           max(abs(z)), min(sampled_sd ./ exact_sd), max(sampled_sd ./ exact_sd), min(d.ess_bulk));
    failures = check(failures, max(abs(z)) < 4.5, [label ": posterior means of beta and w off the exact ones"]);
    failures = check(failures, all(abs(sampled_sd ./ exact_sd - 1) < 0.12), [label ": posterior sds off the exact ones"]);
    failures = check(failures, max(abs(fit.field.mean - exact_mean(2 + fit.sites.site_of))) < 1e-12 + ...
                     4.5 * max(exact_sd(3:end) ./ sqrt(d.ess_bulk(3:end))), [label ": fit.field is not w at each row's site"]);

    if c == 1
      % Prediction at fixed parameters: eta at a new point is x' beta + b' w(N)
      % + sqrt(f) z, N its m nearest fitted sites; at a fitted site's place,
      % that site's eta.
      new_points = [0.5, 0.5; 0.05, 0.93; 1.2, -0.1; places(12, :); 0.31, 0.77];
      new_X = [ones(5, 1), [0.4; -1; 2; site_x(12); 0.1]];
      pred = fieldsweep_predict(fit, new_points, new_X);
      for j = 1:rows(new_points)
        squares = sum((sites - new_points(j, :)) .^ 2, 2);
        [~, nearest] = sort(squares);
        gradient = [new_X(j, :)'; zeros(n, 1)];
        if squares(nearest(1)) == 0
          f0 = 0;
          gradient(2 + nearest(1)) = 1;
        else
          N = nearest(1:m);
          c0 = sigma2 * exp(-sqrt(squares(N)) / phi);
          b0 = C(N, N) \ c0;
          f0 = sigma2 - c0' * b0;
          gradient(2 + N) = b0;
        end
        predictive_mean = gradient' * exact_mean;
        predictive_sd = sqrt(f0 + gradient' * covariance * gradient);
        error_bound = 4.5 * predictive_sd / sqrt(min(d.ess_bulk));
        failures = check(failures, abs(pred.linear.mean(j) - predictive_mean) < error_bound, ...
                         sprintf("%s: predictive mean at new point %d off the exact one", engine, j));
        failures = check(failures, abs(pred.linear.sd(j) / predictive_sd - 1) < 0.12, ...
                         sprintf("%s: predictive sd at new point %d off the exact one", engine, j));
        failures = check(failures, pred.linear.lower(j) < predictive_mean && predictive_mean < pred.linear.upper(j), ...
                         sprintf("%s: the 95 %% interval at new point %d misses the exact mean", engine, j));
      end
      failures = check(failures, isequal(pred.response.mean, pred.linear.mean) && pred.draws == 2 * 1800, ...
                       [engine, ": ", "the gaussian response scale is not the linear predictor, or draws are missing"]);
      failures = check(failures, same_bits(pred.linear.mean, fieldsweep_predict(fit, new_points, new_X).linear.mean), ...
                       [engine, ": ", "prediction twice gives different bits"]);
    end
  end

  % --- Held-out recovery ('bernoulli', everything sampled) ------------------
  rand("state", 11);  randn("state", 11);
  points = rand(650, 2);
  x = points(:, 1) - 0.5;
  truth = 0.3 + 2 * x + nngp_field_draw(points, 10, 2, 0.3);
  outcome = double(rand(650, 1) < 1 ./ (1 + exp(-truth)));
  train = 1:500;  held = 501:650;
  fit = fieldsweep_fit(points(train, :), outcome(train), [ones(500, 1), x(train)], "neighbors", 10, ...
                       "iterations", 1000, "chains", 2, "workers", 1, "progress", 0, "seed", 3, "engine", engine);
  pred = fieldsweep_predict(fit, points(held, :), [ones(150, 1), x(held)]);
  p = pred.response.mean;
  base = mean(outcome(train));
  brier = [mean((p - outcome(held)) .^ 2), mean((base - outcome(held)) .^ 2)];
  log_score = [mean(log(p .^ outcome(held) .* (1 - p) .^ (1 - outcome(held)))), ...
               mean(log(base .^ outcome(held) .* (1 - base) .^ (1 - outcome(held))))];
  agreement = corr(pred.linear.mean, truth(held));
  printf("%s, held out: Brier %.3f, log score %.3f (base rate: %.3f, %.3f); correlation with the true eta %.2f\n", ...
         engine, brier(1), log_score(1), brier(2), log_score(2), agreement);
  failures = check(failures, brier(1) < 0.9 * brier(2) && log_score(1) > log_score(2) + 0.05, ...
                   [engine, ": ", "held-out Brier or log score not better than the base rate's"]);
  failures = check(failures, agreement > 0.7, [engine, ": ", "held-out predicted eta far from the truth"]);
  failures = check(failures, all(pred.response.lower <= p & p <= pred.response.upper) ...
                   && all(pred.response.lower >= 0 & pred.response.upper <= 1), [engine, ": ", "probability summaries out of order"]);

  % --- Same bits: twice, and chains side by side as in sequence -------------
  small = {points(1:60, :), outcome(1:60), [ones(60, 1), x(1:60)], "neighbors", 5, "iterations", 120, ...
           "chains", 3, "progress", 0, "seed", 4, "engine", engine};
  small{1}(31:40, :) = small{1}(1:10, :);
  small{2}(55:60) = NaN;
  one = fieldsweep_fit(small{:}, "workers", 1);
  again = fieldsweep_fit(small{:}, "workers", 1);
  side_by_side = fieldsweep_fit(small{:}, "workers", 3);
  other_seed = fieldsweep_fit(small{:}, "workers", 1, "seed", 5);
  bits = @(f) [f.draws.beta(:); f.draws.sigma2(:); f.draws.phi(:); f.draws.log_likelihood(:); f.field_draws(:)];
  failures = check(failures, same_bits(bits(one), bits(again)), [engine, ": ", "the same fit twice gives different bits"]);
  failures = check(failures, same_bits(bits(one), bits(side_by_side)), [engine, ": ", "chains side by side differ from chains in sequence"]);
  failures = check(failures, ! isequal(bits(one), bits(other_seed)), [engine, ": ", "another seed gives the same draws"]);
  failures = check(failures, ! isequal(one.draws.phi(:, 1), one.draws.phi(:, 2)), [engine, ": ", "two chains give the same draws"]);
  failures = check(failures, rows(one.sites.coordinates) == 50 && isequal(size(one.field.mean), [60, 1]) ...
                   && isequal(one.field.mean(31:40), one.field.mean(1:10)), [engine, ": ", "repeated coordinates are not one site"]);
  failures = check(failures, isequal(one.trials, 1) && strcmp(one.family, "bernoulli") && one.columns == 2 ...
                   && one.neighbors == 5, [engine, ": ", "the fit's description of its model"]);
end

% --- Refusals, before any work --------------------------------------------
xy = points(1:20, :);  ok_y = outcome(1:20);  ok_X = [ones(20, 1), x(1:20)];
bad_y = ok_y;  bad_y(3) = 2;
nan_X = ok_X;  nan_X(4, 2) = NaN;
inf_xy = xy;  inf_xy(2, 1) = Inf;
refusals = {
  "bernoulli y not 0/1",        {xy, bad_y, ok_X},                                    "fieldsweep_fit:badY"
  "binomial y above trials",    {xy, 3 * ok_y, ok_X, "family", "binomial", "trials", 2}, "fieldsweep_fit:badY"
  "non-integer trials",         {xy, ok_y, ok_X, "family", "binomial", "trials", 1.5},   "fieldsweep_fit:badTrials"
  "X with too few rows",        {xy, ok_y, ok_X(1:19, :)},                            "fieldsweep_fit:badX"
  "NaN in X",                   {xy, ok_y, nan_X},                                    "fieldsweep_fit:badX"
  "rank-deficient X",           {xy, ok_y, [ok_X, 2 * ok_X(:, 2)]},                   "fieldsweep_fit:rankDeficientX"
  "Inf in the coordinates",     {inf_xy, ok_y, ok_X},                                 "fieldsweep_fit:badCoordinates"
  "negative sigma2 prior",      {xy, ok_y, ok_X, "priors", struct("sigma2", [-1, 1])}, "fieldsweep_fit:badPriors"
  "phi prior bounds reversed",  {xy, ok_y, ok_X, "priors", struct("phi", [1, 0.5])},  "fieldsweep_fit:badPriors"
  "unknown prior",              {xy, ok_y, ok_X, "priors", struct("nu", 1)},          "fieldsweep_fit:badPriors"
  "unknown option",             {xy, ok_y, ok_X, "iteration", 10},                    "fieldsweep_fit:unknownOption"
  "unknown family",             {xy, ok_y, ok_X, "family", "poisson"},                "fieldsweep_fit:unknownFamily"
  "unknown covariance",         {xy, ok_y, ok_X, "covariance", "gauss"},              "fieldsweep_fit:unknownCovariance"
  "burn-in past the iterations", {xy, ok_y, ok_X, "iterations", 10, "burn_in", 10},   "fieldsweep_fit:badBurnIn"
  "order not a permutation",    {xy, ok_y, ok_X, "order", [1:19, 19]},                "fieldsweep_fit:badOrder"
  "starting phi outside its prior", {xy, ok_y, ok_X, "starting", struct("phi", 100)}, "fieldsweep_fit:badStarting"
  "seed beyond polyagamma's",   {xy, ok_y, ok_X, "seed", 2147484},                     "fieldsweep_fit:badSeed"
  "unknown engine",             {xy, ok_y, ok_X, "engine", "compiled"},               "fieldsweep_fit:badEngine"
};
for k = 1:rows(refusals)
  [label, inputs, identifier] = refusals{k, :};
  got = "";
  try
    fieldsweep_fit(inputs{:}, "progress", 0);
  catch caught
    got = caught.identifier;
  end
  failures = check(failures, strcmp(got, identifier), sprintf("%s: got '%s', not %s", label, got, identifier));
end
prediction_refusals = {
  "new_X with another number of columns", {one, [0.5, 0.5], 1},              "fieldsweep_predict:badNewX"
  "new coordinates of another dimension", {one, [0.5, 0.5, 0.5], [1, 0]},    "fieldsweep_predict:badNewCoordinates"
  "NaN in the new coordinates",           {one, [NaN, 0.5], [1, 0]},         "fieldsweep_predict:badNewCoordinates"
};
for k = 1:rows(prediction_refusals)
  [label, inputs, identifier] = prediction_refusals{k, :};
  got = "";
  try
    fieldsweep_predict(inputs{:});
  catch caught
    got = caught.identifier;
  end
  failures = check(failures, strcmp(got, identifier), sprintf("%s: got '%s', not %s", label, got, identifier));
end
finish_checks(failures, "fieldsweep_fit");
