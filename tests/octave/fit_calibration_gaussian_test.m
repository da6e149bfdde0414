% Simulation-based calibration of fieldsweep_fit, 'gaussian', every parameter sampled.
addpath(fileparts(mfilename("fullpath")));
failures = fit_calibration("gaussian", 0);
finish_checks(failures, "fieldsweep_fit calibration, gaussian");
