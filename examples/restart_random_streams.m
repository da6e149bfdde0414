function restart_random_streams(seed, modules)
%RESTART_RANDOM_STREAMS  Seed the host's generators, and modules' own.
%
%   RESTART_RANDOM_STREAMS(SEED) seeds rand and randn with SEED.
%   RESTART_RANDOM_STREAMS(SEED, MODULES) also seeds the random source of
%   each module named in MODULES (a name or a cell array of names:
%   'gridsweep', 'layersweep', 'polyagamma'). Each module is unloaded first:
%   that drops a normal variate its last call may have left pending, which
%   a reseed alone keeps, so the same SEED always repeats the same chain.

if exist('rng') > 0  % MATLAB, and Octave from version 7
  rng(seed);
else
  rand('state', seed);
  randn('state', seed);
end
if nargin > 1
  modules = cellstr(modules);
  for k = 1:numel(modules)
    clear(modules{k});
    feval(modules{k}, seed);
  end
end
end
