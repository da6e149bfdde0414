% chain_diagnostics against values worked out by hand on a small fixed
% chain, and against chains whose effective sample size is known: independent
% draws (about the number of draws), autoregressive chains (S (1 - phi) /
% (1 + phi), above S when phi < 0) and random walks (far below S, and chains
% that disagree). Seeded: the same numbers every run.
failures = 0;
here = fileparts(mfilename("fullpath"));
addpath(here);

% One chain of 8, split into [3 1 4 2] and [8 6 7 5]: the pooled ranks are
% the values themselves. Their distances from the median 4.5 are
% [1.5 3.5 0.5 2.5] and [3.5 1.5 2.5 0.5], ranked (ties averaged)
% [3.5 7.5 1.5 5.5] and [7.5 3.5 5.5 1.5]: equal halves, so the folded R-hat
% sqrt(3/4) is the smaller and R-hat is that of the ranks.
score = @(r) -sqrt(2) * erfcinv(2 * (r - 3 / 8) / (8 + 1 / 4));
a = score([3 1 4 2]);
b = score([8 6 7 5]);
within = (var(a) + var(b)) / 2;
between = 4 * var([mean(a) mean(b)]);
expected = sqrt((3 / 4 * within + between / 4) / within);
d = chain_diagnostics([3 1 4 2 8 6 7 5]');
failures = check(failures, abs(d.rhat - expected) < 1e-12, sprintf("R-hat %.15g, by hand %.15g", d.rhat, expected));
failures = check(failures, d.rhat > 2, "two halves that never overlap must not look mixed");

% One chain of 9: the middle draw 10 is left out of the halves [4 6 3 7]
% and [1 9 2 8] (ranks [4 5 3 6] and [1 8 2 7], equal means: R-hat
% sqrt(3/4)), but not out of the median 6 they are folded about. Their
% distances [2 0 3 1] and [5 3 4 2] rank [3.5 1 5.5 2] and [8 5.5 7 3.5]:
% R-hat is that of the folded draws. (The median 5 of the halves alone
% would fold them to [1 1 2 2] and [4 4 3 3].)
a = score([3.5 1 5.5 2]);
b = score([8 5.5 7 3.5]);
within = (var(a) + var(b)) / 2;
between = 4 * var([mean(a) mean(b)]);
expected = sqrt((3 / 4 * within + between / 4) / within);
d = chain_diagnostics([4 6 3 7 10 1 9 2 8]');
failures = check(failures, abs(d.rhat - expected) < 1e-12, sprintf("odd N: R-hat %.15g, by hand %.15g", d.rhat,
                                                                    expected));
% Halves of 4 draws have no lag pair past the first: the ESS is the 8 draws
% over tau = 2. The quantiles of all 9 draws [2 3 4 5 1 6 7 9 9] are 1.4 and
% 9, below and at every kept draw: both tail indicators are constant there
% (those of the kept draws alone, 2.35 and 9, are not).
d = chain_diagnostics([2 3 4 5 1 6 7 9 9]');
failures = check(failures, d.ess_bulk == 4 && isnan(d.ess_tail), sprintf("odd N: ESS %g and %g, by hand 4 and NaN",
                                                                        d.ess_bulk, d.ess_tail));

% Chains of 4 or 5 draws split into halves of 2, too short for an ESS:
% NaN with a warning, R-hat still given; 6 draws are enough.
rng(1);
for n = 4:6
  lastwarn("");
  d = chain_diagnostics(cumsum(randn(n, 4)));
  [~, id] = lastwarn();
  short = n < 6;
  failures = check(failures, isfinite(d.rhat) && isnan(d.ess_bulk) == short && isnan(d.ess_tail) == short
                   && strcmp(id, "fieldsweep:chain_diagnostics:tooFewDraws") == short,
                   sprintf("%d draws a chain: ESS %g and %g, warning '%s'", n, d.ess_bulk, d.ess_tail, id));
end

rng(3);
n = 1000;
chains = 4;
s = n * chains;
ar = @(phi) filter(1, [1 -phi], randn(n, chains) * sqrt(1 - phi^2));
draws = cat(3, randn(n, chains), ar(0.9), ar(-0.5), cumsum(randn(n, chains)), rand(n, chains) < 0.3);
d = chain_diagnostics(draws);
printf("R-hat %s\nbulk ESS %s\ntail ESS %s\n", mat2str(d.rhat', 4), mat2str(d.ess_bulk', 4), mat2str(d.ess_tail', 4));
failures = check(failures, isequal(size(d.rhat), [5 1]), "one value per quantity");
failures = check(failures, abs(d.ess_bulk(1) / s - 1) < 0.15 && abs(d.ess_tail(1) / s - 1) < 0.2
                 && d.rhat(1) < 1.01, "independent draws");
known = s * (1 - 0.9) / (1 + 0.9);
failures = check(failures, abs(d.ess_bulk(2) / known - 1) < 0.3,
                 sprintf("AR(1), phi 0.9: bulk ESS %.0f, known %.0f", d.ess_bulk(2), known));
failures = check(failures, d.ess_bulk(3) > 1.5 * s, sprintf("AR(1), phi -0.5: bulk ESS %.0f, known %.0f",
                                                          d.ess_bulk(3), 3 * s));
failures = check(failures, d.ess_bulk(4) < 0.02 * s && d.ess_tail(4) < 0.02 * s && d.rhat(4) > 1.1,
                 "random walks");
failures = check(failures, d.ess_bulk(5) > 0.8 * s && d.rhat(5) < 1.01, "independent ties (binary draws)");

% A constant or non-finite quantity gets NaN; bad arrays are refused.
d = chain_diagnostics(cat(3, ones(10, 2), [NaN; zeros(9, 1)] + randn(10, 2), randn(10, 2)));
failures = check(failures, all(isnan([d.rhat(1:2); d.ess_bulk(1:2); d.ess_tail(1:2)])) && all(isfinite(
                   [d.rhat(3) d.ess_bulk(3) d.ess_tail(3)])), "constant or non-finite quantities");
calls = {{ones(3, 2)}, "fieldsweep:chain_diagnostics:tooFewDraws";
         {{1, 2}},     "fieldsweep:chain_diagnostics:badDraws";
         {1i * ones(5, 2)}, "fieldsweep:chain_diagnostics:badDraws";
         {zeros(10, 0)},    "fieldsweep:chain_diagnostics:badDraws";
         {zeros(10, 0, 2)}, "fieldsweep:chain_diagnostics:badDraws";
         {sparse(ones(20, 2))}, "fieldsweep:chain_diagnostics:badDraws"};
for k = 1:rows(calls)
  try
    chain_diagnostics(calls{k, 1}{:});
    failures = check(failures, false, sprintf("call %d accepted", k));
  catch err
    failures = check(failures, strcmp(err.identifier, calls{k, 2}), err.identifier);
  end
end
finish_checks(failures, "chain diagnostics");
