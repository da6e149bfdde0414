function [results, report] = fieldsweep_cluster_map(connections, fun, shared, items, varargin)
%FIELDSWEEP_CLUSTER_MAP  Run a work unit on every item across the machines of a cluster.
%
%   RESULTS = FIELDSWEEP_CLUSTER_MAP(CONNECTIONS, FUN, SHARED, ITEMS) calls
%   FUN(SHARED, ITEMS{k}) for every element of the cell array ITEMS on the
%   machines of CONNECTIONS (from FIELDSWEEP_CONNECT) and returns the
%   results in a cell array the shape of ITEMS, RESULTS{k} from ITEMS{k}.
%   SHARED (the data and settings every item needs) is sent once to each
%   session, before its first item; then each item goes to the next free
%   session, one item per session at a time. Where FUN's result depends
%   only on its arguments (a chain seeds its own generators from them),
%   RESULTS equal, bit for bit, what CONNECTIONS = [] gives: the items run
%   in this process, one after another.
%
%   FUN must be found on the servers: a handle to a function on their path,
%   or an anonymous function calling only such functions.
%
%   Progress: a line FUN reports through PROGRESS_LINE on a server comes to
%   the client as it is made, and is printed after the machine's name
%   ('node2: fieldsweep_fit: chain 3, iteration 400 of 2000, ...').
%
%   Faults: a machine whose connection fails (its server died, or dropped
%   the connection) or that goes silent (no progress line nor result from
%   an item it runs within the time limit below) loses its unfinished
%   items, which go to the machines that remain; results already returned
%   are kept. The failure is logged with the machine's name, and the
%   machine's sessions are closed (later calls do not use them). An error
%   raised by FUN itself is not a fault of the machine: it is raised here,
%   with the item and the machine named, once the items already running
%   have finished (so the sessions stay usable). The client never waits
%   longer than the time limit for any message of an item.
%
%   Options (name, value):
%     'timeout'      seconds an item may go on a machine without a message
%                    (a progress line, or its result) before the machine
%                    counts as failed (default 3600). For FUN that reports
%                    no progress, the time of a whole item: set it well
%                    above that, since an item slower than this everywhere
%                    fails on every machine in turn.
%     'adaptive'     false (default), true or a number of seconds S (true:
%                    60): once some item has sent a message, the time limit
%                    follows the work, at 4 times the longest wait for a
%                    message that has come so far in this call (from an
%                    item's start to its first progress line or result, or
%                    between its messages), and at least S seconds; never
%                    above 'timeout'. For items of like work (the chains of
%                    one fit), where machines of like speed run them.
%     'per_machine'  at most this many items side by side on each machine
%                    (default: one for each session FIELDSWEEP_CONNECT
%                    opened there).
%     'log'          true (default) to print each failure and rerun, false
%                    for silence, or a function handle called with each
%                    line of the log.
%     'progress'     true (default) to print the progress lines of the
%                    items, false to take them only as signs of life, or a
%                    function handle called with each line, after the
%                    machine's name.
%
%   [RESULTS, REPORT] = FIELDSWEEP_CLUSTER_MAP(...) also returns a struct:
%   REPORT.machine{k} names the machine that returned RESULTS{k} ('' where
%   it ran here), REPORT.failed lists the machines that failed and
%   REPORT.log the lines of the log.
%
%   Errors: fieldsweep_cluster_map:badConnections, fieldsweep_cluster_map:
%   badItems, fieldsweep_cluster_map:badOption, fieldsweep_cluster_map:
%   itemFailed (FUN raised an error), fieldsweep_cluster_map:noMachines
%   (every machine failed before the items were done; the message names
%   them and why they failed).
%
%   In MATLAB, CONNECTIONS holds a pool of the Parallel Computing Toolbox
%   (FIELDSWEEP_CONNECT) and the items run as PARFEVAL futures, SHARED sent
%   once to each worker as a parallel.pool.Constant; a future that fails
%   because its worker was lost is submitted again; 'timeout' is then the
%   time of a whole item, and 'adaptive' and 'progress' have no effect.
%   This path is not run by this project's tests (MATLAB is not available
%   to them).
%
%   See also FIELDSWEEP_CONNECT, FIELDSWEEP_FITS, PROGRESS_LINE, CELLFUN.

