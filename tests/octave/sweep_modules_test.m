% gridsweep and layersweep as Octave loads them. Run with the folder of the
% built modules and the generated case script on the path, and
% FIELDSWEEP_MODULE_EXTENSION set to their extension (.oct or .mex).
1;
failures = 0;
addpath(fileparts(mfilename("fullpath")));
function failures = expect_error(failures, module, args, identifier)
  try
    feval(module, args{:});
    failures = check(failures, false, sprintf("%s: no error, expected %s", module, identifier));
  catch err
    failures = check(failures, strcmp(err.identifier, identifier),
                     sprintf("%s: got %s (%s), expected %s", module, err.identifier, err.message, identifier));
    failures = check(failures, strncmp(err.message, [module ": "], numel(module) + 2),
                     sprintf("%s: message '%s'", module, err.message));
  end
end

sweep_cases;
modules = {"gridsweep", grid, {"shared_flag", "mask", "lists", "latent", "variances", "weights", "omega", "response", "offset"};
           "layersweep", layer, {"shared_flag", "mask", "lists", "latent", "variances", "weights", "omega", "response", "offset", "shared_base"}};

for m = 1:rows(modules)
  [module, c, fields] = modules{m, :};
  args = cellfun(@(f) c.(f), fields, "UniformOutput", false);
  clear(module);

  % A fresh load gives what the sweep core gives, bit for bit.
  latent_before = c.latent;
  out = feval(module, args{:});
  failures = check(failures, same_bits(out, c.expected), [module ": first sweep differs from the core"]);
  failures = check(failures, same_bits(args{4}, latent_before), [module ": the caller's latent changed"]);

  % Reseed and replay (the cases have an even number of sites: nothing pending).
  feval(module, 42);
  a = feval(module, args{:});
  feval(module, 42);
  b = feval(module, args{:});
  failures = check(failures, same_bits(a, b), [module ": reseed did not replay"]);
  failures = check(failures, ! same_bits(a, c.expected), [module ": seed 42 gave the seed-5489 stream"]);

  % Unloading starts again from seed 5489.
  clear(module);
  failures = check(failures, same_bits(feval(module, args{:}), c.expected), [module ": reload did not restart"]);

  % Calls outside the contract raise identified errors, and Octave goes on.
  bad = args; bad{2} = double(bad{2});
  failures = expect_error(failures, module, bad, [module ":notLogical"]);
  bad = args; bad{3}{2} = 0;
  failures = expect_error(failures, module, bad, [module ":badNeighbor"]);
  bad = args; bad{3}{2} = NaN;
  failures = expect_error(failures, module, bad, [module ":badNeighbor"]);
  bad = args; bad{7} = bad{7}(1:end-1);
  failures = expect_error(failures, module, bad, [module ":tooFewElements"]);
  bad = args; bad{5}{3} = [];
  failures = expect_error(failures, module, bad, [module ":emptyVariance"]);
  bad = args; bad{6}{1} = single(bad{6}{1});
  failures = expect_error(failures, module, bad, [module ":notRealDouble"]);
  bad = args; bad{4} = complex(bad{4});
  failures = expect_error(failures, module, bad, [module ":notRealDouble"]);
  failures = expect_error(failures, module, args(1:3), [module ":numInputs"]);
  failures = expect_error(failures, module, {}, [module ":numInputs"]);
  failures = expect_error(failures, module, {"seed"}, [module ":notScalar"]);
  failures = expect_error(failures, module, {sparse(3)}, [module ":notScalar"]);
  % Shapes the sweep would read as something else, one input too many.
  shape = args; shape{4} = shape{4}.';
  failures = expect_error(failures, module, shape, [module ":notColumn"]);
  shape = args; shape{3}{2} = [1 2];
  failures = expect_error(failures, module, shape, [module ":notColumn"]);
  shape = args; shape{5} = shape{5}.';
  failures = expect_error(failures, module, shape, [module ":notRow"]);
  failures = expect_error(failures, module, [args {0}], [module ":numInputs"]);
  % Seeds the conversion cannot tell apart; the last one inside each end is taken.
  for seed = {3e9 + 1, 2147483648, -2147483649, 1e10, NaN, Inf}
    failures = expect_error(failures, module, seed, [module ":badSeed"]);
  end
  feval(module, 2147483647.9999998);
  feval(module, -2147483648.9999995);
  % A reseed gives no output to ask for.
  try
    x = feval(module, 5);
    failures = check(failures, false, [module ": a reseed gave an output"]);
  catch err
    failures = check(failures, strcmp(err.identifier, [module ":numOutputs"]), [module ": got " err.identifier]);
  end

  % The rejected calls drew nothing.
  clear(module);
  failures = expect_error(failures, module, bad, [module ":notRealDouble"]);
  failures = check(failures, same_bits(feval(module, args{:}), c.expected), [module ": a rejected call drew"]);
