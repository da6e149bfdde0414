% fieldsweep_engine and fieldsweep_model: ids and handles (stale, freed,
% wrong type, one model for two objects), the refusals of each command, and
% the same bits on any number of threads and however the iterations are
% split into calls; a chain's state exported and imported, and the
% refusals of states no chain reaches.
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
                                             [0.5; 1], [], [1; 1], [], 0, 1, [2; 1; 2; 1; 1; 0.05], [0.1; 5], ...
                                             [0; 1; 1; 1; 1], [1; 1; 1; 0; 1; 0; 1; 3; 0; 0]));
failures = check(failures, adopted.sites == 2 && adopted.covariates == 1 && size(run(adopted, 3).beta, 1) == 3, ...
                 "an adopted model is not what was created");
clear adopted fresh

% --- Refusals of each command, before any work -----------------------------
p = columns(problem.X);
create_inputs = {problem.family, problem.covariance, problem.coordinates, problem.neighbors, problem.site_of, ...
                 problem.y, problem.trials, problem.X, problem.X_sites, problem.priors.beta_mean, ...
                 problem.priors.beta_covariance, [problem.priors.sigma2(:); problem.priors.tau2(:); ...
                                                  problem.priors.r(:)], ...
                 problem.priors.phi(:), [problem.starting.beta; problem.starting.sigma2; problem.starting.phi; ...
                                         problem.starting.tau2; problem.starting.r], [1; 1; 1; 10; 1; 3; 1; 5; 1; 0]};
function inputs = changed(inputs, k, value)
  inputs{k - 1} = value;   % input k of the call; inputs{1} is input 2
end
counts = changed(create_inputs, 2, "negative_binomial");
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
  "create: a zero variance prior", [{"create"}, changed(create_inputs, 13, [2; 0; 2; 1; 1; 1])], "badPriors"
  "create: r's prior of rate 0",  [{"create"}, changed(counts, 13, [2; 1; 2; 1; 1; 0])], "badPriors"
  "create: r's prior missing",    [{"create"}, changed(counts, 13, [2; 1; 2; 1])],     "badShape"
  "create: a count of 1.5",       [{"create"}, changed(counts, 7, [1.5; problem.y(2:end)])], "badY"
  "create: a count of -1",        [{"create"}, changed(counts, 7, [-1; problem.y(2:end)])], "badY"
  "create: a count of 2^30 + 1",  [{"create"}, changed(counts, 7, [2^30 + 1; problem.y(2:end)])], "badY"
  "create: phi bounds reversed",  [{"create"}, changed(create_inputs, 14, [1; 0.5])],  "badPriors"
  "create: starting phi outside", [{"create"}, changed(create_inputs, 15, [zeros(p, 1); 1; 100; 1; 1])], "badStarting"
  "create: starting r of 0",      [{"create"}, changed(counts, 15, [zeros(p, 1); 1; 1; 1; 0])], "badStarting"
  "create: thin 0",               [{"create"}, changed(create_inputs, 16, [1; 1; 1; 10; 0; 3; 1; 5; 1; 0])], "badSettings"
  "create: a seed of 2^32",       [{"create"}, changed(create_inputs, 16, [1; 1; 1; 10; 1; 3; 1; 2^32; 1; 0])], "badSettings"
  "create: approximate 2",        [{"create"}, changed(create_inputs, 16, [1; 1; 1; 10; 1; 3; 1; 5; 1; 2])], "badSettings"
  "create: repeated coordinates", [{"create"}, changed(create_inputs, 4, moved)],     "repeatedCoordinates"
  "create: threads -1",           [{"create"}, create_inputs, {-1}],                    "badThreads"
  "create: an offset a row short", [{"create"}, create_inputs, {0, problem.offset(2:end)}], "badShape"
  "create: NaN in the offset",    [{"create"}, create_inputs, {0, [NaN; problem.offset(2:end)]}], "notFinite"
  "create: gaussian y - offset overflows", [{"create"}, changed(changed(create_inputs, 2, "gaussian"), 7, ...
                                   [1e308; problem.y(2:end)]), {0, [-1e308; problem.offset(2:end)]}], "badOffset"
  "create: an input after the offset", [{"create"}, create_inputs, {0, problem.offset, 1}], "numInputs"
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

% --- A chain's state exported, imported into a fresh model, run on ---------
% Stopped inside the burn-in (adapting) and after it: the rest of the run
% has the bits of one uninterrupted run, on other threads too.
for stop = [6, 25]
  m = fieldsweep_model(problem, 2, 1);
  run(m, stop);
  s = snapshot(m);
  fresh = fieldsweep_model(problem, 2, 3);
  restore(fresh, s);
  [d1, f1] = fieldsweep_engine("run", m.id, 50 - stop);
  [d2, f2] = fieldsweep_engine("run", fresh.id, 50 - stop);
  [mu1, sd1] = field(m);  [mu2, sd2] = field(fresh);
  failures = check(failures, same_bits([d1(:); f1(:); mu1; sd1], [d2(:); f2(:); mu2; sd2]) ...
                   && isequal(snapshot(m), snapshot(fresh)), ...
                   sprintf("a chain restored at iteration %d runs on with other bits", stop));
