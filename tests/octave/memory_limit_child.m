function memory_limit_child (mexdir)
  % The child of memory_limit.sh, run under an address-space limit (ulimit
  % -v) that leaves it HEADROOM bytes (printed) beyond what it holds once
  % the problem is built: a 26-connected volume whose kept flows (60 bytes
  % per voxel and label) take more than that. One expansion pass, then a
  % second, with 'Reuse', false, with the default reuse budget (which the
  % limit must shrink) and with a budget far beyond the limit (kept flows
  % are taken until the system refuses one, then dropped); each prints
  % "SAME <variant> 1" when its labels equal those of 'Reuse', false, or
  % "CAUGHT <variant> <identifier> <message>" when a call failed.
  addpath (mexdir);
  X = 24; Y = 24; Z = 16; L = 128;
  rand ("seed", 3);
  D = floor (20 * rand (L, X, Y, Z));
  S = 4 * min (abs ((0:L-1)' - (0:L-1)), 3);
  status = fileread ("/proc/self/status");
  vm = str2double (regexp (status, 'VmSize:\s*(\d+)', 'tokens', 'once'){1}) * 1024;
  printf ("VMSIZE %d\n", vm);
  printf ("KEPT %d\n", 60 * X * Y * Z * L);
  variants = {{"plain", {"Reuse", false}}, {"default", {}}, {"forced", {"ReuseMemory", 2^50}}};
  expected = {};
  for k = 1:numel (variants)
    [name, options] = variants{k}{:};
    try
      h = labrixnew (D, S, "Connectivity", 26, "RandomOrder", false, options{:});
      [h, first] = labrixgate (h, "e", 1);
      [h, second] = labrixgate (h, "e", 1);
      labrixgate (h, "c");
      if (k == 1)
        expected = {first, second};
        printf ("PLAIN done\n");
      else
        printf ("SAME %s %d\n", name, isequal ({first, second}, expected));
      endif
    catch err
      printf ("CAUGHT %s '%s' %s\n", name, err.identifier, err.message);
    end_try_catch
    fflush (stdout);
  endfor
  printf ("DONE\n");
endfunction
