function rgb = demo_paint(lab, colours)
%DEMO_PAINT  A label image as 8-bit RGB: label l gets row l+1 of COLOURS.
%   (imwrite would store a double image with 16 bits.)
  rgb = uint8(round(255 * reshape(colours(double(lab(:)) + 1, :), [size(lab), 3])));
end
