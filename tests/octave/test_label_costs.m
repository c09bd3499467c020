## Label costs from Octave: labrixnew's 'LabelCost' option and its checks,
## the Energy mode's further output against a sum formed here, the class's
## energy(), moves that trade data cost against the labels they use, and
## reuse on and off giving the same labellings.

%!function [D, S, G, h] = points_problem (seed)
%!  ## A general graph of 24 pixels in a chain, 5 labels, integer costs.
%!  rand ("seed", seed);
%!  D = floor (20 * rand (5, 24));
%!  S = 3 * (1 - eye (5));
%!  G = sparse (1:23, 2:24, 1, 24, 24);
%!  h = [0 15 15 30 4];
%!endfunction

%!function e = energy_here (D, S, G, h, lab)
%!  ## Data + smoothness (a graph pair's first pixel is the larger index) +
%!  ## the costs of the labels in use, in double.
%!  lab = double (lab(:))';
%!  e = sum (D(sub2ind (size (D), lab + 1, 1:numel (lab))));
%!  [i, j, w] = find (triu (G + G'));
%!  e = e + sum (w' .* S(sub2ind (size (S), lab(j) + 1, lab(i) + 1)));
%!  e = e + sum (h(unique (lab) + 1));
%!endfunction

%!test
%! ## The further output of the Energy mode, and the total the class forms.
%! [D, S, G, h] = points_problem (1);
%! lab = int32 (mod (0:23, 3));
%! k = labrixnew (D, S, G, 'LabelCost', h, 'Labels', lab);
%! [k, s, d, c] = labrixgate (k, 'n');
%! assert (class (c), 'single');
%! assert (c, single (h(1) + h(2) + h(3)));
%! assert (double (s) + double (d) + double (c), energy_here (D, S, G, h, lab));
%! [k, s3, d3] = labrixgate (k, 'n');   # three outputs as before
%! assert ([s3 d3], [s d]);
%! expect_error (@() labrixgate (k, 'n', 1), 'Labrix:Energy', 'Too many input arguments');
%! labrixgate (k, 'c');
%! obj = Labrix (D, S, G, 'LabelCost', h, 'Labels', lab);
%! [total, data, smooth, labelcost] = obj.energy ();
%! assert ([data smooth labelcost], [d s c]);
%! assert (total, (d + s) + c);
%! [total3, data3] = obj.energy ();   # fewer outputs still work
%! assert ([total3 data3], [total data]);

%!test
%! ## Expansion to convergence lowers the total with label costs, which
%! ## a pass then no longer changes; the labelling uses no label whose
%! ## cost is not paid back (label 3 costs more than any data it saves).
%! [D, S, G, h] = points_problem (2);
%! obj = Labrix (D, S, G, 'LabelCost', h, 'RandomOrder', false);
%! before = obj.energy ();
%! lab = obj.expand ();
%! [total, ~, ~, labelcost] = obj.energy ();
%! assert (total < before);
%! assert (double (total), energy_here (D, S, G, h, lab));
%! assert (double (labelcost), sum (h(unique (double (lab)) + 1)));
%! assert (isequal (obj.expand (1), lab));
%! ## The same with swap.
%! obj2 = Labrix (D, S, G, 'LabelCost', h, 'RandomOrder', false);
%! lab2 = obj2.swap ();
%! assert (double (obj2.energy ()), energy_here (D, S, G, h, lab2));

%!test
%! ## Reuse on and off give the same labellings, on a grid and a graph,
%! ## with integer costs.
%! [D, S, G, h] = points_problem (3);
%! Dg = floor (30 * rand (5, 12, 9));
%! for args = {{D, S, G}, {Dg, S}}
%!   a = Labrix (args{1}{:}, 'LabelCost', h, 'Seed', 7);
%!   b = Labrix (args{1}{:}, 'LabelCost', h, 'Seed', 7, 'Reuse', false);
%!   assert (isequal (a.expand (), b.expand ()));
%!   assert (isequal (a.swap (), b.swap ()));
%!   assert (isequal (a.expand ([], 2), b.expand ([], 2)));
%! endfor

%!test
%! ## 'LabelCost': a real vector of L values, each finite and >= 0, given once.
%! D = zeros (3, 4);
%! S = 1 - eye (3);
%! expect_error (@() labrixnew (D, S, 'LabelCost', [1 2]), 'Labrix:new', ...
%!               'LabelCost must be a vector of L = 3 values, one cost per label (got 1-by-2)');
%! expect_error (@() labrixnew (D, S, 'LabelCost', ones (3)), 'Labrix:new', ...
%!               'LabelCost must be a vector of L = 3 values, one cost per label (got 3-by-3)');
%! expect_error (@() labrixnew (D, S, 'LabelCost', [1 -1 2]), 'Labrix:new', ...
%!               'LabelCost(2) is -1; label costs must be finite and >= 0');
%! expect_error (@() labrixnew (D, S, 'LabelCost', [1; 2; NaN]), 'Labrix:new', ...
%!               'LabelCost(3) is NaN; label costs must be finite and >= 0');
%! expect_error (@() labrixnew (D, S, 'LabelCost', [Inf 0 0]), 'Labrix:new', ...
%!               'LabelCost(1) is Inf; label costs must be finite and >= 0');
%! expect_error (@() labrixnew (D, S, 'LabelCost', int32 ([1 2 3])), 'Labrix:new', ...
%!               'LabelCost must be a real double or single array (got int32)');
%! expect_error (@() labrixnew (D, S, 'LabelCost', [1 2 3], 'labelcost', [1 2 3]), 'Labrix:new', ...
%!               'option ''LabelCost'' is given twice (arguments 3 and 5); give each option once');
%! expect_error (@() Labrix (D, S, 'LabelCost', [1 2 3], 'Verbose', false, 'LABELCOST', [1 2 3]), 'Labrix:new', ...
%!               'option ''LabelCost'' is given twice (arguments 3 and 7); give each option once');
%! ## Single, a column, and all zeros (no label costs) are taken.
%! k = labrixnew (D, S, 'LabelCost', single ([0; 1; 2]));
%! [k, ~, ~, c] = labrixgate (k, 'n');
%! assert (c, single (0));
%! labrixgate (k, 'c');
%! obj = Labrix (D, S, 'labelcost', [0 0 0]);
%! [~, ~, ~, c] = obj.energy ();
%! assert (c, single (0));
