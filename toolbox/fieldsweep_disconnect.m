function fieldsweep_disconnect(connections)
%FIELDSWEEP_DISCONNECT  Close the connections of FIELDSWEEP_CONNECT.
%
%   FIELDSWEEP_DISCONNECT(CONNECTIONS) closes every session of CONNECTIONS
%   that is still open (in MATLAB, deletes its pool). The servers keep
%   running; stop one on its machine, as the user it runs as, with
%   'fieldsweep-server stop' (scripts/fieldsweep-server). SSH tunnels that
%   FIELDSWEEP_CONNECT went through stay open too: end them as they were
%   opened.
%
%   See also FIELDSWEEP_CONNECT.

if isfield(connections, 'pool')
  delete(connections.pool);
  return
end
for s = 1:numel(connections.sessions)
  close_session(connections.sessions{s});
end
end

function close_session(session)
try
  info = network_get_info(session(2));  % refuses a network already closed
  if info.open
    sclose(session);
  end
catch
  % already closed, or its machine is gone: nothing left to close
end
end
