% Ctrl-C during a long fieldsweep_engine run: the call stops, the model is
% as it was before the call, and its next run gives the bits of a chain
% never interrupted; Octave carries on and exits normally.
%
% As in the polyagamma interrupt test, a shell started here waits for a
% file that says the long call is about to start, gives it a second, and
% sends this Octave SIGINT. The call alone would take hours (2^31 - 1
% iterations, a burn-in longer still, so that no draw is kept and nothing
% large is allocated); the test's time limit catches one that never stops.
failures = 0;
here = fileparts(mfilename("fullpath"));
addpath(here);

rand("state", 8);
xy = rand(200, 2);
[~, problem] = fieldsweep_fit(xy, double(xy(:, 1) + 0.3 * rand(200, 1) > 0.6), [], "neighbors", 5, ...
                              "iterations", 10, "chains", 1, "progress", 0);
problem.burn_in = 2^40;
uninterrupted = fieldsweep_model(problem, 1);
run(uninterrupted, 20);
run(uninterrupted, 30);
expected = fieldsweep_engine("state", uninterrupted.id);

m = fieldsweep_model(problem, 1);
run(m, 20);
before = fieldsweep_engine("state", m.id);

started = [tempname() ".started"];
system(sprintf(["(for i in $(seq 600); do [ -e %s ] && break; sleep 0.05; done; " ...
                "[ -e %s ] && sleep 1 && kill -INT %d) &"], started, started, getpid()));
fclose(fopen(started, "w"));
unwind_protect
  run(m, 2147483647);
  failures = check(failures, false, "the long run was not interrupted");
unwind_protect_cleanup
  % An interrupt is no error: Octave runs this block and then ends the
  % script, so the checks end here.
  delete(started);
  failures = check(failures, same_bits(fieldsweep_engine("state", m.id), before), ...
                   "the interrupted run left the model other than before the call");
  run(m, 30);
  failures = check(failures, same_bits(fieldsweep_engine("state", m.id), expected), ...
                   "after the interrupt the chain does not go on as an uninterrupted one");
  finish_checks(failures, "fieldsweep_engine interrupt");
  exit(0);
end_unwind_protect
