% fieldsweep_predict's families: the response and its summaries at fitted
% sites against the fit's own draws, the log predictive density of observed
% data against its direct computation (and without underflow where that
% fails), the law of the predicted negative-binomial counts, the same bits
% twice with the caller's random states kept, and refusals.
here = fileparts(mfilename("fullpath"));
addpath(here);
failures = 0;
1;

% A fit as fieldsweep_fit returns it, with eta(:, s) the s-th prediction
% draw at the n sites (chain by chain, D a chain): beta (intercept alone)
% 0.25, w the rest. The fit kept K = 2 D draws, of which every second has
% its field kept; extra gives draws of r or tau2 (K x C).
function fit = fixture_fit(family, coordinates, eta, chains, extra)
  [n, total] = size(eta);
  D = total / chains;
  fit.family = family;
  fit.trials = 1;
  fit.covariance = "exponential";
  fit.neighbors = 4;
  fit.columns = 0;
  fit.settings.seed = 3;
  fit.sites.coordinates = coordinates;
  fit.field_draws = reshape(eta - 0.25, n, D, chains);
  fit.field_draw_index = (2:2:2 * D)';
  fit.draws = struct("beta", 0.25 * ones(2 * D, chains), "sigma2", ones(2 * D, chains), ...
                     "phi", 0.3 * ones(2 * D, chains));
  for [value, name] = extra
    fit.draws.(name) = value;
  end
end

% Each row's mean over the draws of a probability or density, the plain way.
function value = log_mean(densities)
  value = log(mean(densities, 2));
end

function p = negative_binomial_pmf(y, mu, r)
  p = exp(gammaln(y + r) - gammaln(r) - gammaln(y + 1) + r .* log(r ./ (r + mu)) + y .* log(mu ./ (r + mu)));
end

