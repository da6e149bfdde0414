function settings = demo_settings(defaults, arguments)
%DEMO_SETTINGS  The defaults of a demo, with the name/value pairs given.
%
%   SETTINGS = DEMO_SETTINGS(DEFAULTS, ARGUMENTS) returns the struct DEFAULTS
%   with the fields named in the cell array ARGUMENTS ({name, value, ...})
%   set to the values that follow them. A name that is not a field of
%   DEFAULTS is an error.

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
end
