% spdrecip in GNU Octave: the cases of its contract, accuracy against
% Octave's own inverses, exact symmetry, and callers' arrays never written.
% Run with the folder of the built spdrecip on the load path and
% FIELDSWEEP_MODULE_EXTENSION set to its extension (.oct or .mex); exits
% with status 1 on any failure.
1;

function record(ok, what)
  global passed failed
  if ok
    passed += 1;
  else
    failed += 1;
    printf("FAILED: %s\n", what);
  end
end

% A copy with data of its own: an array handed to a module shares its
% buffer with every copy made by plain assignment.
function b = deep_copy(a)
  b = a;
  if iscomplex(b)
    b = complex(real(b), imag(b));  % an element assignment would drop a zero imaginary part
  elseif numel(b) > 0 && (isnumeric(b) || islogical(b) || ischar(b)) && !issparse(b)
    b(1) = b(1);
  end
end

function same = same_bits(a, b)
  same = strcmp(class(a), class(b)) && isequal(size(a), size(b)) && iscomplex(a) == iscomplex(b) ...
         && issparse(a) == issparse(b) && isequaln(a, b);
  if same && isfloat(a) && !issparse(a) && numel(a) > 0
    same = isequal(typecast(real(a(:)), "uint8"), typecast(real(b(:)), "uint8"));
  end
end

% Calls spdrecip with the arguments in `args` and checks that none of them
% changed; returns the result, or the error.
function [x, err] = call_spdrecip(args, what)
  before = cellfun(@deep_copy, args, "UniformOutput", false);
  x = [];
  err = [];
  try
    x = spdrecip(args{:});
  catch caught
    err = caught;
  end
  for k = 1:numel(args)
    record(same_bits(args{k}, before{k}), sprintf("%s: input %d unchanged", what, k));
  end
end

function a = spd_with_unrelated_lower(n)
  m = 2 * rand(n) - 1;
  s = m * m' / n + eye(n) / 2;  % condition number below 4
  a = triu(s) + tril(10 * (2 * rand(n) - 1), -1);
end

function e = relative_error(x, reference)
  e = double(max(abs(x(:) - reference(:))) / max(abs(reference(:))));
end

global passed failed
passed = 0;
failed = 0;
rand("seed", 42);

