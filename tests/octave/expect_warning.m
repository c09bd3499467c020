function varargout = expect_warning (id, f)
  % Calls f() and checks that it warns with this identifier; returns what f
  % returns. The warning is captured (evalc), not printed, so a test that
  % expects one leaves no warning and call stack among the passing tests.
  lastwarn ('');
  if (nargout == 0)
    evalc ('f ();');
  else
    out = cell (1, nargout);
    evalc ('[out{:}] = f ();');
    varargout = out;
  endif
  [~, got] = lastwarn ();
  if (! strcmp (got, id))
    error ("expect_warning:id", "warning '%s', expected '%s'", got, id);
  endif
endfunction
