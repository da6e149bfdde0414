function [shares, representative] = shared_entry_sites(prior)
%SHARED_ENTRY_SITES  The sites that can share one prior entry.
%
%   [SHARES, REPRESENTATIVE] = SHARED_ENTRY_SITES(PRIOR) takes the site
%   conditionals of NNGP_FULL_CONDITIONALS and finds the most common
%   neighbour pattern (the offsets of the neighbours from the site: the
%   interior of the grid). SHARES(i) is true for the sites of that pattern
%   whose weights and variance agree with those of site REPRESENTATIVE, the
%   first of them, to within a relative 1e-12: these take one shared prior
%   entry, the others (the sites near an edge) an entry of their own.
%
%   See also NNGP_FULL_CONDITIONALS, GRIDSWEEP, LAYERSWEEP.

keys = cellfun(@(offsets) sprintf('%d,', offsets), prior.offsets, 'UniformOutput', false);
[patterns, ~, pattern_of_site] = unique(keys);
[~, most_common] = max(accumarray(pattern_of_site(:), 1, [numel(patterns) 1]));
candidates = find(pattern_of_site == most_common);
representative = candidates(1);

shares = false(numel(keys), 1);
reference = [prior.weights{representative}; prior.variances(representative)];
tolerance = 1e-12 * max(abs(reference));
for site = candidates'
  shares(site) = max(abs([prior.weights{site}; prior.variances(site)] - reference)) <= tolerance;
end
end
