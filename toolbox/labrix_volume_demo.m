function varargout = labrix_volume_demo(varargin)
%LABRIX_VOLUME_DEMO  Segment a generated noisy volume into four labels.
%
%   LABRIX_VOLUME_DEMO
%   RESULT = LABRIX_VOLUME_DEMO(NAME, VALUE, ...)
%
%   Generates a grey volume of four classes (a background, a box, a tube
%   and a ball, each with its own grey level) under strong noise, and
%   segments it with the LABRIX class on a 3-D grid: labrixnew's
%   L-by-W-by-H-by-Z data costs, 6-connected by default, with a
%   contrast-sensitive weight for every pair ('Weights'), by expansion to
%   convergence from the best data cost.
%
%   The data cost of label l at a voxel is (I - m_l)^2 / (2 sigma^2), m_l
%   the label's grey level and sigma the noise level; the smoothness is
%   Potts, 'Lambda' per neighbour pair whose labels differ, times the pair's
%   weight exp(-dI^2 / (2 (2 sigma)^2)) + 0.5 of its intensity difference dI;
%   with 18 or 26 neighbours a diagonal pair weighs 1/sqrt(2) or 1/sqrt(3)
%   of a face pair, and all pairs are scaled so that a voxel's pairs weigh
%   together what its 6 face pairs would.
%
%   It prints the passes, the time, the energy and the share of correctly
%   labelled voxels next to that of the best data cost alone, and writes
%   slices.png to the folder it names: three slices across the volume
%   (at a quarter, a half and three quarters of its depth), one per column,
%   and in the rows the truth, the noisy volume and the result.
%
%   Options (name/value pairs)
%     'OutputFolder'  (default: labrix_volume_output in the current folder;
%                     '' writes none)
%     'Size'          [W H Z] (default [128 128 128])
%     'Noise'         noise standard deviation on the 0..255 scale (default 65)
%     'Lambda'        Potts weight (default 1)
%     'Connectivity'  6 (default), 18 or 26
%     'Seed'          (default 1)
%     'Verbose'       (default true)
%
%   RESULT is a struct with fields truth (0..3), labels (int32, W-by-H-by-Z),
%   accuracy and startAccuracy (shares of correct voxels), energy, seconds
%   (of the expansion) and folder.
%
%   See also LABRIX, LABRIXNEW, LABRIX_SEGMENT_DEMO.

  opt = struct('OutputFolder', fullfile(pwd, 'labrix_volume_output'), 'Size', [128 128 128], ...
               'Noise', 65, 'Lambda', 1, 'Connectivity', 6, 'Seed', 1, 'Verbose', true);
  opt = demo_options(opt, varargin, 1, 'labrix_volume_demo');
  if ~(isnumeric(opt.Size) && numel(opt.Size) == 3 && all(opt.Size >= 1) && all(opt.Size == fix(opt.Size)))
    error('labrix_volume_demo:size', 'Size must be [W H Z], three positive integers');
  end
  if ~any(opt.Connectivity == [6 18 26])
    error('labrix_volume_demo:connectivity', 'Connectivity must be 6, 18 or 26');
  end

  levels = [40 110 170 230];
  [vol, truth] = synthesiseVolume(opt.Size, levels, opt.Noise, opt.Seed);
  D = dataCosts(vol, levels, opt.Noise);
  Wt = contrastWeights(vol, 2 * opt.Noise, opt.Connectivity);
  [~, best] = min(D, [], 1);
  start = int32(reshape(best, opt.Size) - 1);
  result.truth = truth;
  result.folder = opt.OutputFolder;
  result.startAccuracy = mean(start(:) == truth(:));

  demo_say(opt.Verbose, 'A %d-by-%d-by-%d volume, %d-connected, 4 labels, by expansion:\n', opt.Size, opt.Connectivity);
  obj = Labrix(D, opt.Lambda * (1 - eye(4)), 'Connectivity', opt.Connectivity, 'Weights', Wt, ...
               'Labels', start, 'RandomOrder', false, 'Verbose', opt.Verbose);
  clear D Wt
  started = tic;
  result.labels = obj.expand();
  result.seconds = toc(started);
  result.energy = obj.energy();
  result.accuracy = mean(result.labels(:) == truth(:));
  demo_say(opt.Verbose, '  %.1f s, energy %.8g, correct %.1f%% of the voxels (best data cost alone: %.1f%%)\n', ...
      result.seconds, result.energy, 100 * result.accuracy, 100 * result.startAccuracy);

  if ~isempty(opt.OutputFolder)
    if ~exist(opt.OutputFolder, 'dir')
      mkdir(opt.OutputFolder);
    end
    z = max(1, round(opt.Size(3) * [1 2 3] / 4));
    strips = {[], [], []};
    for k = 1:numel(z)
      grey = uint8(vol(:, :, z(k)));
      strips{1} = [strips{1}, demo_paint(truth(:, :, z(k)))];
      strips{2} = [strips{2}, repmat(grey, [1 1 3])];
      strips{3} = [strips{3}, demo_paint(result.labels(:, :, z(k)))];
    end
    imwrite([strips{1}; strips{2}; strips{3}], fullfile(opt.OutputFolder, 'slices.png'));
    demo_say(opt.Verbose, 'slices written to %s\n', fullfile(opt.OutputFolder, 'slices.png'));
  end
  if nargout > 0
    varargout{1} = result;
  end
