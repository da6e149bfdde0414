% BENCH_DEFAULTS(DEFAULTS) sets, in the calling script's workspace, each
% field of the struct DEFAULTS that is not a variable there yet: a bench
% script's settings, any of which can be set before it runs
% (--eval "iterations = 0; source ...").
function bench_defaults(defaults)
  for [value, name] = defaults
    if ! evalin("caller", sprintf("exist('%s', 'var')", name))
      assignin("caller", name, value);
    end
  end
end
