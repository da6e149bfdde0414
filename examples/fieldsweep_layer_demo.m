function summary = fieldsweep_layer_demo(varargin)
%FIELDSWEEP_LAYER_DEMO  Spatial logistic regression on four layers, sampled with layersweep.
%
%   FIELDSWEEP_LAYER_DEMO is the shorter companion of FIELDSWEEP_DEMO: four
%   layers, each a 24 x 24 grid with a latent field of its own range of
%   correlation (from rough to smooth) and binary data, share one intercept.
%   The field of all four layers is sampled together, one LAYERSWEEP call
%   per iteration, with each layer's interior sites sharing that layer's
%   prior entry. It prints its progress and a summary for each layer, and
%   writes build/demo/fieldsweep_layer_demo.png in the project folder: the
%   true log odds of the four layers in the top row, their posterior means
%   below. The same options print the
%   same numbers every time.
%
%   SUMMARY = FIELDSWEEP_LAYER_DEMO(NAME, VALUE, ...) sets options and
%   returns a 4 x 1 struct array of SCORE_FIT results, one per layer. The
%   options and their defaults:
%     'side'        24     sites per side of each layer
%     'neighbors'   8      as for FIELDSWEEP_DEMO
%     'iterations'  400
%     'burn_in'     iterations/4 (rounded down)
%     'seed'        2      seeds the simulation; the sampler is seeded with
%                          1000 * seed + 1
%     'variance'    3
%     'ranges'      [0.05 0.1 0.2 0.4], the range of each layer's covariance
%     'intercept'   0.3
%     'held_out'    0.2
%     'png'         build/demo/fieldsweep_layer_demo.png in the project
%                          folder (fieldsweep_layer_demo.png in the current
%                          folder where the demo is installed as a
%                          package); '' for no picture
%
%   The entries. PRECISION_SWEEP_INPUTS(Q, 'layersweep') lays them out for
%   the prior precision Q of all four layers (block diagonal): LAYERSWEEP
%   numbers the own entries of all layers from 0 up and gives layer b the
%   shared entry b*K/4 + base. With N own entries in all, SHARED_FLAG 1 and
%   SHARED_BASE N - 1 make base = N, and K = 4*(N + 1) entries put the
%   shared ones at N, 2N + 1, 3N + 2 and 4N + 3, past the own ones; the
%   others are unused.
%
%   See also FIELDSWEEP_DEMO, LAYERSWEEP.

settings = demo_settings(struct('side', 24, 'neighbors', 8, 'iterations', 400, ...
                                'burn_in', @(s) floor(s.iterations / 4), ...
                                'seed', 2, 'variance', 3, 'ranges', [0.05 0.1 0.2 0.4], 'intercept', 0.3, ...
                                'held_out', 0.2, 'png', default_picture()), varargin);
settings.report_every = max(1, round(settings.iterations / 5));
side = settings.side;
layer_sites = side^2;
restart_random_streams(settings.seed);

layers = cell(4, 1);
precisions = cell(4, 1);
for b = 1:4
  layers{b} = simulate_logistic_data(side, settings.variance, settings.ranges(b), settings.intercept, ...
                                     settings.held_out);
  precisions{b} = grid_prior_precision(side, settings.neighbors, settings.variance, settings.ranges(b));
end
data = stack_layers(layers);

% The layers' sites one block after another, each block sharing one entry.
[flag, mask, neighbors, variances, weights, base] = precision_sweep_inputs(blkdiag(precisions{:}), 'layersweep');
fprintf(['fieldsweep layer demo: 4 layers of %d x %d sites, ranges %s; %d sites share their ' ...
         'layer''s entry, %d own theirs (%d entries)\n'], side, side, mat2str(settings.ranges), ...
        nnz(~mask), nnz(mask), numel(variances));

sweep = @(omega, response, offset, field) layersweep(flag, mask, neighbors, field, variances, weights, ...
                                                     omega, response, offset, base);
restart_random_streams(1000 * settings.seed + 1, {'layersweep', 'polyagamma'});
settings.thin = 1;
settings.trace_sites = [];
row_sums = full(sum(blkdiag(precisions{:}), 2));
chain = logistic_field_sampler(sweep, row_sums, data, settings);

fprintf('summary after %d iterations (%d burn-in), [%.2f s]:\n', settings.iterations, settings.burn_in, ...
        chain.seconds);
fprintf(['  layer  range  correlation of the posterior   classification accuracy at the held-out sites\n' ...
         '                mean with the true field      (true probabilities, majority class)\n']);
for b = 1:4
  summary(b, 1) = score_fit(chain, data, (b - 1) * layer_sites + (1:layer_sites)');
  fprintf('  %5d  %5.2f  %14.3f  %28.3f (%.3f, %.3f)\n', b, settings.ranges(b), summary(b).correlation, ...
          summary(b).accuracy, summary(b).oracle_accuracy, summary(b).majority_accuracy);
end
fprintf('  (%d held-out sites a layer; see FIELDSWEEP_DEMO for how they are scored)\n', summary(1).held_out);

if ~isempty(settings.png)
  truth = settings.intercept + data.truth;
  estimate = chain.intercept + chain.field;
  panels = cell(2, 4);
  for b = 1:4
    sites = (b - 1) * layer_sites + (1:layer_sites);
    panels{1, b} = reshape(truth(sites), side, side);
    panels{2, b} = reshape(estimate(sites), side, side);
  end
  write_panels_png(settings.png, panels, max(1, round(160 / side)), max(abs(truth)));
  fprintf('picture: %s\n  top: true log odds of layers 1 to 4; bottom: their posterior means\n', settings.png);
end
if nargout == 0
  clear summary
end
end

% Beside the main demo's, under build/demo, out of the project's sources;
% never into the folder of an installed package.
function file = default_picture()
[project, folder] = fileparts(fileparts(mfilename('fullpath')));
if strcmp(folder, 'examples')
  file = fullfile(project, 'build', 'demo', 'fieldsweep_layer_demo.png');
else
  file = 'fieldsweep_layer_demo.png';
end
end

function data = stack_layers(layers)
data = struct();
for name = fieldnames(layers{1})'
  data.(name{1}) = cell2mat(cellfun(@(layer) layer.(name{1}), layers, 'UniformOutput', false));
end
end

%!demo
%! ## A short run, on four layers of 16 x 16 sites over 200 iterations,
%! ## without the picture.
%! layers = fieldsweep_layer_demo ('side', 16, 'iterations', 200, 'burn_in', 50, 'png', '');

%!demo
%! ## The whole demo. It writes fieldsweep_layer_demo.png in the current folder.
%! layers = fieldsweep_layer_demo ();
