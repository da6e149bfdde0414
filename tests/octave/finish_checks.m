function finish_checks(failures, name)
%FINISH_CHECKS  Ends an Octave test: exit status 1 if any check failed.
if failures > 0
  printf("%s: %d check(s) failed\n", name, failures);
  exit(1);
end
printf("%s: all checks passed\n", name);
end
