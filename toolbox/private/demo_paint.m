function rgb = demo_paint(lab, colours)
%DEMO_PAINT  A label image as 8-bit RGB: label l gets row l+1 of COLOURS,
%   by default the demos' four class colours.
%   (imwrite would store a double image with 16 bits.)
  if nargin < 2
    colours = [0.10 0.15 0.45; 0.20 0.60 0.85; 0.95 0.70 0.15; 0.85 0.20 0.20];
  end
  rgb = uint8(round(255 * reshape(colours(double(lab(:)) + 1, :), [size(lab), 3])));
end
