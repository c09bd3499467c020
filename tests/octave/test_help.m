## Every function of the toolbox has help, the modules included: their
## help-only files sit beside them and do not shadow them.

%!function f = which_m(name)
%! ## The .m file of a name, also of a module (its help file sits beside it).
%! f = which(name);
%! [dir, base] = fileparts(f);
%! f = fullfile(dir, [base ".m"]);
%!endfunction

%!test
%! ## Each row: name, text its help must contain.
%! cases = {
%!   "labrixgate",          "LABRIXGATE  Work on a Labrix optimizer object"
%!   "labrixnew",           "LABRIXNEW  Build a Labrix optimizer object"
%!   "colshift",            "COLSHIFT  Shift every column of a matrix"
%!   "Labrix",              "LABRIX  A Labrix optimizer object that closes itself"
%!   "labrix_demo",         "LABRIX_DEMO  Stereo disparity by expansion moves"
%!   "labrix_segment_demo", "LABRIX_SEGMENT_DEMO  Two-label and multi-label segmentation"
%!   "labrix_volume_demo",  "LABRIX_VOLUME_DEMO  Segment a generated noisy volume"
%!   "labrix_fit_demo",     "LABRIX_FIT_DEMO  Lines fitted to points with outliers"
%!   "labrix_batch_demo",   "LABRIX_BATCH_DEMO  A batch of labelling problems on all cores"
%! };
%! for k = 1:rows(cases)
%!   text = get_help_text(cases{k, 1});
%!   assert(! isempty(strfind(text, cases{k, 2})), cases{k, 1});
%! endfor
%! text = evalc("help labrixgate");
%! assert(! isempty(strfind(text, "[H, LABELS] = LABRIXGATE(H, 'e', [], LABEL, INDICES)")));

%!test
%! ## The modules, not their help files, run.
%! for name = {"labrixgate", "labrixnew", "colshift"}
%!   [~, ~, ext] = fileparts(which(name{1}));
%!   assert(strcmp(ext, ".mex"), name{1});
%! endfor
%! assert(exist("labrixgate"), 3);

%!test
%! ## Every help text shows to its end: `help` stops at the first line of
%! ## the block without a comment sign, so a blank line inside a help block
%! ## hides all that follows it. Each file's "See also" line is its last
%! ## section; `help` must show it.
%! ## Each row: name, texts of earlier sections that must show as well.
%! cases = {
%!   "labrixgate",          {"Arguments", "Scalar arguments (N, LABEL, LABEL1, LABEL2)", "Outputs", "Example"}
%!   "labrixnew",           {}
%!   "colshift",            {}
%!   "Labrix",              {"Methods", "Example"}
%!   "labrix_demo",         {}
%!   "labrix_segment_demo", {}
%!   "labrix_volume_demo",  {}
%!   "labrix_fit_demo",     {}
%!   "labrix_batch_demo",   {}
%!   "labrix_weights",      {"Example"}
%! };
%! for k = 1:rows(cases)
%!   name = cases{k, 1};
%!   shown = evalc(sprintf("help %s", name));
%!   source = fileread(which_m(name));
%!   last = regexp(source, '^%\s*(See also[^\n]*)$', "tokens", "once", "lineanchors");
%!   assert(! isempty(last), "%s has no See also line", name);
%!   assert(! isempty(strfind(shown, strtrim(last{1}))), "help %s stops before: %s", name, last{1});
%!   for t = cases{k, 2}
%!     assert(! isempty(strfind(shown, t{1})), "help %s lacks: %s", name, t{1});
%!   endfor
%! endfor
