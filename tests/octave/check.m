function failures = check(failures, condition, what)
%CHECK  One check of an Octave test: prints what failed, and counts it.
%   FAILURES = CHECK(FAILURES, CONDITION, WHAT)
if ! condition
  printf("FAIL: %s\n", what);
  failures += 1;
end
end