% --- Rejections, in the order the conditions are tested (Octave has no
% complex integer class, so the class test after the complexity test is
% seen in the stand-in host's tests alone) ---
notposdef = "cholesky decomposition failed: matrix is not positive definite";
illegaltype = "only single or double matrix inputs are allowed";
rejections = {
  "no input",              {},                                  "mexFunction:spdrecip:numInputs", "1 input required: A (square matrix)";
  "two inputs",            {complex(ones(2, 3)), {}},           "mexFunction:spdrecip:numInputs", "1 input required: A (square matrix)";
  "0 x 3",                 {zeros(0, 3)},                       "MATLAB:spdrecip:matchdims",   "matrix is not symmetric";
  "2 x 3 int8",            {int8(ones(2, 3))},                  "MATLAB:spdrecip:matchdims",   "matrix is not symmetric";
  "2 x 3 complex",         {complex(ones(2, 3), ones(2, 3))},   "MATLAB:spdrecip:matchdims",   "matrix is not symmetric";
  "0 x 0 complex",         {complex(zeros(0, 0))},              "MATLAB:spdrecip:iscomplex",   "matrix must be real";
  "square complex double", {[4 1i; -1i 4]},                     "MATLAB:spdrecip:iscomplex",   "matrix must be real";
  "square int32",          {int32([4 0; 0 4])},                 "MATLAB:spdrecip:illegaltype", illegaltype;
  "square uint8",          {uint8(4)},                          "MATLAB:spdrecip:illegaltype", illegaltype;
  "square logical",        {true(2)},                           "MATLAB:spdrecip:illegaltype", illegaltype;
  "square char",           {"A"},                               "MATLAB:spdrecip:illegaltype", illegaltype;
  "square cell",           {{4, 0; 0, 4}},                      "MATLAB:spdrecip:illegaltype", illegaltype;
  "sparse logical",        {sparse(true(3))},                   "MATLAB:spdrecip:illegaltype", illegaltype;
  "function handle",       {@sin},                              "MATLAB:spdrecip:illegaltype", illegaltype;
  "containers.Map",        {containers.Map()},                  "MATLAB:spdrecip:illegaltype", illegaltype;
  "sparse double",         {sparse(4 * eye(3))},                "MATLAB:spdrecip:issparse",    "matrix must be full";
  "[0]",                   {0},                                 "MATLAB:spdrecip:dpotrf:notposdef", notposdef;
  "[-1]",                  {-1},                                "MATLAB:spdrecip:dpotrf:notposdef", notposdef;
  "indefinite double",     {[1 2; 2 1]},                        "MATLAB:spdrecip:dpotrf:notposdef", notposdef;
  "indefinite single",     {single([1 2; 2 1])},                "MATLAB:spdrecip:spotrf:notposdef", notposdef;
  "lower triangle only",   {[4 0 9; 1 4 0; 1 1 -4]},            "MATLAB:spdrecip:dpotrf:notposdef", notposdef;
};
% An old-style object reaches the oct-file's class check; Octave's MEX
% layer refuses it itself, with no identifier, before the module runs.
addpath(fileparts(mfilename("fullpath")));
if strcmp(getenv("FIELDSWEEP_MODULE_EXTENSION"), ".oct")
  rejections(end + 1, :) = {"old-style object", {oldstyle_object()}, "MATLAB:spdrecip:illegaltype", illegaltype};
else
  [x, err] = call_spdrecip({oldstyle_object()}, "old-style object");
  record(!isempty(err), "old-style object: accepted by the MEX layer");
end
for c = 1:rows(rejections)
  [what, args, identifier, message] = rejections{c, :};
  [x, err] = call_spdrecip(args, what);
  record(!isempty(err) && strcmp(err.identifier, identifier), [what ": identifier"]);
  record(!isempty(err) && strcmp(err.message, ["spdrecip: " message]), [what ": message"]);
end

% --- Empty inputs of any class come back as their copies ---
empties = {zeros(0, 0), single([]), int8([]), uint16([]), int32([]), uint64([]), false(0, 0), "", cell(0, 0), ...
           struct([])};
for k = 1:numel(empties)
  what = sprintf("0 x 0 %s", class(empties{k}));
  [x, err] = call_spdrecip(empties(k), what);
  record(isempty(err) && same_bits(x, empties{k}), what);
end

% --- Small inverses; only the upper triangle is read ---
[x, err] = call_spdrecip({4}, "[4]");
record(isempty(err) && same_bits(x, 0.25), "[4] gives [0.25]");
[x, err] = call_spdrecip({single(4)}, "single [4]");
record(isempty(err) && same_bits(x, single(0.25)), "single [4] gives single [0.25]");
[x, err] = call_spdrecip({[2 1; 5 2]}, "[2 1; 5 2]");
record(isempty(err) && relative_error(x, [2 -1; -1 2] / 3) < 4e-16, "[2 1; 5 2] gives inv([2 1; 1 2])");

% --- Against Octave's inverses, on both sides of the mirror's tiles ---
tolerance = struct("double", 4e-15, "single", 2e-6);
for n = [1 2 31 33 64 65 100 257]
  for precision = {"double", "single"}
    precision = precision{1};
    a = cast(spd_with_unrelated_lower(n), precision);
    s = triu(a) + triu(a, 1)';
    what = sprintf("%s n = %d", precision, n);
    [x, err] = call_spdrecip({a}, what);
    record(isempty(err) && strcmp(class(x), precision) && isequal(size(x), [n n]), [what ": class and size"]);
    if !isempty(err)
      continue;
    end
    lower = tril(true(n), -1);
    xt = x';
    record(isequal(typecast(x(lower), "uint8"), typecast(xt(lower), "uint8")), [what ": exactly symmetric"]);
    record(relative_error(x, chol2inv(chol(s))) < tolerance.(precision), [what ": matches chol2inv(chol(A))"]);
    record(relative_error(x, inv(s)) < tolerance.(precision), [what ": matches inv(A)"]);
  end
end

% Octave is still running and the module still answers after every error.
record(same_bits(spdrecip(4), 0.25), "a call after the errors");

printf("%d passed, %d failed\n", passed, failed);
exit(failed > 0);
