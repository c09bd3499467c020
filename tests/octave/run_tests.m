function failures = run_tests(mexdir)
  % Runs every test file of this folder with Octave's test() and prints
  % "N passed, N failed" as its last line (", N skipped" follows when a
  % test's condition, such as an installed package, does not hold). Returns the number of failures,
  % so that `exit(run_tests(dir))` fails the shell command on any failure.
  addpath(mexdir);
  addpath(fileparts(mfilename('fullpath')));
  here = fileparts(mfilename('fullpath'));
  files = dir(fullfile(here, 'test_*.m'));
  passed = 0;
  failed = 0;
  skipped = 0;
  for k = 1:numel(files)
    name = files(k).name;
    [n, nmax, ~, ~, nskip, nrtskip] = test(fullfile(here, name), 'quiet', stdout);
    if nskip + nrtskip > 0
      printf('%-40s %d of %d passed, %d skipped\n', name, n, nmax, nskip + nrtskip);
    else
      printf('%-40s %d of %d passed\n', name, n, nmax);
    end
    passed = passed + n;
    failed = failed + (nmax - n);
    skipped = skipped + nskip + nrtskip;
  end
  if skipped > 0
    printf('%d passed, %d failed, %d skipped\n', passed, failed, skipped);
  else
    printf('%d passed, %d failed\n', passed, failed);
  end
  failures = failed;
end
