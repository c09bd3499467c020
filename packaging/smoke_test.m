function failures = smoke_test (root)
  % Checks an installed and loaded labrix package: the modules come from the
  % package's architecture folder with liblabrix.so beside them, help works
  % for every function (the modules included) and `help labrix` shows the
  % package's contents, the README and the licence are installed, the
  % README's quick start runs as written (read from the installed README), a batch
  % runs on worker processes that load the modules themselves (checked
  % first: `which` and `help` of a module load it here), the two modules share one handle
  % table, the class works, a module error passes through, the demo reaches
  % its accuracy at a small size, and the demos' demo and test blocks run
  % (`demo labrix_demo`, `test labrix_demo`). Prints "N passed, N failed"
  % last and returns the number of failures. ROOT is the folder the package
  % was installed under.
  checks = {
    'batch in fresh worker processes',    @batch_in_workers
    'modules in the package arch folder', @() modules_beside_library (root)
    'help labrixgate',                    @() help_has ('labrixgate', "[H, LABELS] = LABRIXGATE(H, 'e', [], LABEL, INDICES)")
    'help labrixnew',                     @() help_has ('labrixnew', 'LABRIXNEW  Build a Labrix optimizer object')
    'help colshift',                      @() help_has ('colshift', 'COLSHIFT  Shift every column')
    'help Labrix',                        @() help_has ('Labrix', 'LABRIX  A Labrix optimizer object')
    'help labrix_demo',                   @() help_has ('labrix_demo', 'LABRIX_DEMO  Stereo disparity')
    'help labrix_batch_demo',             @() help_has ('labrix_batch_demo', 'LABRIX_BATCH_DEMO  A batch of labelling problems')
    'help labrix shows the contents',     @() help_has ('labrix', 'labrix_demo          - Stereo disparity')
    'README and licence installed',       @readme_and_licence
    'the README''s quick start as written', @readme_quick_start_runs
    'one handle table for both modules',  @shared_table
    'class and error pass-through',       @class_works
    'colshift runs',                      @() assert (colshift (reshape (1:4, 2, 2), 1, 1, 'per'), [1 4; 2 3])
    'stereo demo accuracy',               @demo_accuracy
    'demo labrix_demo',                   @() demo_blocks_run ('labrix_demo')
    'demo labrix_segment_demo',           @() demo_blocks_run ('labrix_segment_demo')
    'demo labrix_volume_demo',            @() demo_blocks_run ('labrix_volume_demo')
    'demo labrix_fit_demo',               @() demo_blocks_run ('labrix_fit_demo')
    'test labrix_demo',                   @() embedded_tests_pass ('labrix_demo')
    'test labrix_segment_demo',           @() embedded_tests_pass ('labrix_segment_demo')
    'test labrix_volume_demo',            @() embedded_tests_pass ('labrix_volume_demo')
    'test labrix_fit_demo',               @() embedded_tests_pass ('labrix_fit_demo')
    'test labrix_batch_demo',             @() embedded_tests_pass ('labrix_batch_demo')
    'test labrix_weights',                @() embedded_tests_pass ('labrix_weights')
  };
  failures = 0;
  for k = 1:rows (checks)
    try
      checks{k, 2} ();
      printf ('ok      %s\n', checks{k, 1});
    catch err
      failures = failures + 1;
      printf ('FAILED  %s: %s\n', checks{k, 1}, err.message);
    end_try_catch
  endfor
  printf ('%d passed, %d failed\n', rows (checks) - failures, failures);
endfunction

function modules_beside_library (root)
  gate = which ('labrixgate');
  [dir, ~, ext] = fileparts (gate);
  assert (strcmp (ext, '.mex'), 'labrixgate is %s', gate);
  assert (strncmp (dir, root, numel (root)), 'labrixgate comes from %s, not from the package', dir);
  for f = {'labrixnew.mex', 'colshift.mex', 'liblabrix.so', 'labrixgate.m', 'labrixnew.m', 'colshift.m'}
    assert (isfile (fullfile (dir, f{1})), '%s is not beside labrixgate.mex', f{1});
  endfor
endfunction

function help_has (name, text)
  shown = evalc (sprintf ('help %s', name));
  assert (! isempty (strfind (shown, text)), 'help %s shows: %s', name, shown(1:min (end, 200)));
endfunction

function shared_table ()
  h = labrixnew (repmat ([0; 1; 2], [1 3 2]), 1 - eye (3));
  [h, lab] = labrixgate (h, 'e');
  assert (lab, zeros (3, 2, 'int32'));
  labrixgate (h, 'c');
endfunction

function class_works ()
  obj = Labrix (repmat ([2; 1; 0], [1 4 3]), min (abs ((0:2)' - (0:2)), 1), 'RandomOrder', false);
  assert (obj.expand (), 2 * ones (4, 3, 'int32'));
  assert (obj.energy (), single (0));
  h = obj.Handle;
  clear obj
  try
    labrixgate (h, 'g');
    error ('smoke:closed', 'a cleared object is still alive');
  catch err
    assert (err.identifier, 'Labrix:handle');
    assert (err.message, 'labrixgate: LX handle is not valid');
  end_try_catch
endfunction

function demo_accuracy ()
  r = labrix_demo ('Size', [60 80], 'MaxDisparity', 9, 'OutputFolder', '', 'Verbose', false);
  assert (r.accuracy > 0.85, 'accuracy %.3f', r.accuracy);
endfunction

function readme_and_licence ()
  here = fileparts (which ('labrix_demo'));
  readme = fileread (fullfile (here, 'doc', 'README.md'));
  assert (! isempty (strfind (readme, 'BSD-3-Clause')), 'the installed README names no licence');
  copying = fileread (fullfile (here, 'packinfo', 'COPYING'));
  assert (! isempty (strfind (copying, 'BSD 3-Clause License')), 'COPYING is not the BSD-3-Clause text');
  description = fileread (fullfile (here, 'packinfo', 'DESCRIPTION'));
  assert (! isempty (regexp (description, '^License: BSD-3-Clause$', 'lineanchors', 'once')), 'DESCRIPTION: %s', description);
endfunction

function readme_quick_start_runs ()
  here = fileparts (which ('labrix_demo'));
  code = readme_quick_start (fullfile (here, 'doc', 'README.md'));
  run_code (code);
endfunction

function run_code (code)
  % A workspace of its own; the printed lines are not wanted here.
  evalc (code);
endfunction

function batch_in_workers ()
  if (isempty (pkg ('list', 'parallel')))
    printf ('        (octave-parallel is not installed: no workers to check)\n');
    return;
  endif
  if (isfile ('/proc/self/maps'))
    assert (isempty (strfind (fileread ('/proc/self/maps'), 'labrixnew.mex')), ...
            'the modules are loaded before the batch');
  endif
  pkg load parallel
  r = labrix_batch_demo ('Count', 3, 'Size', [30 40], 'Labels', 6, 'Workers', 2, 'Verbose', false);
  assert (r.same, 'the workers'' labellings differ from the serial ones');
endfunction

function demo_blocks_run (name)
  [code, idx] = test (name, 'grabdemo');
  assert (numel (idx) > 1, '%s has no demo block', name);
  for k = 1:numel (idx) - 1
    evalc (sprintf ('demo (''%s'', %d)', name, k));
  endfor
endfunction

function embedded_tests_pass (name)
  [n, nmax, ~, ~, nskip, nrtskip] = test (name, 'quiet');
  assert (nmax + nskip + nrtskip > 0, '%s has no test block', name);
  assert (n == nmax, '%s: %d of %d embedded tests passed', name, n, nmax);
endfunction
