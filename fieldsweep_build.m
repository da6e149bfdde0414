function out_dir = fieldsweep_build(out_dir, modules)
%FIELDSWEEP_BUILD  Compile the fieldsweep modules in MATLAB or Octave.
%
%   FIELDSWEEP_BUILD compiles the modules (gridsweep, layersweep, polyagamma,
%   spdrecip, earlier_neighbors, order_maximin, nngp_conditionals,
%   nngp_residuals, nearest_sites, precision_sweep_inputs, nngp_sweep and
%   fieldsweep_engine)
%   for the running MATLAB or
%   GNU Octave and puts them into build/host-matlab or build/host-octave
%   under the project folder: in MATLAB MEX files, each with the help file
%   that "help <module>" reads beside it; in Octave oct-files, which carry
%   their help text (made from the same help file) themselves, each with
%   the test blocks of that file beside it, which "test <module>" runs. The
%   interpreted functions of the toolbox folder (chain_diagnostics,
%   order_by_coordinate, nngp_precision, fieldsweep_version) are copied
%   beside them.
%   Run it from the project folder (or with the project folder on the path);
%   it finds the sources beside itself. Then add the folder it names to the
%   path, e.g. addpath(fullfile(pwd, 'build', 'host-octave')).
%
%   FIELDSWEEP_BUILD(OUT_DIR) builds into OUT_DIR instead (created if need
%   be). FIELDSWEEP_BUILD(OUT_DIR, MODULES) builds only the modules named in
%   MODULES, a name or a cell array of names; give [] for the default
%   OUT_DIR. DIR = FIELDSWEEP_BUILD(...) returns the folder.
%
%   Both hosts compile C++17 with optimisation and with -ffp-contract=off
%   and no fast-math, so that every floating-point operation rounds on its
%   own and the modules give the same bits as the CMake build
%   (-fno-math-errno only lets sqrt be the instruction, inlined).
%     Octave: mkoctfile, with the compiler "mkoctfile -p CXX" names
%             (the CXX environment variable overrides it); spdrecip links
%             the LAPACK and BLAS Octave itself uses ("mkoctfile -p
%             LAPACK_LIBS" and BLAS_LIBS; the environment variables of the
%             same names override them), with 32-bit integers. The function
%             sets CXXFLAGS for the compile and restores it afterwards.
%     MATLAB: mex with the 32-bit array-dimension API (-compatibleArrayDims)
%             and -O, exporting mexFunction alone (on Linux bound to the
%             symbol version MEX by host/mex.map); spdrecip links MATLAB's
%             own LAPACK, libmwlapack, with 64-bit integers.
%   The field modules need the header of nanoflann: the copy in the
%   third_party folder of the release's source archive, else that of the
%   system (Debian: libnanoflann-dev), looked for in the usual folders or
%   in the one the environment variable NANOFLANN_INCLUDE_DIR names. nngp_sweep needs
%   the headers of Random123 (Debian: librandom123-dev), found the same way
%   or in the folder RANDOM123_INCLUDE_DIR names.
%
%   Errors:
%     fieldsweep:build:noCompiler     no working C++ compiler, or no
%                                     mkoctfile (Octave) / no compiler set
%                                     up for mex (MATLAB)
%     fieldsweep:build:noLapack       no LAPACK or BLAS library to link
%                                     spdrecip against
%     fieldsweep:build:noHeaders      the nanoflann or Random123
%                                     headers a module needs are not found
%     fieldsweep:build:failed         the compiler reported an error (its
%                                     output is in the message)
%     fieldsweep:build:unknownModule  MODULES names something else
%     fieldsweep:build:noFolder       OUT_DIR cannot be created
%
%   CMake stays the build of record (see README.md): it also builds the
%   tests and the MATLAB modules without MATLAB at hand.
%
%   See also GRIDSWEEP, LAYERSWEEP, POLYAGAMMA, SPDRECIP.

root = fileparts(mfilename('fullpath'));
in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
field_modules = {'earlier_neighbors', 'order_maximin', 'nngp_conditionals', 'nngp_residuals', 'nearest_sites', ...
                 'precision_sweep_inputs'};
counter_random_modules = {'nngp_sweep', 'fieldsweep_engine'};
all_modules = [{'gridsweep', 'layersweep', 'polyagamma', 'spdrecip'}, field_modules, counter_random_modules];

if nargin < 2 || isempty(modules)
  modules = all_modules;
elseif ischar(modules)
  modules = {modules};
end
unknown = setdiff(modules, all_modules);
if ~isempty(unknown)
  error('fieldsweep:build:unknownModule', 'no module named %s; the modules are %s', ...
        unknown{1}, strjoin(all_modules, ', '));
end
if nargin < 1 || isempty(out_dir)
  if in_octave
    out_dir = fullfile(root, 'build', 'host-octave');
  else
    out_dir = fullfile(root, 'build', 'host-matlab');
  end
end
if in_octave
  compile = octave_compiler(root);
else
  compile = matlab_compiler(root);
