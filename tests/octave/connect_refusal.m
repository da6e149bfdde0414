function [id, message] = connect_refusal(varargin)
%CONNECT_REFUSAL  The error of FIELDSWEEP_CONNECT(VARARGIN{:}), if any.
%   [ID, MESSAGE] = CONNECT_REFUSAL(...) are the error's identifier and
%   message, both empty where the connection succeeded (it is closed again).
id = "";
message = "";
try
  connections = fieldsweep_connect(varargin{:});
  fieldsweep_disconnect(connections);
catch err
  id = err.identifier;
  message = err.message;
end
end
