function settings = demo_settings(defaults, arguments)
%DEMO_SETTINGS  The defaults of a demo, with the name/value pairs given, checked.
%
%   SETTINGS = DEMO_SETTINGS(DEFAULTS, ARGUMENTS) returns the struct DEFAULTS
%   with the fields named in the cell array ARGUMENTS ({name, value, ...})
%   set to the values that follow them. A default given as a function handle
%   is computed from the other settings (e.g. a burn-in that follows the
%   iterations). A name that is not a field of DEFAULTS, or a value the demo
%   cannot use, is an error, raised before the demo does any work.

if mod(numel(arguments), 2) ~= 0
  error('fieldsweep:demo:badOptions', 'options come in name/value pairs');
end
settings = defaults;
for k = 1:2:numel(arguments)
  name = arguments{k};
  if ~ischar(name) || ~isfield(defaults, name)
    error('fieldsweep:demo:badOptions', 'unknown option; the options are: %s', ...
          strjoin(fieldnames(defaults)', ', '));
  end
  settings.(name) = arguments{k + 1};
end
for name = fieldnames(settings)'
  if isa(settings.(name{1}), 'function_handle')
    settings.(name{1}) = settings.(name{1})(settings);
  end
end
check_settings(settings);
end

function check_settings(s)
number = @(v) isnumeric(v) && isreal(v) && all(isfinite(v(:)));
whole = @(v) number(v) && isscalar(v) && v == fix(v);
% The option, whether its value is usable, and what it must be.
rules = {
  'side',       @(v) whole(v) && v >= 2,           'a whole number of at least 2'
  'sites',      @(v) whole(v) && v >= 20,          'a whole number of at least 20'
  'grid',       @(v) whole(v) && v >= 2,           'a whole number of at least 2'
  'chains',     @(v) whole(v) && v >= 1,           'a whole number of at least 1'
  'neighbors',  @(v) whole(v) && v >= 1,           'a whole number of at least 1'
  'iterations', @(v) whole(v) && v >= 1,           'a whole number of at least 1'
  'burn_in',    @(v) whole(v) && v >= 0 && isfield(s, 'iterations') && v < s.iterations, ...
                'a whole number below iterations, leaving some to average'
  'seed',       @(v) whole(v) && v >= 0,           'a whole number of at least 0'
  'chain',      @(v) whole(v) && v >= 0,           'a whole number of at least 0'
  'variance',   @(v) number(v) && isscalar(v) && v > 0, 'a positive number'
  'range',      @(v) number(v) && isscalar(v) && v > 0, 'a positive number'
  'dispersion', @(v) number(v) && isscalar(v) && v > 0, 'a positive number'
  'expected',   @(v) number(v) && numel(v) == 2 && v(1) > 0 && v(2) >= v(1), 'two positive numbers, low then high'
  'ranges',     @(v) number(v) && numel(v) == 4 && all(v > 0), 'four positive numbers, one per layer'
  'intercept',  @(v) number(v) && isscalar(v),     'a finite number'
  'coefficients', @(v) number(v) && numel(v) == 3, 'three finite numbers'
  'progress',   @(v) number(v) && isscalar(v) && v >= 0, 'seconds between progress lines, 0 for none'
  'held_out',   @(v) number(v) && isscalar(v) && v >= 0 && v < 1, 'a fraction from 0 up to (not including) 1'
  'png',        @(v) ischar(v) && (isempty(v) || isrow(v)), 'a file name, or '''' for no picture'
};
for r = 1:size(rules, 1)
  [name, usable, expected] = rules{r, :};
  if isfield(s, name) && ~usable(s.(name))
    error('fieldsweep:demo:badOptions', '''%s'' must be %s; it is %s', name, expected, ...
          describe(s.(name)));
  end
end
% The sampler is seeded with 1000 * seed + chain, which rng and the sweep
% modules must take as it is.
if isfield(s, 'seed')
  chain = 1;
  if isfield(s, 'chain')
    chain = s.chain;
  end
  if 1000 * s.seed + chain > 2147483647
    error('fieldsweep:demo:badOptions', ['the sampler''s seed 1000 * seed + chain (%.17g) must not pass ' ...
                                          '2147483647'], 1000 * s.seed + chain);
  end
end
end

function text = describe(value)
if ischar(value)
  text = ['''' value ''''];
elseif (isnumeric(value) || islogical(value)) && numel(value) <= 4
  text = mat2str(value);
else
  text = sprintf('a %s %s', strjoin(arrayfun(@num2str, size(value), 'UniformOutput', false), ' x '), class(value));
end
end
