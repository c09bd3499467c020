% Reuse and tolerance as a user drives them: objects built with 'Reuse'
% true and false give the same labellings and energies after every kind of
% call (grids, weighted grids, graphs); a tolerant run of the class is the
% plain run stopped early; the options refuse bad values under Labrix:new;
% and under a process memory limit a pass with reuse completes with the
% labels of 'Reuse', false.

%!function [D, S, HW, VW, G] = problem (W, H, L)
%!  % Integer costs from a seeded generator (every sum exact), an
%!  % asymmetric truncated-linear S, weights 1 to 3 and a ring-like graph.
%!  N = W * H;
%!  rand ('twister', 5);
%!  D = floor (rand (L, W, H) * 24);
%!  [a, b] = ndgrid (0:L-1, 0:L-1);
%!  S = 2 * min (max (b - a, 0), 2) + 3 * min (max (a - b, 0), 2);
%!  HW = 1 + mod (reshape (0:N-1, W, H) * 7, 3);
%!  VW = 1 + mod (reshape (0:N-1, W, H) * 5, 3);
%!  i = [1:N-1, 1:N-3];
%!  j = [2:N, 4:N];
%!  G = sparse (i, j, 1 + mod (i, 2), N, N);
%!endfunction

%!function check_same (h1, h0, where)
%!  [h1, l1] = labrixgate (h1, 'g');
%!  [h0, l0] = labrixgate (h0, 'g');
%!  assert (isequal (l1, l0), ['labels differ: ' where]);
%!  [h1, s1, d1] = labrixgate (h1, 'n');
%!  [h0, s0, d0] = labrixgate (h0, 'n');
%!  assert (isequal ([s1 d1], [s0 d0]), ['energies differ: ' where]);
%!endfunction

%!test
%! [D, S, HW, VW, G] = problem (11, 9, 5);
%! N = 99;
%! forms = {{D, S}, {D, S, HW, VW}, {reshape(D, 5, N), S, G}};
%! for f = 1:numel (forms)
%!   args = forms{f};
%!   h1 = labrixnew (args{:}, 'Reuse', true, 'RandomOrder', false);
%!   h0 = labrixnew (args{:}, 'Reuse', false, 'RandomOrder', false);
%!   some = int32 (mod ((0:N-1) * 3, 5));
%!   calls = {{'e', 1}, {'e', [], 2}, {'e', [], 2}, {'a', 0, 3}, {'a', 3, 0}, {'e'}, ...
%!            {'s', some}, {'e', [], 4}, {'e', 2}, {'a', 1}, {'s', some}, {'a'}, {'e'}};
%!   if (f < 3)
%!     calls{end+1} = {'e', [], 1, int32(0:2:N-1)};
%!   end
%!   for c = 1:numel (calls)
%!     call = calls{c};
%!     h1 = labrixgate (h1, call{:});
%!     h0 = labrixgate (h0, call{:});
%!     check_same (h1, h0, sprintf ('form %d, call %d', f, c));
%!   end
%!   labrixgate (h1, 'c');
%!   labrixgate (h0, 'c');
%! end

%!test
%! ## A tolerant class run prints fewer passes, and its labelling is the
%! ## plain run's after as many passes.
%! [D, S] = problem (40, 30, 8);
%! plain = Labrix (D, S, 'RandomOrder', false, 'Verbose', true);
%! full = evalc ('plain.expand();');
%! tolerant = Labrix (D, S, 'RandomOrder', false, 'Verbose', true, 'Tolerance', 0.01);
%! assert (tolerant.Tolerance, 0.01);
%! short = evalc ('tolerant.expand();');
%! passes = numel (strfind (short, 'expand pass'));
%! assert (passes < numel (strfind (full, 'expand pass')));
%! quiet = Labrix (D, S, 'RandomOrder', false, 'Tolerance', 0.01);
%! lab = quiet.expand ();
%! assert (lab, tolerant.labels ());
%! again = Labrix (D, S, 'RandomOrder', false);
%! assert (again.expand (passes), lab);

%!test
%! [D, S] = problem (4, 3, 3);
%! expect_error (@() labrixnew (D, S, 'Reuse', 'yes'), 'Labrix:new', 'Reuse must be a logical or numeric scalar');
%! expect_error (@() labrixnew (D, S, 'ReuseMemory', -1), 'Labrix:new', ...
%!               'ReuseMemory = -1 must be a number of bytes from 0 to 9.0072e+15');
%! expect_error (@() labrixnew (D, S, 'Tolerance', 1.5), 'Labrix:new', ...
%!               'Tolerance = 1.5 must be a fraction of the energy from 0 to 1');
%! expect_error (@() Labrix (D, S, 'Tolerance', NaN), 'Labrix:new', ...
%!               'Tolerance = nan must be a fraction of the energy from 0 to 1');
%! ## A budget of no bytes keeps nothing and changes no result.
%! h = labrixnew (D, S, 'ReuseMemory', 0, 'RandomOrder', false);
%! [h, a] = labrixgate (h, 'e');
%! g = labrixnew (D, S, 'RandomOrder', false);
%! [g, b] = labrixgate (g, 'e');
%! assert (a, b);
%! labrixgate (h, 'c');
%! labrixgate (g, 'c');

%!test
%! ## Under an address-space limit (ulimit -v) that leaves about 64 MB, on a
%! ## volume whose kept flows need 70 MB: with the default budget (which the
%! ## limit shrinks) and with a budget beyond the limit (kept flows until the
%! ## system refuses one, then plain moves), two expansion passes complete
%! ## with the labels of 'Reuse', false. Runs in a child octave-cli.
%! here = fileparts (which ('memory_limit_child'));
%! mexdir = fileparts (which ('labrixgate'));
%! [status, out] = system (sprintf ('bash "%s/memory_limit.sh" "%s"', here, mexdir));
%! assert (status, 0, out);
%! assert (isempty (strfind (out, 'CAUGHT')), out);
%! for key = {'PLAIN done', 'SAME default 1', 'SAME forced 1', 'DONE'}
%!   assert (! isempty (strfind (out, key{1})), out);
%! endfor
