% Every example users are shown runs: the "Example" (and "For example:")
% blocks of the help texts of every function of toolbox/, modules/ and
% examples/ and of fieldsweep_build, as HELP prints them, and the Octave and
% MATLAB code blocks of the README. A new example is found and run without
% any change here; one that fails (an option a function refuses, a field a
% result does not have) fails this test.
%
% How the examples run:
%   - Each help example in a workspace of its own. The README's blocks run
%     section by section, in order, each section in a workspace of its own,
%     as a reader who runs them one after another. Each workspace starts
%     with rand and randn seeded, so that every run draws the same data.
%   - From a folder laid out as the project folder: build/release/octave is
%     the folder of the modules under test, examples/ the demos, so that
%     the README's addpath lines work as written. The demos are on the path
%     throughout, as the package puts them; the path is restored after each
%     help example and each section.
%   - fixtures (below) define the data an example uses without defining it
%     (C, y, X, ...), before it runs.
%   - shrinkings (below) replace, in the text run, sizes that would take
%     minutes (the text users see is unchanged). Each must still match its
%     example, as must each fixture, or this test fails.
%   - Cluster examples run without the cluster: fieldsweep_connect(...)
%     gives [] (every function then runs here, with the bits a cluster
%     gives) and fieldsweep_disconnect(...) is dropped. Connecting to real
%     servers is the octave_cluster test's, which needs root.
%   - exemptions (below) are blocks that build or install the modules: other
%     tests run exactly those steps. A block that starts or keys a cluster
%     server (pserver, parallel_generate_srp_data) is a step on the
%     machines, never run here: a server here would take commands from
%     anyone who reaches its ports.
1;

