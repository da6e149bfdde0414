% Simulation-based calibration of fieldsweep_fit's native engine, 'gaussian', every parameter sampled;
% the engine is fast enough for four times the replications.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
failures = fit_calibration("gaussian", 0, "native", 400);
finish_checks(failures, "fieldsweep_fit calibration, gaussian, native engine");
