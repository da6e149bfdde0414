function progress_line(line)
%PROGRESS_LINE  Print a line of progress, or send it to the client of a cluster.
%
%   PROGRESS_LINE(LINE) prints the text LINE and a newline. Inside a work
%   unit that FIELDSWEEP_CLUSTER_MAP runs on a server, it sends LINE to the
%   client instead, which prints it after the machine's name and takes it
%   as a sign that the machine is alive. FIELDSWEEP_NATIVE_CHAIN and
%   FIELDSWEEP_RUN_CHAIN report their progress through it.
%
%   Only the server's own session sends: a process it forked (the local
%   workers of PARCELLFUN) prints, so that two processes never write to one
%   connection.
%
%   See also FIELDSWEEP_CLUSTER_MAP.

% The relay, {connection to the client, id of the session's process}, is a
% global of the server's session, set by FIELDSWEEP_CLUSTER_MAP; it is not
% made where it does not exist.
if exist('OCTAVE_VERSION', 'builtin') && any(strcmp(who('global'), 'fieldsweep_relay__'))
  global fieldsweep_relay__
  if iscell(fieldsweep_relay__) && fieldsweep_relay__{2} == getpid()
    psend({'progress', line}, fieldsweep_relay__{1});
    return
  end
end
fprintf('%s\n', line);
end
