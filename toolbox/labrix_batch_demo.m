function varargout = labrix_batch_demo(varargin)
%LABRIX_BATCH_DEMO  A batch of labelling problems on all cores (Octave's parcellfun).
%
%   LABRIX_BATCH_DEMO
%   RESULT = LABRIX_BATCH_DEMO(NAME, VALUE, ...)
%   LABELS = LABRIX_BATCH_DEMO(K, SIZE, LEVELS)
%
%   Solves a batch of denoising problems twice: one after the other in this
%   process, then spread over worker processes by PARCELLFUN from Octave's
%   parallel package (pkg load parallel; on Debian the package
%   octave-parallel), and checks that both give the same labellings.
%
%   Problem k is a noisy image of smooth regions, Seed + k choosing it,
%   labelled with 'Labels' grey levels (data cost: the squared difference to
%   the level; truncated linear smoothness) by expansion with
%   'RandomOrder', false, so that every run gives the same labelling.
%
%   Each problem is built, solved and closed inside the process that solves
%   it: only the problem's number goes to a worker and only its labelling
%   comes back. Objects and their handles never cross processes: the
%   workers are forked copies of this process, and a handle made here names
%   nothing in a worker (or names that worker's own copy, which dies with
%   it), so never pass a LABRIX object or a handle to PARCELLFUN; pass what
%   builds one. The function the workers run must be a function file on the
%   path: parcellfun hands it to the workers by name, where a subfunction
%   of another file is not found. Here that is LABRIX_BATCH_DEMO(K, SIZE,
%   LEVELS), which builds, solves and closes problem K alone and returns its
%   labelling.
%
%   Options (name/value pairs)
%     'Count'    problems in the batch (default 8)
%     'Size'     [rows cols] of every image (default [240 320])
%     'Labels'   grey levels (default 16)
%     'Workers'  worker processes (default nproc(), all cores)
%     'Seed'     (default 1)
%     'Verbose'  print the times and the speedup (default true)
%
%   RESULT is a struct: labels (1-by-Count cell of int32 labellings from the
%   workers), serialLabels (the same from the loop here), same (true when
%   they are identical), serialSeconds, parallelSeconds, speedup (their
%   ratio), workers.
%
%   Example
%     pkg load parallel
%     r = labrix_batch_demo('Count', 4, 'Size', [60 80]);
%
%   See also LABRIX, LABRIX_DEMO, PARCELLFUN.

  if nargin == 3 && isnumeric(varargin{1})
    varargout{1} = solveProblem(varargin{:});
    return
  end
  opt = struct('Count', 8, 'Size', [240 320], 'Labels', 16, 'Workers', [], 'Seed', 1, ...
               'Verbose', true);
  opt = demo_options(opt, varargin, 1, 'labrix_batch_demo');
  if exist('parcellfun', 'file') == 0
    error('labrix_batch_demo:parallel', ...
          'parcellfun is not available: install Octave''s parallel package (Debian: octave-parallel) and run "pkg load parallel"');
  end
  if isempty(opt.Workers)
    opt.Workers = nproc();
  end

  % The workers run the function by its name (a subfunction of this file
  % would not be found there): labrix_batch_demo(K, SIZE, LEVELS).
  seeds = num2cell(opt.Seed + (1:opt.Count));
  solve = @(seed) labrix_batch_demo(seed, opt.Size, opt.Labels);

  started = tic;
  serial = cellfun(solve, seeds, 'UniformOutput', false);
  serialSeconds = toc(started);

  started = tic;
  parallel = parcellfun(opt.Workers, solve, seeds, 'UniformOutput', false, 'VerboseLevel', 0);
  parallelSeconds = toc(started);

  result.labels = parallel;
  result.serialLabels = serial;
  result.same = isequal(parallel, serial);
  result.serialSeconds = serialSeconds;
  result.parallelSeconds = parallelSeconds;
  result.speedup = serialSeconds / parallelSeconds;
  result.workers = opt.Workers;
  if opt.Verbose
    fprintf('%d problems of %d-by-%d pixels, %d labels\n', opt.Count, opt.Size(1), opt.Size(2), opt.Labels);
    fprintf('one after the other: %.2f s; %d workers: %.2f s; speedup %.2f\n', ...
           serialSeconds, opt.Workers, parallelSeconds, result.speedup);
    if result.same
      fprintf('the workers'' labellings equal the serial ones\n');
    else
      fprintf('the workers'' labellings DIFFER from the serial ones\n');
    end
  end
  if nargout > 0
    varargout{1} = result;
  end
end

function labels = solveProblem(seed, sz, levels)
  % Runs wherever it is called: builds its own object, solves, closes.
  [D, S] = denoisingProblem(seed, sz, levels);
  obj = Labrix(D, S, 'RandomOrder', false);
  labels = obj.expand();
  obj.close();
end

function [D, S] = denoisingProblem(seed, sz, levels)
  % A few smooth blobs on a ramp, grey levels 0..levels-1, plus noise.
  saved = rng();
  rng(seed);
  rows = sz(1);
  cols = sz(2);
  [C, R] = meshgrid(1:cols, 1:rows);
  img = (levels - 1) * C / cols / 2;
  for b = 1:4
    centre = [rows cols] .* rand(1, 2);
    radius = 0.25 * min(rows, cols) * (0.5 + rand());
    inside = (R - centre(1)) .^ 2 + (C - centre(2)) .^ 2 <= radius ^ 2;
    img(inside) = (levels - 1) * rand();
  end
  img = img + 0.15 * levels * randn(rows, cols);
  rng(saved);
  D = single((reshape(img, [1 rows cols]) - (0:levels - 1)') .^ 2);
  S = single(4 * min(abs((0:levels - 1)' - (0:levels - 1)), 3));
end

%!demo
%! ## Four small problems, one after the other and on all cores.
%! pkg load parallel
%! r = labrix_batch_demo ('Count', 4, 'Size', [60 80], 'Labels', 8);

%!testif ; ! isempty (pkg ("list", "parallel"))
%! ## The workers' labellings equal the serial loop's, every problem its own.
%! pkg load parallel
%! r = labrix_batch_demo ('Count', 3, 'Size', [30 40], 'Labels', 6, 'Workers', 2, 'Verbose', false);
%! assert (r.same);
%! assert (numel (r.labels), 3);
%! assert (class (r.labels{1}), 'int32');
%! assert (size (r.labels{1}), [30 40]);
%! assert (! isequal (r.labels{1}, r.labels{2}));
