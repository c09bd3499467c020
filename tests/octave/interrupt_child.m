function interrupt_child (mexdir, W, L, kind)
  % The child of interrupt_latency.sh: builds a W-by-W grid with L labels,
  % says READY, runs expansion to convergence (long enough to be
  % interrupted), and reports how the call ended and what the object holds
  % afterwards, one "KEY value" line each. With kind "creation" it says
  % READY before labrixnew checks a regular table of L labels that no
  % shortcut decides (a metric on the line with uneven label values), and
  % reports how that call ended and that the module still builds objects.
  addpath (mexdir);
  if (nargin > 3 && strcmp (kind, "creation"))
    x = cumsum (1 + mod ((0:L-1) * 7919, 13) / 8);
    S = abs (x' - x);
    D = zeros (L, 2);
    printf ("READY\n");
    fflush (stdout);
    try
      h = labrixnew (D, S);
      printf ("RESULT completed\n");
      labrixgate (h, "c");
    catch err
      printf ("CAUGHT %.6f %s\n", time (), err.identifier);
      printf ("MESSAGE %s\n", err.message);
    end_try_catch
    h = labrixnew (zeros (2, 3), 1 - eye (2));
    [h, lab] = labrixgate (h, "e");
    printf ("USABLE %d\n", isequal (size (lab), [3 1]));
    labrixgate (h, "c");
    printf ("DONE\n");
    return;
  endif
  rand ("seed", 1);
  D = single (10 * rand (L, W, W));
  S = single (min (abs ((0:L-1)' - (0:L-1)), 3));   % symmetric: no orientation question
  h = labrixnew (D, S, "RandomOrder", false);
  printf ("READY\n");
  fflush (stdout);
  try
    labrixgate (h, "e");
    printf ("RESULT completed\n");
  catch err
    printf ("CAUGHT %.6f %s\n", time (), err.identifier);
    printf ("MESSAGE %s\n", err.message);
  end_try_catch
  [h, lab] = labrixgate (h, "g");
  printf ("INRANGE %d\n", all (lab(:) >= 0 & lab(:) < L));
  % The energy the object reports against one computed here.
  [h, smooth, data] = labrixgate (h, "n");
  l = double (lab) + 1;
  Dd = double (D);
  mine_data = sum (Dd(sub2ind (size (Dd), l(:)', repmat (1:W, 1, W), kron (1:W, ones (1, W)))));
  Sd = double (S);
  mine_smooth = sum (sum (Sd(sub2ind (size (Sd), l(1:end-1, :), l(2:end, :))))) ...
                + sum (sum (Sd(sub2ind (size (Sd), l(:, 1:end-1), l(:, 2:end)))));
  total = double (smooth) + double (data);
  printf ("CONSISTENT %d\n", abs (total - (mine_data + mine_smooth)) <= 1e-3 * max (1, abs (total)));
  % Usable: one more move runs.
  [h, lab2] = labrixgate (h, "e", [], 0);
  printf ("USABLE %d\n", all (lab2(:) >= 0 & lab2(:) < L));
  labrixgate (h, "c");
  printf ("DONE\n");
endfunction
