## The Labrix class against direct labrixnew/labrixgate calls: the same
## problem and label order give the same labels and energies; its lifetime
## (close, delete, clear, copies of the handle); expandAt's 1-based to
## 0-based index conversion; the 'Verbose' pass lines; errors of the
## modules passing through unchanged.

%!function args = problem(kind)
%!  ## Small problems with fixed pseudo-random costs; every smoothness table
%!  ## is a metric, so expansion and swap accept it.
%!  rand("state", 11);
%!  L = 4;
%!  S = min(abs((0:L-1)' - (0:L-1)), 2);
%!  switch(kind)
%!    case "grid"
%!      args = {single(3 * rand(L, 7, 5)), S};
%!    case "weighted"
%!      args = {3 * rand(L, 6, 5), S, 0.5 + rand(6, 5), 0.5 + rand(6, 5)};
%!    case "graph"
%!      G = sparse([1 2 3 4 5 1 2], [2 3 4 5 6 6 5], [1 2 1 0.5 1 1 2], 9, 9);
%!      args = {3 * rand(L, 9), S, G};
%!    case "negative"
%!      ## Negative total energy: the drivers still run their first pass.
%!      args = {-5 * ones(2, 3, 2), 1 - eye(2)};
%!    case "negative grid"
%!      ## Negative costs that the moves can still lower.
%!      args = {single(-6 + 4 * rand(L, 6, 5)), S};
%!    case "negative graph"
%!      G = sparse([1 2 3 4 5 6 7 1 3], [2 3 4 5 6 7 8 8 6], [1 2 1 0.5 1 1 2 1 1], 8, 8);
%!      args = {-6 + 4 * rand(L, 8), S, G};
%!  endswitch
%!endfunction

%!function h = direct(args, start)
%!  h = labrixnew(args{:}, "RandomOrder", false, "Labels", start);
%!endfunction

%!function [lab, e] = gate_result(h)
%!  [h, lab] = labrixgate(h, "g");
%!  [h, s, d] = labrixgate(h, "n");
%!  e = [d + s, d, s];
%!endfunction

%!function same(what, observed, expected)
%!  ## assert(observed, expected) with the case named in its message.
%!  try
%!    assert(observed, expected);
%!  catch err
%!    error("%s: %s", what, err.message);
%!  end_try_catch
%!endfunction

%!function h = set_direct(h, lab)
%!  h = labrixgate(h, "s", lab);
%!endfunction

%!function [id, msg] = error_of(f)
%!  id = ""; msg = "";
%!  try
%!    f();
%!  catch err
%!    id = err.identifier;
%!    msg = err.message;
%!  end_try_catch
%!endfunction

## ---- the class gives what the modules give ----

%!test
%! ## Each row: problem, the class call, the same operation on the gateway.
%! cases = {
%!   "grid",     @(o) o.expand(),          {"e"}
%!   "grid",     @(o) o.expand(1),         {"e", 1}
%!   "grid",     @(o) o.expand(2),         {"e", 2}
%!   "grid",     @(o) o.expand([], 3),     {"e", [], 3}
%!   "grid",     @(o) o.expandAt(2, [1 9 35]), {"e", [], 2, int32([0 8 34])}
%!   "grid",     @(o) o.swap(),            {"a"}
%!   "grid",     @(o) o.swap(1),           {"a", 1}
%!   "grid",     @(o) o.swap(0, 3),        {"a", 0, 3}
%!   "weighted", @(o) o.expand(),          {"e"}
%!   "weighted", @(o) o.swap(),            {"a"}
%!   "weighted", @(o) o.expandAt(1, 4:12), {"e", [], 1, int32(3:11)}
%!   "graph",    @(o) o.expand(),          {"e"}
%!   "graph",    @(o) o.swap(3),           {"a", 3}
%!   "graph",    @(o) o.swap(2, 1),        {"a", 2, 1}
%!   "negative", @(o) o.expand(),          {"e"}
%! };
%! for k = 1:rows(cases)
%!   args = problem(cases{k, 1});
%!   N = numel(args{1}) / size(args{1}, 1);
%!   start = mod(0:N-1, size(args{1}, 1));
%!   obj = Labrix(args{:}, "RandomOrder", false, "Labels", start);
%!   lab = cases{k, 2} (obj);
%!   h = direct(args, start);
%!   op = cases{k, 3};
%!   [h, expected] = labrixgate(h, op{:});
%!   [ref, e] = gate_result(h);
%!   same(sprintf("case %d", k), lab, expected);
%!   same(sprintf("case %d", k), obj.labels(), ref);
%!   [total, data, smooth] = obj.energy();
%!   same(sprintf("case %d", k), [total, data, smooth], e);
%!   assert(class(total), "single");
%!   labrixgate(h, "c");
%! endfor

%!test
%! ## A move without an output changes the object all the same.
%! args = problem("grid");
%! a = Labrix(args{:}, "RandomOrder", false);
%! b = Labrix(args{:}, "RandomOrder", false);
%! a.expand();
%! assert(a.labels(), b.expand());
%! a.swap(0, 1);
%! assert(a.labels(), b.swap(0, 1));

%!test
%! ## Shape and size properties; labels() is W-by-H on a grid, 1-by-N on a graph.
%! cases = {"grid", [7 5], true; "weighted", [6 5], true; "graph", [1 9], false};
%! for k = 1:rows(cases)
%!   args = problem(cases{k, 1});
%!   obj = Labrix(args{:});
%!   assert(obj.LabelSize, cases{k, 2});
%!   assert(obj.NumPixels, prod(cases{k, 2}));
%!   assert(obj.NumLabels, 4);
%!   assert(obj.IsGrid, cases{k, 3});
%!   assert(obj.labels(), zeros(cases{k, 2}, "int32"));
%! endfor

%!test
%! ## setLabels takes int32 and integer values of other classes, any shape.
%! args = problem("grid");
%! obj = Labrix(args{:});
%! want = int32(mod(reshape(0:34, 7, 5), 4));
%! obj.setLabels(double(want(:)'));
%! assert(obj.labels(), want);
%! obj.setLabels(uint8(3 - want));
%! assert(obj.labels(), 3 - want);
%! obj.setLabels(want');
%! assert(obj.labels(), reshape(want', 7, 5));

## ---- lifetime ----

%!test
%! ## clear of the only variable closes the object: its handle is refused.
%! args = problem("grid");
%! obj = Labrix(args{:});
%! h = obj.Handle;
%! [h, lab] = labrixgate(h, "g");
%! clear obj
%! expect_error(@() labrixgate(h, "g"), "Labrix:handle", "LX handle is not valid");

%!test
%! ## A copy holds the same object: it lives until the last copy is cleared.
%! args = problem("grid");
%! obj = Labrix(args{:});
%! other = obj;
%! h = obj.Handle;
%! clear obj
%! [h, lab] = labrixgate(h, "g");
%! assert(other.labels(), lab);
%! clear other
%! expect_error(@() labrixgate(h, "g"), "Labrix:handle", "LX handle is not valid");

%!test
%! ## delete destroys it at once.
%! args = problem("grid");
%! obj = Labrix(args{:});
%! h = obj.Handle;
%! obj.delete();
%! expect_error(@() labrixgate(h, "g"), "Labrix:handle", "LX handle is not valid");

%!test
%! ## So does close; close again is no error; every other method then fails
%! ## as the module does for a closed handle.
%! args = problem("grid");
%! obj = Labrix(args{:});
%! h = obj.Handle;
%! obj.close();
%! assert(obj.Handle, uint32(0));
%! expect_error(@() labrixgate(h, "g"), "Labrix:handle", "LX handle is not valid");
%! obj.close();
%! calls = {@() obj.labels(), @() obj.expand(), @() obj.swap(), ...
%!          @() obj.energy(), @() obj.setLabels(zeros(7, 5)), @() obj.expandAt(1, 1)};
%! for m = 1:numel(calls)
%!   expect_error(calls{m}, "Labrix:handle", "LX handle is not valid");
%! endfor

%!test
%! ## An object closed behind the class's back: clearing it is no error.
%! args = problem("grid");
%! obj = Labrix(args{:});
%! labrixgate(obj.Handle, "c");
%! expect_error(@() obj.labels(), "Labrix:handle", "LX handle is not valid");
%! clear obj

## ---- expandAt: 1-based indices or a mask become 0-based int32 ----

%!test
%! ## Label 2 is free everywhere else expensive: exactly the listed pixels
%! ## take it. Each row: the indices given, the pixels that must change.
%! D = repmat([1; 5; 0], [1 4 3]);
%! S = zeros(3);
%! mask = false(4, 3); mask([2 7 12]) = true;
%! cases = {
%!   [1 5 12],          [1 5 12]
%!   int16([12; 1]),   [1 12]
%!   uint8(4),         4
%!   [3 4; 7 8],        [3 4 7 8]
%!   mask,              [2 7 12]
%!   [],                []
%! };
%! for k = 1:rows(cases)
%!   obj = Labrix(D, S);
%!   lab = obj.expandAt(2, cases{k, 1});
%!   want = zeros(4, 3, "int32");
%!   want(cases{k, 2}) = 2;
%!   same(sprintf("case %d", k), lab, want);
%! endfor

%!test
%! ## What the class refuses itself, before anything moves: indices outside
%! ## 1..N (they are 1-based), masks of another shape than the labelling
%! ## (even with one element per pixel), labels outside 0..L-1 or not whole,
%! ## and a pass limit beside a label. Each row: the call, the identifier,
%! ## the end of the message. The labelling must stay as it was.
%! D = repmat([1; 5; 0], [1 4 3]);
%! obj = Labrix(D, zeros(3), "RandomOrder", false);
%! start = int32([0 1 2 0; 1 2 0 1; 2 0 1 2]');
%! obj.setLabels(start);
%! mask = false(4, 3); mask(1, :) = true;
%! range = "pixel indices are 1-based MATLAB linear indices, from 1 to 12; ";
%! cases = {
%!   @() obj.expandAt(1, 0),          "Labrix:expandAt", [range "element 1 is 0"]
%!   @() obj.expandAt(1, 0:9),        "Labrix:expandAt", [range "element 1 is 0"]
%!   @() obj.expandAt(1, [3 13]),     "Labrix:expandAt", [range "element 2 is 13"]
%!   @() obj.expandAt(1, -2),         "Labrix:expandAt", [range "element 1 is -2"]
%!   @() obj.expandAt(2, mask'),      "Labrix:expandAt", "a logical mask must be shaped like labels() (4-by-3); got 3-by-4"
%!   @() obj.expandAt(2, mask(:)),    "Labrix:expandAt", "a logical mask must be shaped like labels() (4-by-3); got 12-by-1"
%!   @() obj.expandAt(2.5, [1 2]),    "Labrix:expandAt", "LABEL must be a 0-based label, a whole number from 0 to 2; got 2.5"
%!   @() obj.expandAt(3, [1 2]),      "Labrix:expandAt", "LABEL must be a 0-based label, a whole number from 0 to 2; got 3"
%!   @() obj.expandAt(-1, [1 2]),     "Labrix:expandAt", "LABEL must be a 0-based label, a whole number from 0 to 2; got -1"
%!   @() obj.expand(0, 1),            "Labrix:Expand",   "the first argument (a pass limit) must be [] when a label follows"
%!   @() obj.expand(2, 1),            "Labrix:Expand",   "the first argument (a pass limit) must be [] when a label follows"
%! };
%! for k = 1:rows(cases)
%!   expect_error(cases{k, :});
%!   same(sprintf("case %d", k), obj.labels(), start);
%! endfor
%! ## Repeated indices are refused by the module, after the class's checks.
%! expect_error(@() obj.expandAt(1, [2 5 2]), "Labrix:Expand", ...
%!               "index 1 is listed twice (positions 0 and 2 of the list)");
%! same("listed twice", obj.labels(), start);
%! bad = {1.5, NaN, Inf, "a", {1}, 1i};
%! for k = 1:numel(bad)
%!   expect_error(@() obj.expandAt(1, bad{k}), "Labrix:expandAt", ...
%!                 "pixel indices must be real integers (1-based linear indices) or a logical mask");
%! endfor
%! ## A missing argument is refused under the method's identifier.
%! expect_error(@() obj.expandAt(1), "Labrix:expandAt", ...
%!              "expected obj.expandAt(LABEL, IDX): a label and the pixels that may take it");
%! expect_error(@() obj.setLabels(), "Labrix:SetLabels", ...
%!              "expected obj.setLabels(LABELS): one label per pixel");
%! same("after the refusals", obj.labels(), start);

## ---- Verbose ----

%!function [lines, lab, obj] = verbose_run(args, call)
%!  obj = Labrix(args{:}, "RandomOrder", false, "Verbose", true);
%!  text = evalc("lab = call(obj);");
%!  lines = strsplit(strtrim(text), "\n");
%!  if(isempty(strtrim(text)))
%!    lines = {};
%!  endif
%!endfunction

%!test
%! ## One line per pass in the documented format; the labels equal those of
%! ## the same call without Verbose; the lines follow the stopping rule.
%! ## Each row: problem, call, its name in the lines, pass limit.
%! cases = {
%!   "grid",     @(o) o.expand(),  "expand", Inf
%!   "grid",     @(o) o.expand(2), "expand", 2
%!   "grid",     @(o) o.expand(1), "expand", 1
%!   "grid",     @(o) o.swap(),    "swap",   Inf
%!   "weighted", @(o) o.expand(),  "expand", Inf
%!   "graph",    @(o) o.swap(),    "swap",   Inf
%!   "graph",    @(o) o.swap(2.7), "swap",   2
%!   "grid",     @(o) o.expand(0), "expand", 0
%!   "negative", @(o) o.expand(),  "expand", Inf
%!   "negative grid", @(o) o.swap(), "swap", Inf
%! };
%! pattern = '^(expand|swap) pass (\d+): energy (\S+), change (\S+), (\d+\.\d\d\d) s$';
%! for k = 1:rows(cases)
%!   args = problem(cases{k, 1});
%!   [lines, lab, obj] = verbose_run(args, cases{k, 2});
%!   quiet = Labrix(args{:}, "RandomOrder", false);
%!   same(sprintf("case %d", k), lab, cases{k, 2} (quiet));
%!   limit = cases{k, 4};
%!   assert(numel(lines) <= limit);
%!   assert(numel(lines) > 0 || limit == 0);
%!   [total, ~, ~] = obj.energy();
%!   for p = 1:numel(lines)
%!     t = regexp(lines{p}, pattern, "tokens", "once");
%!     assert(! isempty(t), sprintf("case %d, line '%s'", k, lines{p}));
%!     assert(t{1}, cases{k, 3});
%!     assert(str2double(t{2}), p);
%!     change = str2double(t{4});
%!     if(p < numel(lines) || numel(lines) == limit)
%!       ## Every pass but the last one lowered the energy, or the limit ended it.
%!       assert(change < 0 || p == numel(lines));
%!     else
%!       assert(change >= 0, sprintf("case %d: the last pass must not lower the energy", k));
%!     endif
%!   endfor
%!   if(! isempty(lines))
%!     t = regexp(lines{end}, pattern, "tokens", "once");
%!     assert(str2double(t{3}), double(total), 1e-6 * abs(double(total)));
%!   endif
%! endfor

%!test
%! ## Verbose follows the drivers' stopping rule at any energy, negative
%! ## ones included: the same labels as the module's call with the same
%! ## limit, and as many lines as the module runs passes. The module's pass
%! ## count comes from its own energies after k passes (fresh objects, fixed
%! ## label order): passes go on while a pass lowered the total strictly.
%! ## Each row: problem, mode, class call, limit (Inf: none).
%! cases = {
%!   "negative grid",  "e", @(o) o.expand(),   Inf
%!   "negative grid",  "a", @(o) o.swap(),     Inf
%!   "negative grid",  "e", @(o) o.expand(2),  2
%!   "negative grid",  "a", @(o) o.swap(1),    1
%!   "negative grid",  "e", @(o) o.expand(0),  0
%!   "negative graph", "e", @(o) o.expand(),   Inf
%!   "negative graph", "a", @(o) o.swap(),     Inf
%!   "negative",       "e", @(o) o.expand(),   Inf
%!   "negative",       "a", @(o) o.swap(3),    3
%!   "grid",           "e", @(o) o.expand(),   Inf
%! };
%! for k = 1:rows(cases)
%!   args = problem(cases{k, 1});
%!   mode = cases{k, 2};
%!   limit = cases{k, 4};
%!   N = numel(args{1}) / size(args{1}, 1);
%!   start = mod(0:N-1, size(args{1}, 1));
%!   ## The module: energies after 0, 1, 2, ... passes, until the rule stops.
%!   h = direct(args, start);
%!   [~, e0] = gate_result(h);
%!   labrixgate(h, "c");
%!   energies = e0(1);
%!   passes = 0;
%!   while passes < limit && (passes == 0 || energies(end - 1) > energies(end))
%!     passes = passes + 1;
%!     h = direct(args, start);
%!     labrixgate(h, mode, passes);
%!     [~, e] = gate_result(h);
%!     labrixgate(h, "c");
%!     energies(end + 1) = e(1);
%!   endwhile
%!   assert(energies(1) < 0 || ! strncmp(cases{k, 1}, "negative", 8));
%!   h = direct(args, start);
%!   if(isinf(limit))
%!     [h, want] = labrixgate(h, mode);
%!   else
%!     [h, want] = labrixgate(h, mode, limit);
%!   endif
%!   [~, want_e] = gate_result(h);
%!   labrixgate(h, "c");
%!   same(sprintf("case %d: module's passes", k), want_e(1), energies(end));
%!   [lines, lab, obj] = verbose_run({args{:}, "Labels", start}, cases{k, 3});
%!   same(sprintf("case %d: verbose labels", k), lab, want);
%!   same(sprintf("case %d: verbose passes", k), numel(lines), passes);
%!   quiet = Labrix(args{:}, "RandomOrder", false, "Labels", start);
%!   same(sprintf("case %d: quiet labels", k), cases{k, 3} (quiet), want);
%! endfor

%!test
%! ## The changes add up to the energies on the lines: line p's change is
%! ## line p's energy minus line p-1's.
%! args = problem("weighted");
%! start = mod(0:29, 4);
%! [lines, lab, obj] = verbose_run({args{:}, "Labels", start}, @(o) o.swap());
%! assert(numel(lines) >= 2);
%! e = cellfun(@(s) sscanf(s, "%*s pass %*d: energy %f, change %f"), lines, "UniformOutput", false);
%! e = [e{:}];
%! assert(e(2, 2:end), diff(e(1, :)), 1e-3);

%!test
%! ## Verbose is a name/value option of the class (any case), not of
%! ## labrixnew, and a property that can be changed later.
%! args = problem("grid");
%! obj = Labrix(args{:}, "verbose", 1, "RandomOrder", false);
%! assert(obj.Verbose, true);
%! obj.Verbose = false;
%! assert(evalc("obj.expand();"), "");
%! expect_error(@() Labrix(args{:}, "Verbose", "yes"), "Labrix:Verbose", ...
%!               "Verbose must be a logical or numeric scalar");
%! expect_error(@() labrixnew(args{:}, "Verbose", true), "Labrix:new", ...
%!               "unknown option 'Verbose' (the options are 'Labels', 'RandomOrder', 'Seed', 'Reuse', 'ReuseMemory', 'Tolerance', 'Connectivity', 'Weights', 'Threads' and 'LabelCost')");

## ---- errors pass through unchanged ----

%!test
%! ## Each row: a class call and the direct call that must fail the same way.
%! ## (Labels out of range, not whole or 1-based, and D with its labels in
%! ## another dimension, are the class's own messages: see below.)
%! args = problem("grid");
%! h = direct(args, zeros(1, 35));
%! obj = Labrix(args{:});
%! cases = {
%!   @() Labrix(args{1}),                   @() labrixnew(args{1})
%!   @() Labrix(args{1}, eye(3)),          @() labrixnew(args{1}, eye(3))
%!   @() Labrix(args{:}, "Colour", 1),      @() labrixnew(args{:}, "Colour", 1)
%!   @() obj.expand([], 1, {2}),            @() labrixgate(h, "e", [], 1, {2})
%!   @() obj.expand("xy"),                  @() labrixgate(h, "e", "xy")
%!   @() obj.swap(1, 2, 3),                 @() labrixgate(h, "a", 1, 2, 3)
%!   @() obj.setLabels(int32(1:3)),        @() set_direct(h, int32(1:3))
%! };
%! for k = 1:rows(cases)
%!   [id, msg] = error_of(cases{k, 1});
%!   [want_id, want_msg] = error_of(cases{k, 2});
%!   assert(! isempty(want_id), sprintf("case %d: the direct call must fail", k));
%!   same(sprintf("case %d", k), {id, msg}, {want_id, want_msg});
%! endfor
%! labrixgate(h, "c");

%!test
%! ## The class's own messages: what was wrong and the expected range, under
%! ## the identifier the module would have used; nothing is built or changed.
%! args = problem("grid");
%! obj = Labrix(args{:}, "Labels", zeros(7, 5));
%! D = args{1};
%! cases = {
%!   @() Labrix(args{:}, "Labels", 1:35),  "Labrix:new", "Labels must be 0-based labels from 0 to 3; element 4 is 4"
%!   @() Labrix(args{:}, "labels", 1 + mod(0:34, 4)), "Labrix:new", ...
%!       "Labels look 1-based (values 1 to 4): labels are 0-based, from 0 to 3; subtract 1 (e.g. labels - 1)"
%!   @() Labrix(args{:}, "Labels", 0.5 * ones(7, 5)), "Labrix:new", ...
%!       "Labels must be whole numbers, 0-based labels from 0 to 3; element 1 is 0.5"
%!   @() Labrix(permute(D, [2 3 1]), args{2}), "Labrix:new", ...
%!       "D is 7-by-5-by-4, but its first dimension must be the labels: D is L-by-W-by-H with L = size(S, 1) = 4. For an image-shaped W-by-H-by-L array use permute(D, [3 1 2])"
%!   @() Labrix(rand(9, 4), args{2}, speye(9)), "Labrix:new", ...
%!       "D is 9-by-4, but its first dimension must be the labels: D is L-by-N (or L-by-W) with L = size(S, 1) = 4. For an N-by-L array use D.'"
%!   @() obj.expand([], 4),     "Labrix:Expand", "LABEL must be a 0-based label, a whole number from 0 to 3; got 4"
%!   @() obj.expand([], -1),    "Labrix:Expand", "LABEL must be a 0-based label, a whole number from 0 to 3; got -1"
%!   @() obj.swap(0, 4),        "Labrix:swap", "LABEL2 must be a 0-based label, a whole number from 0 to 3; got 4"
%!   @() obj.swap(1.5, 2),      "Labrix:swap", "LABEL1 must be a 0-based label, a whole number from 0 to 3; got 1.5"
%!   @() obj.setLabels(0.5 * ones(7, 5)), "Labrix:SetLabels", ...
%!       "labels must be whole numbers, 0-based labels from 0 to 3; element 1 is 0.5"
%!   @() obj.setLabels(5 * ones(7, 5)), "Labrix:SetLabels", "labels must be 0-based labels from 0 to 3; element 1 is 5"
%!   @() obj.setLabels(reshape(1 + mod(0:34, 4), 7, 5)), "Labrix:SetLabels", ...
%!       "labels look 1-based (values 1 to 4): labels are 0-based, from 0 to 3; subtract 1 (e.g. labels - 1)"
%!   @() obj.setLabels([0 NaN]), "Labrix:SetLabels", "labels must be whole numbers, 0-based labels from 0 to 3; element 2 is NaN"
%! };
%! for k = 1:rows(cases)
%!   expect_error(cases{k, 1}, cases{k, 2}, cases{k, 3});
%! endfor
%! assert(obj.labels(), zeros(7, 5, "int32"));
%! ## The same values with the right shape and range pass.
%! obj.setLabels(reshape(mod(0:34, 4), 7, 5));
%! obj2 = Labrix(permute(permute(D, [2 3 1]), [3 1 2]), args{2});
%! assert(obj2.NumLabels, 4);

%!test
%! ## DownWeights and RightWeights give the result of HW and VW: DW(r, c)
%! ## weighs (r, c)-(r+1, c), RW(r, c) weighs (r, c)-(r, c+1).
%! rand("state", 5);
%! L = 4; D = 3 * rand(L, 6, 5); S = min(abs((0:L-1)' - (0:L-1)), 2);
%! DW = 0.5 + rand(6, 5); RW = 0.5 + rand(6, 5);
%! for mode = {"expand", "swap"}
%!   a = Labrix(D, S, DW, RW, "RandomOrder", false);
%!   b = Labrix(D, S, "RightWeights", RW, "downweights", DW, "RandomOrder", false);
%!   assert(b.(mode{1})(), a.(mode{1})());
%!   [ta, da, sa] = a.energy(); [tb, db, sb] = b.energy();
%!   assert([tb db sb], [ta da sa]);
%! endfor
%! ## One pair by hand: labels 0 at (1,1) and 1 at (2,1) differ across a
%! ## down pair, weighed by DW(1,1); across a right pair by RW(1,1).
%! Dz = zeros(2, 2, 2); P = [0 1; 1 0];
%! o = Labrix(Dz, P, "DownWeights", [2 3; 5 7], "RightWeights", [11 13; 17 19]);
%! o.setLabels([0 0; 1 1]); [~, ~, s] = o.energy(); assert(s, single(2 + 3));
%! o.setLabels([0 1; 0 1]); [~, ~, s] = o.energy(); assert(s, single(11 + 17));
%! ## One direction alone: the other weighs 1.
%! o = Labrix(Dz, P, "DownWeights", [2 3; 5 7]);
%! o.setLabels([0 1; 0 1]); [~, ~, s] = o.energy(); assert(s, single(2));
%! expect_error(@() Labrix(D, S, DW, RW, "DownWeights", DW), "Labrix:new", ...
%!              "they cannot be combined with positional HW, VW or a graph G (got 4 array arguments, expected 2)");
%! expect_error(@() Labrix(D, S, "DownWeights", DW.'), "Labrix:new", ...
%!              "DownWeights must be 6-by-5, shaped like the labelling (size(D, 2)-by-size(D, 3)); got 5-by-6");

%!test
%! ## A seed repeats a random-order run, also with another object's run and
%! ## rand() draws in between; without one the order follows rand().
%! rand("state", 3);
%! L = 12; D = 3 * rand(L, 8, 6); S = min(abs((0:L-1)' - (0:L-1)), 3);
%! a = Labrix(D, S, "Seed", 99);
%! b = Labrix(D, S, "Seed", 99);
%! c = Labrix(D, S, "Seed", 100);
%! la = a.expand(1); lc = c.expand(1); x = rand(5); lb = b.expand(1);
%! assert(lb, la);
%! la = a.swap(1); lc = c.swap(1); lb = b.swap(1);
%! assert(lb, la);
%! h1 = labrixnew(D, S, "Seed", 7); h2 = labrixnew(D, S, "seed", uint8(7));
%! [h1, l1] = labrixgate(h1, "e"); [h2, l2] = labrixgate(h2, "e");
%! assert(l2, l1);
%! labrixgate(h1, "c"); labrixgate(h2, "c");
%! expect_error(@() Labrix(D, S, "Seed", -1), "Labrix:new", "Seed = -1 must be an integer from 0 to 2^53");

%!test
%! ## Verbose switches the module's progress lines on: with ProgressAfter 0
%! ## every pass prints where it is and when it ends; the labels are those
%! ## of a quiet run.
%! rand("state", 4);
%! L = 5; D = 3 * rand(L, 9, 7); S = min(abs((0:L-1)' - (0:L-1)), 2);
%! quiet = Labrix(D, S, "RandomOrder", false);
%! loud = Labrix(D, S, "RandomOrder", false, "Verbose", true);
%! loud.ProgressAfter = 0;
%! want = quiet.expand();
%! text = evalc("got = loud.expand();");
%! assert(got, want);
%! assert(! isempty(strfind(text, "  expansion pass: 1 of 5 labels, ")), text);
%! assert(! isempty(strfind(text, "  expansion pass: 5 of 5 labels, done in ")), text);
%! assert(! isempty(strfind(text, "expand pass 1: energy ")), text);
%! text = evalc("got = loud.swap(1);");
%! assert(got, quiet.swap(1));
%! assert(! isempty(strfind(text, "  swap pass: 10 of 10 label pairs, done in ")), text);
%! ## Verbose off: no line, also from the module.
%! loud.Verbose = false;
%! assert(evalc("loud.expand(1);"), "");
%! ## Through the gateway directly.
%! h = labrixnew(D, S);
%! h = labrixgate(h, "v", true, 0);
%! text = evalc("h = labrixgate(h, 'e', 1);");
%! assert(! isempty(strfind(text, "of 5 labels, done in")), text);
%! h = labrixgate(h, "v", false);
%! assert(evalc("h = labrixgate(h, 'e', 1);"), "");
%! labrixgate(h, "c");
%! expect_error(@() setfield(loud, "ProgressAfter", -1), "Labrix:ProgressAfter", ...
%!              "ProgressAfter must be a number of seconds from 0 to 1e9");

%!test
%! ## The warning for a table a move would refuse, and none for metrics.
%! D = rand(3, 4, 4);
%! lastwarn("");
%! h = labrixnew(D, [0 1 2; 1 0 1; 2 1 0]);  labrixgate(h, "c");
%! o = Labrix(D, 1 - eye(3));
%! assert(lastwarn(), "");
%! ## Turned into errors, the warnings show their identifier and message.
%! warning("error", "Labrix:new:nonRegular");
%! unwind_protect
%!   cases = {
%!     @() labrixnew(D, [0 1 4; 1 0 1; 4 1 0]), ...
%!         "S is not regular for expansion: for alpha = 1 and a neighbour pair labelled (0, 2)"
%!     @() Labrix(D, [0 -1 0; -1 0 0; 0 0 0]), ...
%!         "S is not regular for swap (nor for expansion): for labels 0 and 1"
%!   };
%!   for k = 1:rows(cases)
%!     id = ""; msg = "";
%!     try
%!       cases{k, 1}();
%!     catch err
%!       id = err.identifier; msg = err.message;
%!     end_try_catch
%!     assert(id, "Labrix:new:nonRegular");
%!     assert(! isempty(strfind(msg, cases{k, 2})), msg);
%!   endfor
%! unwind_protect_cleanup
%!   warning("on", "Labrix:new:nonRegular");
%! end_unwind_protect

## ---- last, as it clears the helper functions of this file ----

%!test
%! ## `clear functions` destroys every object the modules hold and clears
%! ## the class: a Labrix variable that outlives it fails in every method,
%! ## close included, as a closed one (never with Octave's "private access"
%! ## or "undefined"), and clearing it is silent. Each method is tried
%! ## first right after the clear, before anything loads the class again,
%! ## and then once more after every other method has run. (No helper
%! ## functions here: they would be cleared too.)
%! names = {"labels", "expand", "expand1", "expandVerbose", "swap", "swapPair", ...
%!          "energy", "setLabels", "expandAt", "expandAtEmpty", "close"};
%! for round = 1:2
%!   for m = 1:numel(names)
%!     obj = Labrix(rand(3, 4, 3), 1 - eye(3));
%!     h = obj.Handle;
%!     clear functions
%!     calls = {@() obj.labels(), @() obj.expand(), @() obj.expand(1), ...
%!              @() obj.expand(), @() obj.swap(), @() obj.swap(0, 1), ...
%!              @() obj.energy(), @() obj.setLabels(zeros(4, 3)), ...
%!              @() obj.expandAt(1, 1), @() obj.expandAt(1, []), @() obj.close()};
%!     if(strcmp(names{m}, "expandVerbose"))
%!       obj.Verbose = true;
%!     endif
%!     if(round == 2)
%!       ## Load the class again first, through another object's method.
%!       other = Labrix(zeros(2, 3, 3), 1 - eye(2));
%!       assert(other.labels(), zeros(3, 3, "int32"));
%!     endif
%!     expect_error(calls{m}, "Labrix:handle", "LX handle is not valid");
%!     for k = 1:numel(calls)
%!       expect_error(calls{k}, "Labrix:handle", "LX handle is not valid");
%!     endfor
%!     assert(obj.Handle, h);
%!     text = evalc("clear obj calls");
%!     assert(text, "");
%!   endfor
%! endfor
%! obj = Labrix(zeros(2, 3, 3), 1 - eye(2));
%! assert(obj.labels(), zeros(3, 3, "int32"));
