% Every call terminates: costs that overflow single precision inside a move
% are refused with Labrix:maxflow and leave the object as it was; Ctrl-C
% (SIGINT) during a long expansion ends it with Labrix:interrupted and a
% valid, consistent, usable object, and during labrixnew's check of a large
% smoothness table it ends the call the same way.

%!test
%! ## The reported call: before the refusal it never returned.
%! S = [-3e38 3e38; 3e38 -3e38];
%! h = labrixnew ([-3e38 3e38; 3e38 -3e38], S, 'Labels', [1 1]);
%! calls = {@() labrixgate(h, 'e', [], 0), @() labrixgate(h, 'e'), ...
%!          @() labrixgate(h, 'a', 0, 1), @() labrixgate(h, 'a'), ...
%!          @() labrixgate(h, 'e', [], 0, int32([0 1]))};
%! for k = 1:numel (calls)
%!   try
%!     calls{k}();
%!     error ('the call was not refused');
%!   catch err
%!     assert (err.identifier, 'Labrix:maxflow');
%!     assert (! isempty (strfind (err.message, 'too large for single precision')), err.message);
%!     assert (! isempty (strfind (err.message, 'scale the costs down')), err.message);
%!   end_try_catch
%!   [h, lab] = labrixgate (h, 'g');
%!   assert (lab, int32 ([1 1]'));
%! endfor
%! [h, smooth, data] = labrixgate (h, 'n');
%! labrixgate (h, 'c');

%!test
%! ## Scaled down, the same problem solves.
%! S = [-3 3; 3 -3] + 6;
%! h = labrixnew ([-3 3; 3 -3], S, 'Labels', [1 1]);
%! [h, lab] = labrixgate (h, 'e', [], 0);
%! assert (all (lab >= 0 & lab <= 1));
%! labrixgate (h, 'c');

%!function [out, latency] = interrupted (arguments, keys)
%!  % Runs interrupt_latency.sh with these arguments; checks that the call
%!  % ended with Labrix:interrupted and that the child printed every key;
%!  % returns its report and the latency in seconds.
%!  here = fileparts (which ('interrupt_child'));
%!  mexdir = fileparts (which ('labrixgate'));
%!  [status, out] = system (sprintf ('bash "%s/interrupt_latency.sh" "%s" %s', here, mexdir, arguments));
%!  assert (status, 0);
%!  assert (isempty (strfind (out, 'TIMEOUT')), out);
%!  assert (! isempty (strfind (out, 'CAUGHT')) && ! isempty (strfind (out, 'Labrix:interrupted')), out);
%!  for key = keys
%!    assert (! isempty (strfind (out, key{1})), out);
%!  endfor
%!  latency = str2double (regexp (out, 'LATENCY ([0-9.]+)', 'tokens', 'once'){1});
%!endfunction

%!test
%! ## SIGINT to a child octave-cli running a long expansion (600x600 grid,
%! ## 32 labels, interrupted 1 s after it started). The latency is printed,
%! ## not asserted.
%! [out, latency] = interrupted ('600 32 1', {'keeps the moves completed so far', 'INRANGE 1', ...
%!                                            'CONSISTENT 1', 'USABLE 1', 'DONE'});
%! printf ('      SIGINT to Labrix:interrupted: %.3f s\n', latency);

%!test
%! ## SIGINT while labrixnew checks the smoothness table of 4000 labels (a
%! ## regular table that takes the full check: tens of seconds without the
%! ## interrupt), 1 s after the call started. The latency is printed; the
%! ## 5 s bound only guards against an interrupt that is not heard.
%! [out, latency] = interrupted ('0 4000 1 creation', {'no object was built', 'USABLE 1', 'DONE'});
%! printf ('      SIGINT during the check of S to Labrix:interrupted: %.3f s\n', latency);
%! assert (latency < 5, out);
