% End-to-end tests of the Expand ('e') and swap ('a') modes of labrixgate:
% every call form, every message, and the label output.

%!function check_error (f, id, msg)
%!  try
%!    f ();
%!  catch err
%!    assert (err.identifier, id);
%!    assert (! isempty (strfind (err.message, msg)), ['unexpected message: ' err.message]);
%!    return;
%!  end_try_catch
%!  error ('expected the error "%s"', msg);
%!endfunction

%!function [D, S, best] = data_only_problem ()
%!  % 4-by-3 grid, 3 labels, distinct data costs, no smoothness: the
%!  % optimum takes every pixel's cheapest label.
%!  D = single (reshape (mod ((1:36) * 7, 11), 3, 4, 3));
%!  S = single (zeros (3, 3));
%!  [~, idx] = min (D, [], 1);
%!  best = int32 (reshape (idx, 4, 3)) - 1;
%!endfunction

%!test
%! [D, S, best] = data_only_problem ();
%! h = labrixnew (D, S);
%! [h, lab] = labrixgate (h, 'e');
%! assert (class (lab), 'int32');
%! assert (size (lab), [4 3]);
%! assert (lab, best);
%! labrixgate (h, 'c');

%!test
%! [D, S, best] = data_only_problem ();
%! h = labrixnew (D, S);
%! [h, lab] = labrixgate (h, 'a');
%! assert (class (lab), 'int32');
%! assert (lab, best);
%! labrixgate (h, 'c');

%!test
%! % Pass limits: 0 and -3 run no pass; 1 runs one (enough for the
%! % expansion of a data-only problem), a few passes reach the optimum.
%! [D, S, best] = data_only_problem ();
%! for mode = 'ea'
%!   h = labrixnew (D, S);
%!   [h, lab] = labrixgate (h, mode, 0);
%!   assert (lab, zeros (4, 3, 'int32'));
%!   [h, lab] = labrixgate (h, mode, -3);
%!   assert (lab, zeros (4, 3, 'int32'));
%!   [h, lab] = labrixgate (h, mode, 1);
%!   if (mode == 'e')
%!     assert (lab, best);
%!   else
%!     assert (any (lab(:) != 0));
%!   end
%!   [h, lab] = labrixgate (h, mode, int8 (5));
%!   assert (lab, best);
%!   labrixgate (h, 'c');
%! end

%!test
%! % One label, then the same label on listed pixels only (0-based indices).
%! D = single (zeros (3, 4, 3));
%! D(1, :, :) = 5;   % label 0 is dear everywhere
%! D(2, :, :) = 1;
%! S = single (zeros (3, 3));
%! h = labrixnew (D, S);
%! [h, lab] = labrixgate (h, 'e', [], 2, int32 ([0 5 11]));
%! expected = zeros (4, 3, 'int32');
%! expected([1 6 12]) = 2;
%! assert (lab, expected);
%! [h, lab] = labrixgate (h, 'e', [], 1);
%! assert (lab, max (expected, 1));
%! h = labrixgate (h, 'e', [], 2);    % no label output requested
%! [h, lab] = labrixgate (h, 'g');
%! assert (lab, 2 * ones (4, 3, 'int32'));
%! labrixgate (h, 'c');

%!test
%! % Swap of a named pair; the first label plays alpha.
%! D = single (zeros (2, 3, 1));
%! D(1, :) = [0 3 3];
%! D(2, :) = [3 0 0];
%! S = single (zeros (2, 2));
%! h = labrixnew (D, S, 'Labels', int32 ([1 0 0]));
%! [h, lab] = labrixgate (h, 'a', 1, 0);
%! assert (lab, int32 ([0; 1; 1]));
%! labrixgate (h, 'c');

%!test
%! % General graph: the label output is a 1-by-N row.
%! D = single ([0 4 4 4; 4 0 4 0]);   % 2 labels, 4 pixels
%! S = single ([0 1; 1 0]);
%! G = sparse ([1 2 3], [2 3 4], [1 1 1], 4, 4);
%! h = labrixnew (D, S, G);
%! [h, lab] = labrixgate (h, 'e');
%! assert (lab, int32 ([0 1 1 1]));
%! [h, lab] = labrixgate (h, 'a');
%! assert (size (lab), [1 4]);
%! labrixgate (h, 'c');

%!test
%! % Too many outputs: the move runs, then the call fails.
%! [D, S, best] = data_only_problem ();
%! for mode = 'ea'
%!   h = labrixnew (D, S);
%!   failed = false;
%!   try
%!     [h2, lab, extra] = labrixgate (h, mode);
%!   catch err
%!     failed = true;
%!     if (mode == 'e')
%!       assert (err.identifier, 'Labrix:Expand');
%!     else
%!       assert (err.identifier, 'Labrix:swap');
%!     end
%!     assert (! isempty (strfind (err.message, 'too many output arguments')));
%!   end_try_catch
%!   assert (failed);
%!   [h, lab] = labrixgate (h, 'g');
%!   assert (lab, best);
%!   labrixgate (h, 'c');
%! end

