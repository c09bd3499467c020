## The demos at a reduced size check their own results against the truth
## they synthesised. The thresholds sit far above what the best data cost
## per pixel alone reaches (about 55% for the stereo pair, 71% for the four
## grey levels), so an optimizer that does not lower the energy, or lowers
## it in the wrong places, fails them; measured at these sizes: stereo
## 92.8%, segmentation 99-100%.

%!function folder = scratch ()
%!  folder = tempname ();
%!  mkdir(folder);
%!endfunction

%!test
%! ## Stereo: expansion on the synthesised pair, 72-by-96, disparities 0..11.
%! folder = scratch();
%! text = evalc("r = labrix_demo('Size', [72 96], 'MaxDisparity', 11, 'OutputFolder', folder);");
%! assert(r.accuracy > 0.85, sprintf("within one disparity: %.3f", r.accuracy));
%! assert(r.startAccuracy < 0.7);
%! assert(class(r.disparity), "int32");
%! assert(size(r.disparity), [72 96]);
%! assert(all(r.disparity(:) >= 0 & r.disparity(:) <= 11));
%! assert(r.energy, r.dataEnergy + r.smoothEnergy);
%! ## The printed lines: passes, the final energy, the accuracy, the folder.
%! assert(! isempty(regexp(text, '^expand pass 1: energy', "lineanchors", "once")));
%! assert(! isempty(strfind(text, sprintf("final energy %.8g", r.energy))));
%! assert(! isempty(strfind(text, sprintf("%.1f%% of the pixels", 100 * r.accuracy))));
%! assert(! isempty(strfind(text, folder)));
%! ## The pictures, each the size of the image.
%! names = {"left.png", "right.png", "truth.png", "disparity.png", "errors.png"};
%! for k = 1:numel(names)
%!   img = imread(fullfile(folder, names{k}));
%!   assert(isequal(size(img)(1:2), [72 96]), names{k});
%! endfor
%! ## The computed disparity picture is the colour scale of r.disparity.
%! map = uint8(round(255 * jet(256)));
%! shown = imread(fullfile(folder, "disparity.png"));
%! want = reshape(map(1 + round(255 * double(r.disparity(:)) / 11), :), [72 96 3]);
%! assert(max(abs(double(shown(:)) - double(want(:)))) <= 1);
%! confirm_recursive_rmdir(false, "local");
%! rmdir(folder, "s");

%!test
%! ## The user's own pair: the synthesised one read back from its PNGs, as
%! ## uint8 grey and as RGB, without truth; it still matches the truth.
%! folder = scratch();
%! r = labrix_demo('Size', [60 80], 'MaxDisparity', 9, 'OutputFolder', folder, 'Verbose', false);
%! left = imread(fullfile(folder, "left.png"));
%! right = imread(fullfile(folder, "right.png"));
%! grey = labrix_demo(left, right, 9, 'OutputFolder', '', 'Verbose', false);
%! rgb = labrix_demo(repmat(left, [1 1 3]), repmat(right, [1 1 3]), 9, 'OutputFolder', '', 'Verbose', false);
%! assert(grey.truth, []);
%! assert(isnan(grey.accuracy));
%! ## The grey weights of RGB sum to 1 only up to rounding: ties may fall otherwise.
%! assert(mean(rgb.disparity(:) == grey.disparity(:)) > 0.98);
%! assert(mean(abs(double(grey.disparity(:)) - r.truth(:)) <= 1) > 0.85);
%! expect_error(@() labrix_demo(left, right(:, 1:end-1), 9), "labrix_demo:images", ...
%!              "LEFT and RIGHT must have the same size");
%! expect_error(@() labrix_demo(left, right, 80), "labrix_demo:maxDisparity", ...
%!              "MAXDISPARITY must be an integer from 0 to the image width - 1");
%! confirm_recursive_rmdir(false, "local");
%! rmdir(folder, "s");

%!test
%! ## Segmentation: two labels by one swap move, four by expansion and swap.
%! folder = scratch();
%! evalc("r = labrix_segment_demo('Size', [64 80], 'OutputFolder', folder);");
%! assert(r.twoAccuracy > 0.97, sprintf("two labels: %.3f", r.twoAccuracy));
%! assert(r.fourAccuracy > 0.95, sprintf("four labels, expansion: %.3f", r.fourAccuracy));
%! assert(r.swapAccuracy > 0.95, sprintf("four labels, swap: %.3f", r.swapAccuracy));
%! assert(r.twoStartAccuracy < 0.95);
%! assert(r.fourStartAccuracy < 0.8);
%! names = {"image.png", "truth.png", "two_labels.png", "four_labels.png"};
%! for k = 1:numel(names)
%!   assert(exist(fullfile(folder, names{k}), "file") == 2, names{k});
%! endfor
%! confirm_recursive_rmdir(false, "local");
%! rmdir(folder, "s");

%!test
%! ## Volume: four labels on a 6-connected 3-D grid with contrast weights,
%! ## 56-by-48-by-40; the picture of three slices (truth, noise, result).
%! folder = scratch();
%! text = evalc("r = labrix_volume_demo('Size', [56 48 40], 'OutputFolder', folder);");
%! assert(r.accuracy > 0.95, sprintf("volume: %.3f", r.accuracy));
%! assert(r.startAccuracy < 0.75);
%! assert(class(r.labels), "int32");
%! assert(size(r.labels), [56 48 40]);
%! assert(! isempty(strfind(text, sprintf("correct %.1f%% of the voxels", 100 * r.accuracy))));
%! img = imread(fullfile(folder, "slices.png"));
%! assert(size(img), [3 * 56, 3 * 48, 3]);
%! confirm_recursive_rmdir(false, "local");
%! rmdir(folder, "s");

