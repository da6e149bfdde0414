% Simulation-based calibration of fieldsweep_fit's interpreted chains, 'gaussian', every parameter sampled.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
failures = fit_calibration("gaussian", 0, "interpreted", 100);
finish_checks(failures, "fieldsweep_fit calibration, gaussian");