% --- Log predictive density against its direct computation ----------------
% Thinned draws of two chains whose tau2 and r vary by draw: a draw paired
% with another's tau2 or r would show.
rand("state", 31);  randn("state", 31);
sites = rand(6, 2);
[D, chains] = deal(30, 2);
eta = 0.8 * randn(6, D * chains) + [-1; 0; 0.5; 1; 2; 3];
kept = @(draws) reshape(draws(2:2:end, :), 1, []);  % the draws of the kept fields, in eta's columns
dispersion = exp(randn(2 * D, chains));
noise = 0.2 + rand(2 * D, chains);
y01 = [1; 0; 1; NaN; 0; 1];
successes = [0; 3; 2; 5; NaN; 1];
trials = [2; 3; 4; 5; 6; 1];
counts = [0; 4; NaN; 2; 17; 31];
values = [-0.5; 0.1; 0.7; NaN; 2.5; 3.1];
p = 1 ./ (1 + exp(-eta));
mu = exp(eta);
cases = {
  "bernoulli", {}, {}, y01, p .^ y01 .* (1 - p) .^ (1 - y01)
  "binomial", {}, {"new_trials", trials}, successes, ...
      exp(gammaln(trials + 1) - gammaln(successes + 1) - gammaln(trials - successes + 1)) ...
      .* p .^ successes .* (1 - p) .^ (trials - successes)
  "binomial", {}, {}, successes, ...
      exp(gammaln(7) - gammaln(successes + 1) - gammaln(7 - successes)) .* p .^ successes .* (1 - p) .^ (6 - successes)
  "gaussian", {"tau2", noise}, {}, values, ...
      exp(-(values - eta) .^ 2 ./ (2 * kept(noise))) ./ sqrt(2 * pi * kept(noise))
  "negative_binomial", {"r", dispersion}, {}, counts, negative_binomial_pmf(counts, mu, kept(dispersion))
};
for c = 1:rows(cases)
  [family, extra, options, observed, densities] = cases{c, :};
  fit = fixture_fit(family, sites, eta, chains, struct(extra{:}));
  if strcmp(family, "binomial") && isempty(options)
    fit.trials = 6;  % one number for all: the new sites' default
  end
  pred = fieldsweep_predict(fit, sites, [], "observed", observed, options{:});
  expected = log_mean(densities);
  failures = check(failures, isequal(isnan(pred.log_density), isnan(observed)) ...
                   && max(abs(pred.log_density - expected) ./ max(1, abs(expected))) < 1e-12, ...
                   sprintf("%s: log density %s, directly %s", family, mat2str(pred.log_density', 6), ...
                           mat2str(expected', 6)));
end

% Far in the tails every draw's density underflows: the log of their mean
% lies between the largest log density and that less log(draws).
far = [200; -1e3; NaN; 9; 1; 2];
fit = fixture_fit("gaussian", sites, eta, chains, struct("tau2", noise));
pred = fieldsweep_predict(fit, sites, [], "observed", far);
terms = -0.5 * log(2 * pi * kept(noise)) - (far - eta) .^ 2 ./ (2 * kept(noise));
largest = max(terms, [], 2);
failures = check(failures, log_mean(exp(terms))(1) == -Inf && all(isfinite(pred.log_density([1, 2]))) ...
                 && all(pred.log_density([1, 2]) <= largest([1, 2]) ...
                        & pred.log_density([1, 2]) >= largest([1, 2]) - log(D * chains)), ...
                 sprintf("gaussian tails: log density %s", mat2str(pred.log_density', 6)));
huge = [0; 5e3; NaN; 1e6; 0; 0];
fit = fixture_fit("negative_binomial", sites, eta, chains, struct("r", dispersion));
pred = fieldsweep_predict(fit, sites, [], "observed", huge);
failures = check(failures, all(isfinite(pred.log_density([1, 2, 4]))) && pred.log_density(4) < pred.log_density(2), ...
                 sprintf("negative-binomial tails: log density %s", mat2str(pred.log_density', 6)));

% Nearly Poisson counts: at a large r log Gamma(y + r) - log Gamma(r)
% cancels, against the sum of log(r + j), j < y, and log1p.
counts_at = [10; 0; 1; 5; 20; 300];
for r = [3e3, 1e6, 2^30]
  fit = fixture_fit("negative_binomial", sites, 1.5 * ones(6, 4), 2, struct("r", r * ones(4, 2)));
  pred = fieldsweep_predict(fit, sites, [], "observed", counts_at);
  mu = exp(1.5);
  direct = arrayfun(@(y) sum(log(r + (0:y - 1))), counts_at) - gammaln(counts_at + 1) - r * log1p(mu / r) ...
           - counts_at * log1p(r / mu);
  failures = check(failures, max(abs(pred.log_density - direct)) < 1e-10, ...
                   sprintf("r %g: log density off by %.3g", r, max(abs(pred.log_density - direct))));
end

% --- Real fits at their own sites: the response is the fit's draws' -------
rand("state", 32);  randn("state", 32);
xy = rand(30, 2);
x = xy(:, 1) - 0.5;
X = [ones(30, 1), x];
offset = 0.3 * xy(:, 2);
common = {"iterations", 60, "chains", 2, "workers", 1, "progress", 0, "neighbors", 5, "keep_field", 2, ...
          "offset", offset};
real_fits = {
  "bernoulli", double(rand(30, 1) < 0.5)
  "gaussian", x + 0.3 * randn(30, 1)
  "negative_binomial", negative_binomial_quantile(rand(30, 1), exp(2 + x), 4)
};
for c = 1:rows(real_fits)
  [family, y] = real_fits{c, :};
  fit = fieldsweep_fit(xy, y, X, "family", family, common{:});
  at = fit.sites.site_of([4, 11, 25]);
  pred = fieldsweep_predict(fit, fit.sites.coordinates(at, :), X([4, 11, 25], :), "draws", true, ...
                            "new_offset", offset([4, 11, 25]), "observed", y([4, 11, 25]));
  beta = reshape(fit.draws.beta(fit.field_draw_index, :, :), [], 2)';
  fitted_eta = reshape(fit.field_draws(at, :, :), 3, []) + X([4, 11, 25], :) * beta + offset([4, 11, 25]);
  switch family
    case "gaussian"
      response = fitted_eta;
      tau2 = reshape(fit.draws.tau2(fit.field_draw_index, :), 1, []);
      densities = exp(-(y([4, 11, 25]) - fitted_eta) .^ 2 ./ (2 * tau2)) ./ sqrt(2 * pi * tau2);
    case "bernoulli"
      response = 1 ./ (1 + exp(-fitted_eta));
      densities = response .^ y([4, 11, 25]) .* (1 - response) .^ (1 - y([4, 11, 25]));
    case "negative_binomial"
      response = exp(fitted_eta);
      densities = negative_binomial_pmf(y([4, 11, 25]), response, ...
                                        reshape(fit.draws.r(fit.field_draw_index, :), 1, []));
  end
  summaries = [mean(response, 2), std(response, 0, 2), quantile(response, [0.025, 0.975], 2, 7)];
  got = [pred.response.mean, pred.response.sd, pred.response.lower, pred.response.upper];
  failures = check(failures, max(abs(pred.linear.draws(:) - fitted_eta(:))) < 1e-12 ...
                   && max(abs(got(:) - summaries(:)) ./ max(1, abs(summaries(:)))) < 1e-12, ...
                   [family ": the response at fitted sites is not the fit's draws'"]);
  failures = check(failures, max(abs(pred.log_density - log_mean(densities))) < 1e-12, ...
                   [family ": the log density of a real fit"]);
end

% --- Negative-binomial counts: their law, given mu and r ------------------
% Every draw has the same mu at a site (0.3, 5, 150) and the same r: the
% counts are draws of one negative binomial, against its distribution
% function summed from the probabilities (Kolmogorov-Smirnov distance,
% about the 0.1 % point).
means = [0.3; 5; 150];
for r = [0.5, 20]
  S = 4000;
  fit = fixture_fit("negative_binomial", sites(1:3, :), log(means) .* ones(1, S), 2, ...
                    struct("r", r * ones(S, 2)));
  pred = fieldsweep_predict(fit, sites(1:3, :), [], "draws", true);
  failures = check(failures, max(abs(pred.response.draws(:) ./ repmat(means, S, 1) - 1)) < 1e-14, ...
                   sprintf("r %g: the response is not the mean count", r));
  for j = 1:3
    support = 0:max(pred.count.draws(j, :));
    exact = cumsum(negative_binomial_pmf(support, means(j), r));
    empirical = mean(pred.count.draws(j, :)' <= support, 1);
    distance = max(abs(empirical - exact));
    whole = all(pred.count.draws(j, :) == fix(pred.count.draws(j, :)));
    failures = check(failures, distance < 1.95 / sqrt(S) && whole, ...
                     sprintf("r %g, mu %g: counts %.4f from their law", r, means(j), distance));
  end
  q = quantile(pred.count.draws, [0.5, 0.025, 0.975], 2, 7);
  failures = check(failures, isequal([pred.count.median, pred.count.lower, pred.count.upper], q), ...
                   sprintf("r %g: count summaries are not the quantiles of the count draws", r));
end

% --- The same bits twice; the caller's random states kept -----------------
fit = fixture_fit("negative_binomial", sites, eta, chains, struct("r", dispersion));
new_points = [sites; 0.5, 0.5; 0.1, 0.9];
options = {"draws", true, "observed", [counts; 3; 0]};
rand("state", 5);  randn("state", 6);
states = {rand("state"), randn("state")};
first = fieldsweep_predict(fit, new_points, [], options{:});
failures = check(failures, isequal(states, {rand("state"), randn("state")}), ...
                 "the caller's rand or randn state changed");
second = fieldsweep_predict(fit, new_points, [], options{:});
other = fieldsweep_predict(fit, new_points, [], options{:}, "seed", 4);
bits = @(pred) [pred.linear.draws(:); pred.response.draws(:); pred.count.draws(:); pred.log_density];
failures = check(failures, same_bits(bits(first), bits(second)), "the same prediction twice gives other bits");
failures = check(failures, ! isequal(first.count.draws, other.count.draws) ...
                 && ! isequal(first.linear.draws(7:8, :), other.linear.draws(7:8, :)), ...
                 "another seed gives the same counts or the same new field");

% --- Refusals ---------------------------------------------------------------
nb = fixture_fit("negative_binomial", sites, eta, chains, struct("r", dispersion));
binomial = fixture_fit("binomial", sites, eta, chains, struct());
uneven = binomial;
uneven.trials = [2; 3];
bernoulli = fixture_fit("bernoulli", sites, eta, chains, struct());
gaussian = fixture_fit("gaussian", sites, eta, chains, struct("tau2", noise));
refusals = {
  "observed of 5 for 6 rows",        {nb, sites, [], "observed", counts(1:5)},           "badObserved"
  "observed 6 x 2",                  {nb, sites, [], "observed", [counts, counts]},       "badObserved"
  "a count of 0.5",                  {nb, sites, [], "observed", [0.5; counts(2:end)]},   "badObserved"
  "a count of -1",                   {nb, sites, [], "observed", [-1; counts(2:end)]},    "badObserved"
  "a count of Inf",                  {nb, sites, [], "observed", [Inf; counts(2:end)]},   "badObserved"
  "complex counts",                  {nb, sites, [], "observed", 1i * counts},           "badObserved"
  "observed a text",                 {nb, sites, [], "observed", "counts"},              "badObserved"
  "bernoulli datum 2",               {bernoulli, sites, [], "observed", [2; y01(2:end)]}, "badObserved"
  "binomial successes past trials",  {binomial, sites, [], "observed", trials + 1, "new_trials", trials}, "badObserved"
  "binomial successes past 1 trial", {binomial, sites, [], "observed", successes},       "badObserved"
  "gaussian value -Inf",             {gaussian, sites, [], "observed", [-Inf; values(2:end)]}, "badObserved"
  "new_trials 0",                    {binomial, sites, [], "new_trials", 0},             "badNewTrials"
  "new_trials 1.5",                  {binomial, sites, [], "new_trials", 1.5},           "badNewTrials"
  "new_trials of 2 for 6 rows",      {binomial, sites, [], "new_trials", [1; 2]},        "badNewTrials"
  "new_trials for a bernoulli fit",  {bernoulli, sites, [], "new_trials", 2},            "badNewTrials"
  "no new_trials, uneven fit trials", {uneven, sites, [], "observed", successes},        "badNewTrials"
};
for k = 1:rows(refusals)
  [label, inputs, name] = refusals{k, :};
  got = refusal(@() fieldsweep_predict(inputs{:}));
  failures = check(failures, strcmp(got, ["fieldsweep_predict:" name]), sprintf("%s: got '%s'", label, got));
end

finish_checks(failures, "predict");