options = name_value_options(struct('timeout', 3600, 'adaptive', false, 'per_machine', Inf, 'log', true, ...
                                    'progress', true), varargin, 'fieldsweep_cluster_map');
if ~iscell(items)
  error('fieldsweep_cluster_map:badItems', 'fieldsweep_cluster_map: ITEMS must be a cell array');
end
if ~isa(fun, 'function_handle')
  error('fieldsweep_cluster_map:badItems', 'fieldsweep_cluster_map: FUN must be a function handle');
end
if ~isnumeric(options.timeout) || ~isscalar(options.timeout) || ~(options.timeout > 0)
  error('fieldsweep_cluster_map:badOption', 'fieldsweep_cluster_map: ''timeout'' must be a positive number of seconds');
end
if islogical(options.adaptive) && isscalar(options.adaptive)
  options.adaptive = 60 * options.adaptive;
end
if ~isnumeric(options.adaptive) || ~isscalar(options.adaptive) || ~(options.adaptive >= 0)
  error('fieldsweep_cluster_map:badOption', 'fieldsweep_cluster_map: ''adaptive'' must be true, false or seconds');
end
if ~isnumeric(options.per_machine) || ~isscalar(options.per_machine) || ~(options.per_machine >= 1)
  error('fieldsweep_cluster_map:badOption', 'fieldsweep_cluster_map: ''per_machine'' must be 1 or more');
end
report = struct('machine', {repmat({''}, size(items))}, 'failed', {{}}, 'log', {{}});
results = cell(size(items));
if isempty(connections)
  for k = 1:numel(items)
    results{k} = fun(shared, items{k});
  end
elseif isfield(connections, 'pool')
  results = map_on_pool(connections.pool, fun, shared, items, options.timeout);
elseif isfield(connections, 'sessions')
  [results, report] = map_on_sessions(connections, fun, shared, items, options, report);
else
  error('fieldsweep_cluster_map:badConnections', ...
        'fieldsweep_cluster_map: CONNECTIONS must come from fieldsweep_connect (or be [] to run here)');
end
end

% The scheduler: every session holds at most one item; a free session takes
% the first item not yet done or running. Sessions are polled without
% blocking, with short pauses, since the package's select waits in whole
% seconds and one select sees one session. A session running an item sends
% any number of progress lines ({'progress', line}) and then the result
% ({true, result} or {false, identifier, message}).
function [results, report] = map_on_sessions(connections, fun, shared, items, options, report)
results = cell(size(items));
hosts = connections.hosts;
sessions = connections.sessions;
session_host = connections.session_host;
usable = cellfun(@is_open, sessions) & copy_numbers(session_host) <= options.per_machine;
running = zeros(size(sessions));  % the item each session runs, 0 when free
heard = zeros(size(sessions));  % when its item began or last sent a message, in seconds from the start of the call
longest_wait = 0;  % the longest any item has waited for a message that came
installed = false(size(sessions));
image = [];  % FUN and SHARED as sent, made once for all sessions
done = false(numel(items), 1);
failures = {};  % 'host (why)' for the error when none remain
item_failure = '';  % once an item has failed, the running ones finish and no more start
clock = tic;
item_command = ['fieldsweep_item__ = precv(sockets(1)); global fieldsweep_relay__; ' ...
                'fieldsweep_relay__ = {sockets(1), getpid()}; ' ...
                'try, fieldsweep_reply__ = {true, fieldsweep_map__{1}(fieldsweep_map__{2}, fieldsweep_item__)}; ' ...
                'catch fieldsweep_error__, fieldsweep_reply__ = {false, fieldsweep_error__.identifier, ' ...
                'fieldsweep_error__.message}; end; fieldsweep_relay__ = []; psend(fieldsweep_reply__, sockets(1)); ' ...
                'clear fieldsweep_item__ fieldsweep_reply__ fieldsweep_error__'];
