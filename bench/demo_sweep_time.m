% The time of the demo's gridsweep call, per iteration: runs the demo
% sampler under Octave's profiler and prints the mean time of the
% gridsweep calls. Run it with the folder of the modules to time on the
% path, and the examples folder, e.g. for the oct-files and then the MEX
% build of a CMake build:
%   octave-cli --path build/release/octave --path examples bench/demo_sweep_time.m
%   octave-cli --path build/release/octave-mex --path examples bench/demo_sweep_time.m
% Set `side` and `iterations` first (--eval "side = 256; source ...") for
% another grid than the demo's 48 x 48 or another length than 300.
if ! exist("side", "var")
  side = 48;
end
if ! exist("iterations", "var")
  iterations = 300;
end
profile clear;
profile on;
evalc(sprintf("fieldsweep_demo('side', %d, 'iterations', %d, 'burn_in', 0, 'png', '');", side, iterations));
profile off;
info = profile("info");
[~, ~, extension] = fileparts(which("gridsweep"));
calls = info.FunctionTable(strcmp({info.FunctionTable.FunctionName}, "gridsweep"));
printf("gridsweep (%s), %d x %d grid: %d calls, %.3f ms a call\n", extension, side, side, calls.NumCalls,
       1000 * calls.TotalTime / calls.NumCalls);
