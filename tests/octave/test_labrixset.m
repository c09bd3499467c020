% New costs on a live object, as a user gives them: after every update the
% object has the labels, energies and later moves of a new object built
% with the new costs and started from its labelling (integer costs: to the
% bit), with 'Reuse' on and off, on grids, volumes and graphs; the class's
% setters do the same with 1-based pixels and masks; refused updates name
% the argument under Labrix:set and change nothing.

%!function [l, e] = state (h)
%!  [h, l] = labrixgate (h, 'g');
%!  [h, s, d, c] = labrixgate (h, 'n');
%!  e = [s d c];
%!endfunction

%!function h = rebuild (m, labels)
%!  args = {m.D, m.S, m.extra{:}, 'Reuse', m.reuse, 'RandomOrder', false, 'Labels', labels};
%!  if (! isempty (m.hl))
%!    args = [args {'LabelCost', m.hl}];
%!  endif
%!  h = labrixnew (args{:});
%!endfunction

%!test
%! rand ('twister', 5);
%! L = 4;
%! S = 3 * min (abs ((0:L-1)' - (0:L-1)), 2);
%! G = sprandsym (30, 0.15) ~= 0;
%! G = triu (G, 1) .* ceil (3 * rand (30));
%! forms = {{floor(20 * rand (L, 12, 9)), {}}, ...
%!          {floor(20 * rand (L, 10, 8)), {'Connectivity', 8, 'Weights', ceil(2 * rand (10, 8, 4))}}, ...
%!          {floor(20 * rand (L, 5, 4, 3)), {'Connectivity', 26}}, ...
%!          {floor(20 * rand (L, 30)), {G}}};
%! for f = 1:numel (forms)
%!   for reuse = [false true]
%!     m = struct ('D', forms{f}{1}, 'S', S, 'reuse', reuse, 'hl', []);
%!     m.extra = forms{f}{2};
%!     N = numel (m.D) / L;
%!     h = rebuild (m, zeros (1, N, 'int32'));
%!     for step = 1:12
%!       switch (mod (step, 4))
%!         case 0   % every data cost
%!           m.D = max (0, m.D + floor (5 * rand (size (m.D))) - 2);
%!           labrixset (h, 'Data', m.D);
%!         case 1   % a few pixels
%!           idx = randperm (N, 3);
%!           rows = floor (30 * rand (L, 3));
%!           m.D(:, idx) = rows;
%!           labrixset (h, 'Data', rows, int32 (idx - 1));
%!         case 2   % label costs, or none
%!           if (isempty (m.hl))
%!             m.hl = floor (40 * rand (1, L));
%!           else
%!             m.hl = [];
%!           endif
%!           labrixset (h, 'LabelCost', m.hl);
%!         case 3   % the smoothness table
%!           m.S = (1 + mod (step, 3)) * min (abs ((0:L-1)' - (0:L-1)), 2);
%!           labrixset (h, 'Smoothness', m.S);
%!       endswitch
%!       [l, e] = state (h);
%!       fresh = rebuild (m, l);
%!       [l2, e2] = state (fresh);
%!       assert (isequal (e, e2), sprintf ('form %d, step %d: energies differ', f, step));
%!       mode = {'e', 'a'}{1 + mod (step, 2)};
%!       [h, a] = labrixgate (h, mode);
%!       [fresh, b] = labrixgate (fresh, mode);
%!       assert (isequal (a, b), sprintf ('form %d, reuse %d, step %d: labels differ', f, reuse, step));
%!       labrixgate (fresh, 'c');
%!     end
%!     labrixgate (h, 'c');
%!   end
%! end

%!test
%! % The class: 1-based pixels or a mask, weights, label costs.
%! rand ('twister', 8);
%! D = floor (10 * rand (3, 8, 6));
%! S = 2 * (1 - eye (3));
%! obj = Labrix (D, S, 'RandomOrder', false);
%! obj.expand ();
%! mask = false (8, 6);
%! mask(2:3, 4) = true;
%! D(:, mask) = [0 0; 9 9; 9 9];
%! obj.setData ([0 0; 9 9; 9 9], mask);
%! D(:, 5) = [9; 0; 9];
%! obj.setData ([9; 0; 9], 5);
%! HW = ones (8, 6); VW = 2 * ones (8, 6);
%! obj.setWeights (HW, VW);
%! obj.setLabelCosts ([0 5 5]);
%! [t, d, s, c] = obj.energy ();
%! ref = Labrix (D, S, HW, VW, 'LabelCost', [0 5 5], 'Labels', obj.labels (), 'RandomOrder', false);
%! [t2, d2, s2, c2] = ref.energy ();
%! assert ([t d s c], [t2 d2 s2 c2]);
%! assert (isequal (obj.expand (), ref.expand ()));
%! obj.setSmoothness (3 * (1 - eye (3)));
%! assert (obj.energy () > 0);
%! obj.setLabelCosts ([]);
%! [~, ~, ~, c] = obj.energy ();
%! assert (c, single (0));
%! expect_error (@() obj.setData ([1; 2; 3], 49), 'Labrix:set', ...
%!               'pixel indices are 1-based MATLAB linear indices, from 1 to 48; element 1 is 49');

%!test
%! % Refused updates name the argument and change nothing.
%! h = labrixnew (floor (10 * rand (3, 6, 5)), 1 - eye (3));
%! [h, before] = labrixgate (h, 'e');
%! [~, e0] = state (h);
%! bad = {{'Data', zeros(3, 5, 6)}, 'D must be L-by-W-by-H = 3-by-6-by-5, the object''s shape (got 3-by-5-by-6)'; ...
%!        {'Data', ones(3, 2), int32([4 30])}, 'PIXELS(2) = 30 is outside 0 to 29 (pixel indices are 0-based)'; ...
%!        {'Data', ones(3, 2), [4 5]}, 'PIXELS must be real int32, 0-based pixel indices (for 1-based indices IDX use int32(IDX - 1))'; ...
%!        {'Smoothness', [0 NaN 1; 1 0 1; 1 1 0]}, 'S(4) is NaN; costs must be finite (a large finite cost forbids a label)'; ...
%!        {'LabelCost', [1 -1 0]}, 'LabelCost(2) is -1; label costs must be finite and >= 0'; ...
%!        {'Weights', ones(6, 5), -ones(6, 5)}, 'VW(1) is negative; weights must be finite and >= 0'; ...
%!        {'Colors', 1}, 'unknown update ''Colors'' (the updates are ''Data'', ''Smoothness'', ''Weights'' or ''LabelCost'')'; ...
%!        {'Data', @sin}, 'D must be a real double or single array (got function handle)'};
%! for k = 1:rows (bad)
%!   args = bad{k, 1};
%!   expect_error (@() labrixset (h, args{:}), 'Labrix:set', bad{k, 2});
%!   [l, e] = state (h);
%!   assert (isequal (l, before) && isequal (e, e0), sprintf ('case %d changed the object', k));
%! end
%! labrixgate (h, 'c');
%! expect_error (@() labrixset (h, 'Data', zeros (3, 6, 5)), 'Labrix:handle', 'LX handle is not valid');
