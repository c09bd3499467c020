% Volumes and richer neighbourhoods as a user drives them: labels shaped
% like the grid; a 6-connected volume gives, move by move, the labellings of
% the same problem given as a sparse matrix; 'Weights' weigh the pairs they
% name; the class's shapes, connectivity and subset move on a volume; and
% the refusals under Labrix:new.

%!function G = volume_graph (X, Y, Z, steps, weights)
%!  % The N-by-N matrix of the pairs (v, v + step) of an X-by-Y-by-Z grid,
%!  % built here from coordinates, each with the weight of its step.
%!  [x, y, z] = ndgrid (0:X-1, 0:Y-1, 0:Z-1);
%!  i = []; j = []; w = [];
%!  for k = 1:rows (steps)
%!    x2 = x + steps(k, 1); y2 = y + steps(k, 2); z2 = z + steps(k, 3);
%!    in = x2 >= 0 & x2 < X & y2 >= 0 & y2 < Y & z2 >= 0 & z2 < Z;
%!    first = x(in) + X * (y(in) + Y * z(in));
%!    second = x2(in) + X * (y2(in) + Y * z2(in));
%!    i = [i; first + 1]; j = [j; second + 1]; w = [w; repmat(weights(k), nnz (in), 1)];
%!  endfor
%!  G = sparse (i, j, w, X * Y * Z, X * Y * Z);
%!endfunction

