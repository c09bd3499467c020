%LABRIXSET  New costs for a live Labrix optimizer object.
%
%   LABRIXSET(H, 'Data', D)              every data cost
%   LABRIXSET(H, 'Data', ROWS, PIXELS)   the data costs of listed pixels
%   LABRIXSET(H, 'Smoothness', S)        the smoothness table
%   LABRIXSET(H, 'Weights', HW, VW)      a 4-connected 2-D grid's weights
%   LABRIXSET(H, 'Weights', WT)          a grid's or a volume's weights
%   LABRIXSET(H, 'Weights', G)           a general graph's weights
%   LABRIXSET(H, 'LabelCost', HL)        the label costs ([] for none)
%   H = LABRIXSET(...)                   the same, returning the handle
%
%   Replaces costs of the object H names (a handle of LABRIXNEW) and keeps
%   everything else: its labelling, options and what 'Reuse' keeps, as far
%   as the new costs allow. The energy, labrixgate(H, 'n'), reads the new
%   costs at once, and every later move gives exactly the labels that a new
%   object built with the new costs and started from the current labelling
%   gives (to the bit when every cost and weight is an integer, as for
%   'Reuse'). One kind of cost per call; the name matches in any case.
%
%   Arguments (the arrays as LABRIXNEW takes them, real single or double,
%   stored as 32-bit floats; costs finite, weights finite and >= 0)
%     D       the object's shape: L-by-W-by-H on a 2-D grid (L-by-W when
%             H is 1), L-by-W-by-H-by-Z on a volume, L-by-N on a general
%             graph. D(l+1, x+1, y+1) becomes the cost of label l at (x, y).
%     ROWS    L-by-K: ROWS(l+1, k) becomes the cost of label l at pixel
%             PIXELS(k).
%     PIXELS  K int32 pixel indices, 0-based (a grid's pixel (x, y) is
%             x + y*W, so MATLAB's linear index IDX into a labelling is
%             int32(IDX - 1)), each in 0..N-1 and none listed twice. The
%             LABRIX class's setData takes 1-based indices or a mask.
%     S       L-by-L, as in LABRIXNEW. When some move could refuse a pair
%             of the new S, it warns as LABRIXNEW does, under
%             Labrix:set:nonRegular, and sets S all the same.
%     HW, VW  W-by-H each, as in LABRIXNEW (a 4-connected 2-D grid only).
%     WT      W-by-H-by-K (W-by-H-by-Z-by-K on a volume), K = C/2 for
%             connectivity C, as LABRIXNEW's 'Weights'.
%     G       N-by-N, sparse or full, with the nonzero pattern the object
%             was built with: its pairs are the object's pairs, only their
%             weights change (a pair added or left out is refused).
%     HL      a vector of L label costs, finite and >= 0, as LABRIXNEW's
%             'LabelCost': HL(l+1) is paid once when some pixel has label
%             l. [] (or all zeros) removes the label costs.
%   A grid built without weights takes weights from then on.
%
%   Reuse
%     New data costs keep what 'Reuse' keeps: each label's kept flow is
%     brought up to date at once, in time proportional to the pixels whose
%     costs change (times the labels), not to the image, and exactly the
%     moves that read a changed cost can no longer be skipped. So a few
%     hundred changed pixels make the next expansion cost about what they
%     change. New smoothness costs or weights change every pair term of
%     every move: they drop the kept flows and skip records, and the next
%     pass plants each label's flow afresh (as a new object would; no
%     result changes). New label costs keep the kept flows (they never
%     hold label-cost terms) and end every skip. An update that changes no
%     value changes nothing.
%
%   Errors
%     Every refused argument ends the call with identifier Labrix:set and
%     a message that names the argument and what is expected, as LABRIXNEW
%     does, e.g. "D must be L-by-W-by-H = 3-by-60-by-40, the object's
%     shape (got 3-by-40-by-60)", "ROWS(5) is NaN; costs must be finite
%     ...", "ROWS must be L-by-K = 3-by-4, column k the costs of PIXELS(k)
%     (got 4-by-3)", "PIXELS(2) = 2400 is outside 0 to 2399 (pixel indices
%     are 0-based)", "PIXELS(3) = 7 is listed twice (also PIXELS(1)); give
%     each pixel once", "S must be L-by-L = 3-by-3, with L the object's
%     number of labels (got 2-by-2)", "VW(12) is negative; weights must be
%     finite and >= 0", "G(2,5) is 0, but pixels 2 and 5 are a pair of the
%     object: G must have the nonzero pattern the object was built with",
%     "LabelCost(2) is -1; label costs must be finite and >= 0", "unknown
%     update 'Labels' (the updates are 'Data', 'Smoothness', 'Weights' or
%     'LabelCost')", "'Smoothness' takes S (got 2 arrays after the name)". A
%     bad handle ends the call with Labrix:handle, as in LABRIXGATE. Ctrl-C
%     while a new S is checked ends the call with Labrix:interrupted
%     "Interrupted: nothing was changed". A refused or interrupted call
%     changes nothing: costs, labels and kept flows stay as they were; so
%     does a call the host ends when it cannot give memory (a grid's first
%     weights, or the reading of large arrays: D is converted in parts of
%     about 4 MB). Octave puts "labrixset: " in front of the message.
%
%   Example
%     L = 3; img = rand(60, 40);
%     D = (reshape(img, [1 60 40]) - ((0:L-1)' / (L-1))) .^ 2;
%     h = labrixnew(D, 0.1 * (1 - eye(L)));
%     [h, labels] = labrixgate(h, 'e');
%     idx = find(img > 0.95);                   % pixels a user marked
%     rows = repmat([0; 1; 1], 1, numel(idx));  % label 0 there, cheaply
%     labrixset(h, 'Data', rows, int32(idx - 1));
%     [h, labels] = labrixgate(h, 'e');         % resumes where it can
%     labrixset(h, 'Smoothness', 0.2 * (1 - eye(L)));
%     labrixgate(h, 'c');
%
%   See also LABRIXNEW, LABRIXGATE, LABRIX, LABRIX_INTERACTIVE_DEMO.

% labrixset is a MEX module (updater/); this file holds its help.