%!test
%! ## Interactive segmentation: strokes change the data costs of their
%! ## pixels on the live object, and each re-solve improves the result.
%! folder = scratch();
%! text = evalc("r = labrix_interactive_demo('Size', [100 130], 'Radius', 6, 'Strokes', 3, 'OutputFolder', folder);");
%! K = numel(r.strokes);
%! assert(K, 3);
%! assert(r.firstAccuracy > r.startAccuracy + 0.1);
%! assert(mean(r.first(r.shaded) == r.truth(r.shaded)) < 0.2, "the first result gets the shaded parts wrong");
%! assert(all(diff([r.firstAccuracy, r.accuracies]) > 0), sprintf("%.3f ", [r.firstAccuracy, r.accuracies]));
%! assert(r.accuracies(end) > r.firstAccuracy + 0.04);
%! assert(class(r.after), "int32");
%! assert(size(r.after), [100 130 K]);
%! assert(r.labels, r.after(:, :, K));
%! before = r.first;
%! for k = 1:K
%!   stroke = r.strokes(k);
%!   assert(numel(stroke.pixels) > 50 && numel(stroke.pixels) <= 113);
%!   assert(all(r.truth(stroke.pixels) == stroke.label));
%!   after = r.after(:, :, k);
%!   ## Every pixel of this stroke and the earlier ones has its class.
%!   for j = 1:k
%!     assert(all(after(r.strokes(j).pixels) == r.strokes(j).label));
%!   endfor
%!   assert(r.changed(k), nnz(after != before));
%!   assert(r.changed(k) > numel(stroke.pixels) / 2);
%!   before = after;
%!   ## The printed line of the stroke.
%!   line = sprintf("stroke %d: %d pixels marked as class %d; update in %.4f s, expansion in %.4f s changed %d labels; energy %.8g, correct %.1f%%", ...
%!                  k, numel(stroke.pixels), stroke.label, r.updateSeconds(k), r.seconds(k), r.changed(k), ...
%!                  r.energies(k), 100 * r.accuracies(k));
%!   assert(! isempty(strfind(text, line)), line);
%! endfor
%! assert(all(r.seconds > 0) && all(r.updateSeconds > 0) && r.firstSeconds > 0);
%! assert(! isempty(strfind(text, sprintf("first result: expansion in %.4f s, energy %.8g, correct %.1f%%", ...
%!                                        r.firstSeconds, r.firstEnergy, 100 * r.firstAccuracy))));
%! assert(! isempty(strfind(text, folder)));
%! ## The pictures: the image, the truth, and the panels (image with the
%! ## strokes, first result, one per stroke) in rows of three.
%! assert(size(imread(fullfile(folder, "image.png"))), [100 130 3]);
%! assert(size(imread(fullfile(folder, "truth.png"))), [100 130 3]);
%! panels = imread(fullfile(folder, "strokes.png"));
%! assert(size(panels), [2 * 100 + 4, 3 * 130 + 8, 3]);
%! image = panels(1:100, 1:130, :);
%! painted = reshape(image, [], 3);
%! assert(all(painted(vertcat(r.strokes.pixels), :)(:) == 255), "the strokes are white");
%! ## The first result's panel: one colour per label, the same for equal labels.
%! first = reshape(panels(1:100, 130 + 4 + (1:130), :), [], 3);
%! [colours, ~, which] = unique(double(first) * [65536; 256; 1]);
%! [labels, ~, of] = unique(r.first(:));
%! assert(numel(colours), numel(labels));
%! assert(accumarray(of, which, [], @(v) numel(unique(v))), ones(numel(labels), 1));
%! confirm_recursive_rmdir(false, "local");
%! rmdir(folder, "s");

%!test
%! ## The interactive demo refuses bad options by name.
%! expect_error(@() labrix_interactive_demo('Size', [4 4]), "labrix_interactive_demo:size", ...
%!              "Size must be [rows cols], two integers of at least 8");
%! expect_error(@() labrix_interactive_demo('Strokes', -1), "labrix_interactive_demo:strokes", ...
%!              "Strokes must be an integer >= 0");
%! expect_error(@() labrix_interactive_demo('Radius', 0.5), "labrix_interactive_demo:radius", ...
%!              "Radius must be an integer >= 1");
%! expect_error(@() labrix_interactive_demo('Brush', 3), "labrix_interactive_demo:option", ...
%!              "(OutputFolder, Size, Strokes, Radius, Noise, Lambda, Seed, Verbose)");

%!test
%! ## `demo NAME` runs every demo block of the demos (small sizes, no files).
%! for name = {"labrix_demo", "labrix_segment_demo", "labrix_volume_demo", "labrix_fit_demo", "labrix_interactive_demo"}
%!   [~, idx] = test (name{1}, "grabdemo");
%!   assert (numel (idx) > 1, "%s has no demo block", name{1});
%!   for k = 1:numel (idx) - 1
%!     evalc (sprintf ("demo ('%s', %d)", name{1}, k));
%!   endfor
%! endfor

%!test
%! ## `test NAME` passes the toolbox's embedded tests (those that need the
%! ## parallel package skip themselves without it).
%! for name = {"labrix_demo", "labrix_segment_demo", "labrix_volume_demo", "labrix_fit_demo", "labrix_interactive_demo", ...
%!             "labrix_batch_demo", "labrix_weights"}
%!   [n, nmax, ~, ~, nskip, nrtskip] = test (name{1}, "quiet");
%!   assert (nmax + nskip + nrtskip > 0, "%s has no test block", name{1});
%!   assert (n == nmax, "%s: %d of %d embedded tests passed", name{1}, n, nmax);
%! endfor
