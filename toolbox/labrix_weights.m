function WT = labrix_weights(img, connectivity, varargin)
%LABRIX_WEIGHTS  Contrast weights for the 'Weights' option, from an image or a volume.
%
%   WT = LABRIX_WEIGHTS(IMG)
%   WT = LABRIX_WEIGHTS(IMG, C)
%   WT = LABRIX_WEIGHTS(IMG, C, 'Sigma', SIGMA)
%
%   Gives every neighbour pair of the grid a weight that is large where the
%   two pixels look alike and small across an edge, so that a labelling
%   pays less for a boundary along the image's own edges:
%     WT = exp(-d^2 / (2 SIGMA^2)) / |step|
%   where d^2 is the pair's squared intensity difference, summed over the
%   colour channels, and |step| the length of the step between the two
%   pixels (1 for a face step, sqrt(2) for an edge diagonal, sqrt(3) for a
%   corner diagonal, as the default weights of LABRIXNEW scale them).
%
%   C is the grid's connectivity: 4 (the default) or 8 for an image IMG,
%   rows-by-cols grey or rows-by-cols-by-channels colour (RGB); 6, 18 or 26
%   for a grey volume IMG, W-by-H-by-Z. Any real numeric class.
%
%   WT has one weight per pixel and forward step, in the step order of
%   LABRIXNEW's help: rows-by-cols-by-K for an image, W-by-H-by-Z-by-K for a
%   volume, K = C/2, ready for LABRIXNEW(D, S, 'Connectivity', C, 'Weights',
%   WT) or the same options of LABRIX. A weight whose pair would leave the
%   grid is 0 (it is not read).
%
%   Options (name/value pairs)
%     'Sigma'   the contrast scale, on the intensities' own scale (default:
%               the root mean square of d over the face pairs, 1 where that
%               is 0)
%
%   Example
%     img = imread('photo.png');                     % rows-by-cols-by-3
%     WT = labrix_weights(img, 8);                   % rows-by-cols-by-4
%     obj = Labrix(D, S, 'Connectivity', 8, 'Weights', WT);
%
%   See also LABRIXNEW, LABRIX.

  if nargin < 1
    error('labrix_weights:input', 'expected labrix_weights(IMG, C): an image or a volume');
  end
  if nargin < 2 || isempty(connectivity)
    connectivity = 4;
  end
  opt = demo_options(struct('Sigma', []), varargin, 1, 'labrix_weights');
  if ~(isnumeric(img) || islogical(img)) || ~isreal(img) || isempty(img)
    error('labrix_weights:input', 'IMG must be a real numeric image or volume');
  end
  if ~(isnumeric(connectivity) && isscalar(connectivity) && any(connectivity == [4 8 6 18 26]))
    error('labrix_weights:input', 'C must be 4 or 8 (an image) or 6, 18 or 26 (a volume)');
  end
  volume = any(connectivity == [6 18 26]);
  img = double(img);
  if volume
    channels = 1;
    sz = [size(img, 1), size(img, 2), size(img, 3)];
    if ndims(img) > 3
      error('labrix_weights:input', 'a volume must be W-by-H-by-Z and grey (got %s)', sizeText(size(img)));
    end
  else
    channels = size(img, 3);
    sz = [size(img, 1), size(img, 2), 1];
    if ndims(img) > 3
      error('labrix_weights:input', 'an image must be rows-by-cols or rows-by-cols-by-channels (got %s)', ...
            sizeText(size(img)));
    end
  end
  img = reshape(img, [sz, channels]);

  steps = forwardSteps(connectivity);
  K = size(steps, 1);
  d2 = zeros([sz, K]);
  inside = false([sz, K]);
  for k = 1:K
    [d2(:, :, :, k), inside(:, :, :, k)] = squaredDifference(img, sz, steps(k, :));
  end

  sigma = opt.Sigma;
  if isempty(sigma)
    faces = find(sum(abs(steps), 2) == 1);
    face_d2 = d2(:, :, :, faces);
    face_d2 = face_d2(inside(:, :, :, faces));
    sigma = sqrt(mean(face_d2));
    if isempty(face_d2) || ~(sigma > 0)
      sigma = 1;
    end
  elseif ~(isnumeric(sigma) && isscalar(sigma) && isreal(sigma) && sigma > 0 && isfinite(sigma))
    error('labrix_weights:option', 'Sigma must be a positive finite number');
  end

  WT = zeros([sz, K]);
  for k = 1:K
    w = exp(-d2(:, :, :, k) / (2 * sigma^2)) / norm(steps(k, :));
    w(~inside(:, :, :, k)) = 0;
    WT(:, :, :, k) = w;
  end
  if ~volume
    WT = reshape(WT, [sz(1), sz(2), K]);
  end
end

