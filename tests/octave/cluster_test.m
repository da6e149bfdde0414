% The cluster layer against servers of Octave's parallel package on
% machines of their own (tests/octave/with_cluster_servers.sh): node1 and
% node2 have this fieldsweep, node3 another version. A map across machines
% gives what the same items give run here (fits, and fits continued,
% too), and relays the items' progress lines; a machine that hangs, loses
% its network or is killed mid-run loses only its unfinished items, and is
% named.
here = fileparts(mfilename("fullpath"));
addpath(here);
pkg load parallel
hosts = strsplit(getenv("FIELDSWEEP_TEST_HOSTS"));
machines = str2double(strsplit(getenv("FIELDSWEEP_TEST_MACHINES")));
open = {"authentication", false};
failures = 0;
marker = tempname();
shared = struct("n", 1000, "seconds", 0.2, "lines", 0, "slow_host", "", "slow_after", 1, "slow_seconds", 60, ...
                "marker", marker, "failing_item", [], "silent_until", "");
items = num2cell(1:8);
local = fieldsweep_cluster_map([], @cluster_work_unit, shared, items);

function failures = check_results(failures, results, local, what)
  same = numel(results) == numel(local);
  for k = 1:min(numel(results), numel(local))
    same = same && results{k}.item == k && same_bits(results{k}.draws, local{k}.draws);
  end
  failures = check(failures, same, [what ": results differ from the local run"]);
end

% The error logs the server keeps of HOST's sessions, but for the one
% asking.
function logs = server_logs(host, open)
  connections = fieldsweep_connect(host, open{:});
  reval(["logs = dir(sprintf('/tmp/octave_error-%s_*.log', gethostname())); " ...
         "psend(setdiff({logs.name}, {readlink('/proc/self/fd/2')(6:end)}), sockets(1));"], connections.sessions{1}(2));
  logs = precv(connections.sessions{1}(2));
  fieldsweep_disconnect(connections);
end

% A shell command that sets every network device of MACHINE (its first
% process) but loopback STATE, "down" or "up".
function command = links(machine, state)
  command = sprintf(["nsenter -t %d -n sh -c 'for link in $(ip -o link show | cut -d: -f2 | cut -d@ -f1); do " ...
                     "[ $link = lo ] || ip link set $link %s || exit 1; done'"], machine, state);
end

% Appends LINE to the variable NAME of the caller of the map.
function collect(name, line)
  evalin("base", sprintf("%s{end + 1} = '%s';", name, line));
end

% Authentication is on unless switched off. Debian's parallel package has
% no TLS, so it is refused; with TLS and no key files, the connection fails.
id = connect_refusal(hosts(1));
failures = check(failures, any(strcmp(id, {"fieldsweep_connect:noAuthentication", "fieldsweep_connect:unreachable"})),
                 sprintf("connecting with authentication on this build: %s", id));
[id, message] = connect_refusal(hosts, open{:});
failures = check(failures, strcmp(id, "fieldsweep_connect:versionMismatch") && ! isempty(strfind(message, "node3"))
                 && ! isempty(strfind(message, "0.9.0")), sprintf("another version on node3: %s %s", id, message));

logs_before = server_logs(hosts(1), open);
% Two machines, two items side by side on each.
connections = fieldsweep_connect(hosts(1:2), open{:}, "per_machine", 2);
[results, report] = fieldsweep_cluster_map(connections, @cluster_work_unit, shared, items, "timeout", 60);
failures = check_results(failures, results, local, "two machines");
failures = check(failures, all(ismember({"node1", "node2"}, report.machine)) && isempty(report.failed),
                 "both machines take items, and none fails");
% An error of the work unit is raised here, naming the item and the machine;
% the sessions stay usable.
try
  fieldsweep_cluster_map(connections, @cluster_work_unit, setfield(shared, "failing_item", 3), items);
  failures = check(failures, false, "an item that fails is not reported");
