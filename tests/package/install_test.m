% The release archives as a user meets them, in an Octave started in an
% empty folder with no project folder on the path:
%   - pkg install of the Octave package reports a missing compiler or
%     LAPACK clearly and installs nothing;
%   - pkg install, pkg load: every function of the INDEX is there, the
%     modules answer help, the built-in tests of every function pass, the
%     version is the package's, the demos run; pkg uninstall removes it all;
%   - fieldsweep_build, run from the unpacked MATLAB source archive, builds
%     modules that run and pass the same tests.
%
%   octave-cli install_test.m ROOT TARBALL ZIPFILE WORK_DIR
1;

function failures = check(failures, condition, what)
  if ! condition
    printf("FAIL: %s\n", what);
    failures += 1;
  end
end

% Runs the test blocks of NAME, if it has any; true when all pass. (Which
% functions have test blocks, the package's manifest holds.)
function passed = tests_pass(name)
  [passes, total] = test(name, "quiet", stdout);
  passed = passes == total;
end

function names = folder_entries(folder)
  names = setdiff({dir(folder).name}, {".", ".."});
end

[root, tarball, zipfile, work] = argv(){end-3:end};
failures = 0;
failures = check(failures, isempty(strfind(path(), root)), "a project folder is on the path");

% A package prefix and package lists of this test's own.
prefix = fullfile(work, "packages");
archprefix = fullfile(work, "arch-packages");
pkg("prefix", prefix, archprefix);
pkg("local_list", fullfile(work, "octave_packages"));
pkg("global_list", fullfile(work, "global_octave_packages"));
installed = @() pkg("list");

missing_tools = {"CXX", "nonesuch-c++", "no C++ compiler";
                 "LAPACK_LIBS", "-lnonesuch_lapack", "needs LAPACK"};
for k = 1:rows(missing_tools)
  [variable, value, expected] = missing_tools{k, :};
  setenv(variable, value);
  output = evalc("try, pkg('install', '-local', tarball); refused = false; catch, refused = true; end");
  unsetenv(variable);
  failures = check(failures, refused, sprintf("pkg install with %s=%s did not fail", variable, value));
  failures = check(failures, ! isempty(strfind(output, expected)),
                   sprintf("with %s=%s, pkg install did not say \"%s\":\n%s", variable, value, expected, output));
  failures = check(failures, isempty(installed()), sprintf("a failed install (%s) left a package", variable));
end

pkg("install", "-local", tarball);
pkg("load", "fieldsweep");
description = pkg("describe", "fieldsweep"){1};
failures = check(failures, strcmp(fieldsweep_version(), description.version),
                 sprintf("fieldsweep_version gives %s, the package is %s", fieldsweep_version(), description.version));
functions = [description.provides{:}];
functions = [functions.functions];
is_source = @(folder, extension) cellfun(@(name) exist(fullfile(root, folder, [name extension]), "file") == 2,
                                         functions);
modules = functions(is_source("modules", ".cpp"));
tested = [modules, functions(is_source("toolbox", ".m"))];
failures = check(failures, numel(modules) >= 3 && all(ismember({"fieldsweep_demo", "fieldsweep_version"}, functions)),
                 ["the INDEX lists only " strjoin(functions, ", ")]);
for name = functions
  name = name{1};
  failures = check(failures, strncmp(which(name), prefix, numel(prefix)) || strncmp(which(name), archprefix,
                                     numel(archprefix)), sprintf("%s resolves to '%s'", name, which(name)));
end
for name = modules
  name = name{1};
  failures = check(failures, exist(name) == 3, [name ": not a compiled module"]);
  try
    help_text = evalc(sprintf("help %s", name));
  catch err
    help_text = err.message;
  end
  failures = check(failures, ! isempty(strfind(help_text, upper(name))), [name ": no help: " help_text]);
end
for name = tested
  failures = check(failures, tests_pass(name{1}), [name{1} ": its tests fail"]);
end
demo_output = evalc("demo('fieldsweep_demo', 1)");
failures = check(failures, ! isempty(strfind(demo_output, "summary after 300 iterations")),
                 sprintf("demo fieldsweep_demo printed:\n%s", demo_output));
% The whole layer demo draws its picture into the current folder, never
% into the package's.
evalc("demo('fieldsweep_layer_demo', 2)");
failures = check(failures, exist(fullfile(pwd, "fieldsweep_layer_demo.png"), "file") == 2,
                 "the layer demo wrote no picture into the current folder");

pkg("unload", "fieldsweep");
pkg("uninstall", "-local", "fieldsweep");
failures = check(failures, isempty(installed()), "pkg uninstall left the package in the list");
failures = check(failures, exist("gridsweep") == 0, "gridsweep is still found after pkg uninstall");
left = [folder_entries(prefix), folder_entries(archprefix)];
failures = check(failures, isempty(left), ["pkg uninstall left " strjoin(left, ", ")]);

% The MATLAB source archive, built by its fieldsweep_build (here in Octave).
sources = fullfile(work, "matlab");
unzip(zipfile, sources);
top = fullfile(sources, folder_entries(sources){1});
addpath(top);
built = fieldsweep_build(fullfile(work, "matlab-build"));
rmpath(top);
addpath(built);
failures = check(failures, strcmp(fieldsweep_version(), description.version),
                 "fieldsweep_version from the source archive is not the package's");
for name = tested
  name = name{1};
  % Octave keeps a class's definition from where it first met it (the
  % installed package's folder, gone by now): a class's file is looked for.
  file = fullfile(built, [name ".m"]);
  is_class = exist(file, "file") == 2 && ! isempty(regexp(fileread(file), '^classdef\s', "lineanchors", "once"));
  failures = check(failures, is_class || strncmp(which(name), built, numel(built)),
                   sprintf("%s from the source archive resolves to '%s'", name, which(name)));
  failures = check(failures, tests_pass(name), [name " from the source archive: its tests fail"]);
end

if failures > 0
  printf("release archives: %d check(s) failed\n", failures);
  exit(1);
end
printf("release archives: all checks passed\n");
