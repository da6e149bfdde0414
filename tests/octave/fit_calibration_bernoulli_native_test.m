% Simulation-based calibration of fieldsweep_fit's native engine, 'bernoulli', every parameter sampled;
% the engine is fast enough for four times the replications.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
failures = fit_calibration("bernoulli", 0, "native", 400);
failures = fit_calibration("bernoulli", failures, "native", 200, 200);
finish_checks(failures, "fieldsweep_fit calibration, bernoulli, native engine");
