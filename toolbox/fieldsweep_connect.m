function connections = fieldsweep_connect(hosts, varargin)
%FIELDSWEEP_CONNECT  Connect to the machines of a cluster running fieldsweep.
%
%   CONNECTIONS = FIELDSWEEP_CONNECT(HOSTS) connects, in Octave, to the
%   servers of Octave's parallel package (scripts/fieldsweep-server starts
%   one on each machine) named in the cell array of host names HOSTS, and
%   checks that each has the same fieldsweep version as this client
%   (FIELDSWEEP_VERSION). CONNECTIONS is what FIELDSWEEP_CLUSTER_MAP and
%   FIELDSWEEP_FITS take; FIELDSWEEP_DISCONNECT closes it.
%
%   CONNECTIONS = FIELDSWEEP_CONNECT(HOSTS, 'addresses', ADDRESSES, ...)
%   connects to machine K at ADDRESSES{K} instead, and still names it
%   HOSTS{K} in messages and reports: the way through SSH tunnels, where
%   each machine has a loopback address of its own on this client
%   (127.0.2.K) forwarded to that machine's ports (README.md, "Several
%   machines").
%
%   Each machine gets its own connection ('session': one Octave process on
%   the server, running as the server's user), so a machine that fails
%   takes nothing else with it. The servers listen on the package's fixed
%   ports, 12502 (commands) and 12501 (data); the client connects to both
%   on every machine.
%
%   A server runs whatever its client sends, as the user that started it:
%   start it as an unprivileged user of its own, never root. Debian's
%   parallel package is built without TLS, so its servers cannot
%   authenticate a client: fence their ports to loopback on each machine
%   (scripts/fieldsweep-server.nft) and reach them through SSH tunnels,
%   with 'addresses' and 'authentication', false.
%
%   Options (name, value):
%     'addresses'       where to connect to each machine: a cell array of
%                       host names or addresses, one for each of HOSTS
%                       (default: HOSTS).
%     'authentication'  true (default): TLS with SRP authentication, where
%                       the parallel package is built with it; the key
%                       files come from parallel_generate_srp_data. false:
%                       no encryption and no authentication, for servers
%                       started without it (fieldsweep-server), reached
%                       through SSH tunnels or on a network closed to
%                       everyone else.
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
%   A server must find a name for the address this client connects from
%   (reverse resolution: /etc/hosts or DNS on the server); where it cannot,
%   its session ends at once, and FIELDSWEEP_CONNECT says which line to
%   add to that machine's /etc/hosts. Through an SSH tunnel the server sees
%   its own loopback address, which always resolves.
%
%   In MATLAB, HOSTS is a cluster of the Parallel Computing Toolbox (a
%   profile name or a PARCLUSTER object); 'per_machine' is then the number
%   of pool workers, and CONNECTIONS holds the pool. This path is not run
%   by this project's tests (MATLAB is not available to them).
%
%   Errors: fieldsweep_connect:badHosts, fieldsweep_connect:noParallel (the
%   parallel package is missing), fieldsweep_connect:noAuthentication (the
%   installed parallel package was built without TLS), fieldsweep_connect:
%   unreachable, fieldsweep_connect:unresolvedClient (the server cannot
%   reverse-resolve this client), fieldsweep_connect:notInstalled (a machine
%   has no fieldsweep on its path), fieldsweep_connect:versionMismatch (a
%   machine has another version), fieldsweep_connect:noReply; every message
%   names the machine. Connections already opened are closed before the
%   error.
%
%   See also FIELDSWEEP_CLUSTER_MAP, FIELDSWEEP_DISCONNECT, FIELDSWEEP_FITS.

options = name_value_options(struct('addresses', [], 'authentication', true, 'password_file', '', ...
                                    'per_machine', 1, 'timeout', 60), varargin, 'fieldsweep_connect');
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
addresses = options.addresses;
if isempty(addresses)
  addresses = hosts;
elseif ~iscellstr(addresses) || numel(addresses) ~= numel(hosts) || numel(unique(addresses)) ~= numel(addresses)
  error('fieldsweep_connect:badOption', ...
        'fieldsweep_connect: ''addresses'' must be a cell array of distinct addresses, one for each host');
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

connections = struct('hosts', {hosts(:)'}, 'addresses', {addresses(:)'}, 'sessions', {{}}, ...
                     'session_host', zeros(1, 0), 'version', version);
try
  for machine = 1:numel(hosts)
    for copy = 1:per_machine
      session = open_session(hosts{machine}, addresses{machine}, connect_options);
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

function session = open_session(host, address, connect_options)
where = host;
if ~strcmp(address, host)
  where = sprintf('%s (at %s)', host, address);
end
try
  session = pconnect({address}, connect_options);
catch failure
  if strcmp(failure.message, 'TLS not available')
    error('fieldsweep_connect:noAuthentication', ...
          ['fieldsweep_connect: the installed parallel package was built without TLS, so connections ' ...
           'to %s cannot be authenticated; fence the servers'' ports to loopback and connect through ' ...
           'SSH tunnels with ''addresses'' and ''authentication'', false (README.md, "Several machines")'], where);
  end
  if ~isempty(strfind(failure.message, 'could not create data stream'))
    [client_address, client_name] = client_seen_by(address);
    error('fieldsweep_connect:unresolvedClient', ...
          ['fieldsweep_connect: the server on %s ended the session before its data connection: it cannot ' ...
           'find a name for this client''s address %s (reverse resolution). Add the line ''%s %s'' to ' ...
           '/etc/hosts on %s, or connect through an SSH tunnel; check too that its port 12501 is open to ' ...
           'this client'], where, client_address, client_address, client_name, host);
  end
  error('fieldsweep_connect:unreachable', 'fieldsweep_connect: cannot connect to %s: %s', where, failure.message);
end
end

% The address this client connects to ADDRESS from, as the server sees it
% (the source address of the route there), and this client's name.
function [client_address, client_name] = client_seen_by(address)
client_name = gethostname();
client_address = '<this client''s address>';
if isempty(regexp(address, '^[\w.:-]+$', 'once'))
  return  % not a name or address to give a shell
end
[status, route] = system(sprintf('ip -4 -o route get "$(getent ahostsv4 %s | head -n 1 | cut -d '' '' -f 1)" 2>/dev/null', ...
                                 address));
source = regexp(route, ' src (\S+)', 'tokens', 'once');
if status == 0 && ~isempty(source)
  client_address = source{1};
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
%!error <one for each host> fieldsweep_connect({'a', 'b'}, 'addresses', {'127.0.2.1'})
