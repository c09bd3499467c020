% Threads as a user drives them: grids large enough to split give the same
% labels and energies for 1, 2 and more threads than this machine has
% (integer costs), weighted, 8-connected and in a volume; the threads mode
% and the class's Threads property read and change the count; bad counts
% are refused with identifiers, and change nothing.

%!function [l, s, d] = run_with (threads, args)
%!  h = labrixnew (args{:}, 'RandomOrder', false, 'Threads', threads);
%!  [h, l] = labrixgate (h, 'e');
%!  [h, s, d] = labrixgate (h, 'n');
%!  labrixgate (h, 'c');
%!endfunction

%!test
%! % 400 by 300 pixels: above the size below which a move runs on one thread.
%! rand ('twister', 11);
%! L = 5;
%! D = floor (rand (L, 400, 300) * 30);
%! S = 7 * min (abs ((0:L-1)' - (0:L-1)), 2);
%! W8 = 1 + floor (rand (400, 300, 4) * 3);
%! V = floor (rand (3, 60, 50, 40) * 30);
%! forms = {{D, S}, {D, S, 'Connectivity', 8, 'Weights', W8}, {V, 4 * (1 - eye (3))}};
%! for f = 1:numel (forms)
%!   [l1, s1, d1] = run_with (1, forms{f});
%!   for threads = [2 3 16]
%!     [l, s, d] = run_with (threads, forms{f});
%!     assert (isequal (l, l1), sprintf ('form %d, %d threads: labels differ', f, threads));
%!     assert (isequal ([s d], [s1 d1]), sprintf ('form %d, %d threads: energies differ', f, threads));
%!   end
%! end

%!test
%! h = labrixnew (zeros (2, 5, 4), 1 - eye (2), 'Threads', 3);
%! [h, n] = labrixgate (h, 't');
%! assert (n, 3);
%! h = labrixgate (h, 't', 1);
%! [h, n] = labrixgate (h, 't');
%! assert (n, 1);
%! [h, n] = labrixgate (h, 't', 0);
%! assert (n >= 1 && n <= 64 && n == fix (n));
%! [h, n] = labrixgate (h, 't', int8 (5));
%! assert (n, 5);
%! whole = 'n must be a whole number from 0 (the processors this process may use) to 64';
%! real = 'n must be a real numeric scalar';
%! bad = {1.5, whole; -1, whole; 65, whole; NaN, whole; Inf, whole; '4', real; [1 2], real; ...
%!        [], real; 2i, real; {}, real; @sin, real; sparse(1, 1, 2), real};
%! for k = 1:rows (bad)
%!   expect_error (@() labrixgate (h, 't', bad{k, 1}), 'Labrix:threads', bad{k, 2});
%! end
%! made = {1.5, 'Threads = 1.5 must be a whole number'; 65, 'Threads = 65 must be a whole number'; ...
%!         '4', 'Threads must be'; @sin, 'Threads must be'};
%! for k = 1:rows (made)
%!   try
%!     labrixnew (zeros (2, 5, 4), 1 - eye (2), 'Threads', made{k, 1});
%!     error ('not refused');
%!   catch err
%!     assert (err.identifier, 'Labrix:new');
%!     assert (! isempty (strfind (err.message, made{k, 2})), err.message);
%!   end
%! end
%! [h, n] = labrixgate (h, 't');
%! assert (n, 5);
%! expect_error (@() labrixgate (h, 't'), 'Labrix:threads', ...
%!               "expected h = labrixgate(h, 't', n) or [h, n] = labrixgate(h, 't')");
%! expect_error (@() labrixgate (h, 't', 1, 2), 'Labrix:threads', 'Too many input arguments');
%! labrixgate (h, 'c');

%!test
%! obj = Labrix (zeros (2, 5, 4), 1 - eye (2), 'Threads', 2);
%! assert (obj.Threads, 2);
%! obj.Threads = 4;
%! assert (obj.Threads, 4);
%! try
%!   obj.Threads = 0.5;
%!   error ('not refused');
%! catch err
%!   assert (err.identifier, 'Labrix:threads');
%! end
%! assert (obj.Threads, 4);
%! expect_error (@() Labrix (zeros (2, 5, 4), 1 - eye (2), 'Threads', 1, 'threads', 2), 'Labrix:new', ...
%!               "option 'Threads' is given twice (arguments 3 and 5); give each option once");
%! obj.close ();
%! expect_error (@() obj.Threads, 'Labrix:handle', 'LX handle is not valid');
