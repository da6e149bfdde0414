function restart_random_streams(seed, module)
%RESTART_RANDOM_STREAMS  Seed the host's generators, and a sweep module's own.
%
%   RESTART_RANDOM_STREAMS(SEED) seeds rand and randn with SEED.
%   RESTART_RANDOM_STREAMS(SEED, MODULE) also seeds the random source of the
%   sweep module named MODULE ('gridsweep' or 'layersweep'). The module is
%   unloaded first: that drops a normal variate its last sweep may have
%   left pending, which a reseed alone keeps, so the same SEED always
%   repeats the same chain.

if exist('rng') > 0  % MATLAB, and Octave from version 7
  rng(seed);
else
  rand('state', seed);
  randn('state', seed);
end
if nargin > 1
  clear(module);
  feval(module, seed);
end
end
