function [coordinates, grid_coordinates] = scattered_sites(count, side)
%SCATTERED_SITES  Sites scattered over the unit square, and the points of a grid over it.
%
%   [COORDINATES, GRID_COORDINATES] = SCATTERED_SITES(COUNT, SIDE) draws
%   COUNT sites uniformly over the unit square (COUNT x 2, from RAND) and
%   gives the centres of the cells of a SIDE x SIDE grid over it
%   (SIDE^2 x 2), numbered down each column from the top, as
%   WRITE_PANELS_PNG shows a grid's values. The fit and counts demos
%   simulate their sites with it.
%
%   See also FIELDSWEEP_FIT_DEMO, FIELDSWEEP_COUNTS_DEMO, WRITE_PANELS_PNG.

centres = ((1:side)' - 0.5) / side;
[grid_y, grid_x] = ndgrid(flipud(centres), centres);
coordinates = rand(count, 2);
grid_coordinates = [grid_x(:), grid_y(:)];
end
