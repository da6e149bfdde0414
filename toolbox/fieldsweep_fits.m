function [results, report] = fieldsweep_fits(jobs, varargin)
%FIELDSWEEP_FITS  Many fits, over the local cores or the machines of a cluster.
%
%   RESULTS = FIELDSWEEP_FITS(JOBS) fits every job of the struct array JOBS
%   and returns a struct array of JOBS's shape with fields 'fit' (what
%   FIELDSWEEP_FIT returns) and 'summary' (that fit's summary). A job has
%   the fields 'coordinates', 'y' and 'X' of FIELDSWEEP_FIT, and may have
%   'options', a cell array of FIELDSWEEP_FIT's name, value options: job k
%   is FIELDSWEEP_FIT(J.coordinates, J.y, J.X, J.options{:}), J = JOBS(k).
%   One job per fold of a cross-validation (FIELDSWEEP_CROSSVALIDATE), per
%   prior setting or per data set. Each fit depends only on its job (its
%   seeds are among its options), so RESULTS do not depend on where the
%   fits ran.
%
%   Options (name, value):
%     'cluster'           connections of FIELDSWEEP_CONNECT: the fits run on
%                         the cluster's machines (FIELDSWEEP_CLUSTER_MAP,
%                         with its fault handling). Default []: here.
%     'workers'           without a cluster, fits run side by side in this
%                         many local processes (Octave: parcellfun of the
%                         parallel package; MATLAB: parfor). Default 1: one
%                         after another in this process.
%     'timeout', 'adaptive', 'log', 'progress'
%                         passed to FIELDSWEEP_CLUSTER_MAP (per fit; a fit
%                         run with 'workers', 1 on a machine relays its
%                         chains' progress lines).
%     'fit_function'      the function called for each job (default
%                         @fieldsweep_fit); on a cluster, it must be on the
%                         servers' path.
%     'summary_function'  makes each fit's summary, here, from the fit
%                         (default: FIELDSWEEP_SUMMARY of a fit of
%                         FIELDSWEEP_FIT, without its table; for another
%                         fit function, its result's field 'summary', or []).
%
%   [RESULTS, REPORT] = FIELDSWEEP_FITS(...) also returns the REPORT of
%   FIELDSWEEP_CLUSTER_MAP (which machine returned each fit, which failed).
%
%   Errors: fieldsweep_fits:badJobs, fieldsweep_fits:badOption, and those
%   of FIELDSWEEP_CLUSTER_MAP.
%
%   See also FIELDSWEEP_CROSSVALIDATE, FIELDSWEEP_CLUSTER_MAP, FIELDSWEEP_FIT.

options = name_value_options(struct('cluster', [], 'workers', 1, 'timeout', 3600, 'adaptive', false, ...
                                    'log', true, 'progress', true, ...
                                    'fit_function', @fieldsweep_fit, 'summary_function', @fit_summary), ...
                             varargin, 'fieldsweep_fits');
if ~isstruct(jobs) || ~all(isfield(jobs, {'coordinates', 'y', 'X'}))
  error('fieldsweep_fits:badJobs', 'fieldsweep_fits: JOBS must be a struct array with fields coordinates, y and X');
end
if ~isfield(jobs, 'options')
  [jobs.options] = deal({});
end
workers = options.workers;
if ~isnumeric(workers) || ~isscalar(workers) || workers ~= fix(workers) || workers < 1
  error('fieldsweep_fits:badOption', 'fieldsweep_fits: ''workers'' must be a whole number, 1 or more');
end
run_job = @(fit_function, job) fit_function(job.coordinates, job.y, job.X, job.options{:});
items = num2cell(jobs);
if ~isempty(options.cluster) || workers == 1
  [fits, report] = fieldsweep_cluster_map(options.cluster, run_job, options.fit_function, items, ...
                                          'timeout', options.timeout, 'adaptive', options.adaptive, ...
                                          'log', options.log, 'progress', options.progress);
else
  fits = map_on_local_workers(run_job, options.fit_function, items, workers);
  report = struct('machine', {repmat({''}, size(items))}, 'failed', {{}}, 'log', {{}});
end
summaries = cellfun(options.summary_function, fits, 'UniformOutput', false);
results = struct('fit', fits, 'summary', summaries);
end

function fits = map_on_local_workers(run_job, fit_function, items, workers)
fits = cell(size(items));
if exist('OCTAVE_VERSION', 'builtin')
  pkg load parallel
  fits(:) = parcellfun(workers, @(job) run_job(fit_function, job), items(:), 'UniformOutput', false, ...
                       'VerboseLevel', 0);
else
  parfor (k = 1:numel(items), workers)
    fits{k} = run_job(fit_function, items{k});
  end
end
end

% FIELDSWEEP_SUMMARY of a fit of FIELDSWEEP_FIT, without its table; the
% field 'summary' of any other fit function's result.
function summary = fit_summary(fit)
summary = [];
if isstruct(fit) && isfield(fit, 'summary')
  summary = fit.summary;
elseif isstruct(fit) && isfield(fit, 'draws') && isfield(fit.draws, 'beta')
  evalc('summary = fieldsweep_summary(fit);');
end
end

%!test
%! jobs = struct('coordinates', {1, 2}, 'y', {3, 4}, 'X', {5, 6}, 'options', {{'scale', 10}, {'scale', 100}});
%! fit = @(c, y, X, ~, scale) struct('total', scale * (c + y + X), 'summary', c);
%! results = fieldsweep_fits(jobs, 'fit_function', fit);
%! assert([results.fit], struct('total', {90, 1200}, 'summary', {1, 2}));
%! assert([results.summary], [1, 2]);
%!error <fields coordinates, y and X> fieldsweep_fits(struct('y', 1))
%!error <whole number> fieldsweep_fits(struct('coordinates', 1, 'y', 1, 'X', 1), 'workers', 0)