end

bad = modules{2, 2}; args = cellfun(@(f) bad.(f), modules{2, 3}, "UniformOutput", false);
args{10} = 1e10;
failures = expect_error(failures, "layersweep", args, "layersweep:notInt32");

% A variate left pending by a sweep over an odd number of sites survives a
% reseed and starts the next sweep.
args = cellfun(@(f) odd.(f), modules{1, 3}, "UniformOutput", false);
clear gridsweep;
failures = check(failures, same_bits(gridsweep(args{:}), odd.expected), "odd sweep differs from the core");
gridsweep(42);
failures = check(failures, same_bits(gridsweep(args{:}), odd.expected_after_reseed),
                 "the sweep after a reseed did not start with the pending variate");

% Octave's other representations of double data (lazy indices, ranges,
% diagonal matrices) give what the same values in full matrices give.
plain = {0, true(4, 1), {zeros(0, 1); 1; [1; 2]; [2; 3]}, [0.1; -0.2; 0.3; 0.4], {1, 2, 0.5, 1.5}, ...
         {[], 0.5, [0.2; 0], [0.1; -0.4]}, [0.5; 1; 1.5; 2], [1; 0; 1; 1], 0.25};
other = plain;
other{3} = {zeros(0, 1); 1:1; find([true; true; false]); find([false; true; true])};
other{6}{3} = diag([0.2 0.3]);
other{7} = 0.5:0.5:2;
gridsweep(7);
expected = gridsweep(plain{:});
gridsweep(7);
failures = check(failures, same_bits(gridsweep(other{:}), expected), "other representations give other bits");

% Every argument reaches the modules' own checks, objects too.
failures = expect_error(failures, "gridsweep", {@sin}, "gridsweep:notScalar");
bad = args; bad{4} = @sin;
failures = expect_error(failures, "gridsweep", bad, "gridsweep:notRealDouble");
bad = args; bad{3} = struct("a", 1);
failures = expect_error(failures, "gridsweep", bad, "gridsweep:notCell");
bad = args; bad{3}{1} = containers.Map();
failures = expect_error(failures, "gridsweep", bad, "gridsweep:notRealDouble");

% Binomial data and per-site offsets as the help gives them: y successes of
% n trials, linear predictor o + x, response y - n/2 + 0.5 - omega .* o and
% offset 0. On sites without neighbours (prior N(0, 2)) the chain's mean
% of x matches the posterior mean by quadrature.
cases = [3 10 -1.5; 0 4 0.7; 7 7 2; 5 12 0];  % y, n, o
replicas = 1000;
[y, n, o] = deal(repelem(cases(:, 1), replicas), repelem(cases(:, 2), replicas), repelem(cases(:, 3), replicas));
m = numel(y);
sites = {0, true(m, 1), repmat({zeros(0, 1)}, m, 1), [], repmat({2}, 1, m), repmat({zeros(0, 1)}, m, 1)};
clear gridsweep polyagamma;
gridsweep(1);
polyagamma(2);
x = zeros(m, 1);
total = zeros(m, 1);
for iteration = 1:300
  omega = polyagamma(n, o + x);
  x = gridsweep(sites{1:3}, x, sites{5:6}, omega, y - n / 2 + 0.5 - omega .* o, 0);
  total += (iteration > 50) * x;
end
chain_mean = mean(reshape(total / 250, replicas, []))';
points = linspace(-12, 12, 100001);
log_posterior = -points.^2 / 4 + cases(:, 1) .* (cases(:, 3) + points) - cases(:, 2) .* log1p(exp(cases(:, 3) + points));
posterior = exp(log_posterior - max(log_posterior, [], 2));
exact = posterior * points' ./ sum(posterior, 2);
failures = check(failures, max(abs(chain_mean - exact)) < 0.01,
                 sprintf("binomial with offsets: chain means %s, exact %s", mat2str(chain_mean', 4), mat2str(exact', 4)));

finish_checks(failures, "sweep modules");
