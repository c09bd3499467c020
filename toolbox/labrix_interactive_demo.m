function varargout = labrix_interactive_demo(varargin)
%LABRIX_INTERACTIVE_DEMO  Interactive segmentation: strokes change data costs.
%
%   LABRIX_INTERACTIVE_DEMO
%   RESULT = LABRIX_INTERACTIVE_DEMO(NAME, VALUE, ...)
%
%   Shows new costs on a live object (LABRIXSET, the class's SETDATA): a
%   simulated user corrects a segmentation with brush strokes, and each
%   stroke is solved on the same object, which resumes from what it kept.
%
%   Generates a colour image of four classes (a background, a bar with round
%   ends, a disc and an ellipse, each in its own colour) under noise. One
%   end of each object (the bar's right end, the disc's upper cap, the
%   ellipse's right end) is shaded halfway to the background's colour, so
%   the class colour models cannot tell it from the background. The data
%   cost of label l at a pixel is |I - m_l|^2 / (2 sigma^2), m_l the
%   class's colour and sigma the noise level; the smoothness is Potts,
%   'Lambda' per neighbour pair whose labels differ. The first result is
%   expansion to convergence from the best data cost per pixel, with the
%   LABRIX class ('Reuse' on, the default); it gives the shaded ends to the
%   background.
%
%   Then the user makes 'Strokes' strokes. Each is a disc of 'Radius'
%   pixels (a few hundred pixels) in the middle of the current result's
%   widest wrong area (at a wrong pixel farthest from every right one;
%   among those, the one with the most wrong pixels around it), kept inside
%   the region of the class at its centre, which the user marks it as: its
%   pixels get data cost 0 for that class and 10 * Lambda for the others
%   (more than what their four neighbours' smoothness, at most 4 * Lambda,
%   could save), through
%     obj.setData(ROWS, IDX)     % labrixset(h, 'Data', ROWS, int32(IDX - 1))
%   and expansion runs again on the same object. A stroke changes the
%   costs of its pixels only; the smoothness carries the correction across
%   the rest of the shaded end. The object keeps its labelling and what
%   'Reuse' keeps, brought up to date for the stroke's pixels, so the
%   re-solve costs about what the stroke changes.
%
%   It prints the first run's time, energy and share of correct pixels
%   (and that of the best data cost alone), and for each stroke its size
%   and class, the time of the update and of the expansion, the labels
%   the expansion changed, the energy and the share of correct pixels. It
%   writes to the folder it names image.png (the noisy image), truth.png,
%   and strokes.png: in reading order, the image with the strokes drawn in
%   white, the first result, and the result after each stroke with the
%   strokes so far outlined in white.
%
%   Options (name/value pairs)
%     'OutputFolder'  (default: labrix_interactive_output in the current
%                     folder; '' writes none)
%     'Size'          [rows cols] (default [200 260])
%     'Strokes'       number of strokes (default 4)
%     'Radius'        a stroke's radius in pixels (default 10)
%     'Noise'         noise standard deviation, colours on a 0..1 scale
%                     (default 0.3)
%     'Lambda'        Potts weight (default 15)
%     'Seed'          (default 1)
%     'Verbose'       (default true)
%
%   RESULT is a struct with fields
%     truth           the classes, 0..3 (rows-by-cols)
%     shaded          the pixels shaded towards the background (logical)
%     image           the noisy image, rows-by-cols-by-3, 0..1
%     first           the first result (int32 labels, rows-by-cols)
%     firstSeconds, firstEnergy, firstAccuracy, startAccuracy
%                     the first expansion's time, its energy, its share of
%                     correct pixels, and that of the best data cost alone
%     strokes         struct array: pixels (1-based linear indices), label
%     after           the result after each stroke, rows-by-cols-by-K int32
%     changed, updateSeconds, seconds, energies, accuracies
%                     1-by-K: per stroke the labels the expansion changed,
%                     the time of the update and of the expansion, the
%                     energy and the share of correct pixels afterwards
%     labels          the last result
%     folder          the output folder
%   A stroke is made only while the result has wrong pixels, so K can be
%   less than 'Strokes'.
%
%   See also LABRIXSET, LABRIX, LABRIX_SEGMENT_DEMO.

  opt = struct('OutputFolder', fullfile(pwd, 'labrix_interactive_output'), 'Size', [200 260], ...
               'Strokes', 4, 'Radius', 10, 'Noise', 0.3, 'Lambda', 15, 'Seed', 1, 'Verbose', true);
  opt = demo_options(opt, varargin, 1, 'labrix_interactive_demo');
  if ~(isnumeric(opt.Size) && numel(opt.Size) == 2 && all(opt.Size >= 8) && all(opt.Size == fix(opt.Size)))
    error('labrix_interactive_demo:size', 'Size must be [rows cols], two integers of at least 8');
  end
  if ~(isnumeric(opt.Strokes) && isscalar(opt.Strokes) && opt.Strokes >= 0 && opt.Strokes == fix(opt.Strokes))
    error('labrix_interactive_demo:strokes', 'Strokes must be an integer >= 0');
  end
  if ~(isnumeric(opt.Radius) && isscalar(opt.Radius) && opt.Radius >= 1 && opt.Radius == fix(opt.Radius))
    error('labrix_interactive_demo:radius', 'Radius must be an integer >= 1');
  end

  colours = [0.12 0.14 0.20; 0.25 0.55 0.95; 0.30 0.80 0.30; 0.85 0.20 0.25];
  [img, truth, shaded] = synthesiseImage(opt.Size(1), opt.Size(2), colours, opt.Noise, opt.Seed);
  L = size(colours, 1);
  D = dataCosts(img, colours, opt.Noise);
  [~, best] = min(D, [], 1);
  start = int32(reshape(best, opt.Size) - 1);
  result.truth = truth;
  result.shaded = shaded;
  result.image = img;
  result.folder = opt.OutputFolder;
  result.startAccuracy = mean(start(:) == truth(:));

  obj = Labrix(D, opt.Lambda * (1 - eye(L)), 'Labels', start, 'RandomOrder', false);
  demo_say(opt.Verbose, 'A %d-by-%d colour image, %d classes (%.1f%% of the pixels shaded towards the background), Potts %g:\n', ...
      opt.Size(1), opt.Size(2), L, 100 * mean(shaded(:)), opt.Lambda);
  t = tic;
  lab = obj.expand();
  result.firstSeconds = toc(t);
  result.first = lab;
  result.firstEnergy = double(obj.energy());
  result.firstAccuracy = mean(lab(:) == truth(:));
  demo_say(opt.Verbose, '  first result: expansion in %.4f s, energy %.8g, correct %.1f%% of the pixels (best data cost alone: %.1f%%)\n', ...
      result.firstSeconds, result.firstEnergy, 100 * result.firstAccuracy, 100 * result.startAccuracy);

  % A stroke's pixels must take its class: a cost above what a pixel's
  % four neighbours could save by another label.
  forbidden = 10 * opt.Lambda;
  result.strokes = struct('pixels', {}, 'label', {});
  result.after = zeros([opt.Size 0], 'int32');
  [result.changed, result.updateSeconds, result.seconds, result.energies, result.accuracies] = deal(zeros(1, 0));
  for k = 1:opt.Strokes
    [pixels, label] = nextStroke(lab, truth, opt.Radius);
    if isempty(pixels)
      demo_say(opt.Verbose, '  no wrong pixel left: no more strokes\n');
      break;
    end
    rows = forbidden * ones(L, numel(pixels));
    rows(label + 1, :) = 0;
    t = tic;
    obj.setData(rows, pixels);
    result.updateSeconds(k) = toc(t);
    t = tic;
    next = obj.expand();
    result.seconds(k) = toc(t);
    result.changed(k) = nnz(next ~= lab);
    lab = next;
    result.strokes(k) = struct('pixels', pixels, 'label', label);
    result.after(:, :, k) = lab;
    result.energies(k) = double(obj.energy());
    result.accuracies(k) = mean(lab(:) == truth(:));
    demo_say(opt.Verbose, ['  stroke %d: %d pixels marked as class %d; update in %.4f s, expansion in %.4f s ' ...
                           'changed %d labels; energy %.8g, correct %.1f%%\n'], ...
        k, numel(pixels), label, result.updateSeconds(k), result.seconds(k), result.changed(k), ...
        result.energies(k), 100 * result.accuracies(k));
  end
  result.labels = lab;
  clear obj

  if ~isempty(opt.OutputFolder)
    if ~exist(opt.OutputFolder, 'dir')
      mkdir(opt.OutputFolder);
    end
    imwrite(uint8(round(255 * img)), fullfile(opt.OutputFolder, 'image.png'));
    imwrite(demo_paint(truth, colours), fullfile(opt.OutputFolder, 'truth.png'));
    imwrite(strokePanels(img, colours, result), fullfile(opt.OutputFolder, 'strokes.png'));
    demo_say(opt.Verbose, 'images written to %s\n', opt.OutputFolder);
  end
  if nargout > 0
    varargout{1} = result;
  end
end

function [img, truth, shaded] = synthesiseImage(rows, cols, colours, noise, seed)
  % Three objects on the background: a bar with round ends, a disc and an
  % ellipse. One end of each is shaded halfway to the background's colour:
  % the bar's right end, the disc's upper cap and the ellipse's right end,
  % each bordering the background along more pixels than its own object.
  saved = rng();
  rng(seed);
  [C, R] = meshgrid(1:cols, 1:rows);
  truth = zeros(rows, cols);
  shaded = false(rows, cols);
  % The bar: the points within 0.14 rows of the segment from (0.28 rows,
  % 0.18 cols) to (0.28 rows, 0.4 cols); its end beyond 0.3 of its
  % thickness past 0.4 cols shaded.
  r0 = 0.28 * rows;
  thick = 0.14 * rows;
  along = min(max(C, 0.18 * cols), 0.4 * cols);
  bar = (R - r0) .^ 2 + (C - along) .^ 2 <= thick ^ 2;
  truth(bar) = 1;
  shaded(bar & C >= 0.4 * cols + 0.3 * thick) = true;
  % The disc, its cap above 0.45 radii from the centre shaded.
  cr = 0.6 * rows;
  cc = 0.72 * cols;
  radius = 0.3 * min(rows, cols);
  disc = (R - cr) .^ 2 + (C - cc) .^ 2 <= radius ^ 2;
  truth(disc) = 2;
  shaded(disc & R <= cr - 0.45 * radius) = true;
  % The ellipse, its end beyond 0.55 semi-axes to the right shaded.
  er = 0.78 * rows;
  ec = 0.26 * cols;
  ax = 0.2 * cols;
  ellipse = ((R - er) / (0.13 * rows)) .^ 2 + ((C - ec) / ax) .^ 2 <= 1;
  truth(ellipse) = 3;
  shaded(ellipse & C >= ec + 0.55 * ax) = true;
  img = zeros(rows, cols, 3);
  for ch = 1:3
    plane = reshape(colours(truth + 1, ch), rows, cols);
    plane(shaded) = 0.5 * (plane(shaded) + colours(1, ch));
    img(:, :, ch) = plane + noise * randn(rows, cols);
  end
  img = min(1, max(0, img));
  rng(saved);
end

function D = dataCosts(img, colours, sigma)
  % D(l+1, r, c) = |img(r, c, :) - colours(l+1, :)|^2 / (2 sigma^2).
  [rows, cols, ~] = size(img);
  L = size(colours, 1);
  D = zeros(L, rows, cols, 'single');
  for l = 1:L
    dist = zeros(rows, cols);
    for ch = 1:3
      dist = dist + (img(:, :, ch) - colours(l, ch)) .^ 2;
    end
    D(l, :, :) = reshape(single(dist / (2 * sigma ^ 2)), [1 rows cols]);
  end
end

function [pixels, label] = nextStroke(lab, truth, radius)
  % The simulated user's next stroke: a disc in the middle of the widest
  % wrong area (at a wrong pixel farthest, in steps to a 4-neighbour, from
  % every right one), kept inside the region of the class there and marked
  % as that class; 1-based linear indices.
  pixels = [];
  label = [];
  wrong = lab ~= truth;
  if ~any(wrong(:))
    return;
  end
  depth = zeros(size(wrong));
  level = wrong;
  while any(level(:))
    depth = depth + level;
    level = erode(level);
  end
  % Among the deepest pixels, the one with the most wrong pixels in a
  % square of 6 radii around it: the middle of an elongated wrong area.
  side = ones(6 * radius + 1, 1);
  around = conv2(side, side', double(lab ~= truth), 'same');
  [~, centre] = max(depth(:) * (numel(lab) + 1) + around(:));
  [r0, c0] = ind2sub(size(lab), centre);
  label = truth(centre);
  [C, R] = meshgrid(1:size(lab, 2), 1:size(lab, 1));
  pixels = find((R - r0) .^ 2 + (C - c0) .^ 2 <= radius ^ 2 & truth == label);
end

function inner = erode(mask)
  % The pixels of MASK whose 4-neighbours are all in MASK (the border
  % counts as in).
  inner = mask;
  inner(2:end, :) = inner(2:end, :) & mask(1:end-1, :);
  inner(1:end-1, :) = inner(1:end-1, :) & mask(2:end, :);
  inner(:, 2:end) = inner(:, 2:end) & mask(:, 1:end-1);
  inner(:, 1:end-1) = inner(:, 1:end-1) & mask(:, 2:end);
end

function rgb = strokePanels(img, colours, result)
  % Panels in rows of three: the image with the strokes in white, the first
  % result, and the result after each stroke with the strokes made so far
  % outlined in white (2 pixels wide); a white gap of 4 pixels between
  % panels.
  [rows, cols, ~] = size(img);
  K = numel(result.strokes);
  panels = cell(1, K + 2);
  painted = uint8(round(255 * img));
  outline = false(rows, cols);
  for k = 1:K
    painted(result.strokes(k).pixels + [0, rows * cols, 2 * rows * cols]) = 255;
  end
  panels{1} = painted;
  panels{2} = demo_paint(result.first, colours);
  for k = 1:K
    inside = false(rows, cols);
    inside(result.strokes(k).pixels) = true;
    outline = outline | (inside & ~erode(erode(inside)));
    panel = demo_paint(result.after(:, :, k), colours);
    panel(find(outline) + [0, rows * cols, 2 * rows * cols]) = 255;
    panels{k + 2} = panel;
  end
  per = min(3, numel(panels));
  lines = ceil(numel(panels) / per);
  gap = 4;
  rgb = 255 * ones(lines * rows + (lines - 1) * gap, per * cols + (per - 1) * gap, 3, 'uint8');
  for k = 1:numel(panels)
    r = floor((k - 1) / per) * (rows + gap);
    c = mod(k - 1, per) * (cols + gap);
    rgb(r + (1:rows), c + (1:cols), :) = panels{k};
  end
end

%!demo
%! ## A 100-by-130 image, three strokes; no file is written.
%! r = labrix_interactive_demo ('Size', [100 130], 'Radius', 6, 'Strokes', 3, 'OutputFolder', '');

%!test
%! ## The strokes correct the shaded parts: the result gets better with them.
%! r = labrix_interactive_demo ('Size', [100 130], 'Radius', 6, 'Strokes', 3, 'OutputFolder', '', 'Verbose', false);
%! assert (numel (r.strokes), 3);
%! assert (r.accuracies(end) > r.firstAccuracy + 0.03);