catch err
  failures = check(failures, strcmp(err.identifier, "fieldsweep_cluster_map:itemFailed")
                   && ! isempty(regexp(err.message, "item 3 failed on node[12]: item 3 fails")), err.message);
end
results = fieldsweep_cluster_map(connections, @cluster_work_unit, shared, items(1:4));
failures = check_results(failures, results, local(1:4), "after an item failed");
% Each item's progress lines come here as they are made, named by the
% machine that ran it.
lines = {};
[results, report] = fieldsweep_cluster_map(connections, @cluster_work_unit, setfield(shared, "lines", 3), items, ...
                                           "progress", @(line) collect("lines", line));
failures = check_results(failures, results, local, "with progress lines");
expected = arrayfun(@(k) arrayfun(@(j) sprintf("%s: item %d, line %d", report.machine{k}, k, j), 1:3,
                                  "UniformOutput", false), 1:numel(items), "UniformOutput", false);
expected = [expected{:}];
failures = check(failures, numel(lines) == numel(expected) && all(ismember(expected, lines)),
                 sprintf("relayed lines: %s", strjoin(lines, " | ")));
% Fits on the cluster equal the same fits here.
jobs = struct("coordinates", {zeros(5, 2), zeros(7, 2), zeros(9, 2)}, "y", {ones(5, 1), zeros(7, 1), ones(9, 1)},
              "X", {ones(5, 1), ones(7, 1), ones(9, 1)}, "options", {{"seed", 3}, {}, {"seed", 4}});
fits = fieldsweep_fits(jobs, "cluster", connections, "fit_function", @standin_fit);
here_fits = fieldsweep_fits(jobs, "fit_function", @standin_fit);
failures = check(failures, all(arrayfun(@(k) same_bits(fits(k).fit.draws, here_fits(k).fit.draws), 1:3))
                 && isequal([fits.summary], [here_fits.summary]), "fits on the cluster");
% fieldsweep_fit's chains on the machines have the bits of the same chains here.
failures = check(failures, cluster_fit_is_local(connections), "fieldsweep_fit and fieldsweep_continue on the cluster");
% Their progress lines are printed here, after the machine's name; none
% with 'progress' 0.
settings = {"iterations", 30, "chains", 3, "neighbors", 6, "workers", 1, "cluster", connections};
rand("state", 6);
for progress = [0, 1e-9]
  printed = evalc('fieldsweep_fit(rand(80, 2), double(rand(80, 1) < 0.4), [], settings{:}, "progress", progress);');
  shown = arrayfun(@(c) ! isempty(regexp(printed, sprintf("(^|\n)node[12]: fieldsweep_fit: chain %d, iteration 30 of 30",
                                                           c))), 1:3);
  failures = check(failures, isequal(shown, progress > 0 & true(1, 3)) && (progress > 0 || isempty(printed)),
                   sprintf("fieldsweep_fit's progress on the cluster, progress %g: %s", progress, printed));
end
fieldsweep_disconnect(connections);
% Sessions closed by fieldsweep_disconnect leave no error log behind.
logs_after = server_logs(hosts(1), open);
failures = check(failures, isequal(logs_after, logs_before),
                 sprintf("error logs left on node1: %s", strjoin(setdiff(logs_after, logs_before), ", ")));

% node2 returns one item, then hangs: past the timeout its items go to node1.
slow = setfield(shared, "slow_host", "node2");
connections = fieldsweep_connect(hosts(1:2), open{:});
lines = {};
[results, report] = fieldsweep_cluster_map(connections, @cluster_work_unit, slow, items, "timeout", 3, ...
                                           "log", @(line) collect("lines", line));
failures = check_results(failures, results, local, "node2 hung");
failures = check(failures, isequal(report.failed, {"node2"}) && sum(strcmp(report.machine, "node2")) == 1,
                 "the hung machine fails, its one returned result kept");
