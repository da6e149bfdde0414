function print_scores(held_out, columns, rows, scores)
%PRINT_SCORES  The demos' table of held-out scores, a line a model.
%
%   PRINT_SCORES(HELD_OUT, COLUMNS, ROWS, SCORES) prints a heading that
%   names the number of held-out sites and the scores (COLUMNS, a cell of
%   names), then a line for each row of ROWS ({label, field; ...}): the
%   label and the numbers SCORES.(field), one a column, to 4 decimals.
%
%   See also FIELDSWEEP_FIT_DEMO, FIELDSWEEP_COUNTS_DEMO.

heading = sprintf('scores at the %d held-out sites', held_out);
width = max([cellfun(@numel, rows(:, 1)); numel(heading) - 2]);
fprintf('%-*s', width + 2, heading);
fprintf('   %s', columns{:});
fprintf('\n');
for k = 1:size(rows, 1)
  fprintf('  %-*s', width, rows{k, 1});
  values = scores.(rows{k, 2});
  for j = 1:numel(columns)
    fprintf('   %*.4f', numel(columns{j}), values(j));
  end
  fprintf('\n');
end
end
