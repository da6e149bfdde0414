% fieldsweep_engine and fieldsweep_model: ids and handles (stale, freed,
% wrong type, one model for two objects), the refusals of each command, and
% the same bits on any number of threads and however the iterations are
% split into calls.
here = fileparts(mfilename("fullpath"));
addpath(here);
failures = 0;

rand("state", 21);  randn("state", 21);
xy = rand(300, 2);
X = [ones(300, 1), xy(:, 1) - 0.5, sin(5 * xy(:, 2))];
y = double(rand(300, 1) < 1 ./ (1 + exp(-(X * [0.2; 1; -0.5]))));
[~, problem] = fieldsweep_fit(xy, y, X, "neighbors", 6, "iterations", 60, "burn_in", 10, "chains", 1, ...
                              "progress", 0, "keep_field", 3);

% --- Handles ---------------------------------------------------------------
function identifier = refusal(f)
  identifier = "";
  try
    f();
  catch caught
    identifier = caught.identifier;
  end
end

m = fieldsweep_model(problem, 1);
id = m.id;
copy = m;
clear m
failures = check(failures, isequal(state(copy).iteration, 0), "a copy of a handle lost its model");
clear copy
failures = check(failures, strcmp(refusal(@() fieldsweep_engine("state", id)), "fieldsweep_engine:staleHandle"), ...
                 "the model outlived the last reference to its object");

m = fieldsweep_model(problem, 1);
delete(m);
failures = check(failures, strcmp(refusal(@() run(m, 1)), "fieldsweep_engine:badHandle"), ...
                 "a deleted object still runs");

m = fieldsweep_model(problem, 1);
old_id = m.id;
clear fieldsweep_engine
failures = check(failures, strcmp(refusal(@() run(m, 1)), "fieldsweep_engine:staleHandle"), ...
                 "an object from before clear fieldsweep_engine still runs");
fresh = fieldsweep_model(problem, 1);
failures = check(failures, fresh.id != old_id && strcmp(refusal(@() fieldsweep_engine("state", old_id)), ...
                                                        "fieldsweep_engine:staleHandle"), ...
                 "an id from before the module was cleared names a model of the new load");
clear m   % its delete meets a freed model, and says nothing
failures = check(failures, strcmp(refusal(@() fieldsweep_model(fresh.id)), "fieldsweep_engine:alreadyClaimed"), ...
                 "one model taken over by a second object");
failures = check(failures, state(fresh).iteration == 0, "a refused second object disturbed the first");
adopted = fieldsweep_model(fieldsweep_engine("create", "gaussian", "exponential", [0; 1], [0 1], [1; 2], ...
                                             [0.5; 1], [], [1; 1], [], 0, 1, [2; 1; 2; 1], [0.1; 5], ...
                                             [0; 1; 1; 1], [1; 1; 1; 0; 1; 0; 1; 3]));
failures = check(failures, adopted.sites == 2 && adopted.covariates == 1 && size(run(adopted, 3).beta, 1) == 3, ...
                 "an adopted model is not what was created");
clear adopted fresh

% --- Refusals of each command, before any work -----------------------------
p = columns(problem.X);
create_inputs = {problem.family, problem.covariance, problem.coordinates, problem.neighbors, problem.site_of, ...
                 problem.y, problem.trials, problem.X, problem.X_sites, problem.priors.beta_mean, ...
                 problem.priors.beta_covariance, [problem.priors.sigma2(:); problem.priors.tau2(:)], ...
                 problem.priors.phi(:), [problem.starting.beta; problem.starting.sigma2; problem.starting.phi; ...
                                         problem.starting.tau2], [1; 1; 1; 10; 1; 3; 1; 5]};
function inputs = changed(inputs, k, value)
  inputs{k - 1} = value;   % input k of the call; inputs{1} is input 2
