function score = score_fit(chain, data, sites)
%SCORE_FIT  How well a sampler's posterior recovers a simulated field.
%
%   SCORE = SCORE_FIT(CHAIN, DATA) compares the posterior means of
%   LOGISTIC_FIELD_SAMPLER with the truth of SIMULATE_LOGISTIC_DATA;
%   SCORE_FIT(CHAIN, DATA, SITES) only at the sites numbered in SITES.
%   SCORE has the fields
%     correlation        of the posterior mean field with the true field
%     held_out           the number of held-out sites
%     accuracy           at the held-out sites, how often the class the
%                        posterior mean probability favours (> 0.5: y = 1)
%                        is their simulated binary datum
%     oracle_accuracy    the same for the true probabilities: the best a
%                        classifier can expect, since the data are noisy
%     majority_accuracy  the same for always the class most common among
%                        the observed sites

if nargin < 3
  sites = (1:numel(data.y))';
end
field = chain.field(sites);
truth = data.truth(sites);
y = data.y(sites);
held = ~data.observed(sites);

r = corrcoef(field, truth);
score.correlation = r(1, 2);
score.held_out = nnz(held);
score.accuracy = mean((chain.probability(sites(held)) > 0.5) == y(held));
score.oracle_accuracy = mean((data.probability(sites(held)) > 0.5) == y(held));
score.majority_accuracy = mean(y(held) == (mean(y(~held)) > 0.5));
end
