% The known offset of fieldsweep_fit ('offset') and fieldsweep_predict
% ('new_offset'), on both engines: a gaussian fit with an offset has the
% bits of the fit of y less it; a bernoulli fit with an offset recovers beta
% where leaving it out would not; the predicted eta moves by the new offset.
here = fileparts(mfilename("fullpath"));
addpath(here);
failures = 0;

rand("state", 21);  randn("state", 21);
xy = rand(80, 2);
x = 2 * xy(:, 1) - 1;
offset = 0.7 * sin(5 * xy(:, 2)) + 0.3 * x;
y = 0.5 + x + offset + 0.4 * randn(80, 1);
y([4, 30]) = NaN;
common = {"chains", 2, "workers", 1, "progress", 0, "neighbors", 6, "iterations", 60, "keep_field", "all"};
bits = @(f) [f.draws.beta(:); f.draws.sigma2(:); f.draws.phi(:); f.draws.tau2(:); f.draws.log_likelihood(:); ...
             f.field_draws(:); f.field.mean; f.field.sd];

for engines = {"interpreted", "native"}
  engine = engines{1};
  % --- Gaussian: the offset is y less it, bit for bit, priors' defaults too.
  % Covariates per site (interweaved draws of beta) and varying within one.
  for X = {[ones(80, 1), x], [ones(80, 1), x + 0.2 * randn(80, 1)]}
    with = fieldsweep_fit(xy, y, X{1}, "family", "gaussian", "offset", offset, "engine", engine, common{:});
    less = fieldsweep_fit(xy, y - offset, X{1}, "family", "gaussian", "engine", engine, common{:});
    failures = check(failures, same_bits(bits(with), bits(less)), ...
                     [engine ": a gaussian offset is not the fit of y less it"]);
  end
  scalar = fieldsweep_fit(xy, y, [], "family", "gaussian", "offset", 1.5, "engine", engine, common{:});
  every = fieldsweep_fit(xy, y, [], "family", "gaussian", "offset", 1.5 * ones(1, 80), "engine", engine, common{:});
  failures = check(failures, same_bits(bits(scalar), bits(every)), [engine ": a scalar offset is not one for each"]);

  % --- Bernoulli: the offset rises with x, so a fit that left it out would
  % put its slope (1.5) into beta's.
  rand("state", 22);
  places = rand(400, 2);
  slope_x = 2 * places(:, 1) - 1;
  known = 1.5 * slope_x + 0.5 * cos(4 * places(:, 2));
  outcome = double(rand(400, 1) < 1 ./ (1 + exp(-(known + 0.3 + slope_x))));
  fit = fieldsweep_fit(places, outcome, [ones(400, 1), slope_x], "offset", known, "fixed", {"sigma2", "phi"}, ...
                       "starting", struct("sigma2", 0.05, "phi", 0.2), "iterations", 600, "chains", 2, ...
                       "workers", 1, "progress", 0, "neighbors", 6, "seed", 3, "engine", engine);
  draws = reshape(fit.draws.beta, [], 2);
  z = (mean(draws) - [0.3, 1]) ./ std(draws);
  printf("%s, bernoulli with an offset: beta %.2f, %.2f (truth 0.3, 1), z %.2f, %.2f\n", engine, mean(draws), z);
  failures = check(failures, all(abs(z) < 3), [engine ": beta not recovered with a known offset"]);

  % --- Prediction: eta moves by new_offset, draw by draw.
  new_points = [0.5, 0.5; places(7, :); 0.1, 0.9];
  new_X = [ones(3, 1), [0.2; slope_x(7); -0.5]];
  base = fieldsweep_predict(fit, new_points, new_X, "draws", true);
  moved = fieldsweep_predict(fit, new_points, new_X, "draws", true, "new_offset", [1; -2; 0.25]);
  failures = check(failures, same_bits(moved.linear.draws, base.linear.draws + [1; -2; 0.25]) ...
                   && same_bits(moved.response.draws, 1 ./ (1 + exp(-moved.linear.draws))), ...
                   [engine ": new_offset does not move each predicted eta by itself"]);
end

% --- Refusals ---------------------------------------------------------------
ok_y = double(y(1:20) > 0.5);  ok_y(isnan(y(1:20))) = 0;
ok = {xy(1:20, :), ok_y, []};
nan_offset = zeros(20, 1);  nan_offset(5) = NaN;
refusals = {
  "offset of 19 entries",           [ok, {"offset", zeros(19, 1)}]
  "offset of 20 x 2",               [ok, {"offset", zeros(20, 2)}]
  "offset with a NaN",              [ok, {"offset", nan_offset}]
  "offset of Inf",                  [ok, {"offset", Inf}]
  "complex offset",                 [ok, {"offset", 1i * ones(20, 1)}]
  "offset a text",                  [ok, {"offset", "log"}]
  "gaussian y - offset overflows",  {xy(1:20, :), [1e308; ok_y(2:end)], [], "family", "gaussian", "offset", -1e308}
};
for k = 1:rows(refusals)
  [label, inputs] = refusals{k, :};
  failures = check(failures, strcmp(refusal(@() fieldsweep_fit(inputs{:}, "progress", 0)), "fieldsweep_fit:badOffset"), ...
                   label);
end
prediction_refusals = {
  "new_offset of 2 entries for 3 rows", {fit, new_points, new_X, "new_offset", [1; 2]}
  "new_offset with a NaN",              {fit, new_points, new_X, "new_offset", [1; NaN; 2]}
  "new_offset a text",                  {fit, new_points, new_X, "new_offset", "log"}
};
for k = 1:rows(prediction_refusals)
  [label, inputs] = prediction_refusals{k, :};
  failures = check(failures, strcmp(refusal(@() fieldsweep_predict(inputs{:})), "fieldsweep_predict:badNewOffset"), ...
                   label);
end
finish_checks(failures, "offset");