end
if ~exist(out_dir, 'dir') && ~mkdir(out_dir)
  error('fieldsweep:build:noFolder', 'cannot create the folder %s', out_dir);
end
for k = 1:numel(modules)
  name = modules{k};
  clear(name);  % a loaded module keeps running its old code until unloaded
  sources = {fullfile(root, 'modules', [name '.cpp']), fullfile(root, 'host', 'gateway.cpp')};
  if any(strcmp(name, field_modules))
    sources = [field_include_flags(root), sources];
  elseif any(strcmp(name, counter_random_modules))
    % Its gateway shares the field modules' input checks, which include nanoflann.
    sources = [random123_include_flags(root), field_include_flags(root), sources];
  end
  built = compile(name, sources, out_dir);
  help_file = fullfile(root, 'modules', [name '.m']);
  if in_octave
    write_test_blocks(help_file, fullfile(out_dir, [name '.cpp-tst']));
  else
    copyfile(help_file, out_dir);
  end
  fprintf('built %s\n', built);
end
toolbox = dir(fullfile(root, 'toolbox', '*.m'));
for k = 1:numel(toolbox)
  copyfile(fullfile(root, 'toolbox', toolbox(k).name), out_dir);
end
fprintf('to use the modules: addpath(''%s'')\n', out_dir);
if nargout == 0
  clear out_dir
end
end

% ---------------------------------------------------------------- Octave

function compile = octave_compiler(root)
% Called by name: MATLAB's parser rejects a name that starts with '_'.
config = @(name) feval('__octave_config_info__', name);
mkoctfile = fullfile(config('bindir'), 'mkoctfile');
if ~exist([mkoctfile config('EXEEXT')], 'file')
  error('fieldsweep:build:noCompiler', ...
        ['mkoctfile, the compiler driver of Octave, is missing (looked for %s); ' ...
         'install it with Octave''s development files (Debian: apt-get install liboctave-dev)'], mkoctfile);
end
cxx = mkoctfile_variable(mkoctfile, 'CXX');
[status, ~] = system([cxx ' --version 2>&1']);
if isempty(cxx) || status ~= 0
  error('fieldsweep:build:noCompiler', ...
        ['no C++ compiler: "%s" (from mkoctfile -p CXX, or the CXX environment variable) does not run; ' ...
         'install one (Debian: apt-get install g++) or set CXX to one that does'], cxx);
end
lapack = strsplit(strtrim([mkoctfile_variable(mkoctfile, 'LAPACK_LIBS') ' ' ...
                           mkoctfile_variable(mkoctfile, 'BLAS_LIBS')]));
% The floating-point flags of the CMake build (which optimises with -O3:
% the same bits); mkoctfile takes compiler flags only from the environment.
flags = '-O2 -std=c++17 -ffp-contract=off -fno-fast-math -fno-math-errno -fvisibility=hidden -fvisibility-inlines-hidden';
compile = @(name, sources, out_dir) octave_compile(mkoctfile, flags, root, lapack, name, sources, out_dir);
end

function value = mkoctfile_variable(mkoctfile, name)
[status, value] = system(sprintf('"%s" -p %s', mkoctfile, name));
value = strtrim(value);
if status ~= 0
  value = '';
end
end

function built = octave_compile(mkoctfile, flags, root, lapack, name, sources, out_dir)
built = fullfile(out_dir, [name '.oct']);
% The oct-file's help text: the module's help file, wrapped as a string
% literal (as the CMake build wraps it) for host/gateway.cpp.
help_dir = tempname();
mkdir(help_dir);
cleanup = onCleanup(@() confirm_and_remove(help_dir));
fid = fopen(fullfile(help_dir, 'module_help.inc'), 'w');
fprintf(fid, 'static const char fieldsweep_module_help_source[] = R"fieldsweep_help(%s)fieldsweep_help";\n', ...
        fileread(fullfile(root, 'modules', [name '.m'])));
fclose(fid);
args = [{'-DFIELDSWEEP_HOST_OCTFILE', ['-DFIELDSWEEP_MODULE=' name], ['-I' root], ['-I' help_dir]}, sources];
if strcmp(name, 'spdrecip')
  if all(cellfun(@isempty, lapack))
    error('fieldsweep:build:noLapack', ...
          'spdrecip needs LAPACK, but mkoctfile -p LAPACK_LIBS names none (Debian: apt-get install liblapack-dev)');
  end
  args = [args, lapack(~cellfun(@isempty, lapack))];
end
args = [args, {'-o', built}];
command = sprintf('"%s"', mkoctfile);
for k = 1:numel(args)
  command = sprintf('%s "%s"', command, args{k});
end

saved_flags = getenv('CXXFLAGS');
setenv('CXXFLAGS', flags);
[status, output] = system([command ' 2>&1']);
if isempty(saved_flags)
  unsetenv('CXXFLAGS');
else
  setenv('CXXFLAGS', saved_flags);
end
if status ~= 0
  report_failure(name, output, lapack);
end
end

function confirm_and_remove(folder)
confirm_recursive_rmdir(false, 'local');
rmdir(folder, 's');
end

