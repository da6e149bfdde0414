% Simulation-based calibration of fieldsweep_fit's native engine, 'negative_binomial', every parameter
% sampled (beta, sigma2, phi and the dispersion r), with exact Polya-Gamma draws and with the
% approximate ones.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
failures = fit_calibration("negative_binomial", 0, "native", 400);
failures = fit_calibration("negative_binomial", failures, "native", 200, 200);
failures = fit_calibration("negative_binomial", failures, "native", 400, 30, {"polyagamma", "approximate"});
finish_checks(failures, "fieldsweep_fit calibration, negative binomial, native engine");
