## The README's quick start runs as written: its code blocks are read from
## the README itself (not a copy), run in order in one workspace, and do
## what their comments say.

%!function out = run_quick_start (code)
%! ## A workspace of its own, and the printed lines captured.
%! out = evalc (code);
%!endfunction

%!test
%! here = fileparts (which ("expect_error"));
%! addpath (fullfile (here, "..", "..", "packaging"));
%! code = readme_quick_start (fullfile (here, "..", "..", "README.md"));
%! assert (! isempty (strfind (code, "Labrix(")), "the quick start builds no object");
%! out = run_quick_start (code);
%! ## 'Verbose', true prints one line per pass.
%! assert (! isempty (regexp (out, '^expand pass 1: energy', 'once', 'lineanchors')), out);
