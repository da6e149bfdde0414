% Simulation-based calibration of fieldsweep_fit, 'bernoulli', every parameter sampled.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
failures = fit_calibration("bernoulli", 0);
finish_checks(failures, "fieldsweep_fit calibration, bernoulli");
