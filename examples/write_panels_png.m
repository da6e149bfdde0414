function write_panels_png(file, panels, scale, limit, marks)
%WRITE_PANELS_PNG  Write grids of values side by side as one PNG picture.
%
%   WRITE_PANELS_PNG(FILE, PANELS, SCALE, LIMIT) writes the cell array
%   PANELS of square matrices as a picture laid out as PANELS is (rows of
%   panels), each element shown as a SCALE x SCALE block of pixels, panels
%   8 pixels apart on white. A panel's matrix element (r, c) is grid row r,
%   column c. Values map onto one blue-white-red scale from -LIMIT to LIMIT
%   (values beyond are clipped), so that panels compare at a glance; NaN
%   shows grey.
%
%   WRITE_PANELS_PNG(FILE, PANELS, SCALE, LIMIT, MARKS) also marks points
%   on the panels: MARKS is a cell array laid out as PANELS, each cell
%   empty or a struct with fields position (k x 2: each point's row and
%   column as fractions 0..1 of the panel's height and width, from its top
%   left corner) and colour (k x 3, 0..255, or 1 x 3 for all). Each point
%   is a 2 x 2 pixel dot, drawn in the order given.
%
%   The picture is built as an image array and written by IMWRITE, so it
%   needs no display and no plotting back end. FILE's folder is created if
%   it does not exist.
%
%   See also IMWRITE.

gap = 8;
colours = blue_white_red(256);
[panel_rows, panel_columns] = size(panels);
side = size(panels{1}, 1) * scale;
picture = 255 * ones(panel_rows * (side + gap) + gap, panel_columns * (side + gap) + gap, 3, 'uint8');
for pr = 1:panel_rows
  for pc = 1:panel_columns
    values = kron(panels{pr, pc}, ones(scale));
    level = round((min(max(values / limit, -1), 1) + 1) / 2 * (size(colours, 1) - 1)) + 1;
    rgb = reshape(colours(level, :), [size(values) 3]);
    grey = repmat(isnan(values), [1 1 3]);
    rgb(grey) = 190;
    top = gap + (pr - 1) * (side + gap);
    left = gap + (pc - 1) * (side + gap);
    if nargin >= 5 && ~isempty(marks{pr, pc})
      rgb = mark_points(rgb, marks{pr, pc});
    end
    picture(top + (1:side), left + (1:side), :) = rgb;
  end
end
folder = fileparts(file);
if ~isempty(folder) && ~exist(folder, 'dir')
  mkdir(folder);
end
imwrite(picture, file);
end

function colours = blue_white_red(n)
anchors = [0.02 0.19 0.38; 0.26 0.58 0.77; 1 1 1; 0.84 0.38 0.30; 0.40 0.00 0.05];
colours = uint8(255 * interp1(linspace(0, 1, size(anchors, 1)), anchors, linspace(0, 1, n)));
end

function rgb = mark_points(rgb, marks)
side = size(rgb, 1);
corner = min(floor(marks.position * side) + 1, side - 1);
colour = uint8(marks.colour .* ones(size(corner, 1), 1));
for k = 1:size(corner, 1)
  rgb(corner(k, 1) + (0:1), corner(k, 2) + (0:1), :) = repmat(reshape(colour(k, :), 1, 1, 3), 2, 2);
end
end
