% The demo sampler's time per iteration at 65,536 sites (a 256 x 256 grid)
% with 15 neighbours, against the target of 10 ms: the median over the
% burn-in iterations and over the kept ones, which also add each draw to
% the running means and take its log-likelihood. Run it with the modules
% to time on the path, and the examples and toolbox folders:
%   octave-cli --path build/release/octave --path examples --path toolbox bench/demo_iteration_time.m
% Set `side`, `neighbors`, `iterations` or `rounds` first (--eval "side = 512; source ...")
% for other sizes; each round runs the demo's sampler once, on one set-up.
defaults = struct("side", 256, "neighbors", 15, "iterations", 400, "rounds", 3);
for [value, name] = defaults
  if ! exist(name, "var")
    eval(sprintf("%s = %d;", name, value));
  end
end
target_ms = 10;
burn_in = iterations / 2;
options = {"side", side, "neighbors", neighbors, "iterations", iterations, "burn_in", burn_in, "png", ""};
burn_in_ms = zeros(rounds, 1);
kept_ms = zeros(rounds, 1);
for k = 1:rounds
  evalc("s = fieldsweep_demo(options{:});");
  burn_in_ms(k) = 1000 * median(s.iteration_seconds(1:burn_in));
  kept_ms(k) = 1000 * median(s.iteration_seconds(burn_in + 1:end));
end
printf("demo sampler, %d x %d grid (%d sites), %d neighbours, %d rounds of %d iterations:\n", side, side, side^2,
       neighbors, rounds, iterations);
printf("  burn-in iteration: median %.2f ms (rounds %s)\n", median(burn_in_ms), mat2str(burn_in_ms', 3));
printf("  kept iteration:    median %.2f ms (rounds %s)\n", median(kept_ms), mat2str(kept_ms', 3));
verdicts = {"NOT MET", "met"};
printf("  target %d ms: %s\n", target_ms, verdicts{1 + (max(median(burn_in_ms), median(kept_ms)) < target_ms)});
