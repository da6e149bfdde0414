% Chains per minute on 1, 2 and 3 cluster servers against the same chains
% run here one after another: chains of the demo sampler (FIELDSWEEP_DEMO,
% 65,536 sites, its data and prior prepared once and sent once to each
% machine) through FIELDSWEEP_CLUSTER_MAP, one chain at a time on each
% machine. Each configuration runs REPEATS times; the medians are printed,
% with each one's ratio to the local run, and every cluster run is checked
% to give the local chains' bits. The time to connect is printed apart.
%
% The servers are machines of their own on this one, in namespaces (needs
% root), made by the tests' script; from the build's parent folder:
%   tests/octave/with_cluster_servers.sh 3 "$PWD/build/release/octave:$PWD/examples" /nonexistent \
%     octave-cli --no-gui --norc --quiet --no-history --path build/release/octave --path examples \
%     bench/cluster_chains.m
% Run it with OPENBLAS_NUM_THREADS=1 in the environment (the servers
% inherit it): OpenBLAS's threads otherwise wait spinning, and the servers'
% chains would spin on the cores each other needs. The servers share this
% machine's cores with everything else on it: read the ratios, not the
% times, and note the load.
pkg load parallel
hosts = strsplit(getenv("FIELDSWEEP_TEST_HOSTS"));
chains = 6;
repeats = 3;
settings = {"side", 256, "iterations", 80, "burn_in", 20, "png", ""};
[~, problem] = evalc("[~, problem] = fieldsweep_demo(settings{:}, 'iterations', 1, 'burn_in', 0);");
run_chain = @(problem, k) fieldsweep_demo(settings{:}, "problem", problem, "chain", k);
items = num2cell(1:chains);
printf("%d chains of %d iterations at %d sites; load %s\n", chains, settings{4}, settings{2}^2,
       strtrim(fileread("/proc/loadavg")));

local_times = zeros(repeats, 1);
for r = 1:repeats
  started = tic;
  evalc("local = fieldsweep_cluster_map([], run_chain, problem, items);");
  local_times(r) = toc(started);
end
local_time = median(local_times);
printf("%-10s %10s %14s %16s\n", "machines", "median s", "chains/minute", "time / local");
printf("%-10s %10.2f %14.1f %16.2f\n", "here", local_time, 60 * chains / local_time, 1);
for machines = 1:numel(hosts)
  started = tic;
  connections = fieldsweep_connect(hosts(1:machines), "authentication", false);
  connect_time = toc(started);
  times = zeros(repeats, 1);
  for r = 1:repeats
    started = tic;
    results = fieldsweep_cluster_map(connections, run_chain, problem, items);
    times(r) = toc(started);
    same = all(cellfun(@(a, b) isequal(num2hex(a.log_odds), num2hex(b.log_odds)), results, local));
    if ! same
      error("cluster_chains: chains on %d machine(s) differ from the local chains", machines);
    end
  end
  fieldsweep_disconnect(connections);
  printf("%-10d %10.2f %14.1f %16.2f   (connecting: %.2f s)\n", machines, median(times),
         60 * chains / median(times), median(times) / local_time, connect_time);
end
