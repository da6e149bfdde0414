function summary = fieldsweep_demo(varargin)
%FIELDSWEEP_DEMO  Spatial logistic regression on a synthetic grid, sampled with gridsweep.
%
%   FIELDSWEEP_DEMO simulates a latent Gaussian field with an exponential
%   covariance on a 48 x 48 grid and binary data from it, then samples the
%   field's posterior with a Gibbs sampler whose field update is one
%   GRIDSWEEP call per iteration. It prints its progress and a summary, and
%   writes fieldsweep_demo.png: the true field, the data and the posterior
%   mean field side by side (both fields with the intercept added: the log
%   odds of y = 1). The same options print the same numbers every time.
%
%   SUMMARY = FIELDSWEEP_DEMO(NAME, VALUE, ...) sets options and returns the
%   summary: the fields of SCORE_FIT, and log_odds (the posterior mean of
%   intercept + field at each site), intercept (its posterior mean) and
%   seconds (the sampler's time). The options and their defaults:
%     'side'        48     sites per side of the grid
%     'neighbors'   8      nearest earlier neighbours each site's prior
%                          conditional starts from
%     'iterations'  1000   Gibbs iterations
%     'burn_in'     iterations/5 (rounded down), left out of the
%                          posterior means
%     'seed'        1      seeds the simulation of the data
%     'chain'       1      the chain's number: the sampler (rand, randn and
%                          gridsweep) is seeded with 1000 * seed + chain,
%                          so chains on the same data are independent
%     'variance'    3      of the latent field
%     'range'       0.15   of its covariance exp(-distance / range), on the
%                          unit square
%     'intercept'   0.3    the true intercept of the linear predictor
%     'held_out'    0.2    fraction of sites whose data the sampler does
%                          not see; they score its predictions
%     'png'         'fieldsweep_demo.png' (in the current folder); '' for
%                          no picture
%
%   The prior is a nearest-neighbour Gaussian process: NNGP_FULL_CONDITIONALS
%   builds each site's conditional from its nearest earlier neighbours, with
%   SPDRECIP inverting each small neighbour covariance, and turns them into
%   the full conditionals a sweep needs. Interior sites, whose neighbours
%   lie in one common pattern, share one prior entry (mask false); the sites
%   near the edges own theirs. See LOGISTIC_FIELD_SAMPLER for the sampler.
%
%   Needs gridsweep and spdrecip on the path (see README.md).
%
%   See also FIELDSWEEP_LAYER_DEMO, GRIDSWEEP, SPDRECIP.

settings = demo_settings(struct('side', 48, 'neighbors', 8, 'iterations', 1000, ...
                                'burn_in', @(s) floor(s.iterations / 5), ...
                                'seed', 1, 'chain', 1, 'variance', 3, 'range', 0.15, 'intercept', 0.3, ...
                                'held_out', 0.2, 'png', 'fieldsweep_demo.png'), varargin);
settings.report_every = max(1, round(settings.iterations / 10));
side = settings.side;
restart_random_streams(settings.seed);

data = simulate_logistic_data(side, settings.variance, settings.range, settings.intercept, settings.held_out);
prior = nngp_full_conditionals(side, settings.neighbors, settings.variance, settings.range);
inputs = grid_sweep_inputs(prior);
fprintf(['fieldsweep demo: %d x %d grid, %d sites (%d observed), %d neighbours; ' ...
         '%d sites share prior entry %d, %d own theirs\n'], side, side, side^2, nnz(data.observed), ...
        settings.neighbors, nnz(~inputs.mask), inputs.shared_entry, nnz(inputs.mask));

sweep = @(omega, response, offset, field) gridsweep(inputs.flag, inputs.mask, prior.neighbors, field, ...
                                                    inputs.variances, inputs.weights, omega, response, offset);
restart_random_streams(1000 * settings.seed + settings.chain, 'gridsweep');
chain = logistic_field_sampler(sweep, data, settings);

summary = score_fit(chain, data);
summary.log_odds = chain.intercept + chain.field;
summary.intercept = chain.intercept;
summary.seconds = chain.seconds;
fprintf('summary after %d iterations (%d burn-in), [%.2f s]:\n', settings.iterations, settings.burn_in, ...
        chain.seconds);
fprintf('  correlation of the posterior mean with the true field  %6.3f\n', summary.correlation);
fprintf('  classification accuracy at the %d held-out sites        %6.3f\n', summary.held_out, summary.accuracy);
fprintf('    (the class the posterior mean probability favours, against the data there;\n');
fprintf('     the true probabilities score %.3f, always the majority class %.3f)\n', ...
        summary.oracle_accuracy, summary.majority_accuracy);
% Only their sum is well determined: a field on a bounded grid has a mean of its own.
fprintf('  intercept + mean of the field: posterior mean %6.3f, true %6.3f\n', ...
        chain.intercept + mean(chain.field), settings.intercept + mean(data.truth));

if ~isempty(settings.png)
  truth = settings.intercept + data.truth;
  limit = max(abs(truth));
  data_panel = limit * (2 * data.y - 1);
  data_panel(~data.observed) = NaN;
  panels = cellfun(@(v) reshape(v, side, side), {truth, data_panel, summary.log_odds}, ...
                   'UniformOutput', false);
  write_panels_png(settings.png, panels, max(1, round(240 / side)), limit);
  fprintf(['picture: %s\n  left to right: true log odds (intercept + field), data (red 1, blue 0, ' ...
           'grey held out), posterior mean log odds\n'], settings.png);
end
if nargout == 0
  clear summary
end
end

% The gridsweep inputs for these conditionals: the interior sites take the
% shared entry, which the grid rule puts at (floor(sqrt(M)) + 1) * flag;
% flag is the smallest that puts it past the own entries of the others.
function inputs = grid_sweep_inputs(prior)
[shares, representative] = shared_entry_sites(prior);
site_count = numel(shares);
own = find(~shares);
stride = floor(sqrt(site_count)) + 1;
inputs.flag = ceil(numel(own) / stride);
if inputs.flag > 255  % gridsweep takes the flag modulo 256
  error('fieldsweep:demo:tooManyOwnEntries', 'no shared entry lies past the %d own entries', numel(own));
end
inputs.shared_entry = stride * inputs.flag;
entry_count = inputs.shared_entry + 1;
inputs.mask = ~shares;
inputs.variances = num2cell(ones(1, entry_count));  % entries between the own and the shared one are unused
inputs.weights = cell(1, entry_count);
inputs.variances(1:numel(own)) = num2cell(prior.variances(own));
inputs.weights(1:numel(own)) = prior.weights(own);
inputs.variances{entry_count} = prior.variances(representative);
inputs.weights{entry_count} = prior.weights{representative};
end

%!demo
%! ## A short run, on 24 x 24 sites over 300 iterations, without the picture.
%! summary = fieldsweep_demo ('side', 24, 'iterations', 300, 'burn_in', 100, 'png', '');

%!demo
%! ## The whole demo: 48 x 48 sites over 1000 iterations. It writes
%! ## fieldsweep_demo.png in the current folder.
%! summary = fieldsweep_demo ();
