function varargout = labrix_fit_demo(varargin)
%LABRIX_FIT_DEMO  Lines fitted to points with outliers: expansion with label costs.
%
%   LABRIX_FIT_DEMO
%   RESULT = LABRIX_FIT_DEMO(NAME, VALUE, ...)
%
%   Generates points in the unit square, most of them near a few lines (with
%   noise), the rest outliers, and explains them by as few lines as pay for
%   themselves, in rounds:
%     1. once: line hypotheses, each through a random pair of points;
%     2. the points are labelled by expansion with label costs on a general
%        graph: label k (1..K) says "on hypothesis k", label 0 "outlier".
%        A line's data cost is the point's squared distance to it in units
%        of the noise, halved and truncated at 4 times 'OutlierCost'; an
%        outlier costs 'OutlierCost'; neighbouring points (each point and
%        its 'Neighbours' nearest) pay 'Lambda' when their labels differ;
%        every line in use pays 'LabelCost' once, so a line that explains
%        few points is dropped;
%     3. every line in use is fitted anew to its points (total least
%        squares); a line keeps its fit where the new one would not lower
%        its points' data costs; every hypothesis not in use is replaced
%        by a new one through a random pair of the points now labelled
%        outliers, where a line that no hypothesis came close to hides;
%     4. with the new data costs, back to 2 from the labelling reached,
%   until a round no longer lowers the energy ('Rounds' at most). Step 2
%   never raises the energy (each move is an exact minimum, and keeping
%   every label is among its choices), nor does step 3 (a new fit is taken
%   only where it lowers the costs, and a hypothesis not in use costs
%   nothing), so the energy falls from round to round until it settles.
%
%   The first round builds the object; every later round gives the same
%   object its new data costs (setData, LABRIXSET): the labelling reached
%   stays, and so does everything else.
%
%   It prints one line per round (the energy after the expansion and its
%   parts, the lines in use, the round's time) and writes two PNGs to the
%   folder it names: fit_lines.png, the points coloured by their line
%   (outliers grey) with the fitted lines in their colour and the true
%   lines faint, and fit_energy.png, the energy after each round's
%   expansion (the least and the greatest printed beside the axis, the
%   rounds below it).
%
%   Options (name/value pairs)
%     'Points'        number of points (default 1000)
%     'Lines'         true lines (default 5)
%     'OutlierShare'  share of the points that are outliers (default 0.3)
%     'Noise'         standard deviation of the points about their line
%                     (default 0.006; the square is 1 wide)
%     'Hypotheses'    line hypotheses K (default 200)
%     'LabelCost'     the cost of a line in use (default 100)
%     'OutlierCost'   the data cost of label 0 (default 4)
%     'Neighbours'    nearest neighbours per point in the graph (default 6)
%     'Lambda'        Potts cost of a neighbour pair (default 1)
%     'Rounds'        rounds at most (default 20)
%     'Seed'          (default 1)
%     'OutputFolder'  (default: labrix_fit_output in the current folder;
%                     '' writes none)
%     'Verbose'       (default true)
%
%   RESULT is a struct with fields points (N-by-2), truth (N-by-1: 0 for an
%   outlier, k for true line k), trueLines and lines (one line per row,
%   [nx ny c]: the points with nx*x + ny*y = c, unit normal; lines holds the
%   K hypotheses as last fitted), labels (1-by-N int32, the final
%   labelling), used (the hypotheses in use), energy, dataEnergy,
%   smoothEnergy, labelEnergy (per round, after its expansion),
%   refitEnergy (per round: the energy with the new fits, before the
%   expansion; NaN in the first round), seconds, buildSeconds, expandSeconds,
%   refitSeconds (per round), accuracy (the share of points whose label
%   names their true line, or outlier; a line in use names the true line
%   most of its points lie on), inlierAccuracy and outlierAccuracy (the
%   same share among the points on true lines and among the outliers:
%   outliers that happen to lie near a line are taken by it), and folder.
%
%   See also LABRIX, LABRIXNEW, LABRIX_SEGMENT_DEMO.

  opt = struct('Points', 1000, 'Lines', 5, 'OutlierShare', 0.3, 'Noise', 0.006, 'Hypotheses', 200, ...
               'LabelCost', 100, 'OutlierCost', 4, 'Neighbours', 6, 'Lambda', 1, 'Rounds', 20, 'Seed', 1, ...
               'OutputFolder', fullfile(pwd, 'labrix_fit_output'), 'Verbose', true);
  opt = demo_options(opt, varargin, 1, 'labrix_fit_demo');

  % The demo draws from its own seed and leaves the caller's generator as
  % it found it.
  saved = rng();
  restore = onCleanup(@() rng(saved));
  rng(opt.Seed);
  [P, truth, trueLines] = makePoints(opt.Points, opt.Lines, opt.OutlierShare, opt.Noise);
  G = neighbourGraph(P, opt.Neighbours);
  lines = proposeLines(P, opt.Hypotheses);

  K = size(lines, 1);
  L = K + 1;
  S = opt.Lambda * (1 - eye(L));
  h = [0, opt.LabelCost * ones(1, K)];
  N = size(P, 1);
  labels = zeros(1, N, 'int32');   % every point an outlier
  r = struct('energy', [], 'dataEnergy', [], 'smoothEnergy', [], 'labelEnergy', [], 'refitEnergy', [], ...
             'seconds', [], 'buildSeconds', [], 'expandSeconds', [], 'refitSeconds', []);
  demo_say(opt.Verbose, '%d points (%d on %d lines, %d outliers), %d hypotheses, label cost %g:\n', ...
           N, sum(truth > 0), opt.Lines, sum(truth == 0), K, opt.LabelCost);
  for k = 1:opt.Rounds
    started = tic;
    D = dataCosts(P, lines, opt.Noise, opt.OutlierCost);
    if k == 1
      obj = Labrix(D, S, G, 'LabelCost', h, 'Labels', labels, 'RandomOrder', false);
    else
      % The same object takes the new data costs: its labelling stays, and
      % what its moves keep is brought up to date instead of rebuilt.
      obj.setData(D);
    end
    built = toc(started);
    r.refitEnergy(k) = NaN;
    if k > 1
      r.refitEnergy(k) = obj.energy();
    end
    labels = obj.expand();
    [total, data, smooth, labelcost] = obj.energy();
    expanded = toc(started) - built;
    % The next round's lines, from this labelling.
    lines = refitLines(P, lines, labels, opt.Noise, opt.OutlierCost);
    lines = proposeAnew(P, lines, labels);
    r.seconds(k) = toc(started);
    r.buildSeconds(k) = built;
    r.expandSeconds(k) = expanded;
    r.refitSeconds(k) = r.seconds(k) - built - expanded;
    r.energy(k) = total;
    r.dataEnergy(k) = data;
    r.smoothEnergy(k) = smooth;
    r.labelEnergy(k) = labelcost;
    used = setdiff(unique(double(labels)), 0);
    demo_say(opt.Verbose, 'round %d: energy %.8g (data %.8g, smoothness %.8g, label costs %.8g), %d lines, %.3f s\n', ...
             k, total, data, smooth, labelcost, numel(used), r.seconds(k));
    if k > 1 && ~(total < r.energy(k - 1))
      break;
    end
  end

  r.points = P;
  r.truth = truth;
  r.trueLines = trueLines;
  r.lines = lines;
  r.labels = labels;
  r.used = used;
  [r.accuracy, r.inlierAccuracy, r.outlierAccuracy] = labelAccuracy(labels, truth);
  r.folder = opt.OutputFolder;
  demo_say(opt.Verbose, ['%d lines found for %d true ones; labelled as their truth: %.1f%% of the points, ' ...
           '%.1f%% of those on lines, %.1f%% of the outliers; %.2f s in all\n'], ...
           numel(used), opt.Lines, 100 * r.accuracy, 100 * r.inlierAccuracy, 100 * r.outlierAccuracy, sum(r.seconds));
  if ~isempty(opt.OutputFolder)
    if ~exist(opt.OutputFolder, 'dir')
      mkdir(opt.OutputFolder);
    end
    imwrite(drawFit(P, labels, used, lines, trueLines), fullfile(opt.OutputFolder, 'fit_lines.png'));
    imwrite(drawEnergy(r.energy), fullfile(opt.OutputFolder, 'fit_energy.png'));
    demo_say(opt.Verbose, 'images written to %s\n', opt.OutputFolder);
  end
  if nargout > 0
    varargout{1} = r;
  end
end

function [P, truth, trueLines] = makePoints(n, nLines, outlierShare, noise)
  nOut = round(n * outlierShare);
  nIn = n - nOut;
  trueLines = zeros(nLines, 3);
  P = zeros(n, 2);
  truth = zeros(n, 1);
  counts = diff(round(linspace(0, nIn, nLines + 1)));
  at = 0;
  for k = 1:nLines
    % A line through a point of the middle of the square at any angle; its
    % points spread over the part of it inside the square.
    theta = pi * rand();
    d = [cos(theta), sin(theta)];
    m = 0.3 + 0.4 * rand(1, 2);
    nrm = [-d(2), d(1)];
    trueLines(k, :) = [nrm, nrm * m'];
    [t0, t1] = chordOf(m, d);
    t = t0 + (t1 - t0) * rand(counts(k), 1);
    Q = m + t * d + noise * randn(counts(k), 1) * nrm;
    P(at + 1:at + counts(k), :) = Q;
    truth(at + 1:at + counts(k)) = k;
    at = at + counts(k);
  end
  P(at + 1:end, :) = rand(nOut, 2);
  P = min(max(P, 0), 1);
  order = randperm(n);
  P = P(order, :);
  truth = truth(order);
end

function [t0, t1] = chordOf(m, d)
  % The parameters where m + t*d leaves the unit square.
  t0 = -inf;
  t1 = inf;
  for a = 1:2
    if d(a) ~= 0
      ta = sort([(0 - m(a)) / d(a), (1 - m(a)) / d(a)]);
      t0 = max(t0, ta(1));
      t1 = min(t1, ta(2));
    end
  end
end

function G = neighbourGraph(P, k)
  % Each point and its k nearest: a symmetric sparse N-by-N graph of
  % weight 1.
  n = size(P, 1);
  d2 = sum(P .^ 2, 2) + sum(P .^ 2, 2)' - 2 * (P * P');
  d2(1:n + 1:end) = inf;
  [~, near] = sort(d2, 2);
  kk = min(k, n - 1);
  rows = repmat((1:n)', 1, kk);
  G = sparse(rows(:), reshape(near(:, 1:kk), [], 1), 1, n, n);
  G = double(G | G');
end

function lines = proposeLines(P, K)
  % K lines, each through a random pair of two different points.
  n = size(P, 1);
  i = randi(n, K, 1);
  j = mod(i - 1 + randi(n - 1, K, 1), n) + 1;
  d = P(j, :) - P(i, :);
  nrm = [-d(:, 2), d(:, 1)] ./ max(sqrt(sum(d .^ 2, 2)), eps);
  lines = [nrm, sum(nrm .* P(i, :), 2)];
end

function lines = proposeAnew(P, lines, labels)
  % Every hypothesis not in use through a random pair of the outliers (of
  % all points while fewer than two are outliers).
  labels = double(labels(:));
  unused = setdiff(1:size(lines, 1), labels);
  from = find(labels == 0);
  if numel(from) < 2
    from = (1:size(P, 1))';
  end
  lines(unused, :) = proposeLines(P(from, :), numel(unused));
end

function D = dataCosts(P, lines, noise, outlierCost)
  % D(1, p): an outlier; D(k+1, p): line k, 0.5 * (distance / noise)^2,
  % truncated at 4 * outlierCost.
  dist = abs(lines(:, 1:2) * P' - lines(:, 3));
  D = single([outlierCost * ones(1, size(P, 1)); min(0.5 * (dist / noise) .^ 2, 4 * outlierCost)]);
end

function lines = refitLines(P, lines, labels, noise, outlierCost)
  % Total least squares on each used line's points: the line through their
  % centroid along their main direction. A fit that would not lower their
  % data costs (the truncation can make that happen) is not taken, so the
  % energy never rises.
  used = setdiff(unique(double(labels)), 0);
  for k = used(:)'
    Q = P(double(labels) == k, :);
    if size(Q, 1) < 2
      continue;
    end
    m = mean(Q, 1);
    [V, E] = eig((Q - m)' * (Q - m));
    [~, smallest] = min(diag(E));
    nrm = V(:, smallest)' / norm(V(:, smallest));
    fitted = [nrm, nrm * m'];
    before = dataCosts(Q, lines(k, :), noise, outlierCost);
    after = dataCosts(Q, fitted, noise, outlierCost);
    if sum(double(after(2, :))) < sum(double(before(2, :)))
      lines(k, :) = fitted;
    end
  end
end

function [share, inliers, outliers] = labelAccuracy(labels, truth)
  % Each line in use stands for the true line most of its points lie on; a
  % point is right when its line stands for its truth, or when an outlier
  % is labelled 0. The shares of all points, of the points on true lines
  % and of the outliers.
  labels = double(labels(:));
  right = labels == 0 & truth == 0;
  for k = setdiff(unique(labels), 0)'
    on = labels == k;
    stands = mode(truth(on));
    right(on) = truth(on) == stands & stands > 0;
  end
  share = mean(right);
  inliers = mean(right(truth > 0));
  outliers = mean(right(truth == 0));
end

% ---- pictures, drawn into an image (no graphics toolkit needed) ----

function rgb = drawFit(P, labels, used, lines, trueLines)
  side = 512;
  img = ones(side, side, 3);
  toPixel = @(Q) [side - round(Q(:, 2) * (side - 9)) - 4, round(Q(:, 1) * (side - 9)) + 5];
  for k = 1:size(trueLines, 1)
    img = drawLine(img, trueLines(k, :), [0.85 0.85 0.85], toPixel);
  end
  palette = lineColours();
  colourOf = @(k) palette(mod(find(used == k) - 1, size(palette, 1)) + 1, :);
  for k = used(:)'
    img = drawLine(img, lines(k, :), 0.5 + 0.5 * colourOf(k), toPixel);
  end
  at = toPixel(P);
  labels = double(labels(:));
  for p = 1:size(P, 1)
    if labels(p) == 0
      c = [0.55 0.55 0.55];
    else
      c = colourOf(labels(p));
    end
    img = drawDot(img, at(p, 1), at(p, 2), 1, c);
  end
  rgb = uint8(round(255 * img));
end

function img = drawLine(img, line, colour, toPixel)
  % The part of the line inside the unit square, sampled densely.
  d = [line(2), -line(1)];
  m = line(1:2) * line(3);
  [t0, t1] = chordOf(m, d);
  if ~(t1 > t0)
    return;
  end
  t = linspace(t0, t1, 2000)';
  at = toPixel(m + t * d);
  for q = 1:size(at, 1)
    img(at(q, 1), at(q, 2), :) = reshape(colour, [1 1 3]);
  end
end

function img = drawDot(img, r, c, radius, colour)
  rows = max(1, r - radius):min(size(img, 1), r + radius);
  cols = max(1, c - radius):min(size(img, 2), c + radius);
  img(rows, cols, :) = repmat(reshape(colour, [1 1 3]), numel(rows), numel(cols));
end

function palette = lineColours()
  palette = [0.85 0.20 0.20; 0.15 0.45 0.85; 0.20 0.65 0.25; 0.90 0.55 0.10; 0.55 0.25 0.70; ...
             0.10 0.65 0.70; 0.80 0.30 0.60; 0.50 0.45 0.15; 0.30 0.30 0.30; 0.95 0.80 0.10];
end

function rgb = drawEnergy(energy)
  % The energy after each round against the round: a frame, a point per
  % round joined by segments, the least and greatest energy at the left,
  % the round numbers below.
  W = 512;
  H = 256;
  img = ones(H, W, 3);
  left = 90;
  right = W - 20;
  top = 20;
  bottom = H - 40;
  black = [0 0 0];
  img(top:bottom, left, :) = 0;
  img(bottom, left:right, :) = 0;
  n = numel(energy);
  lo = min(energy);
  hi = max(energy);
  span = max(hi - lo, eps(hi));
  x = round(left + 15 + (0:n - 1) * (right - left - 30) / max(n - 1, 1));
  y = round(bottom - 10 - (energy - lo) / span * (bottom - top - 20));
  for k = 1:n - 1
    for t = linspace(0, 1, 200)
      img(round(y(k) + t * (y(k + 1) - y(k))), round(x(k) + t * (x(k + 1) - x(k))), :) = reshape([0.15 0.45 0.85], [1 1 3]);
    end
  end
  for k = 1:n
    img = drawDot(img, y(k), x(k), 2, [0.85 0.20 0.20]);
    img = drawText(img, sprintf('%d', k), bottom + 8, x(k) - 3, black);
  end
  img = drawText(img, sprintf('%.0f', hi), y(find(energy == hi, 1)) - 5, 4, black);
  img = drawText(img, sprintf('%.0f', lo), y(find(energy == lo, 1)) - 5, 4, black);
  rgb = uint8(round(255 * img));
end

function img = drawText(img, s, r, c, colour)
  % Digits, '.', '-' and 'e' in a 3-by-5 font drawn twice as large.
  glyphs = struct('c', {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', '-', 'e', '+'}, ...
                  'b', {'111101101101111', '010110010010111', '111001111100111', '111001111001111', ...
                        '101101111001001', '111100111001111', '111100111101111', '111001010010010', ...
                        '111101111101111', '111101111001111', '000000000000010', '000000111000000', ...
                        '000111111100011', '000010111010000'});
  for q = 1:numel(s)
    g = glyphs(strcmp({glyphs.c}, s(q)));
    if isempty(g)
      continue;
    end
    bits = reshape(g.b == '1', 3, 5)';
    for i = 1:5
      for j = 1:3
        if bits(i, j)
          rows = r + 2 * (i - 1) + (0:1);
          cols = c + 8 * (q - 1) + 2 * (j - 1) + (0:1);
          if all(rows >= 1 & rows <= size(img, 1)) && all(cols >= 1 & cols <= size(img, 2))
            img(rows, cols, :) = repmat(reshape(colour, [1 1 3]), 2, 2);
          end
        end
      end
    end
  end
end

%!demo
%! ## 400 points on four lines with outliers, 80 hypotheses; no file written.
%! r = labrix_fit_demo ('Points', 400, 'Lines', 4, 'Hypotheses', 80, 'OutputFolder', '');

%!test
%! ## The energy falls every round until it settles; every true line is
%! ## found once, and nearly every point gets its true line or 0.
%! r = labrix_fit_demo ('Points', 400, 'Lines', 4, 'Hypotheses', 80, 'OutputFolder', '', 'Verbose', false);
%! n = numel (r.energy);
%! assert (n >= 2);
%! assert (all (diff (r.energy(1:n - 1)) < 0));
%! assert (r.energy(n) <= r.energy(n - 1));
%! assert (all (r.refitEnergy(2:n) <= r.energy(1:n - 1)));
%! assert (numel (r.used), 4);
%! assert (r.accuracy > 0.9);
%! assert (r.energy, r.dataEnergy + r.smoothEnergy + r.labelEnergy, 1e-3 * abs (r.energy));
%! assert (double (r.labelEnergy(end)), 100 * numel (r.used));
%! assert (class (r.labels), 'int32');

%!test
%! ## The pictures: 512-by-512 and 512-by-256 RGB, the points' colours in the first.
%! folder = tempname ();
%! r = labrix_fit_demo ('Points', 300, 'Lines', 3, 'Hypotheses', 60, 'OutputFolder', folder, 'Verbose', false);
%! fit = imread (fullfile (folder, 'fit_lines.png'));
%! energy = imread (fullfile (folder, 'fit_energy.png'));
%! assert (size (fit), [512 512 3]);
%! assert (size (energy), [256 512 3]);
%! assert (class (fit), 'uint8');
%! ## Some pixels carry the first line's colour, some the outliers' grey.
%! red = fit(:, :, 1) == 217 & fit(:, :, 2) == 51 & fit(:, :, 3) == 51;
%! grey = fit(:, :, 1) == 140 & fit(:, :, 2) == 140 & fit(:, :, 3) == 140;
%! assert (any (red(:)) && any (grey(:)));
%! confirm_recursive_rmdir (false, 'local');
%! rmdir (folder, 's');