% "test <module>" finds the test blocks of the module's help file (the %!
% lines after its help text) in this file beside the oct-file.
function write_test_blocks(help_file, tests_file)
text = fileread(help_file);
start = strfind(text, sprintf('\n%%!'));
fid = fopen(tests_file, 'w');
if ~isempty(start)
  fwrite(fid, text(start(1) + 1:end));
end
fclose(fid);
end

% ---------------------------------------------------------------- MATLAB

function compile = matlab_compiler(root)
selected = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(selected)
  error('fieldsweep:build:noCompiler', ...
        ['no C++ compiler is set up for mex; install a supported one (Linux: g++; macOS: Xcode; ' ...
         'Windows: the MinGW-w64 add-on or Visual Studio) and run: mex -setup C++']);
end
is_msvc = strncmpi(selected(1).ShortName, 'MSVC', 4);
compile = @(name, sources, out_dir) matlab_compile(root, is_msvc, name, sources, out_dir);
end

function built = matlab_compile(root, is_msvc, name, sources, out_dir)
args = {'-compatibleArrayDims', '-O', '-outdir', out_dir, '-output', name, ['-I' root]};
if is_msvc
  args{end + 1} = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
else
  args{end + 1} = ['CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math -fno-math-errno ' ...
                   '-fvisibility=hidden -fvisibility-inlines-hidden'];
end
if isunix && ~ismac
  % mex passes its own export map (also a version MEX exporting only
  % mexFunction) through these two variables; ours takes its place rather
  % than joining it, as two maps would define the version MEX twice.
  export = sprintf('-Wl,--version-script,"%s"', fullfile(root, 'host', 'mex.map'));
  args = [args, {['LINKEXPORT=' export], ['LINKEXPORTVER=' export]}];
end
if strcmp(name, 'spdrecip')
  require_matlab_lapack();
  args = [args, {'-DFIELDSWEEP_LAPACK_INT64', '-lmwlapack'}];
end
try
  mex(args{:}, sources{:});
catch failure
  report_failure(name, failure.message, {'-lmwlapack'});
end
built = fullfile(out_dir, [name '.' mexext]);
end

function require_matlab_lapack()
arch = computer('arch');
if ispc
  found = dir(fullfile(matlabroot, 'extern', 'lib', arch, '*', 'libmwlapack.lib'));
elseif ismac
  found = dir(fullfile(matlabroot, 'bin', arch, 'libmwlapack.dylib'));
else
  found = dir(fullfile(matlabroot, 'bin', arch, 'libmwlapack.so'));
end
if isempty(found)
  error('fieldsweep:build:noLapack', 'spdrecip needs MATLAB''s LAPACK (libmwlapack), which is not under %s', ...
        matlabroot);
end
end

% ---------------------------------------------------------------- both

% The -I flag for the folder of the nanoflann header: first the copy that
% the release's source archive carries (third_party).
function flags = field_include_flags(root)
bundled = fullfile(root, 'third_party');
flags = {header_folder('NANOFLANN_INCLUDE_DIR', 'nanoflann.hpp', ...
                       {bundled, '/usr/include', '/usr/local/include', '/opt/homebrew/include'}, ...
                       'nanoflann (Debian: apt-get install libnanoflann-dev)')};
flags = without_system_folder(flags);
end

% The -I flag for the folder of the Random123 headers, found as the others.
function flags = random123_include_flags(root)
flags = without_system_folder({header_folder('RANDOM123_INCLUDE_DIR', fullfile('Random123', 'philox.h'), ...
                                             {fullfile(root, 'third_party'), '/usr/include', '/usr/local/include', ...
                                              '/opt/homebrew/include'}, ...
                                             'Random123 (Debian: apt-get install librandom123-dev)')});
end

% The compiler's own folder must not be named: -I/usr/include breaks the C++
% library's #include_next.
function flags = without_system_folder(flags)
flags = flags(~strcmp(flags, '-I/usr/include'));
end

function flag = header_folder(variable, file, folders, what)
if ~isempty(getenv(variable))
  folders = {getenv(variable)};
end
for k = 1:numel(folders)
  if exist(fullfile(folders{k}, file), 'file')
    flag = ['-I' folders{k}];
    return
  end
end
error('fieldsweep:build:noHeaders', 'the field modules need the headers of %s; looked in %s (or set %s)', ...
      what, strjoin(folders, ', '), variable);
end

% A link that failed for want of one of the LAPACK or BLAS libraries is
% reported as such; anything else with the compiler's own words.
function report_failure(name, output, lapack)
missing = regexp(output, '(?:cannot find|unable to find library|library not found for) -l(\S+?)(?::|\s|$)', ...
                 'tokens', 'once');
if ~isempty(missing) && any(strcmp(['-l' missing{1}], lapack))
  error('fieldsweep:build:noLapack', ...
        ['%s needs LAPACK and BLAS, but the linker found no library -l%s; install it ' ...
         '(Debian: apt-get install liblapack-dev libblas-dev) or name another in LAPACK_LIBS'], name, missing{1});
end
error('fieldsweep:build:failed', 'building %s failed:\n%s', name, output);
end
