function failures = fit_calibration(family, failures, engine, replications, sites, options)
%FIT_CALIBRATION  Simulation-based calibration of fieldsweep_fit for one family.
%   FAILURES = FIT_CALIBRATION(FAMILY, FAILURES, ENGINE, REPLICATIONS) draws
%   every parameter from its prior and the data from the model at 30 sites,
%   REPLICATIONS times at fixed seeds, fits each data set on the ENGINE of
%   FIELDSWEEP_FIT ('native' or 'interpreted'), and checks that the rank of
%   each true parameter among 9 well-spaced posterior draws is uniform
%   (Talts et al. 2018): a chi-square over the 10 possible ranks, refused
%   above 27.88, its 99.9 % point on 9 degrees of freedom, and a mean rank
%   more than 3.29 of its sds (the two-sided 99.9 % point) from its middle,
%   4.5. A sampler that draws a parameter from the wrong conditional piles
%   its ranks up at one end or in the middle; a posterior shifted a little
%   from the truth moves the mean rank more surely than it fills a bin.
%   FIT_CALIBRATION(..., SITES) draws the data at SITES sites, and
%   FIT_CALIBRATION(..., SITES, OPTIONS) fits with FIELDSWEEP_FIT's options
%   OPTIONS (a cell of name, value pairs) besides.
posterior_draws = 9;
if nargin < 5
  sites = 30;
end
if nargin < 6
  options = {};
end
rand("state", 17);
coordinates = rand(sites, 2);
X = [ones(sites, 1), coordinates(:, 1) - 0.5];
% r's prior (negative binomial) a gamma of mean 4 and sd 2: counts from
% clearly overdispersed to nearly Poisson.
priors = struct("beta_mean", [0; 0], "beta_covariance", eye(2), "sigma2", [3, 2], "tau2", [3, 0.5], ...
                "phi", [0.05, 0.5], "r", [4, 1]);
% phi moved every iteration: 300 iterations of the default schedule hold too
% few of its moves for 9 nearly independent draws of it.
settings = {"family", family, "priors", priors, "neighbors", 5, "iterations", 300, "burn_in", 100, ...
            "chains", 1, "progress", 0, "keep_field", "none", "engine", engine, "range_every", 1, options{:}};
pkg load parallel
workers = max(1, min(4, floor(nproc() - sscanf(fileread("/proc/loadavg"), "%f", 1))));
% A handle to the local function itself: an anonymous function calling it
% would not find it in the forked workers.
shared = @(value) repmat({value}, replications, 1);
ranks = parcellfun(workers, @replication_ranks, num2cell(1:replications)', shared(coordinates), shared(X), ...
                   shared(priors), shared(settings), shared(posterior_draws), "UniformOutput", false, ...
                   "VerboseLevel", 0);
ranks = cell2mat(ranks);
names = {"beta1", "beta2", "sigma2", "phi", "tau2"};
if strcmp(family, "negative_binomial")
  names{5} = "r";
end
expected = replications / (posterior_draws + 1);
for q = 1:size(ranks, 2)
  counts = accumarray(ranks(:, q) + 1, 1, [posterior_draws + 1, 1]);
  statistic = sum((counts - expected) .^ 2 / expected);
  shift = (mean(ranks(:, q)) - posterior_draws / 2) / sqrt(((posterior_draws + 1) ^ 2 - 1) / 12 / replications);
  case_name = strjoin([{sprintf("%s, %s, %d sites", engine, family, sites)}, cellfun(@num2str, options, ...
                                                                                    "UniformOutput", false)], " ");
  printf("%s: %-7s chi-square %6.2f  mean rank's z %5.2f  rank counts %s\n", case_name, names{q}, statistic, ...
         shift, mat2str(counts'));
  failures = check(failures, statistic < 27.88, sprintf("%s: the ranks of %s are not uniform", case_name, names{q}));
  failures = check(failures, abs(shift) < 3.29, sprintf("%s: the ranks of %s are shifted", case_name, names{q}));
end
end

function ranks = replication_ranks(replication, coordinates, X, priors, settings, posterior_draws)
rand("state", 1000 + replication);
randn("state", 1000 + replication);
% randg and randp keep states of their own: unseeded, the truths would
% depend on what the worker ran before.
randg("state", 1000 + replication);
randp("state", 1000 + replication);
beta = chol(priors.beta_covariance)' * randn(2, 1) + priors.beta_mean;
sigma2 = priors.sigma2(2) / randg(priors.sigma2(1));
tau2 = priors.tau2(2) / randg(priors.tau2(1));
phi = priors.phi(1) + (priors.phi(2) - priors.phi(1)) * rand;
w = nngp_field_draw(coordinates, 5, sigma2, phi);
eta = X * beta + w;
switch settings{2}
  case "gaussian"
    y = eta + sqrt(tau2) * randn(size(eta));
    truth = [beta; sigma2; phi; tau2];
  case "negative_binomial"
    % NB(mean mu, dispersion r): Poisson counts of gamma means mu G / r, G ~ Gamma(r, 1).
    r = randg(priors.r(1)) / priors.r(2);
    y = randp(exp(eta) .* randg(r * ones(size(eta))) / r);
    truth = [beta; sigma2; phi; r];
  otherwise
    y = double(rand(size(eta)) < 1 ./ (1 + exp(-eta)));
    truth = [beta; sigma2; phi];
end
fit = fieldsweep_fit(coordinates, y, X, settings{:}, "seed", replication);
kept = size(fit.draws.phi, 1);
chosen = round(linspace(kept / posterior_draws, kept, posterior_draws));
draws = [squeeze(fit.draws.beta(chosen, 1, :)), fit.draws.sigma2(chosen), fit.draws.phi(chosen)];
for family_parameter = {"tau2", "r"}
  if isfield(fit.draws, family_parameter{1})
    draws = [draws, fit.draws.(family_parameter{1})(chosen)];
  end
end
ranks = sum(draws < truth', 1);
end
