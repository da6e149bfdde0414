%HOST_PROBE  A test module of the host layer: a sparse matrix's storage, as
%   every kind of output the layer makes.
%
%   [STARTS, ROWS, VALUES, BY_COLUMN, STORED, DENSE] = HOST_PROBE(S)