failures = check(failures, numel(lines) == 1 && ! isempty(regexp(lines{1}, "node2 failed \\(nothing from item \\d within 3 s\\)")),
                 sprintf("the log of the hung machine: %s", strjoin(lines, " | ")));
fieldsweep_disconnect(connections);

% node2 loses its network (as in a power cut) on its first item, which
% would otherwise go on sending lines for a minute: nothing more comes from
% it, and the time limit follows the work of node1 (4 times the longest
% wait for a message, at least 10 s), well below the timeout.
connections = fieldsweep_connect(hosts(1:2), open{:});
[~, ~] = unlink(marker);
system(sprintf("(for i in $(seq 600); do [ -e %s ] && break; sleep 0.05; done; %s && touch %s.down) >/dev/null 2>&1 &",
               marker, links(machines(2), "down"), marker));
lines = {};
% (node2 is cut off between two messages: one cut in the middle of a
% message would leave the client in the parallel package's receive, which
% waits for the rest without a bound.)
cut_off = setfield(setfield(setfield(slow, "lines", 4), "slow_after", 0), "silent_until", [marker ".down"]);
[results, report] = fieldsweep_cluster_map(connections, @cluster_work_unit, cut_off, items, ...
                                           "timeout", 100, "adaptive", 10, "progress", false, ...
                                           "log", @(line) collect("lines", line));
failures = check_results(failures, results, local, "node2 lost its network");
limit = str2double(regexp(strjoin(lines), "node2 failed \\(nothing from item \\d within (\\d+) s\\)", "tokens", "once"));
failures = check(failures, isequal(report.failed, {"node2"}) && ! any(strcmp(report.machine, "node2"))
                 && numel(lines) == 1 && limit >= 10 && limit < 100,
                 sprintf("the machine cut off: %s", strjoin(lines, " | ")));
for i = 1:600
  if exist([marker ".down"], "file")
    break
  end
  pause(0.05);
end
failures = check(failures, exist([marker ".down"], "file"), "node2's network was not cut");
failures = check(failures, system(links(machines(2), "up")) == 0, "node2's network was not restored");
fieldsweep_disconnect(connections);

% node2 returns one item and is killed while on the next.
connections = fieldsweep_connect(hosts(1:2), open{:});
[~, ~] = unlink(marker);  % left by the case before
system(sprintf("(for i in $(seq 600); do [ -e %s ] && break; sleep 0.05; done; kill -9 %d) >/dev/null 2>&1 &",
               marker, machines(2)));
[log, results, report] = evalc("[results, report] = fieldsweep_cluster_map(connections, @cluster_work_unit, slow, items, 'timeout', 60);");
failures = check_results(failures, results, local, "node2 killed");
failures = check(failures, isequal(report.failed, {"node2"}) && sum(strcmp(report.machine, "node2")) == 1,
                 "the killed machine fails, its one returned result kept");
failures = check(failures, ! isempty(strfind(log, "node2 failed")) && isempty(strfind(log, "within")),
                 sprintf("the log of the killed machine: %s", log));
% The killed machine's sessions are closed: later maps run on the others.
results = fieldsweep_cluster_map(connections, @cluster_work_unit, shared, items(1:2));
failures = check_results(failures, results, local(1:2), "after node2 was killed");
fieldsweep_disconnect(connections);

% When no machine remains, the error names them.
connections = fieldsweep_connect(hosts(1), open{:});
try
  evalc("fieldsweep_cluster_map(connections, @cluster_work_unit, setfield(shared, 'slow_host', 'node1'), items, 'timeout', 2);");
  failures = check(failures, false, "no machine left is not reported");
catch err
  failures = check(failures, strcmp(err.identifier, "fieldsweep_cluster_map:noMachines")
                   && ! isempty(strfind(err.message, "node1 (nothing from item")), err.message);
end
fieldsweep_disconnect(connections);
finish_checks(failures, "cluster");
