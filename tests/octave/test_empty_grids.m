% Grids with a side of 0 have no pixels, however long their other sides:
% every kind of grid, with the other sides up to 2^31 - 1, is built, and
% every mode of labrixgate and every method of the class returns at once,
% shaped like the grid, with energies 0 and no regularity warning. Each
% call is timed against 5 s only as a guard against a hang (walking the
% ~2^62 empty rows of such a grid would never end); speed is measured in
% the benchmarks.

%!test
%! B = 2^31 - 1;                   # Octave holds an array of up to 2^63 - 1 elements' dims
%! S = [0 0; 0 5];                  # not regular: a check would warn
%! cases = {{zeros(2, 0, B), {}, [0 B]}, ...
%!          {zeros(2, B, 0), {}, [B 0]}, ...
%!          {zeros(2, 0, B), {zeros(0, B), zeros(0, B)}, [0 B]}, ...
%!          {zeros(2, 0, B), {'Connectivity', 8}, [0 B]}, ...
%!          {zeros(2, B, 0), {'Connectivity', 8, 'Weights', zeros(B, 0, 4)}, [B 0]}, ...
%!          {single(zeros(2, 0, B, B)), {}, [0 B B]}, ...
%!          {single(zeros(2, B, 0, B)), {}, [B 0 B]}, ...
%!          {single(zeros(2, B, B, 0)), {}, [B B 0]}, ...
%!          {single(zeros(2, 0, B, B)), {'Connectivity', 18}, [0 B B]}, ...
%!          {single(zeros(2, 0, B, B)), {'Connectivity', 26}, [0 B B]}, ...
%!          {zeros(2, B, 1000, 0), {'Connectivity', 26, 'Weights', zeros(B, 1000, 0, 13)}, [B 1000 0]}, ...
%!          {zeros(2, 0), {sparse(0, 0)}, [1 0]}};
%! warning ('error', 'Labrix:new:nonRegular');
%! unwind_protect
%!   for k = 1:numel (cases)
%!     [D, args, shape] = cases{k}{:};
%!     for reuse = [true false]
%!       what = sprintf ('case %d, reuse %d', k, reuse);
%!       started = tic ();
%!       h = labrixnew (D, S, args{:}, 'Reuse', reuse);
%!       assert (toc (started) < 5, what);
%!       calls = {{'e'}, {'e', 1}, {'e', 3}, {'e', [], 1}, {'e', [], 1, int32([])}, ...
%!                {'a'}, {'a', 1}, {'a', 3}, {'a', 0, 1}, {'g'}};
%!       for c = 1:numel (calls)
%!         started = tic ();
%!         [h, lab] = labrixgate (h, calls{c}{:});
%!         assert (toc (started) < 5, sprintf ('%s, call %d', what, c));
%!         assert (size (lab), shape);
%!       endfor
%!       started = tic ();
%!       h = labrixgate (h, 's', int32 ([]));
%!       h = labrixgate (h, 'v', true, 0);
%!       [h, smooth, data] = labrixgate (h, 'n');
%!       assert (toc (started) < 5, what);
%!       assert ([smooth data], single ([0 0]));
%!       labrixgate (h, 'c');
%!     endfor
%!   endfor
%! unwind_protect_cleanup
%!   warning ('on', 'Labrix:new:nonRegular');
%! end_unwind_protect

%!test
%! ## The class on a volume without voxels: every method at once.
%! B = 2^31 - 1;
%! started = tic ();
%! obj = Labrix (single (zeros (2, 0, B, B)), 1 - eye (2), 'Connectivity', 26, 'Seed', 1);
%! assert (obj.NumPixels, 0);
%! assert (obj.LabelSize, [0 B B]);
%! lab = obj.expand ();
%! assert (size (lab), [0 B B]);
%! lab = obj.expand (2);
%! lab = obj.expand ([], 1);
%! lab = obj.expandAt (1, []);
%! lab = obj.swap ();
%! lab = obj.swap (0, 1);
%! obj.setLabels (zeros (0, B, B));
%! [total, data, smooth] = obj.energy ();
%! assert ([total data smooth], single ([0 0 0]));
%! obj.Verbose = true;
%! out = evalc ('obj.expand ();');
%! assert (! isempty (strfind (out, 'expand pass 1: energy 0')), out);
%! obj.close ();
%! assert (toc (started) < 5);