try
  while (~all(done) && isempty(item_failure)) || any(running > 0)
    for s = find(usable & running == 0 & isempty(item_failure))
      if ~usable(s)  % its machine failed earlier in this loop
        continue
      end
      next = find(~done(:)' & ~ismember(1:numel(items), running), 1);
      if isempty(next)
        break
      end
      try
        if ~installed(s)
          if isempty(image)
            image = saved_image(fun, shared);
          end
          install(sessions{s}, image, options.timeout);
          installed(s) = true;
        end
        reval(item_command, sessions{s}(2));
        psend(items{next}, sessions{s}(2));
        running(s) = next;
        heard(s) = toc(clock);
      catch failure
        fail_machine(session_host(s), failure.message);
      end
    end
    if ~any(usable) && isempty(item_failure)
      if isempty(failures)
        failures = {'none; no session was open'};
      end
      error('fieldsweep_cluster_map:noMachines', ...
            'fieldsweep_cluster_map: no machine left for %d unfinished item(s); failed: %s', sum(~done), ...
            strjoin(failures, ', '));
    end
    answered = false;
    for s = find(running > 0)
      k = running(s);
      if k == 0  % its machine failed earlier in this loop
        continue
      end
      % Every message waiting is read before the silence is judged: a
      % client that was itself held up fails no machine for it.
      try
        [reply, ready] = cluster_reply(sessions{s}, 0);
        while ready && ischar(reply{1})
          note_message(s);
          relay(hosts{session_host(s)}, reply{2});
          [reply, ready] = cluster_reply(sessions{s}, 0);
        end
      catch failure
        fail_machine(session_host(s), failure.message);
        continue
      end
      if ready
        note_message(s);
        running(s) = 0;
        if ~reply{1}
          if isempty(item_failure)
            item_failure = sprintf('item %d failed on %s: %s', k, hosts{session_host(s)}, reply{3});
          end
          continue
        end
        results{k} = reply{2};
        done(k) = true;
        report.machine{k} = hosts{session_host(s)};
      elseif toc(clock) - heard(s) > time_limit()
        fail_machine(session_host(s), sprintf('nothing from item %d within %g s', k, time_limit()));
      end
    end
    if ~answered && any(running > 0)
      pause(0.02);
    end
  end
catch failure
  % A session still running an item would send its result into a later
  % call: close it.
  for s = find(running > 0)
    close_session(sessions{s});
  end
  rethrow(failure);
end
if ~isempty(item_failure)
  error('fieldsweep_cluster_map:itemFailed', 'fieldsweep_cluster_map: %s', item_failure);
end

  function note_message(s)
    at = toc(clock);
    longest_wait = max(longest_wait, at - heard(s));
    heard(s) = at;
    answered = true;
  end

  % Seconds an item may go without a message: 'timeout', or once some
  % message has come and 'adaptive' is on, 4 times the longest wait so far
  % (whole seconds, at least 'adaptive').
  function limit = time_limit()
    limit = options.timeout;
    if options.adaptive > 0 && longest_wait > 0
      limit = min(limit, max(options.adaptive, ceil(4 * longest_wait)));
    end
  end

  function relay(machine, line)
    if isa(options.progress, 'function_handle')
      options.progress(sprintf('%s: %s', machine, line));
    elseif options.progress
      fprintf('%s: %s\n', machine, line);
    end
  end

  % Closes every session of the machine and frees their items for the
  % others.
  function fail_machine(machine, why)
    lost = find(session_host == machine & usable);
    unfinished = nnz(running(lost));
    running(lost) = 0;
    usable(lost) = false;
    for t = lost
      close_session(sessions{t});
    end
    failures{end + 1} = sprintf('%s (%s)', hosts{machine}, why);
    report.failed{end + 1} = hosts{machine};
    log_line(sprintf('fieldsweep_cluster_map: %s failed (%s); its %d unfinished item(s) go to the other machines', ...
                     hosts{machine}, why, unfinished));
  end

  function log_line(line)
    report.log{end + 1} = line;
    if isa(options.log, 'function_handle')
      options.log(line);
    elseif options.log
      fprintf('%s\n', line);
    end
  end
end

% FUN and SHARED into the session, once it has shown it is alive: a send to
% a server that has stopped reading could block for good. They travel as
% the bytes of Octave's binary save format (exact, and for data of many
% cells many times faster than the package's own encoding), which the
% server writes to a file of its own and loads.
function install(session, image, timeout)
reval('psend(true, sockets(1));', session(2));
[~, answered] = cluster_reply(session, timeout);
if ~answered
  error('no answer within %g s', timeout);
end
reval(['fieldsweep_file__ = [tempname() ''.bin'']; fieldsweep_fid__ = fopen(fieldsweep_file__, ''w''); ' ...
       'fwrite(fieldsweep_fid__, precv(sockets(1))); fclose(fieldsweep_fid__); load(fieldsweep_file__); ' ...
       'delete(fieldsweep_file__); clear fieldsweep_file__ fieldsweep_fid__'], session(2));
psend(image, session(2));
end

% FUN and SHARED as the variable fieldsweep_map__ of a binary save file,
% its bytes.
function bytes = saved_image(fun, shared)
file = [tempname() '.bin'];
fieldsweep_map__ = {fun, shared};
save('-binary', file, 'fieldsweep_map__');
handle = fopen(file, 'r');
bytes = fread(handle, Inf, 'uint8=>uint8');
fclose(handle);
delete(file);
end

% Which session of its machine each one is: 1, 2, ... in order.
function copy = copy_numbers(session_host)
copy = zeros(size(session_host));
for s = 1:numel(session_host)
  copy(s) = sum(session_host(1:s) == session_host(s));
end
end

function open = is_open(session)
try
  info = network_get_info(session(2));
  open = info.open;
catch
  open = false;  % closed (network_get_info refuses a closed network)
end
end

% A session closed here, whose machine failed or whose item was cut short,
% keeps its log on the server (FIELDSWEEP_DISCONNECT deletes it otherwise).
function close_session(session)
try
  sclose(session);
catch
  % already closed, or its machine is gone: nothing left to close
end
end

% MATLAB: PARFEVAL futures over the pool; a future whose worker was lost
% (an error of the toolbox itself, 'parallel:...') is submitted again.
function results = map_on_pool(pool, fun, shared, items, timeout)
constant = parallel.pool.Constant(shared);
run_item = @(c, item) fun(c.Value, item);
futures = cell(size(items));
for k = 1:numel(items)
  futures{k} = parfeval(pool, run_item, 1, constant, items{k});
end
results = cell(size(items));
done = false(size(items));
while ~all(done)
  for k = find(~done(:)')
    if ~wait(futures{k}, 'finished', timeout)
      cellfun(@cancel, futures(~done));
      error('fieldsweep_cluster_map:noMachines', 'fieldsweep_cluster_map: item %d gave no result within %g s', ...
            k, timeout);
    end
    failure = futures{k}.Error;
    if isempty(failure)
      results{k} = fetchOutputs(futures{k});
      done(k) = true;
    elseif strncmp(failure.identifier, 'parallel:', 9)
      futures{k} = parfeval(pool, run_item, 1, constant, items{k});
    else
      error('fieldsweep_cluster_map:itemFailed', 'fieldsweep_cluster_map: item %d failed: %s', k, failure.message);
    end
  end
end
end

%!test
%! items = {1, 2, 3};
%! assert(fieldsweep_cluster_map([], @(s, x) s * x, 10, items), {10, 20, 30});
%!error <fieldsweep_connect> fieldsweep_cluster_map(struct('x', 1), @(s, x) x, 0, {1})
%!error <cell array> fieldsweep_cluster_map([], @(s, x) x, 0, 1)
%!error <positive number> fieldsweep_cluster_map([], @(s, x) x, 0, {1}, 'timeout', 0)
%!error <'adaptive' must be> fieldsweep_cluster_map([], @(s, x) x, 0, {1}, 'adaptive', 'yes')