% {pattern of a README block's first line, which other test runs it}.
function list = exemptions()
  list = {'^pkg install fieldsweep-',      "installing the package: octave_package";
          '^cd fieldsweep-[\d.]+-matlab',  "building from the source archive: octave_package";
          '^fieldsweep_build\(fullfile\(', "fieldsweep_build into a folder: octave_build_function";
          '^fieldsweep_build +% mex',       "the build in MATLAB (in Octave: octave_build_function)"};
end

function server_step = is_server_step(code)
  server_step = ! isempty(regexp(code, '\<(pserver|parallel_generate_srp_data)\>', "once"));
end

% {where, code}: where is a README section's heading or "help NAME".
function list = fixtures()
  data = ["sites = rand(100, 2); covariate = randn(100, 1); ", ...
          "outcome = double(rand(100, 1) < 1 ./ (1 + exp(-(covariate + sin(6 * sites(:, 1))))));"];
  list = {"help fieldsweep_crossvalidate", [data " C = sites; y = outcome; X = [ones(100, 1), covariate];"];
          "help earlier_neighbors", "xy = rand(200, 2);";
          "help fieldsweep_continue", [data " xy = sites; y = outcome; X = [ones(100, 1), covariate];"];
          "Several machines", [data " coordinates = sites; y = outcome; X = [ones(100, 1), covariate];"];
          % The binomial sweep at the five sites of the section's gridsweep
          % example: n trials, y successes, an offset o of each site's own.
          "Using the modules", "flag = 1; n = [2; 3; 1; 4; 2]; y = [1; 3; 0; 2; 1]; o = [0.5; 0; -0.5; 0; 0.5];";
          "Inputs for a real field", ["omega = ones(65536, 1); response = double(rand(65536, 1) < 0.5); ", ...
                                      "offset = 0; w = randn(65536, 1); new_xy = rand(10, 2);"];
          "A nearest-neighbour Gaussian process sweep", ...
          ["sites = rand(200, 2); lists = earlier_neighbors(sites, 15); ", ...
           "[weight_cells, variances] = nngp_conditionals(lists, sites, 'exponential', 1, 0.2); ", ...
           "y = double(rand(200, 1) < 0.5); omega = 0.25 * ones(200, 1); o = zeros(200, 1); ", ...
           "w = zeros(200, 1); seed = 7; iterations = 20;"]};
end

% {where, text, replacement}.
function list = shrinkings()
  list = {"Fitting a model", "'iterations', 2000, 'chains', 4", "'iterations', 400, 'chains', 4";
          "Fitting a model", "run(m, 5000)", "run(m, 500)";
          "Fitting a model", "'iterations', 1000);", "'iterations', 200);";
          "Fitting a model", "fieldsweep_continue(fit, 4000)", "fieldsweep_continue(fit, 400)";
          "Fitting a model", "fieldsweep_continue(fit, 5000)", "fieldsweep_continue(fit, 500)";
          "Fitting a model", "'iterations', 1000, 'converge', true, 'max_seconds', 3600", ...
                             "'iterations', 100, 'converge', true, 'max_iterations', 400";
          "Several machines", "'side', 256", "'side', 16"};
end

% The README's Octave and MATLAB blocks: code, first line number, and the
% heading of the section they are in.
function blocks = readme_blocks(file)
  lines = strsplit(fileread(file), "\n", "CollapseDelimiters", false);
  blocks = struct("code", {}, "line", {}, "section", {});
  section = "";
  k = 1;
  while k <= numel(lines)
    heading = regexp(lines{k}, '^#+\s+(.*?)\s*$', "tokens", "once");
    if ! isempty(heading)
      section = heading{1};
    elseif any(strcmp(strtrim(lines{k}), {"```octave", "```matlab"}))
      last = k + find(strcmp(strtrim(lines(k + 1:end)), "```"), 1);
      blocks(end + 1) = struct("code", strjoin(lines(k + 1:last - 1), "\n"), "line", k + 1, "section", section);
      k = last;
    end
    k += 1;
  end
end

% The example blocks of a help text: after a line that starts "Example" or
% ends "For example:", the lines indented deeper than that line, until a
% line that is not, dedented. Lines between the two at its own indent are
% the example's description.
function codes = help_examples(text)
  lines = strsplit(text, "\n", "CollapseDelimiters", false);
  indent = @(line) numel(regexp(line, '^ *', "match", "once"));
  codes = {};
  k = 1;
  while k <= numel(lines)
    if isempty(regexp(lines{k}, '^\s*Examples?\>|[Ff]or example:\s*$', "once"))
      k += 1;
      continue
    end
    depth = indent(lines{k});
    k += 1;
    while k <= numel(lines) && ! isempty(strtrim(lines{k})) && indent(lines{k}) == depth
      k += 1;
    end
    code = {};
    while k <= numel(lines) && (isempty(strtrim(lines{k})) || indent(lines{k}) > depth)
      code{end + 1} = lines{k};
      k += 1;
    end
    written = ! cellfun(@(line) isempty(strtrim(line)), code);
    if ! any(written)
      continue
    end
    margin = min(cellfun(indent, code(written)));
    code = code(find(written, 1):find(written, 1, "last"));
    codes{end + 1} = strjoin(cellfun(@(line) line(min(margin, numel(line)) + 1:end), code,
                                     "UniformOutput", false), "\n");
  end
end

% The text an example runs: the shrinkings of its place and the cluster
% calls replaced. used(k) is set for each shrinking that applied.
function [code, used] = as_run(code, where, used)
  list = shrinkings();
  for k = 1:rows(list)
    if strcmp(list{k, 1}, where) && ! isempty(strfind(code, list{k, 2}))
      code = strrep(code, list{k, 2}, list{k, 3});
      used(k) = true;
    end
  end
  call = '\((?:[^;()]|\([^()]*\))*\)';  % an argument list, over continued lines too
  code = regexprep(code, ['fieldsweep_connect' call], "[]");
  code = regexprep(code, ['^ *fieldsweep_disconnect' call ';?'], "", "lineanchors");
end

% Runs the codes one after another in one workspace of its own, with the
% fixture of its place; returns the failure message, empty when all ran.
% The examples' own names cannot meet this function's, which all end in
% two underscores.
function message__ = run_in_workspace(codes__, fixture__, labels__)
  message__ = "";
  rand("state", 1);
  randn("state", 1);
  eval(fixture__);
  for k__ = 1:numel(codes__)
    try
      evalc(codes__{k__});
    catch error__
      message__ = sprintf("%s: %s", labels__{k__}, error__.message);
      return
    end
  end
end

function [failures, used] = run_examples(failures, where, codes, labels, used)
  list = fixtures();
  fixture = strcmp(list(:, 1), where);
  used.fixtures |= fixture;
  fixture_code = strjoin(list(fixture, 2), " ");
  for k = 1:numel(codes)
    [codes{k}, used.shrinkings] = as_run(codes{k}, where, used.shrinkings);
  end
  saved_path = path();
  started = tic();
  message = run_in_workspace(codes, fixture_code, labels);
  path(saved_path);
  printf("%-60s %6.1f s\n", where, toc(started));
  failures = check(failures, isempty(message), message);
end

here = fileparts(mfilename("fullpath"));
addpath(here);
root = fileparts(fileparts(here));
addpath(fullfile(root, "examples"));
modules = fileparts(which("gridsweep"));
failures = 0;
used = struct("fixtures", false(rows(fixtures()), 1), "shrinkings", false(rows(shrinkings()), 1));

project = tempname();
mkdir(fullfile(project, "build", "release"));
symlink(modules, fullfile(project, "build", "release", "octave"));
symlink(fullfile(root, "examples"), fullfile(project, "examples"));
started_in = pwd();
cd(project);
unwind_protect
  names = {"fieldsweep_build"};
  for folder = {"toolbox", "modules", "examples"}
    files = dir(fullfile(root, folder{1}, "*.m"));
    names = [names, regexprep({files.name}, '\.m$', "")];
  end
  for name = unique(names)
    text = get_help_text(name{1});
    codes = help_examples(text);
    failures = check(failures, isempty(regexp(text, '\<[Ee]xamples?:', "once")) || ! isempty(codes),
                     sprintf("help %s: an example this test cannot find", name{1}));
    codes = codes(! cellfun(@is_server_step, codes));
    if ! isempty(codes)
      where = ["help " name{1}];
      [failures, used] = run_examples(failures, where, codes, repmat({where}, size(codes)), used);
    end
  end

  blocks = readme_blocks(fullfile(root, "README.md"));
  exempt = exemptions();
  exempt_used = false(rows(exempt), 1);
  for k = 1:numel(blocks)
    matched = ! cellfun(@isempty, regexp(blocks(k).code, exempt(:, 1), "once"));
    exempt_used |= matched;
    blocks(k).exempt = any(matched) || is_server_step(blocks(k).code);
    if blocks(k).exempt
      printf("README.md line %d not run: %s\n", blocks(k).line,
             merge(any(matched), strjoin(exempt(matched, 2)', ", "), "a step on a cluster machine"));
    end
  end
  blocks = blocks(! [blocks.exempt]);
  for section = unique({blocks.section}, "stable")
    in_section = strcmp({blocks.section}, section{1});
    labels = arrayfun(@(b) sprintf("README.md line %d", b.line), blocks(in_section), "UniformOutput", false);
    [failures, used] = run_examples(failures, section{1}, {blocks(in_section).code}, labels, used);
  end
  failures = check(failures, numel(blocks) >= 10, sprintf("only %d README blocks found", numel(blocks)));
  failures = check(failures, all(exempt_used), ["exempt blocks not in the README: " ...
                                                strjoin(exempt(! exempt_used, 1)', ", ")]);
unwind_protect_cleanup
  cd(started_in);
  % The links first: a recursive removal must not reach what they point to.
  unlink(fullfile(project, "examples"));
  unlink(fullfile(project, "build", "release", "octave"));
  confirm_recursive_rmdir(false);
  rmdir(project, "s");  % with what the examples wrote (fit.mat)
end_unwind_protect
failures = check(failures, all(used.fixtures), ["fixtures for no example: " ...
                                                strjoin(fixtures()(! used.fixtures, 1)', ", ")]);
failures = check(failures, all(used.shrinkings), ["shrinkings that match no example: " ...
                                                  strjoin(shrinkings()(! used.shrinkings, 2)', ", ")]);
finish_checks(failures, "examples");
