## Batches on the host's worker processes (Octave's parallel package,
## Debian's octave-parallel): the workers' labellings equal the serial
## loop's, the modules load in a worker that the parent never loaded them
## in, and nothing a worker does reaches the parent's objects. Skipped where
## the package is not installed.

%!function mexdir = module_folder ()
%!  mexdir = fileparts (which ("labrixgate"));
%!endfunction

%!testif ; ! isempty (pkg ("list", "parallel"))
%! ## Every problem solved in a worker equals the same problem solved here
%! ## ('RandomOrder', false inside), for more problems than workers.
%! pkg load parallel
%! r = labrix_batch_demo ("Count", 5, "Size", [40 50], "Labels", 6, "Workers", 2, "Verbose", false);
%! assert (r.same);
%! for k = 1:5
%!   assert (r.labels{k}, labrix_batch_demo (1 + k, [40 50], 6));
%! endfor
%! assert (numel (unique (cellfun (@(l) sum (l(:)), r.labels))) > 1);

%!testif ; ! isempty (pkg ("list", "parallel"))
%! ## The parent's objects are its own: workers that build and close objects
%! ## of their own, and workers told to close the parent's handle value
%! ## (which names nothing there, or a worker's own copy), leave the parent's
%! ## object and labelling as they were.
%! pkg load parallel
%! obj = Labrix (repmat ([2; 1; 0], [1 6 5]), min (abs ((0:2)' - (0:2)), 1), "RandomOrder", false);
%! obj.setLabels (ones (6, 5));
%! h = obj.Handle;
%! closed = parcellfun (2, @(k) double (labrixgate (h, "c")), {1, 2}, "UniformOutput", true, ...
%!                      "ErrorHandler", @(err, k) -1);
%! assert (all (closed == 0 | closed == -1));
%! parcellfun (2, @(k) labrix_batch_demo (k, [10 12], 3), {1, 2, 3}, "UniformOutput", false);
%! assert (obj.labels (), ones (6, 5, "int32"));
%! assert (obj.expand (), 2 * ones (6, 5, "int32"));
%! obj.close ();

%!testif ; ! isempty (pkg ("list", "parallel")) && isfile ("/proc/self/maps")
%! ## A fresh Octave that has not loaded the modules (none of them is mapped
%! ## into the process) hands a batch to its workers: each loads labrixnew
%! ## and labrixgate itself.
%! octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
%! script = sprintf (["addpath ('%s'); pkg load parallel; " ...
%!   "before = ! isempty (strfind (fileread ('/proc/self/maps'), 'labrixnew.mex')); " ...
%!   "w = parcellfun (2, @(k) labrix_batch_demo (k, [20 30], 5), {1, 2, 3}, 'UniformOutput', false); " ...
%!   "s = arrayfun (@(k) labrix_batch_demo (k, [20 30], 5), 1:3, 'UniformOutput', false); " ...
%!   "printf ('loaded before: %%d, same: %%d\\n', before, isequal (w, s));"], module_folder ());
%! [status, out] = system (sprintf ('"%s" -q -H --no-window-system --norc --eval "%s" 2>&1', octave, script));
%! assert (status == 0, "status %d: %s", status, out);
%! assert (! isempty (strfind (out, "loaded before: 0, same: 1")), "the child printed: %s", out);
