% The safe set-up of the cluster, on machines of their own
% (tests/octave/with_cluster_servers.sh --tunnel 1 --tunnel 2 --unresolved 3):
% node1 and node2 have their server ports fenced to loopback and are
% reached through SSH tunnels at 127.0.2.1 and 127.0.2.2; node3's server
% cannot reverse-resolve this client. Every server was started by
% scripts/fieldsweep-server as nobody.
here = fileparts(mfilename("fullpath"));
addpath(here);
pkg load parallel
hosts = strsplit(getenv("FIELDSWEEP_TEST_HOSTS"));
tunnels = strsplit(getenv("FIELDSWEEP_TEST_TUNNELS"));
on_machine = getenv("FIELDSWEEP_TEST_ON_MACHINE");
server_script = getenv("FIELDSWEEP_TEST_SERVER_SCRIPT");
open = {"authentication", false};
failures = 0;

% The server script on machine K: its exit status and what it printed.
function [status, output] = server_command(on_machine, server_script, k, command)
  [status, output] = system(sprintf("%s %d %s %s 2>&1", on_machine, k, server_script, command));
end

% Both ports of the fenced machines refuse a connection that does not come
% through the tunnel, and so does fieldsweep_connect.
for k = 1:2
  [status, output] = system(sprintf(["for port in 12501 12502; do timeout 5 bash -c \": <> /dev/tcp/127.0.1.%d/$port\" " ...
                                      "&& echo \"$port answers\"; done 2>&1"], k));
  failures = check(failures, isempty(strfind(output, "answers")) && ! isempty(strfind(output, "12501: Connection refused"))
                   && ! isempty(strfind(output, "12502: Connection refused")),
                   sprintf("node%d's ports off the tunnel: %s", k, output));
end
[id, message] = connect_refusal(hosts(1), open{:});
failures = check(failures, strcmp(id, "fieldsweep_connect:unreachable") && ! isempty(strfind(message, "node1")),
                 sprintf("connecting to node1 off the tunnel: %s %s", id, message));

% Through the tunnels, a fit on both machines has the bits of the same fit
% here, and the report names the machines, not the tunnels' addresses.
connections = fieldsweep_connect(hosts(1:2), "addresses", tunnels, open{:});
failures = check(failures, cluster_fit_is_local(connections), "fieldsweep_fit through the tunnels");
shared = struct("n", 10, "seconds", 0, "lines", 0, "slow_host", "", "slow_after", 1, "slow_seconds", 0, "marker", "", ...
                "failing_item", [], "silent_until", "");
[~, report] = fieldsweep_cluster_map(connections, @cluster_work_unit, shared, num2cell(1:6), "timeout", 60);
failures = check(failures, all(ismember(report.machine, {"node1", "node2"})) && isempty(report.failed),
                 sprintf("the machines named in the report: %s", strjoin(unique(report.machine), " ")));

% Stopping a server ends its sessions too. (Its ports then stay in use for
% a minute, so node2 is not started again.)
[status, output] = server_command(on_machine, server_script, 2, "stop");
[sessions_left, ~] = system(sprintf("%s 2 pgrep -f __octave_server__", on_machine));
failures = check(failures, status == 0 && sessions_left == 1, sprintf("stop with a session open: %d %s", status, output));
[status, output] = server_command(on_machine, server_script, 2, "status");
failures = check(failures, status == 3 && ! isempty(strfind(output, "not running")), sprintf("status once stopped: %s", output));
fieldsweep_disconnect(connections);
% Stopped and started again, a server answers at the tunnel's end again.
[status, output] = server_command(on_machine, server_script, 1, "stop");
failures = check(failures, status == 0, sprintf("stop: %s", output));
[id, message] = connect_refusal(hosts(1), "addresses", tunnels(1), open{:});
failures = check(failures, strcmp(id, "fieldsweep_connect:unreachable") && ! isempty(strfind(message, "node1 (at 127.0.2.1)")),
                 sprintf("connecting to a stopped server: %s %s", id, message));
[status, output] = server_command(on_machine, server_script, 1, "start");
failures = check(failures, status == 0 && ! isempty(regexp(output, "running as nobody \\(process \\d+")),
                 sprintf("start on the fenced machine: %s", output));
[status, output] = server_command(on_machine, server_script, 1, "start");
failures = check(failures, status == 1 && ! isempty(strfind(output, "running already")), sprintf("start twice: %s", output));
[id, message] = connect_refusal(hosts(1), "addresses", tunnels(1), open{:});
failures = check(failures, isempty(id), sprintf("connecting once started again: %s %s", id, message));

% On node3 the ports are not fenced: the script will not leave a server
% running there unless told the network is closed, nor start one as root.
server_command(on_machine, server_script, 3, "stop");
[status, output] = server_command(on_machine, server_script, 3, "start");
[running, ~] = server_command(on_machine, server_script, 3, "status");
failures = check(failures, status == 1 && running == 3 && ! isempty(strfind(output, "127.0.1.3:12501 127.0.1.3:12502")),
                 sprintf("start with the ports open: %s", output));
[status, output] = system([server_script " start 2>&1"]);
failures = check(failures, status == 1 && ! isempty(strfind(output, "refusing to run the server as root")),
                 sprintf("start as root: %s", output));
[status, output] = server_command(on_machine, server_script, 3, "start --exposed");
failures = check(failures, status == 0, sprintf("start with --exposed: %s", output));

% node3's server cannot reverse-resolve this client: the error names the
% machine and the line its /etc/hosts lacks.
[id, message] = connect_refusal(hosts(3), open{:});
failures = check(failures, strcmp(id, "fieldsweep_connect:unresolvedClient")
                 && ! isempty(strfind(message, "server on node3"))
                 && ! isempty(strfind(message, sprintf("'127.0.1.254 %s' to /etc/hosts on node3", gethostname()))),
                 sprintf("a server that cannot reverse-resolve the client: %s %s", id, message));
finish_checks(failures, "cluster_tunnel");
