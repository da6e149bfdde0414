% Ctrl-C during a long polyagamma call: the call stops, the module stays
% loaded, its stream goes on from where it was before the call, and Octave
% carries on and exits normally.
%
% A shell started here waits for a file that says the long call is about to
% start, gives it a second to be under way, and sends this Octave SIGINT.
% The call alone would take minutes (2^31 - 1 terms); the test's time limit
% catches a call that never stops. Should the signal ever arrive before the
% call has started, the checks still hold: nothing was drawn.
failures = 0;
here = fileparts(mfilename("fullpath"));
addpath(here);

% The tilts of 3.5 and -4 draw normals: the state restored holds a pending
% variate, as the state before the call did.
c = [3.5; -4; 0.5];
clear polyagamma;
polyagamma(3);
polyagamma(1, c);
expected = polyagamma(1, c);
clear polyagamma;
polyagamma(3);
polyagamma(1, c);

started = [tempname() ".started"];
system(sprintf(["(for i in $(seq 600); do [ -e %s ] && break; sleep 0.05; done; " ...
                "[ -e %s ] && sleep 1 && kill -INT %d) &"], started, started, getpid()));
fclose(fopen(started, "w"));
unwind_protect
  polyagamma(2147483647, 1);
  failures = check(failures, false, "the long call was not interrupted");
unwind_protect_cleanup
  % An interrupt is no error: Octave runs this block and then ends the
  % script, so the checks end here.
  delete(started);
  % Unloaded, the module would start again from seed 5489.
  failures = check(failures, same_bits(polyagamma(1, c), expected),
                   "the module is not loaded with its stream where it was before the call");
  finish_checks(failures, "polyagamma_interrupt");
  exit(0);
end_unwind_protect
