function result = cluster_work_unit(shared, item)
%CLUSTER_WORK_UNIT  A stand-in work unit for the cluster tests.
%   RESULT = CLUSTER_WORK_UNIT(SHARED, ITEM) draws SHARED.n normals from a
%   generator seeded with ITEM, after SHARED.seconds, in which it reports
%   SHARED.lines progress lines ('item 3, line 1', ...); the result depends
%   only on the arguments, and holds values whose bits a careless transfer
%   loses (NaN, -0, a subnormal). On the machine named SHARED.slow_host,
%   each item after the first SHARED.slow_after creates the file
%   SHARED.marker and then takes SHARED.slow_seconds more, reporting at the
%   same pace all along: a machine that returns that many results and then
%   hangs (or, with lines, is slow but alive). Where SHARED.silent_until
%   names a file, that machine sends nothing after the marker until the
%   file exists (at most 60 s): a machine cut off then is cut off between
%   two messages, never in the middle of one. Item SHARED.failing_item
%   raises an error.
persistent items_here
if isempty(items_here)
  items_here = 0;
end
items_here += 1;
slow = strcmp(gethostname(), shared.slow_host) && items_here > shared.slow_after;
if slow
  fclose(fopen(shared.marker, "w"));
  for wait = 1:(1200 * ! isempty(shared.silent_until))
    if exist(shared.silent_until, "file")
      break
    end
    pause(0.05);
  end
end
seconds = shared.seconds + slow * shared.slow_seconds;
lines = 0;
if shared.lines > 0
  lines = round(shared.lines * seconds / shared.seconds);
end
for line = 1:lines
  pause(seconds / lines);
  progress_line(sprintf("item %d, line %d", item, line));
end
pause(seconds * (lines == 0));
if isequal(item, shared.failing_item)
  error("cluster_work_unit:failed", "item %d fails", item);
end
randn("state", item);
result = struct("item", item, "draws", [cumsum(randn(shared.n, 1)); NaN; -0; realmin / 3]);
end