%!test
%! % Every message of the Expand command.
%! [D, S] = data_only_problem ();
%! h = labrixnew (D, S);
%! check_error (@() labrixgate (h, 'e', [], 2, [1 2 3]), 'Labrix:Expand', 'indices must be int32');
%! check_error (@() labrixgate (h, 'e', [], 2, zeros (1, 13, 'int32')), 'Labrix:Expand', 'too many indices');
%! check_error (@() labrixgate (h, 'e', 5, 2), 'Labrix:Expand', 'third argument must empty');
%! check_error (@() labrixgate (h, 'e', 5, 2, int32 (1)), 'Labrix:Expand', 'third argument must empty');
%! check_error (@() labrixgate (h, 'e', [], 2, int32 (1), 4), 'Labrix:Expand', 'Too many input arguments');
%! check_error (@() labrixgate (h, 'e', [], 3), 'Labrix:internal_error', 'Illegal Label to Expand On');
%! check_error (@() labrixgate (h, 'e', [], -1), 'Labrix:internal_error', 'Illegal Label to Expand On');
%! check_error (@() labrixgate (h, 'e', [], 1, int32 ([0 12])), 'Labrix:Expand', 'index 12 (position 1 of the list) is outside 0 to 11');
%! check_error (@() labrixgate (h, 'e', [], 1, int32 ([4 4])), 'Labrix:Expand', 'index 4 is listed twice');
%! check_error (@() labrixgate (h, 'e', [1 2]), 'Labrix:GetScalar', 'input is not a scalar!');
%! check_error (@() labrixgate (h, 'e', [], true), 'Labrix:GetScalar', 'unsupported data type');
%! [h, lab] = labrixgate (h, 'g');
%! assert (lab, zeros (4, 3, 'int32'));   % nothing above changed the labels
%! labrixgate (h, 'c');

%!test
%! % Every message of the swap command.
%! [D, S] = data_only_problem ();
%! h = labrixnew (D, S);
%! check_error (@() labrixgate (h, 'a', 0, 3), 'Labrix:swap', 'invalid label value');
%! check_error (@() labrixgate (h, 'a', -1, 2), 'Labrix:swap', 'invalid label value');
%! check_error (@() labrixgate (h, 'a', 3, 'x'), 'Labrix:swap', 'invalid label value');
%! check_error (@() labrixgate (h, 'a', 0, 1, 2), 'Labrix:swap', 'Too many input arguments');
%! check_error (@() labrixgate (h, 'a', 0, [1 2]), 'Labrix:GetScalar', 'input is not a scalar!');
%! check_error (@() labrixgate (h, 'a', {1}), 'Labrix:GetScalar', 'unsupported data type');
%! [h, lab] = labrixgate (h, 'g');
%! assert (lab, zeros (4, 3, 'int32'));
%! labrixgate (h, 'c');

%!test
%! % Subset moves are refused on a general graph; a non-regular smoothness
%! % is refused with the labels named, and the labelling stays.
%! D = single ([0 4 4 4; 4 0 4 0]);
%! S = single ([0 1; 1 0]);
%! G = sparse ([1 2 3], [2 3 4], [1 1 1], 4, 4);
%! h = labrixnew (D, S, G);
%! check_error (@() labrixgate (h, 'e', [], 1, int32 ([0 1])), 'Labrix:internal', 'NOT SUPPORTED YET,exiting!');
%! labrixgate (h, 'c');
%! D = single (zeros (3, 2, 1));
%! D(:, 1) = [0; 1; 3];
%! D(:, 2) = [3; 1; 0];
%! S = single ([0 1 4; 1 0 1; 4 1 0]);   % quadratic: not regular for expansion on 1
%! h = expect_warning ('Labrix:new:nonRegular', @() labrixnew (D, S, 'Labels', int32 ([0 2])));
%! check_error (@() labrixgate (h, 'e', [], 1), 'Labrix:internal_error', 'not regular for the expansion move on label 1');
%! [h, lab] = labrixgate (h, 'g');
%! assert (lab, int32 ([0; 2]));
%! labrixgate (h, 'c');

