function same = cluster_fit_is_local(connections)
%CLUSTER_FIT_IS_LOCAL  Whether a small fit's chains on CONNECTIONS have the
%   bits of the same chains run here (fieldsweep_fit, 3 chains of 30
%   iterations on 80 sites; bernoulli, then negative-binomial counts with an
%   offset), and so have they continued there, each chain's state going
%   with its job (fieldsweep_continue, 20 more).
rand("state", 5);  randp("state", 5);
xy = rand(80, 2);
cases = {double(rand(80, 1) < 0.4), {}
         randp(3 * exp(xy(:, 1))), {"family", "negative_binomial", "offset", xy(:, 2)}};
settings = {"iterations", 30, "chains", 3, "neighbors", 6, "progress", 0, "workers", 1};
same = true;
for c = 1:rows(cases)
  [y, family] = cases{c, :};
  remote = fieldsweep_fit(xy, y, [], settings{:}, family{:}, "cluster", connections, "chain_timeout", 60);
  local_fit = fieldsweep_fit(xy, y, [], settings{:}, family{:});
  same = same && same_bits(remote.field.mean, local_fit.field.mean) ...
         && same_bits(remote.field_draws, local_fit.field_draws);
  for name = fieldnames(local_fit.draws)'
    same = same && same_bits(remote.draws.(name{1}), local_fit.draws.(name{1}));
  end
  remote = fieldsweep_continue(remote, 20, "cluster", connections, "chain_timeout", 60);
  local_fit = fieldsweep_continue(local_fit, 20, "workers", 1);
  same = same && same_bits(remote.draws.phi, local_fit.draws.phi) ...
         && same_bits(remote.field_draws, local_fit.field_draws) && isequal(remote.chain_states, local_fit.chain_states);
end
end
