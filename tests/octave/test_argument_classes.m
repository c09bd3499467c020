## Values with no numeric data (function handles, classdef and old-style
## objects, structs, cells) at every argument position of the three modules.
## Reading the data of a function handle or an object aborts Octave, so
## each call here proves that the class is checked first: every call ends
## with an identified error (colshift: its own message), Octave stays
## alive, and the object is unchanged.

%!function values = opaque_values ()
%!  ## An old-style class, made in a temporary folder.
%!  folder = fullfile (tempdir (), sprintf ("labrix_oldclass_%d", getpid ()));
%!  [~] = mkdir (fullfile (folder, "@lxold"));
%!  fid = fopen (fullfile (folder, "@lxold", "lxold.m"), "w");
%!  fprintf (fid, "function o = lxold ()\n  o = class (struct (\"a\", 1), \"lxold\");\nend\n");
%!  fclose (fid);
%!  addpath (folder);
%!  values = {@sin, @(x) x + 1, containers.Map(), inputParser(), lxold(), struct("a", 1), ...
%!            struct("a", {1, 2}), {1}, {1, 2}};
%!endfunction

%!test
%! ## The reproduction: a function handle as the mode.
%! h = labrixnew (rand (2, 3), 1 - eye (2));
%! expect_error (@() labrixgate (h, @sin), "Labrix:GetScalar", "unsupported data type");
%! [h, lab] = labrixgate (h, "g");
%! assert (lab, int32 ([0; 0; 0]));
%! labrixgate (h, "c");

%!test
%! D = [1 0 2 0; 0 1 0 2; 2 2 1 1];  # 3 labels, 4 pixels
%! S = [0 1 2; 1 0 1; 2 1 0];
%! h = labrixnew (reshape (D, [3 2 2]), S, "RandomOrder", false);
%! [h, before] = labrixgate (h, "g");
%! forms = {{"%v"}, {"e", "%v"}, {"e", [], "%v"}, {"e", [], 1, "%v"}, {"e", "%v", 1}, ...
%!          {"a", "%v"}, {"a", "%v", 1}, {"a", 0, "%v"}, {"s", "%v"}};
%! values = opaque_values ();
%! for f = 1:numel (forms)
%!   for v = 1:numel (values)
%!     args = forms{f};
%!     args(strcmp (args, "%v")) = values(v);
%!     try
%!       labrixgate (h, args{:});
%!       error ("no error for form %d, value %d", f, v);
%!     catch err
%!       assert (strncmp (err.identifier, "Labrix", 6), sprintf ("form %d, value %d: [%s] %s", f, v, err.identifier, err.message));
%!     end_try_catch
%!     try
%!       labrixgate (values{v}, "g");
%!       error ("no error for a %s handle", class (values{v}));
%!     catch err
%!       assert (err.identifier, "Labrix:handle");
%!     end_try_catch
%!   endfor
%! endfor
%! [h, after] = labrixgate (h, "g");
%! assert (after, before);
%! labrixgate (h, "c");

%!test
%! D = rand (2, 3);
%! S = 1 - eye (2);
%! forms = {{"%v", S}, {D, "%v"}, {D, S, "%v"}, {D, S, "%v", ones(3, 1)}, {D, S, ones(3, 1), "%v"}, ...
%!          {D, S, "Labels", "%v"}, {D, S, "RandomOrder", "%v"}, {D, S, "%v", 1}};
%! values = opaque_values ();
%! for f = 1:numel (forms)
%!   for v = 1:numel (values)
%!     args = forms{f};
%!     args(cellfun (@(a) ischar (a) && strcmp (a, "%v"), args)) = values(v);
%!     try
%!       h = labrixnew (args{:});
%!       labrixgate (h, "c");
%!       error ("no error for form %d, value %d", f, v);
%!     catch err
%!       assert (err.identifier, "Labrix:new", sprintf ("form %d, value %d: %s", f, v, err.message));
%!     end_try_catch
%!   endfor
%! endfor

%!test
%! values = opaque_values ();
%! for v = 1:numel (values)
%!   for position = 1:4
%!     args = {rand(3), 1, 1, "per"};
%!     args{position} = values{v};
%!     try
%!       colshift (args{:});
%!       error ("no error for position %d, value %d", position, v);
%!     catch err
%!       assert (isempty (err.identifier));
%!       assert (! isempty (regexp (err.message, "must be|EXTMOD", "once")), err.message);
%!     end_try_catch
%!   endfor
%! endfor