%!test
%! % Asymmetric smoothness: every move reads S(first, second) as the Energy
%! % mode does (first: left or upper pixel on a grid, larger index on a
%! % graph), so no move raises the reported energy. The first row is the
%! % two-pixel grid whose expansion once went from energy 5 to 10; the
%! % graph rows use the transposed S, since there pixel 2 is the first.
%! % Each row: S, graph?, move arguments.
%! cases = {
%!   [0 10; 0 0], false, {'e', [], 1}
%!   [0 10; 0 0], false, {'a', 0, 1}
%!   [0 10; 0 0], false, {'e'}
%!   [0 0; 10 0], true,  {'e', [], 1}
%!   [0 0; 10 0], true,  {'a', 0, 1}
%!   [0 0; 10 0], true,  {'a'}
%! };
%! for k = 1:rows (cases)
%!   if (cases{k, 2})
%!     h = labrixnew ([0 5; 100 0], cases{k, 1}, [0 1; 1 0]);
%!   else
%!     h = labrixnew ([0 5; 100 0], cases{k, 1});
%!   endif
%!   [h, s, d] = labrixgate (h, 'n');
%!   assert (isequal (d + s, single (5)), sprintf ('case %d: energy %g', k, d + s));
%!   args = cases{k, 3};
%!   [h, lab] = labrixgate (h, args{:});
%!   [h, s, d] = labrixgate (h, 'n');
%!   assert (isequal (d + s, single (5)), sprintf ('case %d: energy %g', k, d + s));
%!   assert (isequal (lab(:)', int32 ([0 0])), sprintf ('case %d', k));
%!   labrixgate (h, 'c');
%! endfor

%!test
%! % Random asymmetric regular tables (shortest-path closures of random arc
%! % lengths, so expansion and swap accept them) on grids, weighted grids
%! % and graphs: no single move and no pass raises the reported energy.
%! rand ('state', 7);
%! for trial = 1:12
%!   L = 3 + mod (trial, 2);
%!   S = 0.5 + 3 * rand (L);
%!   S(1:L+1:end) = 0;
%!   for m = 1:L
%!     S = min (S, S(:, m) + S(m, :));
%!   endfor
%!   D = 4 * rand (L, 5, 4);
%!   switch (mod (trial, 3))
%!     case 0
%!       h = labrixnew (D, S, 'RandomOrder', false);
%!     case 1
%!       h = labrixnew (D, S, 0.5 + rand (5, 4), 0.5 + rand (5, 4), 'RandomOrder', false);
%!     case 2
%!       G = triu (sprand (20, 20, 0.25), 1);
%!       h = labrixnew (reshape (D, L, 20), S, G, 'RandomOrder', false);
%!   endswitch
%!   h = labrixgate (h, 's', int32 (mod (0:19, L)));
%!   ops = {{'e', [], 1}, {'a', 0, 2}, {'e', [], 0}, {'a', 1, 0}, {'e', 1}, {'a', 1}, {'e'}};
%!   [h, s, d] = labrixgate (h, 'n');
%!   before = d + s;
%!   for o = 1:numel (ops)
%!     h = labrixgate (h, ops{o}{:});
%!     [h, s, d] = labrixgate (h, 'n');
%!     assert (d + s <= before + 1e-4 * abs (before), sprintf ('trial %d, op %d', trial, o));
%!     before = d + s;
%!   endfor
%!   labrixgate (h, 'c');
%! endfor

%!test
%! % Scalar arguments are read as int32 the documented way: doubles are
%! % truncated toward zero, NaN and Inf read as 0, and values outside int32
%! % wrap modulo 2^32. So N = Inf or NaN runs no pass, 2^32 + 1 runs one,
%! % and a label of 2^32 + 1 is label 1. Label 1 is free, label 0 dear.
%! D = repmat ([5; 0], [1 3 2]);
%! S = zeros (2);
%! % Each row: the extra arguments of 'e' or 'a', labels after the call.
%! cases = {
%!   {'e', Inf},               0
%!   {'e', NaN},               0
%!   {'e', -Inf},              0
%!   {'e', 2^32},              0
%!   {'e', 0.9},               0
%!   {'e', 1.9},               1
%!   {'e', 2^32 + 1},          1
%!   {'e', [], 2^32 + 1},      1
%!   {'e', [], single(1.5)},   1
%!   {'a', 2^32 + 1},          1
%!   {'a', Inf},               0
%!   {'a', 2^32, 2^32 + 1},    1
%! };
%! for k = 1:rows (cases)
%!   h = labrixnew (D, S);
%!   [h, lab] = labrixgate (h, cases{k, 1}{:});
%!   assert (isequal (lab, int32 (cases{k, 2}) * ones (3, 2, 'int32')), sprintf ('case %d', k));
%!   labrixgate (h, 'c');
%! endfor
%! % 2^32 + 3 wraps to 3, which is no label of this object.
%! h = labrixnew (D, S);
%! check_error (@() labrixgate (h, 'e', [], 2^32 + 3), 'Labrix:internal_error', 'Illegal Label to Expand On');
%! labrixgate (h, 'c');
