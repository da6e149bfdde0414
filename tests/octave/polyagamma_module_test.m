% polyagamma as built for Octave: its draws are the core's bit for bit, a
% reseed or a reload replays them, b is one count or one per element, and
% every bad call is refused with its identifier before anything is drawn.
% Run with the generated case script on the path.
failures = 0;
here = fileparts(mfilename("fullpath"));
addpath(here);
sweep_cases;

clear polyagamma;
polyagamma(7);
failures = check(failures, same_bits(polyagamma(pg.b, pg.c), pg.expected), "draws differ from the core's");

% A reload starts again from seed 5489 with nothing pending; reseeding a
% reloaded module replays. The tilts of 3.5 draw normals, so the first
% call leaves a variate pending, which a reseed alone would keep.
c = [3.5; 0; -3.5; 1];
clear polyagamma;
first = polyagamma(1, c);
clear polyagamma;
polyagamma(5489);
failures = check(failures, same_bits(polyagamma(1, c), first), "a fresh load is not seed 5489");
clear polyagamma;
polyagamma(11);
a = [polyagamma(2, c); polyagamma(1, c)];
clear polyagamma;
polyagamma(11);
failures = check(failures, same_bits([polyagamma(2, c); polyagamma(1, c)], a), "clear and reseed do not replay");
failures = check(failures, ! same_bits(polyagamma(1, c), a(5:8)), "the stream does not move on");

% One count per element, c = 0, and no elements at all.
polyagamma(3);
x = polyagamma([1; 100], [0; 0]);
failures = check(failures, isequal(size(x), [2 1]) && all(x > 0) && abs(x(2) / 25 - 1) < 0.2,
                 sprintf("PG(100, 0) gives %g, expected near 25", x(2)));
for empty = {zeros(0, 1), []}
  failures = check(failures, isequal(size(polyagamma(1, empty{1})), [0 1]) &&
                   isequal(size(polyagamma(zeros(0, 1), empty{1})), [0 1]), "no elements: not a 0 x 1 column");
end
% "exact" names the two-input form; both forms take b that is not whole,
% and their draws have the law's mean.
polyagamma(5);
exact = polyagamma([1; 3], [0.5; -2]);
polyagamma(5);
failures = check(failures, same_bits(polyagamma([1; 3], [0.5; -2], "exact"), exact), "\"exact\" draws otherwise");
c = linspace(-8, 8, 40000)';
b = 2.5;
expected = b * tanh(c / 2) ./ (2 * c);
for method = {"approximate", "exact"}
  omega = polyagamma(b, c, method{1});
  failures = check(failures, all(omega > 0) && abs(mean(omega) - mean(expected)) < 5 * sqrt(mean(expected) / 12 / numel(c)),
                   sprintf("%s: mean %.5f, expected %.5f", method{1}, mean(omega), mean(expected)));
end
% The mean of PG(1, c) over a field's worth of draws.
c = linspace(-8, 8, 40000)';
omega = polyagamma(1, c);
expected = tanh(c / 2) ./ (2 * c);
failures = check(failures, abs(mean(omega) - mean(expected)) < 5 * sqrt(mean(expected) / 12 / numel(c)),
                 sprintf("mean %.5f, expected %.5f", mean(omega), mean(expected)));

calls = {{},                        "polyagamma:numInputs";
         {1, 2, "exact", 4},        "polyagamma:numInputs";
         {1, 2, 3},                 "polyagamma:badMethod";
         {1, 2, "Exact"},           "polyagamma:badMethod";
         {1, 2, ["exact"; "exact"]}, "polyagamma:badMethod";
         {0, 1, "approximate"},     "polyagamma:badCount";
         {NaN, 1, "approximate"},   "polyagamma:badCount";
         {2^31, 1, "approximate"},  "polyagamma:badCount";
         {-1.5, 1, "exact"},        "polyagamma:badCount";
         {1, Inf, "approximate"},   "polyagamma:notFinite";
         {-1, 1},                   "polyagamma:badCount";
         {0, 1},                    "polyagamma:badCount";
         {Inf, 1},                  "polyagamma:badCount";
         {NaN, 1},                  "polyagamma:badCount";
         {[1; 2; -3], [1; 2; 3]},   "polyagamma:badCount";
         {2^31, 1},                 "polyagamma:badCount";
         {1, [0; NaN]},             "polyagamma:notFinite";
         {1, Inf},                  "polyagamma:notFinite";
         {0, zeros(0, 1)},          "polyagamma:badCount";
         {NaN, []},                 "polyagamma:badCount";
         {1, [1 2]},                "polyagamma:notColumn";
         {1, zeros(0, 3)},          "polyagamma:notColumn";
         {1, zeros(1, 0)},          "polyagamma:notColumn";
         {1, ones(2, 1, 2)},        "polyagamma:notColumn";
         {[1 2 3 4], [1; 2; 3; 4]}, "polyagamma:notColumn";
         {ones(2, 2), [1; 2; 3; 4]}, "polyagamma:notColumn";
         {zeros(0, 1), [1; 2]},     "polyagamma:sizeMismatch";
         {1, int32(1)},             "polyagamma:notRealDouble";
         {int32(1), 1},             "polyagamma:notRealDouble";
         {1, 1 + 2i},               "polyagamma:notRealDouble";
         {1, sparse(1)},            "polyagamma:notRealDouble";
         {[1; 2], [1; 2; 3]},       "polyagamma:sizeMismatch";
         {"seven"},                 "polyagamma:notScalar";
         {2^31},                    "polyagamma:badSeed"};
for k = 1:rows(calls)
  [args, id] = calls{k, :};
  try
    polyagamma(args{:});
    failures = check(failures, false, sprintf("call %d accepted; expected %s", k, id));
  catch err
    failures = check(failures, strcmp(err.identifier, id), sprintf("call %d: %s, expected %s", k, err.identifier, id));
  end
end
try
  x = polyagamma(7);
  failures = check(failures, false, "an output from the reseed form");
catch err
  failures = check(failures, strcmp(err.identifier, "polyagamma:numOutputs"), err.identifier);
end
% A refused call draws nothing.
clear polyagamma;
polyagamma(21);
before = polyagamma(1, c(1:5));
clear polyagamma;
polyagamma(21);
try
  polyagamma(1, [1; NaN]);
catch
end
try
  [~, ~] = polyagamma(1, [1; 2]);
  failures = check(failures, false, "two outputs given");
catch err
  failures = check(failures, strcmp(err.identifier, "polyagamma:numOutputs"), err.identifier);
end
failures = check(failures, same_bits(polyagamma(1, c(1:5)), before), "a refused call moved the stream");

finish_checks(failures, "polyagamma module");
