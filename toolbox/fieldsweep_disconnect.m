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
%   The server writes each session's error output to a file of its own,
%   /tmp/octave_error-<host>_<id>.log on the machine; a session closed here
%   deletes its file first. The files of sessions that ended otherwise
%   (FIELDSWEEP_CLUSTER_MAP closes those of a machine that failed) stay, for
%   what they say about the failure.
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
    reval(['try, fieldsweep_log__ = readlink(''/proc/self/fd/2''); ' ...
           'if ~isempty(regexp(fieldsweep_log__, ''/octave_error-[^/]*\.log$'', ''once'')), ' ...
           'delete(fieldsweep_log__); end, end'], session(2));
    sclose(session);
  end
catch
  % already closed, or its machine is gone: nothing left to close
end
end
