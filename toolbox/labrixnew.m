%LABRIXNEW  Build a Labrix optimizer object and return its handle.
%
%   H = LABRIXNEW(D, S)            grid of W-by-H pixels, or a volume of
%                                  W-by-H-by-Z voxels
%   H = LABRIXNEW(D, S, HW, VW)    grid with a weight per neighbour pair
%   H = LABRIXNEW(D, S, G)         general graph of N pixels
%   H = LABRIXNEW(..., 'Labels', LABELS, 'RandomOrder', FLAG, 'Seed', N)
%   H = LABRIXNEW(..., 'Reuse', FLAG, 'ReuseMemory', BYTES, 'Tolerance', T)
%   H = LABRIXNEW(..., 'Connectivity', C, 'Weights', WT)
%   H = LABRIXNEW(..., 'Threads', N, 'LabelCost', LC)
%
%   Builds an object that holds one labelling problem and its labelling
%   (every pixel 0 unless 'Labels' is given) and returns its handle H, a
%   1-by-1 uint32, for LABRIXGATE. Close it with labrixgate(H, 'c'), or use
%   the LABRIX class, which closes its object when it is cleared.
%
%   Labels and pixels are counted from 0. On a grid, pixel (x, y) has index
%   x + y*W; x runs along MATLAB's first dimension (rows), y along the second,
%   so a labelling is a W-by-H array shaped like the image, and MATLAB's
%   linear index minus one is the pixel index. In a volume voxel (x, y, z)
%   has index x + W*(y + H*z) and a labelling is W-by-H-by-Z.
%
%   Arguments
%     D    data costs, L-by-W-by-H (an L-by-W matrix is a grid of height 1):
%          D(l+1, x+1, y+1) is the cost of label l at pixel (x, y). An
%          L-by-W-by-H-by-Z D is a volume: D(l+1, x+1, y+1, z+1) is the cost
%          of label l at voxel (x, y, z). For a general graph D is L-by-N:
%          D(l+1, p+1) is the cost of label l at pixel p. L = size(D, 1) is
%          the number of labels. A grid with a side of 0 has no pixels,
%          however long its other sides (each up to 2^31 - 1): it is built,
%          and every call on it returns at once.
%     S    smoothness costs, L-by-L: S(a+1, b+1) is the cost of a neighbour
%          pair whose first pixel has label a and second pixel label b. On a
%          grid the first pixel is the one with the smaller index (for the
%          4-connected pairs the left (x) or upper (y) one); on a general
%          graph it is the one with the larger index. Every move
%          reads S so, and so minimizes the energy labrixgate(h, 'n')
%          reports, also for an S that is not symmetric. See "Which move
%          needs what" below.
%     HW   W-by-H weights: HW(x+1, y+1) multiplies S for the pair
%          (x, y)-(x+1, y); the last row is not used. In image terms (W =
%          rows): HW(r, c) weighs pixel (r, c) and the one below it,
%          (r+1, c), so a vertical gradient abs(diff(img, 1, 1)) goes here.
%     VW   W-by-H weights: VW(x+1, y+1) multiplies S for the pair
%          (x, y)-(x, y+1); the last column is not used. In image terms:
%          VW(r, c) weighs (r, c) and the pixel to its right, (r, c+1).
%          The LABRIX class takes them as 'DownWeights' and 'RightWeights'.
%     G    N-by-N matrix, sparse or full, numeric or logical: every pair
%          i < j with G(i, j) or G(j, i) nonzero is one neighbour pair of
%          pixels i-1 and j-1 with that weight (if both are nonzero they
%          must be equal).
%     'Labels', LABELS   initial labelling: N integers 0..L-1 of any real
%          numeric class and any shape, in MATLAB's element order.
%     'RandomOrder', FLAG   true (default): every pass visits the labels in
%          a new random order; false: in the order 0..L-1. The random
%          order comes from the C library's rand(), seeded from the clock
%          when the object is built, so without 'Seed' results can differ
%          from run to run.
%     'Seed', N   an integer from 0 to 2^53: the object draws its random
%          order from a generator of its own started at N, so the same
%          seed repeats the run, whatever other objects or other users of
%          rand() do in between.
%     'Reuse', FLAG   true (default): each label's expansion move keeps the
%          flow it ended with and the next move on that label resumes
%          from it, bringing it up to date with the pixels whose label
%          changed since, and a move whose inputs did not change since it
%          last ran (an expansion when no label changed; a swap when no
%          pixel of its two labels, nor a neighbour of one, changed) is
%          skipped, since its result is to change nothing. The labellings
%          are those of plain moves, so later passes cost what changed;
%          to the bit when every cost and weight is an integer. The
%          default weights of diagonal pairs (C = 8, 18, 26: 1/sqrt(2),
%          1/sqrt(3)) are not: with them, as with fractional costs, sums
%          are formed in another order and a near-tie may settle the other
%          way (give integer 'Weights' for the promise). false: every move
%          is built and solved from scratch.
%     'ReuseMemory', BYTES   the most memory what 'Reuse' keeps may take
%          (from 0 to 2^53; default: a quarter of the memory this process
%          can still get when the object is built: the least of the
%          memory the system has available, the address space left under
%          the process's limit (ulimit -v) and the memory left under the
%          container's (cgroup) limit; 1 GiB where none of them is known).
%          It keeps 16 bytes per pixel and label
%          on a 4-connected grid (8 + 4*K with K = C/2 steps: 20 in a
%          6-connected volume); on a general graph 12 bytes per pixel and label, 4
%          per pair term and label, and once 20 per pair term and 4 per
%          pixel; plus 8 bytes per 64 pixels, 40 per label and 8 per pair
%          of labels. When that does not fit, moves run without reuse, with the
%          same results. What reuse keeps is memory the object can do
%          without: when the system refuses it later (a limit reached),
%          the object drops every kept flow and runs plain moves from then
%          on, with the same results; no call ends for it.
%     'Tolerance', T   from 0 to 1 (default 0): the drivers (expansion and
%          swap to convergence or with a pass limit) also stop after a pass
%          that lowered the total energy by at most T times its size
%          before the pass. A tolerant run is the plain run stopped early:
%          its labelling is the one the plain run has after as many passes.
%     'Connectivity', C   the neighbours of a grid pixel: 4 (default) or 8
%          on a 2-D grid, 6 (default), 18 or 26 in a volume (an L-by-W-by-H
%          D with C = 6, 18 or 26 is a volume of one slice). Neighbours
%          follow from the index, so the object stores nothing per pair.
%     'Weights', WT   one weight per pixel and forward step: W-by-H-by-K
%          on a 2-D grid, W-by-H-by-Z-by-K in a volume, K = C/2.
%          WT(x+1, y+1, k) (WT(x+1, y+1, z+1, k)) multiplies S for the pair
%          of pixel (x, y, z) and pixel (x, y, z) + step k; weights of
%          pairs that leave the grid are not used. The forward steps
%          (dx, dy, dz) are those whose last nonzero coordinate is
%          positive, faces first:
%            k    1        2        3        4         5
%            C=4  (1,0)    (0,1)
%            C=8  (1,0)    (0,1)    (1,1)    (-1,1)
%            C=6  (1,0,0)  (0,1,0)  (0,0,1)
%            C=18 the 6, then (1,1,0) (-1,1,0) (1,0,1) (-1,0,1) (0,1,1)
%                 (0,-1,1) as k = 4 to 9
%            C=26 the 18, then (1,1,1) (-1,1,1) (1,-1,1) (-1,-1,1) as
%                 k = 10 to 13
%          With C = 4, WT(:, :, 1) and WT(:, :, 2) are HW and VW. Without
%          weights a face pair weighs 1, an edge diagonal 1/sqrt(2) and a
%          corner diagonal 1/sqrt(3) (each rounded to single).
%     'Threads', N   the threads an expansion move may use: a whole number
%          from 1 to 64, or 0 (the default) for the processors this process
%          may use (its affinity mask, as taskset or a container sets it;
%          under MATLAB at most maxNumCompThreads). A fresh expansion move
%          on a grid with a smoothness table (weighted or not, any
%          connectivity) of at least 100000 pixels cuts the grid into
%          regions, solves them at once and merges them, which gives the
%          same maximum flow and the same labels as one thread: with
%          integer costs exactly, for any N and however the threads are
%          timed. Costs with fractions can round differently in a near tie
%          between thread counts, as between reuse on and off; the same N
%          gives the same result every time. Run on one thread: smaller
%          moves, swap moves, moves on listed pixels, moves resumed from a
%          kept flow (reuse), and every move on a general
%          graph. N = 1 is the serial solve. Change it later with
%          labrixgate(H, 't', N).
%     'LabelCost', LC   a cost per label: a real single or double vector
%          (row or column) of L values, each finite and >= 0. LC(l+1) is
%          paid once by a labelling in which at least one pixel has label
%          l, however many do, so the moves prefer labellings that use few
%          labels (model fitting: the fewest models that explain the data).
%          The total energy becomes data + smoothness + the label costs of
%          the labels in use; labrixgate(H, 'n') gives the last as a
%          further output. Every move stays one exact minimum cut of that
%          energy: an expansion on alpha pays LC(alpha+1) when alpha was
%          unused and some pixel takes it, and saves the cost of a label
%          all of whose pixels switch; a swap on (a, b) pays for a and b
%          as the pixels end. Each such label adds a node and an arc per
%          pixel concerned to the move's graph, so those moves are built
%          for the general engine, without the grid solver, and, with
%          'Reuse', solved from scratch (the others still resume); a move
%          in which no label cost can change (alpha in use, every other
%          label in use with cost 0) runs as without label costs.
%          Expansion on listed pixels counts the pixels of every label,
%          a pass over the labelling. Default: no label costs (all 0).
%   D, S and the weights are real single or double arrays; they are copied
%   and stored as 32-bit floats. Costs must be finite (a large finite cost
%   forbids a label); weights must be finite and non-negative (G's nonzeros
%   positive). An option name is a char row vector that spells one of the
%   names above, in any case ('seed' is 'Seed'; a name with a NUL or a
%   2-row char is none). Each option is given once: an option given twice,
%   whatever its values, is refused (the LABRIX class's own options too).
%
%   Which move needs what
%     With V(a, b) = S(a+1, b+1), a on the pair's first pixel:
%     expansion on alpha needs, for every pair labelled (a, b),
%       V(alpha,alpha) + V(a,b) <= V(alpha,b) + V(a,alpha)
%     swap on (a, b) needs
%       V(a,a) + V(b,b) <= V(a,b) + V(b,a).
%     Metrics satisfy both: Potts w * (1 - eye(L)), truncated linear
%     min(abs((0:L-1)' - (0:L-1)), T). Squared differences satisfy only
%     swap's. A move that meets a pair it cannot take ends with
%     Labrix:internal_error, after earlier moves have changed the labelling;
%     so when a problem has neighbour pairs LABRIXNEW checks S first and
%     warns with identifier Labrix:new:nonRegular, naming one triple (or,
%     for swap, one pair, which rules out both moves) and what to use
%     instead. The check uses the moves' rounding tolerance, so it warns
%     exactly when a move could refuse a pair; it changes no result. It
%     stops at the first case it reports; a table that depends on b - a
%     alone (Potts, truncated linear, any function of the difference) is
%     checked in time L^2, others in up to L^3 (seconds for thousands of
%     labels); Ctrl-C ends it (Labrix:interrupted, nothing is built). A
%     problem without neighbour pairs is not checked.
%
%   Memory
%     The object takes 4 bytes per pixel and label (the data costs), 8 per
%     pixel (labelling, the moves' pixel map), 4*L^2 for S, 4 per pixel and
%     step for weights (8 per pixel for HW and VW), and the neighbour lists
%     of a general graph; with 'Reuse', 8 more bytes per 64 pixels, and
%     what the moves keep as they run (see 'ReuseMemory'; a grid keeps
%     8 + 4*K bytes per pixel and label, 16 on a 4-connected grid, 20 in a
%     6-connected volume). D, WT, HW and VW are converted straight into the
%     object's tables, so creation needs no more than that beyond your
%     arrays. On Linux and Windows a problem that will not fit in the
%     memory the process can still get (as for 'ReuseMemory': the system's,
%     and on Linux the address-space and cgroup limits') is refused before
%     anything is read, with a message that gives the bytes needed and
%     available.
%
%   Output
%     H    1-by-1 uint32 handle. At most 65535 objects live at a time. The
%          handle of a closed object is refused from then on: its value
%          names an object again only after about 2^32 creations (65535 *
%          (65535 - k) creations while k other objects stay live).
%
%   Errors
%     Every refused argument ends the call with identifier Labrix:new and a
%     message that names the argument, e.g. "S must be L-by-L = 3-by-3, with
%     L = size(D, 1) (got 2-by-2)", "D(7) is NaN; costs must be finite ...",
%     "HW must be W-by-H = 40-by-30, one weight per pixel ...",
%     "Labels(4) = 5 is not an integer label from 0 to 2", "unknown option
%     'Verbose' (the options are 'Labels', 'RandomOrder', 'Seed', 'Reuse',
%     'ReuseMemory', 'Tolerance', 'Connectivity', 'Weights', 'Threads' and
%     'LabelCost')", "LabelCost(2) is -1; label costs must be finite and
%     >= 0",
%     "Connectivity must be 6, 18 or 26 for a volume (D is
%     L-by-W-by-H-by-Z) (got 8)" (values and sizes as given: 6 + 1e-15 is
%     shown as 6.000000000000001, a 4-by-5-by-2 VW as 4-by-5-by-2),
%     "option 'Seed' is given twice (arguments 3 and 5); give each option
%     once", "Weights must be W-by-H-by-4 =
%     60-by-40-by-4, one weight per pixel and step of the 8-connected grid
%     (got 60-by-40-by-2)",
%     "Seed = 1.5 must be an integer from 0 to 2^53", "Tolerance = 2 must be
%     a fraction of the energy from 0 to 1", "the object needs
%     about 18.0 GB (... bytes) ..., but only 12.3 GB (... bytes) of memory
%     is available; ...", "too many live
%     objects (65535); close some with labrixgate(h, 'c')". A refused call
%     builds nothing. Ctrl-C while S is checked ends the call with
%     Labrix:interrupted "Interrupted: no object was built". When the host
%     cannot give the memory the object needs, the call ends with the
%     host's out-of-memory error (Octave: "labrixnew: failed to allocate N
%     bytes of memory", no identifier) and leaves nothing behind; memory
%     for what reuse keeps never ends a call (see 'ReuseMemory'). Octave
%     puts "labrixnew: " in front of the message.
%
%   Lifetime
%     An object lives until labrixgate(H, 'c'), or until the last of the
%     modules LABRIXNEW, LABRIXGATE and LABRIXSET that are loaded is
%     cleared (a module is loaded by its first call). `clear labrixnew`
%     keeps the objects only while another of them is loaded: right after
%     building objects, before any call of LABRIXGATE or LABRIXSET, it
%     destroys them, as `clear all` and `clear functions` do. See
%     LABRIXGATE. LABRIXSET gives a live object new costs.
%
%   Example
%     L = 4; img = rand(60, 40);                      % a W-by-H image
%     D = (reshape(img, [1 60 40]) - ((0:L-1)' / (L-1))) .^ 2;  % L-by-W-by-H
%     S = min(abs((0:L-1)' - (0:L-1)), 2) / 4;        % truncated linear
%     h = labrixnew(D, S, 'RandomOrder', false);
%     [h, labels] = labrixgate(h, 'e');               % 60-by-40 int32
%     labrixgate(h, 'c');
%
%     V = rand(32, 32, 16);                           % a volume
%     D = (reshape(V, [1 size(V)]) - [0; 1]) .^ 2;    % 2-by-32-by-32-by-16
%     h = labrixnew(D, 0.2 * (1 - eye(2)), 'Connectivity', 26);
%     [h, labels] = labrixgate(h, 'e');               % 32-by-32-by-16 int32
%     labrixgate(h, 'c');
%
%   See also LABRIXGATE, LABRIXSET, LABRIX, LABRIX_VOLUME_DEMO.

% labrixnew is a MEX module (creator/); this file holds its help.
