function chain = fieldsweep_native_chain(problem, chain_number, from)
%FIELDSWEEP_NATIVE_CHAIN  One Markov chain of a spatial model fit on the native engine.
%
%   CHAIN = FIELDSWEEP_NATIVE_CHAIN(PROBLEM, CHAIN_NUMBER) runs chain
%   CHAIN_NUMBER of the fit that PROBLEM (FIELDSWEEP_FIT's second output)
%   describes, as FIELDSWEEP_RUN_CHAIN does, but natively: it prepares the
%   chain once as a FIELDSWEEP_MODEL, seeded with 1000 * PROBLEM.seed +
%   CHAIN_NUMBER, and runs its PROBLEM.iterations in calls sized so that a
%   progress line comes about every PROBLEM.progress seconds (one call when
%   PROBLEM.progress is 0). How the iterations are split into calls does
%   not change the bits, nor do PROBLEM.threads: a chain gives the same bits
%   wherever it runs. FIELDSWEEP_FIT runs its chains through this function
%   with its 'engine' option 'native' (the default).
%
%   CHAIN = FIELDSWEEP_NATIVE_CHAIN(PROBLEM, CHAIN_NUMBER, FROM) runs the
%   chain on from FROM (a chain's state field, below) to iteration
%   PROBLEM.iterations: the same bits as one run of them all from the start.
%   FROM is checked first (see FIELDSWEEP_MODEL's RESTORE).
%
%   CHAIN has the fields of FIELDSWEEP_RUN_CHAIN's chain: beta, sigma2,
%   phi, tau2, log_likelihood, and r (the negative binomial's dispersion), field_mean, field_sd, field_draws,
%   field_draw_index, acceptance, scale, whitened_acceptance,
%   whitened_scale, seed, seconds; step_seconds is NaN
%   (the engine does not time its steps apart). The two samplers follow the
%   same steps with different random numbers: they agree in law, not in
%   bits. The draws are those of this call's iterations; field_mean,
%   field_sd, acceptance and field_draw_index (numbers among all kept
%   draws) count the whole chain. CHAIN.state is the chain's complete state
%   at its end (FIELDSWEEP_MODEL's SNAPSHOT), from which it runs on.
%
%   See also FIELDSWEEP_FIT, FIELDSWEEP_MODEL, FIELDSWEEP_RUN_CHAIN.

started = tic;
model = fieldsweep_model(problem, chain_number);
done = 0;
if nargin >= 3
  restore(model, from);
  done = from.iteration;
end
if done > problem.iterations
  error('fieldsweep_native_chain:badIterations', ...
        'the chain has run %d iterations, more than PROBLEM.iterations (%d)', done, problem.iterations);
end
kept_before = floor(max(done - problem.burn_in, 0) / problem.thin);
kept_total = floor(max(problem.iterations - problem.burn_in, 0) / problem.thin);
kept = kept_total - kept_before;
p = model.covariates;
chain = struct('beta', zeros(kept, p), 'sigma2', zeros(kept, 1), 'phi', zeros(kept, 1), 'tau2', zeros(kept, 1), ...
               'r', zeros(kept, 1), 'log_likelihood', zeros(kept, 1));
fields_before = floor(kept_before / problem.field_thin);
field_count = floor(kept_total / problem.field_thin) - fields_before;
field_draws = zeros(model.sites, field_count);

first = done;
reported = 0;
kept_so_far = 0;
fields_so_far = 0;
% A first call of one range period (range_every iterations, one of which
% moves the range, the step that costs most) times an iteration; later
% calls last about the progress interval.
batch = problem.range_every;
if ~problem.progress
  batch = problem.iterations;
end
while done < problem.iterations
  batch = min(batch, problem.iterations - done);
  call_started = tic;
  [draws, fields] = run(model, batch);
  call_seconds = toc(call_started);
  rows = kept_so_far + (1:size(draws.beta, 1));
  for name = {'beta', 'sigma2', 'phi', 'tau2', 'r', 'log_likelihood'}
    chain.(name{1})(rows, :) = draws.(name{1});
  end
  kept_so_far = kept_so_far + numel(rows);
  field_draws(:, fields_so_far + (1:size(fields, 2))) = fields;
  fields_so_far = fields_so_far + size(fields, 2);
  done = done + batch;
  if problem.progress && (toc(started) - reported >= problem.progress || done == problem.iterations)
    reported = toc(started);
    progress_line(sprintf('fieldsweep_fit: chain %d, iteration %d of %d, %.1f s elapsed, about %.1f s remaining', ...
                          chain_number, done, problem.iterations, reported, ...
                          reported / (done - first) * (problem.iterations - done)));
  end
  if problem.progress
    batch = max(1, round(problem.progress * batch / max(call_seconds, 1e-6)));
  end
end

[chain.field_mean, chain.field_sd] = field(model);
final = state(model);
chain.field_draws = field_draws;
chain.field_draw_index = (fields_before + (1:field_count))' * problem.field_thin;
chain.acceptance = final.range_accepted / max(final.range_proposals, 1);
chain.scale = final.centred_scale;
chain.whitened_acceptance = final.whitened_accepted / max(final.range_proposals, 1);
chain.whitened_scale = final.whitened_scale;
chain.seed = 1000 * problem.seed + chain_number;
chain.seconds = toc(started);
chain.step_seconds = NaN(1, 6);
chain.state = snapshot(model);
end

%!test
%! rand ("state", 6);
%! xy = rand (30, 2);
%! [~, problem] = fieldsweep_fit (xy, double (xy(:, 2) > 0.4), [], "iterations", 30, "burn_in", 10, ...
%!                               "chains", 1, "progress", 0, "neighbors", 4, "keep_field", 5, "range_every", 1);
%! chain = fieldsweep_native_chain (problem, 2);
%! assert (size (chain.beta), [20, 1]);
%! assert (chain.seed, 1002);
%! assert (chain.field_draw_index, [5; 10; 15; 20]);
%! assert (size (chain.field_draws), [30, 4]);
%! ## A progress line after every iteration: thirty calls of one iteration.
%! problem.progress = 1e-9;
%! lines = evalc ("again = fieldsweep_native_chain (problem, 2);");
%! assert (numel (strfind (lines, "fieldsweep_fit: chain 2")), 30);
%! assert (isequal (again.phi, chain.phi) && isequal (again.field_draws, chain.field_draws));
%! ## range_every 3: a first call of one range period, then one iteration
%! ## a call; the same bits as one call of all thirty.
%! problem.range_every = 3;
%! problem.progress = 0;
%! whole = fieldsweep_native_chain (problem, 2);
%! problem.progress = 1e-9;
%! lines = evalc ("again = fieldsweep_native_chain (problem, 2);");
%! assert (numel (strfind (lines, "fieldsweep_fit: chain 2")), 28);
%! assert (isequal (again.phi, whole.phi) && isequal (again.beta, whole.beta) ...
%!         && isequal (again.field_draws, whole.field_draws) && isequal (again.field_mean, whole.field_mean));
