classdef fieldsweep_model < handle
%FIELDSWEEP_MODEL  One chain of a spatial model fit, prepared once and run natively.
%
%   M = FIELDSWEEP_MODEL(PROBLEM, CHAIN_NUMBER) prepares chain CHAIN_NUMBER
%   (a whole number from 1) of the fit that PROBLEM describes (the second
%   output of FIELDSWEEP_FIT): the neighbours, conditionals, the field's
%   sites in spatial tiles, the data and the chain's state are checked and laid
%   out once, in the native engine (FIELDSWEEP_ENGINE), and kept there
%   between calls. The chain is seeded with 1000 * PROBLEM.seed +
%   CHAIN_NUMBER, as FIELDSWEEP_RUN_CHAIN seeds its own; the two samplers
%   follow the same steps (see FIELDSWEEP_RUN_CHAIN) but draw different
%   random numbers, so they agree in law, not in bits.
%   M = FIELDSWEEP_MODEL(PROBLEM, CHAIN_NUMBER, THREADS) sets the threads of
%   its runs: 0 (default, or PROBLEM.threads) chooses one per 2048 sites, at
%   most 8 and no more than the idle cores; a number asks for that many.
%   M = FIELDSWEEP_MODEL(ID) takes over a model made by
%   FIELDSWEEP_ENGINE('create', ...); a model belongs to one object only.
%
%   M is a handle: copies of it are one model. The model is freed when the
%   last reference to M goes (CLEAR, a new value, the end of a function)
%   and by DELETE(M). CLEAR FIELDSWEEP_ENGINE frees every model: an object
%   made before it is stale, and its methods are refused
%   (fieldsweep_engine:staleHandle). An object is not saved with its model:
%   one loaded from a file is stale too.
%
%   [DRAWS, FIELDS] = RUN(M, ITERATIONS) runs ITERATIONS more iterations.
%   DRAWS has the draws kept in them: beta (K x p), sigma2, phi, tau2, r
%   (the negative binomial's dispersion) and log_likelihood (K x 1 each;
%   tau2 and r hold their starting values in the families without them); FIELDS (n x D) the kept field draws (every
%   PROBLEM.field_thin-th kept draw), at the sites in the fit's order. The
%   bits depend on the seed alone: not on the threads, nor on how the
%   iterations are split into calls. RUN(M, ITERATIONS, THREADS) sets the
%   threads of this call. Ctrl-C (in Octave) ends a run and leaves the
%   model as it was before it.
%
%   S = STATE(M): iteration (run so far), beta, sigma2, phi, tau2, r, the
%   proposal scales (centred_scale, variance_scale, whitened_scale,
%   r_scale), and
%   range_proposals (range iterations after the burn-in), range_accepted
%   and whitened_accepted (their centred and whitened moves accepted).
%
%   S = SNAPSHOT(M): the chain's complete state, a plain struct: iteration,
%   kept (draws kept so far), range_proposals, range_accepted,
%   whitened_accepted, beta, sigma2, phi, tau2, dispersion (r: the name r
%   is the residuals'), the proposals' log scales (log_centred_scale,
%   log_variance_scale, log_whitened_scale, log_dispersion_scale), and at
%   each site in the fit's order (n x 1 each) the field w, its residuals r,
%   and the running mean field_mean and sums of squares field_squares of
%   the kept fields. RESTORE(M, S) sets the chain of a model made from the
%   same PROBLEM and CHAIN_NUMBER to S: it then runs on with the bits of
%   the chain S was read from, as if it had never stopped. S is checked
%   first (fieldsweep_model:badState for a struct without these fields or
%   of other sizes; fieldsweep_engine:badState for values no chain of this
%   model reaches: counters that do not match the iteration, a sigma2 not
%   positive, an r not positive, a phi outside its prior, ...); a refused S
%   leaves M as it was.
%   RESTORE(M, S, THREADS) sets the threads of this call.
%
%   [MEAN, SD] = FIELD(M): the field's mean and sd at each site over the
%   draws kept so far.
%
%   Example:
%     xy = rand (500, 2);
%     y = double (rand (500, 1) < 1 ./ (1 + exp (-sin (5 * xy(:, 1)))));
%     [~, problem] = fieldsweep_fit (xy, y, [], 'iterations', 10, 'chains', 1, 'progress', 0);
%     m = fieldsweep_model (problem, 1);
%     run (m, 500);                 % burn-in (PROBLEM.burn_in is 5 here)
%     draws = run (m, 1000);
%     [w_mean, w_sd] = field (m);
%     clear m                       % frees the model
%
%   See also FIELDSWEEP_FIT, FIELDSWEEP_ENGINE, FIELDSWEEP_RUN_CHAIN.

  properties (SetAccess = private)
    sites = 0;       % n, the field's sites
    covariates = 0;  % p, the coefficients beta
  end
  properties (SetAccess = private, Transient)
    id = NaN;        % the engine's id of the model; NaN: none
  end

  methods
    function obj = fieldsweep_model(problem, chain_number, threads)
      if nargin == 1 && isnumeric(problem)
        fieldsweep_engine('claim', problem);
        obj.id = problem;
        state = fieldsweep_engine('state', problem);
        [mean_field, ~] = fieldsweep_engine('field', problem);
        obj.sites = numel(mean_field);
        obj.covariates = numel(state) - 12;
        return
      end
      if nargin < 2
        error('fieldsweep_model:numInputs', 'FIELDSWEEP_MODEL takes PROBLEM and CHAIN_NUMBER, or a model id');
      end
      check_problem(problem);
      if ~isnumeric(chain_number) || ~isscalar(chain_number) || ~isreal(chain_number) ...
          || chain_number ~= fix(chain_number) || ~(chain_number >= 1)
        error('fieldsweep_model:badChainNumber', 'CHAIN_NUMBER must be a whole number from 1');
      end
      if nargin < 3
        threads = problem.threads;
      end
      seed = 1000 * problem.seed + chain_number;
      if seed > 2^32 - 1
        error('fieldsweep_model:badChainNumber', '1000 * PROBLEM.seed + CHAIN_NUMBER must be at most 2^32 - 1');
      end
      priors = problem.priors;
      sample = problem.sample;
      starting = problem.starting;
      % A problem of a version before offsets has none; one before the
      % negative binomial, no r (nor the approximate Polya-Gamma draws).
      offset = [];
      if isfield(problem, 'offset')
        offset = problem.offset;
      end
      if ~isfield(priors, 'r')
        [priors.r, starting.r, sample.r] = deal([1, 0.05], 1, false);
      end
      approximate = isfield(problem, 'polyagamma') && strcmp(problem.polyagamma, 'approximate');
      id = fieldsweep_engine('create', problem.family, problem.covariance, problem.coordinates, ...
                             problem.neighbors, problem.site_of, problem.y, problem.trials, problem.X, ...
                             problem.X_sites, priors.beta_mean, priors.beta_covariance, ...
                             [priors.sigma2(:); priors.tau2(:); priors.r(:)], priors.phi(:), ...
                             [starting.beta(:); starting.sigma2; starting.phi; starting.tau2; starting.r], ...
                             [sample.sigma2; sample.phi; sample.tau2; problem.burn_in; problem.thin; ...
                              problem.field_thin; problem.range_every; seed; sample.r; approximate], threads, ...
                             offset);
      fieldsweep_engine('claim', id);
      obj.id = id;
      obj.sites = size(problem.coordinates, 1);
      obj.covariates = size(problem.X, 2);
    end

    function [draws, fields] = run(obj, iterations, varargin)
      [values, fields] = fieldsweep_engine('run', obj.id, iterations, varargin{:});
      p = obj.covariates;
      draws = struct('beta', values(:, 1:p), 'sigma2', values(:, p + 1), 'phi', values(:, p + 2), ...
                     'tau2', values(:, p + 3), 'r', values(:, p + 4), 'log_likelihood', values(:, p + 5));
    end

    function s = state(obj)
      v = fieldsweep_engine('state', obj.id);
      p = obj.covariates;
      s = struct('iteration', v(1), 'beta', v(2:p + 1), 'sigma2', v(p + 2), 'phi', v(p + 3), 'tau2', v(p + 4), ...
                 'r', v(p + 5), 'centred_scale', v(p + 6), 'variance_scale', v(p + 7), 'whitened_scale', v(p + 8), ...
                 'r_scale', v(p + 9), 'range_proposals', v(p + 10), 'range_accepted', v(p + 11), ...
                 'whitened_accepted', v(p + 12));
    end

    function s = snapshot(obj)
      [scalars, sites] = fieldsweep_engine('export', obj.id);
      s = cell2struct(num2cell(scalars(1:5)), snapshot_counters(), 1);
      p = obj.covariates;
      s.beta = scalars(6:p + 5);
      values = num2cell(scalars(p + 6:end));
      [s.sigma2, s.phi, s.tau2, s.dispersion, s.log_centred_scale, s.log_variance_scale, s.log_whitened_scale, ...
       s.log_dispersion_scale] = values{:};
      for k = 1:4
        s.(snapshot_columns(){k}) = sites(:, k);
      end
    end

    function restore(obj, s, varargin)
      % A state of a version before the negative binomial has no r, which
      % its family never read: r and its scale as a model starts them.
      if isstruct(s) && isscalar(s) && ~any(isfield(s, {'dispersion', 'log_dispersion_scale'}))
        [s.dispersion, s.log_dispersion_scale] = deal(1, log(0.5));
      end
      names = [snapshot_counters(), {'beta', 'sigma2', 'phi', 'tau2', 'dispersion', 'log_centred_scale', ...
                                    'log_variance_scale', 'log_whitened_scale', 'log_dispersion_scale'}, ...
               snapshot_columns()];
      sizes = [ones(1, 5), obj.covariates, ones(1, 8), obj.sites * ones(1, 4)];
      if ~isstruct(s) || ~isscalar(s) || ~all(isfield(s, names)) ...
          || ~all(cellfun(@(name, count) isnumeric(s.(name)) && numel(s.(name)) == count, names, num2cell(sizes)))
        error('fieldsweep_model:badState', ['S must be a chain state SNAPSHOT returns, of a model of %d sites ' ...
              'and %d covariates'], obj.sites, obj.covariates);
      end
      values = cellfun(@(name) double(s.(name)(:)), names, 'UniformOutput', false);
      fieldsweep_engine('import', obj.id, vertcat(values{1:14}), [values{15:18}], varargin{:});
    end

    function [mean_field, sd_field] = field(obj)
      [mean_field, sd_field] = fieldsweep_engine('field', obj.id);
    end

    function delete(obj)
      if isnan(obj.id)
        return
      end
      try
        fieldsweep_engine('free', obj.id);
      catch err
        % Freed already with the module (CLEAR FIELDSWEEP_ENGINE).
        if ~strcmp(err.identifier, 'fieldsweep_engine:staleHandle')
          rethrow(err);
        end
      end
      obj.id = NaN;
    end
  end
end

function names = snapshot_counters()
names = {'iteration', 'kept', 'range_proposals', 'range_accepted', 'whitened_accepted'};
end

function names = snapshot_columns()
names = {'w', 'r', 'field_mean', 'field_squares'};
end

function check_problem(problem)
needed = {'family', 'covariance', 'coordinates', 'neighbors', 'site_of', 'y', 'trials', 'X', 'X_sites', ...
          'priors', 'starting', 'sample', 'burn_in', 'thin', 'field_thin', 'range_every', 'seed', 'threads'};
if ~isstruct(problem) || ~isscalar(problem) || ~all(isfield(problem, needed))
  error('fieldsweep_model:badProblem', 'PROBLEM must be the problem struct FIELDSWEEP_FIT returns as its second output');
end
end

%!shared problem
%! rand ("state", 4);
%! xy = rand (40, 2);
%! [~, problem] = fieldsweep_fit (xy, double (xy(:, 1) > 0.5), [], "iterations", 20, "chains", 1, ...
%!                               "progress", 0, "neighbors", 4);
%!test
%! m = fieldsweep_model (problem, 1);
%! [draws, fields] = run (m, 20);
%! assert (size (draws.beta), [10, 1]);
%! assert (size (fields, 1), 40);
%! assert (state (m).iteration, 20);
%! [mu, sd] = field (m);
%! assert (size (mu), [40, 1]);
%!test
%! m = fieldsweep_model (problem, 1);
%! id = m.id;
%! clear m
%! fail ("fieldsweep_engine ('state', id)", "freed");
%!error id=fieldsweep_model:badProblem fieldsweep_model (struct ("family", "bernoulli"), 1)
%!error id=fieldsweep_model:badChainNumber fieldsweep_model (problem, 0)
%!error id=fieldsweep_engine:alreadyClaimed
%! m = fieldsweep_model (problem, 1);
%! fieldsweep_model (m.id);
