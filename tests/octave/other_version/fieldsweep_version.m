function version = fieldsweep_version()
% Another fieldsweep version, on the path of one test server.
version = '0.9.0';
end
