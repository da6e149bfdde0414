function version = fieldsweep_version()
%FIELDSWEEP_VERSION  The version of fieldsweep in use.
%
%   VERSION = FIELDSWEEP_VERSION returns the version of the fieldsweep
%   modules and functions on the path as a character vector
%   'major.minor.patch', e.g. '1.0.0'. Give it, with the name and version
%   of the host, when you report or cite results computed with fieldsweep.
%
%   See also GRIDSWEEP, LAYERSWEEP, SPDRECIP.

version = '1.0.0';
end

%!assert (regexp (fieldsweep_version (), '^\d+\.\d+\.\d+$', 'match', 'once'), fieldsweep_version ())