end

function [vol, truth] = synthesiseVolume(sz, levels, noise, seed)
  saved = rng();
  rng(seed);
  [X, Y, Z] = ndgrid(linspace(0, 1, sz(1)), linspace(0, 1, sz(2)), linspace(0, 1, sz(3)));
  truth = zeros(sz);
  truth(abs(X - 0.3) < 0.18 & abs(Y - 0.32) < 0.2 & abs(Z - 0.5) < 0.3) = 2;            % a box
  truth(sqrt((X - 0.72) .^ 2 + (Y - 0.25) .^ 2) < 0.1 & Z > 0.12 & Z < 0.88) = 1;        % a tube
  truth(sqrt((X - 0.62) .^ 2 + (Y - 0.68) .^ 2 + (Z - 0.45) .^ 2) < 0.22) = 3;           % a ball
  vol = levels(truth + 1) + noise * randn(sz);
  vol = min(255, max(0, vol));
  rng(saved);
end

function D = dataCosts(vol, levels, sigma)
  % D(l+1, x, y, z): the squared distance to label l's grey level.
  sz = size(vol);
  D = zeros([numel(levels), sz], 'single');
  for l = 1:numel(levels)
    D(l, :, :, :) = reshape(single((vol - levels(l)) .^ 2 / (2 * sigma ^ 2)), [1, sz]);
  end
end

function Wt = contrastWeights(vol, scale, connectivity)
  % One weight per voxel and forward step, in labrixnew's step order; a
  % pair that leaves the volume is not read, so the wrap of circshift is
  % harmless.
  steps = [1 0 0; 0 1 0; 0 0 1];
  if connectivity >= 18
    steps = [steps; 1 1 0; -1 1 0; 1 0 1; -1 0 1; 0 1 1; 0 -1 1];
  end
  if connectivity == 26
    steps = [steps; 1 1 1; -1 1 1; 1 -1 1; -1 -1 1];
  end
  % A diagonal pair weighs 1/sqrt(2) or 1/sqrt(3) of a face pair, and all
  % of a voxel's pairs together weigh what its 6 face pairs would, so that
  % 'Lambda' means the same whatever the connectivity.
  sz = size(vol);
  distance = sqrt(sum(abs(steps), 2));
  share = 3 / sum(1 ./ distance);
  Wt = zeros([sz, size(steps, 1)], 'single');
  for k = 1:size(steps, 1)
    neighbour = circshift(vol, -steps(k, :));
    w = 0.5 + exp(-(neighbour - vol) .^ 2 / (2 * scale ^ 2));
    Wt(:, :, :, k) = single(w * share / distance(k));
  end
end

%!demo
%! ## A small noisy volume, 40-by-40-by-40, segmented into four labels; no
%! ## file is written.
%! r = labrix_volume_demo ('Size', [40 40 40], 'OutputFolder', '');

%!test
%! ## At a small size the segmentation beats the best data cost alone by
%! ## far, with 6 and with 26 neighbours.
%! for c = [6 26]
%!   r = labrix_volume_demo ('Size', [48 48 32], 'OutputFolder', '', 'Verbose', false, 'Connectivity', c);
%!   assert (size (r.labels), [48 48 32]);
%!   assert (r.accuracy > 0.95, sprintf ("%d-connected: %.3f", c, r.accuracy));
%!   assert (r.accuracy > r.startAccuracy + 0.2);
%! endfor
