function s = fieldsweep_summary(fit, varargin)
%FIELDSWEEP_SUMMARY  Posterior summaries and convergence diagnostics of a fit.
%
%   S = FIELDSWEEP_SUMMARY(FIT) summarises the kept draws of FIELDSWEEP_FIT
%   for every sampled parameter (each beta by its name, sigma2, phi, tau2
%   for 'gaussian', r for 'negative_binomial'; parameters held 'fixed'
%   are left out) and the
%   log-likelihood, and prints the table. S is a struct of columns, one row
%   per quantity: name (a cell), mean, sd, q025, q50, q975 (the quantiles
%   of all chains' draws together), and rhat, ess_bulk and ess_tail across
%   the chains (CHAIN_DIAGNOSTICS), and holds: true where the quantity
%   meets the rule below (false where a diagnostic is NaN, as with fewer
%   than 6 draws a chain).
%
%   It warns (fieldsweep_summary:notConverged) naming the quantities whose
%   R-hat exceeds 1.01 or whose bulk or tail ESS is below 100 a chain (400
%   for four chains), or not known: the rules of thumb of Vehtari et al. (2021) for
%   using the draws. More iterations are then needed: FIELDSWEEP_CONTINUE
%   runs the fit's chains on from where they stopped (nothing is run
%   again), and FIELDSWEEP_FIT's option 'converge' runs them until the
%   rule holds. Where R-hat stays high as the chains grow, the draws of
%   the burn-in's end are still far from the posterior: fit again with a
%   longer 'burn_in'.
%
%   S = FIELDSWEEP_SUMMARY(FIT, 'print', false) prints nothing and does
%   not warn (FIELDSWEEP_FIT's 'converge' checks the rule so).
%
%   See also FIELDSWEEP_FIT, CHAIN_DIAGNOSTICS.

if ~isstruct(fit) || ~isfield(fit, 'draws') || ~isfield(fit.draws, 'beta')
  error('fieldsweep_summary:badFit', 'FIT must come from fieldsweep_fit');
end
options = name_value_options(struct('print', true), varargin, 'fieldsweep_summary');
draws = fit.draws.beta;
names = fit.names;
for name = {'sigma2', 'phi', 'tau2', 'r'}
  if isfield(fit.draws, name{1}) && fit.settings.sampled.(name{1})
    draws = cat(3, draws, fit.draws.(name{1}));
    names{end + 1} = name{1};
  end
end
draws = cat(3, draws, fit.draws.log_likelihood);
names{end + 1} = 'log_likelihood';
[kept, chains, count] = size(draws);

% Quiet: too few draws for an ESS (NaN) is a rule not met, not news.
if ~options.print
  shown = warning('off', 'fieldsweep:chain_diagnostics:tooFewDraws');
end
d = chain_diagnostics(draws);
if ~options.print
  warning(shown);
end
all_draws = sort(reshape(draws, kept * chains, count), 1);
s.name = names(:);
s.mean = mean(all_draws, 1)';
s.sd = std(all_draws, 0, 1)';
s.q025 = quantile7(all_draws, 0.025);
s.q50 = quantile7(all_draws, 0.5);
s.q975 = quantile7(all_draws, 0.975);
s.rhat = d.rhat;
s.ess_bulk = d.ess_bulk;
s.ess_tail = d.ess_tail;
bound = 100 * chains;
s.holds = s.rhat <= 1.01 & s.ess_bulk >= bound & s.ess_tail >= bound;
if ~options.print
  return
end

fprintf('%d chains of %d kept draws\n', chains, kept);
fprintf('%-16s %11s %10s %11s %11s %11s %7s %8s %8s\n', 'quantity', 'mean', 'sd', '2.5%', '50%', '97.5%', ...
        'R-hat', 'bulk ESS', 'tail ESS');
for q = 1:count
  fprintf('%-16s %11.4g %10.4g %11.4g %11.4g %11.4g %7.3f %8.0f %8.0f\n', names{q}, s.mean(q), s.sd(q), ...
          s.q025(q), s.q50(q), s.q975(q), s.rhat(q), s.ess_bulk(q), s.ess_tail(q));
end
if ~all(s.holds)
  warning('fieldsweep_summary:notConverged', ['R-hat above 1.01 or an ESS below %d (100 a chain) for: %s; ' ...
          'run the chains on with fieldsweep_continue (fit, iterations), or fit with ''converge'', true'], ...
          bound, strjoin(names(~s.holds), ', '));
end
end

% The type-7 quantile of each column of SORTED.
function q = quantile7(sorted, probability)
count = size(sorted, 1);
h = (count - 1) * probability + 1;
low = floor(h);
high = min(low + 1, count);
q = (sorted(low, :) + (h - low) * (sorted(high, :) - sorted(low, :)))';
end

%!test
%! rand ("state", 3);
%! xy = rand (20, 2);
%! fit = fieldsweep_fit (xy, double (xy(:, 1) > 0.5), [], "iterations", 40, "chains", 2, "workers", 1, ...
%!                       "progress", 0, "neighbors", 4);
%! warning ("off", "fieldsweep_summary:notConverged", "local");
%! evalc ("s = fieldsweep_summary (fit);");
%! assert (s.name, {"x1"; "sigma2"; "phi"; "log_likelihood"});
%! assert (all (s.q025 <= s.q50 & s.q50 <= s.q975));
%!error <FIT must come from fieldsweep_fit> fieldsweep_summary (struct ())