end
whole = fieldsweep_model(problem, 2);
[all_draws, all_fields] = fieldsweep_engine("run", whole.id, 50);
failures = check(failures, same_bits(d2, all_draws(end - rows(d2) + 1:end, :)) ...
                 && same_bits(f2, all_fields(:, end - columns(f2) + 1:end)), ...
                 "a restored chain's draws are not those of one run");
clear whole

% A state is user input: each value out of its range is refused, and the
% model is left as it was.
m = fieldsweep_model(problem, 2, 1);
run(m, 25);
[scalars, sites] = fieldsweep_engine("export", m.id);
function values = with(values, k, value)
  values(k) = value;
end
at = struct("iteration", 1, "kept", 2, "range_proposals", 3, "range_accepted", 4, "whitened_accepted", 5, ...
            "beta", 6, "sigma2", p + 6, "phi", p + 7, "tau2", p + 8, "r", p + 9);
negative_squares = sites;  negative_squares(7, 4) = -1e-300;
infinite_site = sites;  infinite_site(3, 1) = Inf;
state_cases = {
  "import: no sites",                 {"import", m.id, scalars},                                        "numInputs"
  "import: a scalar short",           {"import", m.id, scalars(1:end - 1), sites},                      "badShape"
  "import: sites of 299 rows",        {"import", m.id, scalars, sites(2:end, :)},                       "badShape"
  "import: NaN beta",                 {"import", m.id, with(scalars, at.beta, NaN), sites},             "notFinite"
  "import: an infinite field",        {"import", m.id, scalars, infinite_site},                         "notFinite"
  "import: iteration -1",             {"import", m.id, with(scalars, at.iteration, -1), sites},         "badState"
  "import: iteration 2.5",            {"import", m.id, with(scalars, at.iteration, 2.5), sites},        "badState"
  "import: iteration 2^60",           {"import", m.id, with(scalars, at.iteration, 2^60), sites},       "badState"
  "import: a draw too many kept",     {"import", m.id, with(scalars, at.kept, scalars(at.kept) + 1), sites}, "badState"
  "import: the counters of iteration 26", {"import", m.id, with(scalars, at.iteration, 26), sites},     "badState"
  "import: more accepted than proposed", ...
      {"import", m.id, with(scalars, at.range_accepted, scalars(at.range_proposals) + 1), sites}, "badState"
  "import: whitened accepted -1",     {"import", m.id, with(scalars, at.whitened_accepted, -1), sites}, "badState"
  "import: sigma2 0",                 {"import", m.id, with(scalars, at.sigma2, 0), sites},             "badState"
  "import: tau2 -1",                  {"import", m.id, with(scalars, at.tau2, -1), sites},              "badState"
  "import: r 0",                      {"import", m.id, with(scalars, at.r, 0), sites},                  "badState"
  "import: r 2^31",                   {"import", m.id, with(scalars, at.r, 2^31), sites},               "badState"
  "import: r's log scale Inf",        {"import", m.id, with(scalars, numel(scalars), Inf), sites},      "notFinite"
  "import: phi above its prior", ...
      {"import", m.id, with(scalars, at.phi, 2 * problem.priors.phi(2)), sites}, "badState"
  "import: negative field squares",   {"import", m.id, scalars, negative_squares},                      "badState"
  "import: threads 0.5",              {"import", m.id, scalars, sites, 0.5},                            "badThreads"
  "import: a made-up id",             {"import", 12345, scalars, sites},                                "staleHandle"
  "export: two ids",                  {"export", m.id, m.id},                                           "numInputs"
};
for k = 1:rows(state_cases)
  [label, inputs, mnemonic] = state_cases{k, :};
  got = refusal(@() fieldsweep_engine(inputs{:}));
  failures = check(failures, strcmp(got, ["fieldsweep_engine:", mnemonic]), ...
                   sprintf("%s: got '%s', not fieldsweep_engine:%s", label, got, mnemonic));
end
% A range within the prior at which a conditional is degenerate: nearly
% coincident sites under a long squared-exponential range.
close = [0, 0; 1e-7, 0; 1, 0; 0, 1];
degenerate = fieldsweep_engine("create", "gaussian", "squared_exponential", close, [0 1 1 1; 0 0 2 2; 0 0 0 3], ...
                               (1:4)', [0.1; 0.2; 0.3; 0.4], [], ones(4, 1), [], 0, 1, [2; 1; 2; 1; 1; 1], ...
                               [1e-6; 1e3], [0; 1; 1e-5; 1; 1], [1; 1; 1; 0; 1; 0; 1; 3; 0; 0]);
[close_scalars, close_sites] = fieldsweep_engine("export", degenerate);
close_scalars(8) = 1e3;
got = refusal(@() fieldsweep_engine("import", degenerate, close_scalars, close_sites));
failures = check(failures, strcmp(got, "fieldsweep_engine:badState"), ...
                 sprintf("a range of degenerate conditionals: got '%s', not fieldsweep_engine:badState", got));
fieldsweep_engine("free", degenerate);
incomplete = rmfield(snapshot(m), "r");
failures = check(failures, strcmp(refusal(@() restore(m, incomplete)), "fieldsweep_model:badState"), ...
                 "a state without its residuals was taken");
failures = check(failures, isequal(fieldsweep_engine("export", m.id), scalars) ...
                 && same_bits(run(m, 25).phi, d1(:, p + 2)), "refused states changed the chain");

finish_checks(failures, "fieldsweep_engine");
