function prediction = standin_predict(fit, new_coordinates, new_X)
%STANDIN_PREDICT  The prediction of a STANDIN_FIT: its one probability at
%   every new site.
prediction.response.mean = repmat(fit.probability, rows(new_coordinates), 1);
end
