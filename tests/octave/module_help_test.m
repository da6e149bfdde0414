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
sweep_sources = @(module) sources("host/gateway.cpp", "modules/module_inputs.hpp", "modules/sweep_gateway.hpp",
                                  ["modules/" module ".cpp"]);
% The mnemonics of the modules with a random source, and spdrecip's
% identifiers in full. polyagamma allocates nothing, so it cannot run out
% of memory.
mnemonic = '(?:reject|set_identifier)\((?:error, )?"(\w+)"';
modules = {"gridsweep",  sweep_sources("gridsweep"),  mnemonic;
           "layersweep", sweep_sources("layersweep"), mnemonic;
           "polyagamma", sources("modules/module_inputs.hpp", "modules/polyagamma.cpp"), mnemonic;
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

% The field modules share their input checks (modules/field_gateway.hpp,
% with the scalar check of modules/module_inputs.hpp), each using some of
% them: each help must name the mnemonics of its own source and of the
% frame, and name no mnemonic the sources do not have.
mnemonic_pattern = '(?:reject|set_identifier)\((?:error, )?"(\w+)"';
scalar_check = regexp(fileread(fullfile(root, "modules/module_inputs.hpp")),
                      'inline double real_numeric_scalar\(.*?\n}', "match", "once");
shared = regexp([fileread(fullfile(root, "modules/field_gateway.hpp")) scalar_check], mnemonic_pattern, "tokens");
for module = {"earlier_neighbors", "order_maximin", "nngp_conditionals", "nngp_residuals", "nearest_sites", ...
          "precision_sweep_inputs", "nngp_sweep"}
  module = module{1};
  [~, ~, found] = fileparts(which(module));
  failures = check(failures, strcmp(found, extension), [module ": resolves to " which(module)]);
  help_text = evalc(sprintf("help %s", module));
  failures = check(failures, ! isempty(strfind(help_text, upper(module))), [module ": help text not shown"]);
  own = regexp(strjoin(sources("host/gateway.cpp", ["modules/" module ".cpp"]), "\n"), mnemonic_pattern, "tokens");
  own = unique([own{:}]);
  for id = own
    failures = check(failures, ! isempty(regexp(help_text, ["\\<" id{1} "\\>"], "once")),
                     sprintf("%s: help does not name %s", module, id{1}));
  end
  errors_section = regexp(help_text, 'Errors \(identifier[^)]*\):(.*?)(?:\n\s*\n|See also)', "tokens", "once");
  failures = check(failures, ! isempty(errors_section), [module ": help has no Errors section"]);
  listed = regexp(errors_section{1}, '^ {1,8}(\w+) ', "tokens", "lineanchors");  % not the indented continuations
  listed = [listed{:}];
  unknown = setdiff(listed, [own, [shared{:}]]);
  failures = check(failures, numel(listed) >= 4 && isempty(unknown),
                   sprintf("%s: help names %s, which no source raises", module, strjoin(unknown, ", ")));
end
for function_name = {"order_by_coordinate", "nngp_precision"}
  help_text = evalc(sprintf("help %s", function_name{1}));
  failures = check(failures, ! isempty(strfind(help_text, upper(function_name{1}))),
                   [function_name{1} ": help text not shown"]);
end

% The help files do not shadow the modules.
failures = check(failures, numel(gridsweep(0, true, {[]}, 1, {1}, {[]}, 0, 0.5, 0)) == 1, "gridsweep call");
failures = check(failures, numel(layersweep(0, true, {[]}, 1, {1}, {[]}, 0, 0.5, 0, 0)) == 1, "layersweep call");
failures = check(failures, spdrecip(4) == 0.25, "spdrecip call");
failures = check(failures, numel(polyagamma(1, 0)) == 1, "polyagamma call");

finish_checks(failures, "module help");
