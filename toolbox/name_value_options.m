function options = name_value_options(defaults, arguments, caller)
%NAME_VALUE_OPTIONS  Name, value pairs read against a struct of defaults.
%
%   OPTIONS = NAME_VALUE_OPTIONS(DEFAULTS, ARGUMENTS, CALLER) returns
%   DEFAULTS with the fields named in the cell array ARGUMENTS (name, value,
%   name, value, ...) set to the values that follow them; names are matched
%   without regard to case. A name that is not a field of DEFAULTS, or a
%   name without a value, is refused with the identifier CALLER:badOption.
%   Used by the toolbox functions that take options.

options = defaults;
known = fieldnames(defaults);
if mod(numel(arguments), 2) ~= 0
  error([caller ':badOption'], '%s: options come in name, value pairs', caller);
end
for k = 1:2:numel(arguments)
  name = arguments{k};
  match = [];
  if ischar(name)
    match = find(strcmpi(known, name), 1);
  end
  if isempty(match)
    error([caller ':badOption'], '%s: unknown option %s (known: %s)', caller, describe(name), ...
          strjoin(known', ', '));
  end
  options.(known{match}) = arguments{k + 1};
end
end

function text = describe(name)
if ischar(name)
  text = ['''' name ''''];
else
  text = sprintf('of class %s', class(name));
end
end

%!test
%! o = name_value_options(struct('timeout', 5, 'log', true), {'Timeout', 7}, 'f');
%! assert(o, struct('timeout', 7, 'log', true));
%!error <unknown option 'speed'> name_value_options(struct('timeout', 5), {'speed', 1}, 'f')
%!error <name, value pairs> name_value_options(struct('timeout', 5), {'timeout'}, 'f')
%!error <of class double> name_value_options(struct('timeout', 5), {3, 1}, 'f')
