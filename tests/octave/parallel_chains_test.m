% The parallel-chains example: chains run in forked workers give exactly
% what the same chains give run one after another in this process (each
% worker reseeds its own copy of the module), and differ from each other.
here = fileparts(mfilename("fullpath"));
addpath(here);
addpath(fullfile(fileparts(fileparts(here)), "examples"));
options = {"side", 15, "iterations", 101, "burn_in", 20};
% One sweep over an odd number of sites leaves a variate pending in this
% process, which forked workers inherit.
evalc("fieldsweep_demo(options{:}, 'iterations', 1, 'burn_in', 0, 'png', '');");
chains = parallel_chains(3, options{:}, "workers", 2);
failures = 0;
for k = 1:3
  evalc("serial = fieldsweep_demo(options{:}, 'chain', k, 'png', '');");
  failures = check(failures, isequal(num2hex(serial.log_odds), num2hex(chains(k).log_odds)),
                   sprintf("chain %d in a worker differs from chain %d here", k, k));
end
failures = check(failures, ! isequal(chains(1).log_odds, chains(2).log_odds), "chains 1 and 2 are the same");
finish_checks(failures, "parallel chains");
