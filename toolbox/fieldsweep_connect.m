function connections = fieldsweep_connect(hosts, varargin)
%FIELDSWEEP_CONNECT  Connect to the machines of a cluster running fieldsweep.
%
%   CONNECTIONS = FIELDSWEEP_CONNECT(HOSTS) connects, in Octave, to the
%   servers of Octave's parallel package ('pserver', started on each
%   machine) named in the cell array of host names HOSTS, and checks that
%   each has the same fieldsweep version as this client (FIELDSWEEP_VERSION).
%   CONNECTIONS is what FIELDSWEEP_CLUSTER_MAP and FIELDSWEEP_FITS take;
%   FIELDSWEEP_DISCONNECT closes it.
%
%   Each machine gets its own connection ('session': one Octave process on
%   the server), so a machine that fails takes nothing else with it. The
%   servers listen on the package's fixed ports, 12502 (commands) and 12501
%   (data); the client connects to both on every machine.
%
%   Options (name, value):
%     'authentication'  true (default): TLS with SRP authentication, as the
%                       parallel package provides it; the key files come
%                       from parallel_generate_srp_data (see README.md,
%                       "Several machines"). false: no encryption and no
%                       authentication, for a network closed to everyone
%                       else; the servers must then be started without it
%                       too (pserver(struct('use_tls', false))).
%     'password_file'   the client's authentication file, if not the
%                       package's default.
%     'per_machine'     sessions opened on each machine (default 1): how
%                       many work units each machine runs side by side.
%     'timeout'         seconds each machine has to answer the version
%                       check (default 60). (The connection itself is the
%                       package's pconnect: a machine that does not answer
%                       at all holds it for the system's TCP connection
%                       timeout, a minute or two.)
%
%   In MATLAB, HOSTS is a cluster of the Parallel Computing Toolbox (a
%   profile name or a PARCLUSTER object); 'per_machine' is then the number
%   of pool workers, and CONNECTIONS holds the pool. This path is not run
%   by this project's tests (MATLAB is not available to them).
%
%   Errors: fieldsweep_connect:badHosts, fieldsweep_connect:noParallel (the
%   parallel package is missing), fieldsweep_connect:noAuthentication (the
%   installed parallel package was built without TLS), fieldsweep_connect:
%   unreachable, fieldsweep_connect:notInstalled (a machine has no
%   fieldsweep on its path), fieldsweep_connect:versionMismatch (a machine
%   has another version), fieldsweep_connect:noReply; every message names
%   the machine. Connections already opened are closed before the error.
%
%   See also FIELDSWEEP_CLUSTER_MAP, FIELDSWEEP_DISCONNECT, FIELDSWEEP_FITS.

options = name_value_options(struct('authentication', true, 'password_file', '', 'per_machine', 1, ...
                                    'timeout', 60), varargin, 'fieldsweep_connect');
per_machine = options.per_machine;
if ~isnumeric(per_machine) || ~isscalar(per_machine) || per_machine ~= fix(per_machine) || per_machine < 1
  error('fieldsweep_connect:badOption', 'fieldsweep_connect: ''per_machine'' must be a whole number, 1 or more');
end
version = fieldsweep_version();
if ~exist('OCTAVE_VERSION', 'builtin')
  connections = connect_pool(hosts, per_machine, version);
  return
end
if ischar(hosts)
  hosts = {hosts};
end
if ~iscellstr(hosts) || isempty(hosts) || numel(unique(hosts)) ~= numel(hosts)
  error('fieldsweep_connect:badHosts', 'fieldsweep_connect: HOSTS must be a cell array of distinct host names');
end
try
  pkg load parallel
catch
  error('fieldsweep_connect:noParallel', ...
        'fieldsweep_connect: Octave''s parallel package is not installed (Debian: octave-parallel)');
end
connect_options = struct('use_tls', logical(options.authentication));
if ~isempty(options.password_file)
  connect_options.password_file = options.password_file;
end

connections = struct('hosts', {hosts(:)'}, 'sessions', {{}}, 'session_host', zeros(1, 0), 'version', version);
try
  for machine = 1:numel(hosts)
    for copy = 1:per_machine
      session = open_session(hosts{machine}, connect_options);
      connections.sessions{end + 1} = session;
      connections.session_host(end + 1) = machine;
      check_version(session, hosts{machine}, version, options.timeout);
    end
  end
catch refusal
  fieldsweep_disconnect(connections);
  rethrow(refusal);
end
end

function session = open_session(host, connect_options)
try
  session = pconnect({host}, connect_options);
catch failure
  if strcmp(failure.message, 'TLS not available')
    error('fieldsweep_connect:noAuthentication', ...
          ['fieldsweep_connect: the installed parallel package was built without TLS, so connections ' ...
           'to %s cannot be authenticated; pass ''authentication'', false only on a network closed to ' ...
           'everyone else (and start the servers with pserver(struct(''use_tls'', false)))'], host);
  end
  error('fieldsweep_connect:unreachable', 'fieldsweep_connect: cannot connect to %s: %s', host, failure.message);
end
end

% The server's version, or '' where it has no fieldsweep; a reply within
% the timeout, so that a machine that hangs cannot hang the client.
function check_version(session, host, version, timeout)
reval(['try, fieldsweep_reply__ = fieldsweep_version(); catch, fieldsweep_reply__ = ''''; end; ' ...
       'psend(fieldsweep_reply__, sockets(1)); clear fieldsweep_reply__'], session(2));
[theirs, answered] = cluster_reply(session, timeout);
if ~answered
  error('fieldsweep_connect:noReply', 'fieldsweep_connect: %s did not answer within %g s', host, timeout);
end
if isempty(theirs)
  error('fieldsweep_connect:notInstalled', ...
        'fieldsweep_connect: %s has no fieldsweep on its path (fieldsweep_version not found)', host);
end
if ~strcmp(theirs, version)
  error('fieldsweep_connect:versionMismatch', ...
        ['fieldsweep_connect: %s has fieldsweep %s, this client %s: install the same version on every ' ...
         'machine'], host, theirs, version);
end
end

% MATLAB: a pool of the Parallel Computing Toolbox, every worker checked.
function connections = connect_pool(cluster, workers, version)
pool = parpool(cluster, workers);
versions = fetchOutputs(parfevalOnAll(pool, @fieldsweep_version, 1), 'UniformOutput', false);
other = find(~strcmp(versions, version), 1);
if ~isempty(other)
  delete(pool);
  error('fieldsweep_connect:versionMismatch', ...
        'fieldsweep_connect: a worker of the cluster has fieldsweep %s, this client %s', versions{other}, version);
end
connections = struct('pool', pool, 'version', version);
end

%!error <distinct host names> fieldsweep_connect({'a', 'a'})
%!error <whole number> fieldsweep_connect({'a'}, 'per_machine', 0)
