function [reply, answered] = cluster_reply(session, timeout)
%CLUSTER_REPLY  The next value a cluster session sends, if it comes in time.
%
%   [REPLY, ANSWERED] = CLUSTER_REPLY(SESSION, TIMEOUT) waits at most
%   TIMEOUT seconds for SESSION (one connection of FIELDSWEEP_CONNECT) to
%   send a value, and returns it; ANSWERED is false, and REPLY empty, where
%   nothing came. An error where the connection has failed. Used by
%   FIELDSWEEP_CONNECT and FIELDSWEEP_CLUSTER_MAP.
%
%   The parallel package's select_sockets waits in whole seconds; short
%   pauses between polls keep the answer prompt.

reply = [];
started = tic;
answered = is_ready(session);
while ~answered && toc(started) < timeout
  pause(0.02);
  answered = is_ready(session);
end
if answered
  reply = precv(session(2));
end
end

function ready = is_ready(session)
ready = ~isempty(select_sockets(session, 0));
end
