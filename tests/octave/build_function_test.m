% fieldsweep_build, the in-host build: it compiles every module into a
% folder of its own as an oct-file carrying its help text, and what it
% builds gives the sweep core's bits; a missing compiler or LAPACK is named.
% Run with the generated case script on the path.
failures = 0;
% The error fieldsweep_build raises with the environment variable `name`
% set to `value`; none if it succeeds.
function err = build_error(name, value, varargin)
  saved = getenv(name);
  setenv(name, value);
  err = [];
  try
    evalc("fieldsweep_build(varargin{:})");
  catch err
  end
  if isempty(saved)
    unsetenv(name);
  else
    setenv(name, saved);
  end
end

here = fileparts(mfilename("fullpath"));
addpath(here);
root = fileparts(fileparts(here));
addpath(root);
sweep_cases;
modules = {"gridsweep", "layersweep", "polyagamma", "spdrecip"};

out = tempname();
unwind_protect
  log = evalc("built = fieldsweep_build(out, modules);");
  failures = check(failures, strcmp(built, out), "the folder returned");
  failures = check(failures, ! isempty(strfind(log, sprintf("addpath('%s')", out))), "no addpath hint printed");
  for f = {"order_by_coordinate.m", "nngp_precision.m"}
    failures = check(failures, isfile(fullfile(out, f{1})), [f{1} ": not copied beside the modules"]);
  end
  for m = modules
    failures = check(failures, isfile(fullfile(out, [m{1} ".oct"])), [m{1} ": not built"]);
    failures = check(failures, ! isfile(fullfile(out, [m{1} ".m"])), [m{1} ": a help file beside it"]);
  end

  % The modules built here are the ones called, from a fresh load.
  addpath(out);
  cellfun(@clear, modules);
  failures = check(failures, strcmp(which("gridsweep"), fullfile(out, "gridsweep.oct")), "gridsweep resolves elsewhere");
  failures = check(failures, ! isempty(strfind(evalc("help layersweep"), "layersweep:notInt32")),
                   "layersweep: help text not built in");
  fields = {"shared_flag", "mask", "lists", "latent", "variances", "weights", "omega", "response", "offset"};
  args = cellfun(@(f) grid.(f), fields, "UniformOutput", false);
  failures = check(failures, same_bits(gridsweep(args{:}), grid.expected), "gridsweep differs from the core");
  args = cellfun(@(f) layer.(f), [fields, {"shared_base"}], "UniformOutput", false);
  failures = check(failures, same_bits(layersweep(args{:}), layer.expected), "layersweep differs from the core");
  polyagamma(7);
  failures = check(failures, same_bits(polyagamma(pg.b, pg.c), pg.expected), "polyagamma differs from the core");
  a = [4 1 0; 1 3 1; 0 1 2];
  failures = check(failures, norm(spdrecip(a) * a - eye(3)) < 1e-14, "spdrecip: not the inverse");
  failures = check(failures, isa(spdrecip(single(a)), "single"), "spdrecip: single not kept");
  try
    spdrecip([1 2; 2 1]);
    failures = check(failures, false, "spdrecip: indefinite matrix accepted");
  catch err
    failures = check(failures, strcmp(err.identifier, "MATLAB:spdrecip:dpotrf:notposdef"), err.identifier);
  end
  rmpath(out);
  cellfun(@clear, modules);

  % What is missing is named, with the identifier of its kind.
  err = build_error("CXX", "fieldsweep-no-such-compiler", fullfile(out, "no-compiler"), "gridsweep");
  failures = check(failures, ! isempty(err) && strcmp(err.identifier, "fieldsweep:build:noCompiler")
                   && ! isempty(strfind(err.message, "fieldsweep-no-such-compiler")), "missing compiler not named");
  err = build_error("LAPACK_LIBS", "-lfieldsweep_no_such_lapack", fullfile(out, "no-lapack"), "spdrecip");
  failures = check(failures, ! isempty(err) && strcmp(err.identifier, "fieldsweep:build:noLapack")
                   && ! isempty(strfind(err.message, "fieldsweep_no_such_lapack")), "missing LAPACK not named");
  try
    fieldsweep_build(out, "nosuchmodule");
    failures = check(failures, false, "unknown module accepted");
  catch err
    failures = check(failures, strcmp(err.identifier, "fieldsweep:build:unknownModule"), err.identifier);
  end
unwind_protect_cleanup
  confirm_recursive_rmdir(false, "local");
  rmdir(out, "s");
end_unwind_protect

finish_checks(failures, "build function");
