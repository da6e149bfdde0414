% Simulation-based calibration of fieldsweep_fit's interpreted chains, 'bernoulli', every parameter sampled.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
failures = fit_calibration("bernoulli", 0, "interpreted", 100);
% On a larger field, w pins the range down and phi moves mostly by the
% whitened move: a fault there (its Jacobian dropped) shows here, not on 30 sites.
failures = fit_calibration("bernoulli", failures, "interpreted", 200, 200);
finish_checks(failures, "fieldsweep_fit calibration, bernoulli");
