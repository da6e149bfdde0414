% Simulation-based calibration of fieldsweep_fit, 'bernoulli', every parameter sampled.
addpath(fileparts(mfilename("fullpath")));
failures = fit_calibration("bernoulli", 0);
finish_checks(failures, "fieldsweep_fit calibration, bernoulli");