function steps = forwardSteps(connectivity)
  % The forward steps (dx, dy, dz) in LABRIXNEW's order: faces, then edge
  % diagonals, then corner diagonals.
  switch connectivity
    case 4
      steps = [1 0 0; 0 1 0];
    case 8
      steps = [1 0 0; 0 1 0; 1 1 0; -1 1 0];
    case 6
      steps = [1 0 0; 0 1 0; 0 0 1];
    case 18
      steps = [1 0 0; 0 1 0; 0 0 1; 1 1 0; -1 1 0; 1 0 1; -1 0 1; 0 1 1; 0 -1 1];
    otherwise
      steps = [1 0 0; 0 1 0; 0 0 1; 1 1 0; -1 1 0; 1 0 1; -1 0 1; 0 1 1; 0 -1 1; ...
               1 1 1; -1 1 1; 1 -1 1; -1 -1 1];
  end
end

function [d2, inside] = squaredDifference(img, sz, step)
  % d2(p) = |img(p) - img(p + step)|^2 over the channels, for every p whose
  % neighbour p + step lies inside the grid (inside(p)); 0 elsewhere.
  d2 = zeros(sz);
  inside = false(sz);
  from = cell(1, 3);
  to = cell(1, 3);
  for a = 1:3
    s = step(a);
    n = sz(a);
    if s >= 0
      from{a} = 1:n - s;
      to{a} = 1 + s:n;
    else
      from{a} = 1 - s:n;
      to{a} = 1:n + s;
    end
  end
  if any(cellfun(@isempty, from))
    return;
  end
  diff2 = sum((img(from{:}, :) - img(to{:}, :)) .^ 2, 4);
  d2(from{:}) = diff2;
  inside(from{:}) = true;
end

function t = sizeText(sz)
  t = sprintf('%d-by-', sz);
  t = t(1:end - 4);
end

%!test
%! ## A grey image with a vertical edge between columns 2 and 3: the pairs
%! ## across it weigh exp(-100^2 / (2 sigma^2)) with sigma = 1 given, so 0;
%! ## every other inside pair weighs 1, diagonals 1/sqrt(2).
%! img = [0 0 100 100; 0 0 100 100; 0 0 100 100];
%! WT = labrix_weights(img, 8, 'Sigma', 1);
%! assert(size(WT), [3 4 4]);
%! assert(WT(:, :, 1), [1 1 1 1; 1 1 1 1; 0 0 0 0]);
%! assert(WT(:, :, 2), [1 0 1 0; 1 0 1 0; 1 0 1 0]);
%! assert(WT(:, :, 3), [1 0 1 0; 1 0 1 0; 0 0 0 0] / sqrt(2), 1e-12);
%! assert(WT(:, :, 4), [0 0 0 0; 1 0 1 0; 1 0 1 0] / sqrt(2), 1e-12);

%!test
%! ## RGB: the channels add up; the default sigma is the RMS face difference.
%! img = zeros(2, 2, 3);
%! img(:, 2, :) = 1;                        % a step of 1 in every channel
%! WT = labrix_weights(img);
%! d2 = 3;                                  % across: 1^2 in three channels
%! sigma2 = mean([0 0 d2 d2]);              % two down pairs, two right pairs
%! assert(size(WT), [2 2 2]);
%! assert(WT(:, :, 1), [1 1; 0 0]);
%! assert(WT(:, :, 2), [exp(-d2 / (2 * sigma2)) 0; exp(-d2 / (2 * sigma2)) 0], 1e-12);

%!test
%! ## Volumes: one weight per voxel and step, in LABRIXNEW's step order, and
%! ## accepted by labrixnew as they are; a uniform volume weighs every
%! ## inside pair 1 / |step|.
%! for c = [6 18 26]
%!   WT = labrix_weights(ones(3, 4, 2), c);
%!   K = c / 2;
%!   assert(size(WT), [3 4 2 K]);
%!   assert(WT(2, 2, 1, K), (c == 6) + (c > 6) / sqrt(2 + (c == 26)), 1e-12);
%!   assert(all(WT(:) >= 0));
%!   h = labrixnew(zeros(2, 3, 4, 2), 1 - eye(2), 'Connectivity', c, 'Weights', WT);
%!   labrixgate(h, 'c');
%! endfor

%!test
%! ## The weights of an image against labrixnew's HW and VW: 4-connected
%! ## 'Weights' with K = 2 is the same energy as HW, VW.
%! img = magic(6);
%! WT = labrix_weights(img, 4);
%! D = rand(3, 6, 6);
%! S = 1 - eye(3);
%! lab = int32(randi([0 2], 6, 6));
%! a = labrixnew(D, S, 'Weights', WT, 'Labels', lab);
%! b = labrixnew(D, S, WT(:, :, 1), WT(:, :, 2), 'Labels', lab);
%! [a, sa, da] = labrixgate(a, 'n');
%! [b, sb, db] = labrixgate(b, 'n');
%! assert([sa da], [sb db]);
%! assert(sa > 0);
%! labrixgate(a, 'c');
%! labrixgate(b, 'c');

%!error <C must be 4 or 8> labrix_weights(ones(3), 5)
%!error <a volume must be W-by-H-by-Z> labrix_weights(ones(2, 2, 2, 2), 6)
%!error <Sigma must be a positive> labrix_weights(ones(3), 4, 'Sigma', 0)
