% "help <module>" prints the module's help, which names every error
% identifier the module's sources can raise, and the name still calls the
% module. An oct-file carries its help text; a MEX file's is the help file
% beside it. Run with the folder of the built modules on the path and
% FIELDSWEEP_MODULE_EXTENSION set to their extension (.oct or .mex).
failures = 0;
extension = getenv("FIELDSWEEP_MODULE_EXTENSION");
here = fileparts(mfilename("fullpath"));
addpath(here);
root = fileparts(fileparts(here));
sources = @(varargin) cellfun(@(f) fileread(fullfile(root, f)), varargin, "UniformOutput", false);
sweep_sources = @(module) sources("host/gateway.cpp", "modules/sweep_gateway.hpp", ["modules/" module ".cpp"]);
% The sweep modules' mnemonics, and spdrecip's identifiers in full.
modules = {"gridsweep",  sweep_sources("gridsweep"),  '(?:reject|set_identifier)\((?:error, )?"(\w+)"';
           "layersweep", sweep_sources("layersweep"), '(?:reject|set_identifier)\((?:error, )?"(\w+)"';
           "spdrecip",   sources("modules/spdrecip.cpp"), '"((?:mexFunction|MATLAB):spdrecip:[\w:]+)"'};

for m = 1:rows(modules)
  [module, texts, pattern] = modules{m, :};
  binary = which(module);
  failures = check(failures, exist(module) == 3, [module ": not a built module on the path"]);
  [~, ~, found] = fileparts(binary);
  failures = check(failures, strcmp(found, extension), [module ": resolves to " binary]);
  if strcmp(extension, ".mex")
    failures = check(failures, exist(fullfile(fileparts(binary), [module ".m"]), "file") == 2,
                     [module ": no help file beside " binary]);
  end

  help_text = evalc(sprintf("help %s", module));
  if strcmp(extension, ".oct")
    failures = check(failures, ! isempty(strfind(help_text, binary)), [module ": help not from " binary]);
  end
  failures = check(failures, ! isempty(strfind(help_text, upper(module))), [module ": help text not shown"]);
  identifiers = regexp(strjoin(texts, "\n"), pattern, "tokens");
  identifiers = unique([identifiers{:}]);
  failures = check(failures, numel(identifiers) >= 4, [module ": identifiers not found in the sources"]);
  for id = identifiers
    failures = check(failures, ! isempty(regexp(help_text, ["\\<" regexptranslate("escape", id{1}) "\\>"], "once")),
                     sprintf("%s: help does not name %s", module, id{1}));
  end
end

% The help files do not shadow the modules.
failures = check(failures, numel(gridsweep(0, true, {[]}, 1, {1}, {[]}, 0, 0.5, 0)) == 1, "gridsweep call");
failures = check(failures, numel(layersweep(0, true, {[]}, 1, {1}, {[]}, 0, 0.5, 0, 0)) == 1, "layersweep call");
failures = check(failures, spdrecip(4) == 0.25, "spdrecip call");

finish_checks(failures, "module help");
