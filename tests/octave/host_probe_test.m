% The host layer in Octave, through its test module host_probe: what it
% reads of a sparse matrix, and every kind of array it makes (written after
% being handed over), for any number of outputs asked for. Run with the
% folder of the built test module on the path.
failures = 0;
here = fileparts(mfilename("fullpath"));
addpath(here);
function same = same_array(a, b)
  same = strcmp(class(a), class(b)) && isequal(size(a), size(b)) && issparse(a) == issparse(b) && isequal(a, b);
end

% 3 x 4, columns 2 and 4 empty.
s = sparse([1 3 1 2], [1 1 3 3], [0.5 -2 7 1e-300], 3, 4);
[starts, row_numbers, values, by_column, stored, dense] = host_probe(s);
failures = check(failures, same_array(starts, [0; 2; 2; 4; 4]), "column starts");
failures = check(failures, same_array(row_numbers, [0; 2; 0; 1]), "row indices");
failures = check(failures, same_array(values, nonzeros(s)), "values");
expected = {[0.5; -2]; zeros(0, 1); [7; 1e-300]; zeros(0, 1)};
failures = check(failures, iscell(by_column) && isequal(size(by_column), [4 1])
                 && all(cellfun(@same_array, by_column, expected)), "cells of columns");
failures = check(failures, same_array(stored, full(s != 0)), "logical matrix");
failures = check(failures, same_array(dense, full(s)), "double matrix");

% Fewer outputs asked for: the first ones.
[a, b] = host_probe(s);
failures = check(failures, same_array(a, starts) && same_array(b, row_numbers), "two outputs");
host_probe(s);
failures = check(failures, same_array(ans, starts), "no output asked for: ans");

% One element: each 1 x 1 array the layer makes stays the one written.
[starts, row_numbers, values, by_column, stored, dense] = host_probe(sparse(5));
failures = check(failures, isequal(starts, [0; 1]) && row_numbers == 0 && values == 5 && dense == 5
                 && isequal(by_column, {5}) && islogical(stored) && stored, "1 x 1");
[starts, row_numbers, values, by_column, stored, dense] = host_probe(sparse(0, 0));
failures = check(failures, starts == 0 && isequal(size(row_numbers), [0 1]) && isequal(size(by_column), [0 1])
                 && isequal(size(stored), [0 0]) && isequal(size(dense), [0 0]), "0 x 0");

% Anything but a real sparse double matrix is refused by the module.
for input = {eye(2), sparse(true(2)), complex(s), {s}}
  try
    host_probe(input{1});
    failures = check(failures, false, ["accepted a " class(input{1})]);
  catch err
    failures = check(failures, strcmp(err.identifier, "host_probe:notSparse")
                     && strcmp(err.message, "host_probe: input 1 must be a real sparse double matrix"),
                     [class(input{1}) ": " err.identifier ", " err.message]);
  end
end
finish_checks(failures, "host probe");