%!test
%! ## Labels come back shaped like the grid from every command; SetLabels
%! ## and 'Labels' take N values of any shape.
%! D = zeros (3, 4, 5, 6);
%! h = labrixnew (D, 1 - eye (3), 'Labels', ones (1, 120));
%! [h, lab] = labrixgate (h, 'g');
%! assert (size (lab), [4 5 6]);
%! assert (class (lab), 'int32');
%! assert (all (lab(:) == 1));
%! h = labrixgate (h, 's', int32 (reshape (mod (0:119, 3), 10, 12)));
%! [h, lab] = labrixgate (h, 'g');
%! assert (lab(:)', int32 (mod (0:119, 3)));
%! [h, lab] = labrixgate (h, 'e', 1);
%! assert (size (lab), [4 5 6]);
%! [h, lab] = labrixgate (h, 'a', 0, 2);
%! assert (size (lab), [4 5 6]);
%! [h, lab] = labrixgate (h, 'e', [], 2, int32 ([0 5 17]));
%! assert (size (lab), [4 5 6]);
%! labrixgate (h, 'c');
%! ## A 2-D D with a volume's connectivity is a volume of one slice.
%! h = labrixnew (zeros (2, 4, 5), [0 1; 1 0], 'Connectivity', 26);
%! [h, lab] = labrixgate (h, 'e');
%! assert (size (lab), [4 5]);
%! labrixgate (h, 'c');

%!test
%! ## A 6-connected volume and the same problem as a sparse matrix, with a
%! ## symmetric integer S: the same labelling after every move.
%! X = 7; Y = 5; Z = 4; L = 4; N = X * Y * Z;
%! rand ('twister', 18);
%! D = floor (rand (L, X, Y, Z) * 20);
%! S = 3 * min (abs ((0:L-1)' - (0:L-1)), 2);
%! start = floor (rand (1, N) * L);
%! G = volume_graph (X, Y, Z, [1 0 0; 0 1 0; 0 0 1], [1 1 1]);
%! for reuse = [true false]
%!   hv = labrixnew (D, S, 'Labels', start, 'Reuse', reuse, 'RandomOrder', false);
%!   hg = labrixnew (reshape (D, L, N), S, G, 'Labels', start, 'Reuse', reuse, 'RandomOrder', false);
%!   calls = {{'e', [], 2}, {'e', [], 0}, {'a', 1, 3}, {'e', [], 3}, {'a', 0, 2}, {'e', [], 1}, ...
%!            {'e', 1}, {'a', 1}, {'e', [], 2}};
%!   for c = 1:numel (calls)
%!     [hv, lv] = labrixgate (hv, calls{c}{:});
%!     [hg, lg] = labrixgate (hg, calls{c}{:});
%!     assert (isequal (lv(:)', lg), sprintf ('call %d differs (reuse %d)', c, reuse));
%!     [hv, sv, dv] = labrixgate (hv, 'n');
%!     [hg, sg, dg] = labrixgate (hg, 'n');
%!     assert ([sv dv], [sg dg]);
%!   endfor
%!   labrixgate (hv, 'c');
%!   labrixgate (hg, 'c');
%! endfor

%!test
%! ## 8-connected: the default weights are those of a sparse matrix with
%! ## single(1/sqrt(2)) on the diagonals; 'Weights' weighs the pair of a
%! ## pixel and its neighbour along the step the help names.
%! X = 6; Y = 5; L = 3;
%! rand ('twister', 8);
%! D = floor (rand (L, X, Y) * 10);
%! S = [0 2 4; 3 0 2; 4 1 0];
%! lab = floor (rand (1, X * Y) * L);
%! h = labrixnew (D, S, 'Connectivity', 8, 'Labels', lab);
%! [h, smooth, ~] = labrixgate (h, 'n');
%! labrixgate (h, 'c');
%! d = double (single (1 / sqrt (2)));
%! G = volume_graph (X, Y, 1, [1 0 0; 0 1 0; 1 1 0; -1 1 0], [1 1 d d]);
%! [i, j, w] = find (G);
%! expected = sum (S(sub2ind ([L L], lab(i) + 1, lab(j) + 1))(:) .* w);
%! assert (double (smooth), expected, 1e-5 * expected);
%! ## One weight: pixel (1, 2) with its (-1, 1) neighbour, (0, 3).
%! Wt = zeros (X, Y, 4);
%! Wt(2, 3, 4) = 7;
%! h = labrixnew (D, S, 'Connectivity', 8, 'Weights', Wt, 'Labels', lab);
%! [h, smooth, ~] = labrixgate (h, 'n');
%! labrixgate (h, 'c');
%! assert (double (smooth), 7 * S(lab(1 + 1 + X * 2) + 1, lab(1 + 0 + X * 3) + 1));
%! ## On a 4-connected grid, 'Weights' with K = 2 is HW, VW.
%! HW = 1 + mod (reshape (0:X*Y-1, X, Y), 3);
%! VW = 1 + mod (reshape (0:X*Y-1, X, Y) * 5, 4);
%! h1 = labrixnew (D, S, HW, VW, 'Labels', lab, 'RandomOrder', false);
%! h2 = labrixnew (D, S, 'Weights', cat (3, HW, VW), 'Labels', lab, 'RandomOrder', false);
%! [h1, l1] = labrixgate (h1, 'e');
%! [h2, l2] = labrixgate (h2, 'e');
%! assert (isequal (l1, l2));
%! labrixgate (h1, 'c');
%! labrixgate (h2, 'c');

%!test
%! ## The class on a volume: its shape and connectivity, labels() of the
%! ## grid's shape, and expandAt with a mask of that shape.
%! D = zeros (2, 6, 5, 4);
%! D(2, :, :, 3:4) = -20;
%! D(2, :, :, 1:2) = 20;
%! obj = Labrix (D, 2 * (1 - eye (2)), 'Connectivity', 18, 'RandomOrder', false);
%! assert (obj.LabelSize, [6 5 4]);
%! assert (obj.NumPixels, 120);
%! assert (obj.Connectivity, 18);
%! assert (size (obj.labels ()), [6 5 4]);
%! mask = false (6, 5, 4);
%! mask(:, :, 4) = true;
%! lab = obj.expandAt (1, mask);
%! assert (size (lab), [6 5 4]);
%! assert (all (lab(:, :, 4)(:) == 1));
%! assert (all (lab(:, :, 1:3)(:) == 0));
%! expect_error (@() obj.expandAt (1, true (6, 5)), 'Labrix:expandAt', ...
%!               'a logical mask must be shaped like labels() (6-by-5-by-4); got 6-by-5');
%! lab = obj.expand ();
%! assert (squeeze (all (all (lab == 1, 1), 2))', [false false true true]);
%! assert (strtrim (evalc ('disp (obj)')), sprintf ('Labrix object: 6-by-5-by-4 grid, 18-connected, 2 labels, handle %u', obj.Handle));
%! clear obj
%! obj = Labrix (zeros (2, 3, 4), 1 - eye (2));
%! assert ([obj.Connectivity, obj.LabelSize], [4 3 4]);

%!test
%! ## The refusals name the argument and what it must be.
%! V = zeros (2, 3, 2, 2);
%! S = [0 1; 1 0];
%! expect_error (@() labrixnew (zeros (2, 2, 2, 2, 2), S), 'Labrix:new', ...
%!               'D must be L-by-W-by-H for a 2-D grid or L-by-W-by-H-by-Z for a volume (got 5 dimensions)');
%! expect_error (@() labrixnew (V, S, 'Connectivity', 8), 'Labrix:new', ...
%!               'Connectivity must be 6, 18 or 26 for a volume (D is L-by-W-by-H-by-Z) (got 8)');
%! expect_error (@() labrixnew (zeros (2, 3, 2), S, 'Connectivity', 6.5), 'Labrix:new', ...
%!               'Connectivity must be 4 or 8 for a 2-D grid (D is L-by-W-by-H), or 6, 18 or 26 for a volume (got 6.5)');
%! expect_error (@() labrixnew (V, S, 'Weights', ones (3, 2, 2, 2)), 'Labrix:new', ...
%!               'Weights must be W-by-H-by-Z-by-3 = 3-by-2-by-2-by-3, one weight per pixel and step of the 6-connected grid (got 3-by-2-by-2-by-2)');
%! expect_error (@() labrixnew (V, S, 'Weights', int8 (ones (3, 2, 2, 3))), 'Labrix:new', ...
%!               'Weights must be a real double or single array (got int8)');
%! expect_error (@() labrixnew (V, S, 'Weights', @sin), 'Labrix:new', ...
%!               'Weights must be a real double or single array (got function handle)');
%! expect_error (@() labrixnew (V, S, 'Weights', -ones (3, 2, 2, 3)), 'Labrix:new', ...
%!               'Weights(1) is negative; weights must be finite and >= 0');
%! expect_error (@() labrixnew (V, S, ones (3, 2), ones (3, 2)), 'Labrix:new', ...
%!               'HW and VW weigh the pairs of a four-connected 2-D grid; for the 6-connected volume give ''Weights'' instead');
%! expect_error (@() labrixnew (zeros (2, 3), S, sparse (3, 3), 'Connectivity', 4), 'Labrix:new', ...
%!               '''Connectivity'' is for grids; a general graph''s neighbours are the pairs of G');
%! expect_error (@() Labrix (zeros (3, 4, 2, 5), S), 'Labrix:new', ...
%!               'S must be L-by-L = 3-by-3, with L = size(D, 1) (got 2-by-2)');
%! expect_error (@() Labrix (zeros (4, 2, 3, 2), S), 'Labrix:new', ...
%!               'D is 4-by-2-by-3-by-2, but its first dimension must be the labels: D is L-by-W-by-H-by-Z with L = size(S, 1) = 2. For a volume-shaped W-by-H-by-Z-by-L array use permute(D, [4 1 2 3])');
%! h = labrixnew (V, S);   # the module is still usable
%! labrixgate (h, 'c');