end
later = problem.neighbors;  later(1, 40) = 41;
after_zero = problem.neighbors;  after_zero(:, 40) = [0; 1; zeros(rows(after_zero) - 2, 1)];
not_definite = eye(p);  not_definite(1, 1) = -1;
moved = problem.coordinates;  moved(2, :) = moved(1, :);   % site 2 onto site 1, its neighbour
cases = {
  "no command",                   {},                                                  "numInputs"
  "unknown command",              {"make"},                                            "unknownCommand"
  "a number for a command",       {3},                                                 "unknownCommand"
  "create: too few inputs",       [{"create"}, create_inputs(1:end - 1)],              "numInputs"
  "create: unknown family",       [{"create"}, changed(create_inputs, 2, "poisson")],  "unknownFamily"
  "create: unknown covariance",   [{"create"}, changed(create_inputs, 3, "gauss")],    "unknownCovariance"
  "create: NaN coordinate",       [{"create"}, changed(create_inputs, 4, [NaN, 0; xy(2:end, :)])], "notFinite"
  "create: neighbours of 299 sites", [{"create"}, changed(create_inputs, 5, problem.neighbors(:, 1:299))], "badShape"
  "create: a later neighbour",    [{"create"}, changed(create_inputs, 5, later)],      "notEarlier"
  "create: a number after a zero", [{"create"}, changed(create_inputs, 5, after_zero)], "badNeighbor"
  "create: site 301",             [{"create"}, changed(create_inputs, 6, [301; problem.site_of(2:end)])], "badSite"
  "create: y of 2",               [{"create"}, changed(create_inputs, 7, [2; problem.y(2:end)])], "badY"
  "create: trials of 0",          [{"create"}, changed(create_inputs, 8, 0 * problem.trials)], "badTrials"
  "create: X a row short",        [{"create"}, changed(create_inputs, 9, problem.X(2:end, :))], "badShape"
  "create: Inf in X",             [{"create"}, changed(create_inputs, 9, [Inf(1, p); problem.X(2:end, :)])], "notFinite"
  "create: X_sites of p - 1 columns", [{"create"}, changed(create_inputs, 10, problem.X_sites(:, 2:end))], "badShape"
  "create: beta_covariance not definite", [{"create"}, changed(create_inputs, 12, not_definite)], "badPriors"
  "create: a zero variance prior", [{"create"}, changed(create_inputs, 13, [2; 0; 2; 1])], "badPriors"
  "create: phi bounds reversed",  [{"create"}, changed(create_inputs, 14, [1; 0.5])],  "badPriors"
  "create: starting phi outside", [{"create"}, changed(create_inputs, 15, [zeros(p, 1); 1; 100; 1])], "badStarting"
  "create: thin 0",               [{"create"}, changed(create_inputs, 16, [1; 1; 1; 10; 0; 3; 1; 5])], "badSettings"
  "create: a seed of 2^32",       [{"create"}, changed(create_inputs, 16, [1; 1; 1; 10; 1; 3; 1; 2^32])], "badSettings"
  "create: repeated coordinates", [{"create"}, changed(create_inputs, 4, moved)],     "repeatedCoordinates"
  "create: threads -1",           [{"create"}, create_inputs, {-1}],                    "badThreads"
  "run: no iterations",           {"run", 1},                                           "numInputs"
  "run: a text id",               {"run", "x", 1},                                      "badHandle"
  "run: an id of 0.5",            {"run", 0.5, 1},                                      "badHandle"
  "run: a made-up id",            {"run", 12345, 1},                                    "staleHandle"
  "state: two ids",               {"state", 1, 2},                                      "numInputs"
  "field: a cell id",             {"field", {1}},                                       "badHandle"
  "free: a made-up id",           {"free", 2^40},                                       "staleHandle"
};
m = fieldsweep_model(problem, 1);
run_cases = {
  "run: iterations -1",           {"run", m.id, -1},                                    "badIterations"
  "run: iterations 2.5",          {"run", m.id, 2.5},                                   "badIterations"
  "run: threads 1.5",             {"run", m.id, 1, 1.5},                                "badThreads"
  "run: three outputs",           {"run", m.id, 1},                                     "numOutputs"
};
for k = 1:rows(cases) + rows(run_cases)
  if k <= rows(cases)
    [label, inputs, mnemonic] = cases{k, :};
  else
    [label, inputs, mnemonic] = run_cases{k - rows(cases), :};
  end
  got = "";
  try
    if strcmp(mnemonic, "numOutputs")
      [a, b, c] = fieldsweep_engine(inputs{:});
    else
      fieldsweep_engine(inputs{:});
    end
  catch caught
    got = caught.identifier;
  end
  failures = check(failures, strcmp(got, ["fieldsweep_engine:", mnemonic]), ...
                   sprintf("%s: got '%s', not fieldsweep_engine:%s", label, got, mnemonic));
end
failures = check(failures, state(m).iteration == 0, "refused calls ran the chain");

% --- The same bits on 1, 2, 3 and 8 threads, in 1 x 50 and 50 x 1 ----------
function bits = chain_bits(problem, threads, calls)
  m = fieldsweep_model(problem, 2, threads);
  draws = [];  fields = [];
  for c = 1:calls
    [d, f] = fieldsweep_engine("run", m.id, 50 / calls);
    draws = [draws; d];
    fields = [fields, f];
  end
  [mu, sd] = field(m);
  bits = [draws(:); fields(:); mu; sd; fieldsweep_engine("state", m.id)];
end
reference = chain_bits(problem, 1, 1);
failures = check(failures, numel(reference) > 300 && any(reference != 0), "the chain gave no draws");
for threads = [2, 3, 8]
  failures = check(failures, same_bits(chain_bits(problem, threads, 1), reference), ...
                   sprintf("%d threads give other bits than 1", threads));
end
failures = check(failures, same_bits(chain_bits(problem, 3, 50), reference), ...
                 "50 calls of 1 iteration give other bits than 1 call of 50");
finish_checks(failures, "fieldsweep_engine");
