%LABRIXGATE  Work on a Labrix optimizer object: labels, energies, moves, close.
%
%   H = LABRIXGATE(H, 's', LABELS)          SetLabels
%   [H, LABELS] = LABRIXGATE(H, 'g')        GetLabels
%   [H, SMOOTH, DATA] = LABRIXGATE(H, 'n')  Energy
%   [H, SMOOTH, DATA, LABELCOST] = LABRIXGATE(H, 'n')   ... and label costs
%   [H, LABELS] = LABRIXGATE(H, 'e')        expansion to convergence
%   [H, LABELS] = LABRIXGATE(H, 'e', N)     at most N expansion passes
%   [H, LABELS] = LABRIXGATE(H, 'e', [], LABEL)           one expansion move
%   [H, LABELS] = LABRIXGATE(H, 'e', [], LABEL, INDICES)  ... on listed pixels
%   [H, LABELS] = LABRIXGATE(H, 'a')        swap to convergence
%   [H, LABELS] = LABRIXGATE(H, 'a', N)     at most N swap passes
%   [H, LABELS] = LABRIXGATE(H, 'a', LABEL1, LABEL2)      one swap move
%   H = LABRIXGATE(H, 'v', FLAG)            progress lines in long passes on/off
%   H = LABRIXGATE(H, 'v', FLAG, SECONDS)   ... printed from SECONDS into a pass
%   H = LABRIXGATE(H, 't', N)               threads of an expansion move
%   [H, N] = LABRIXGATE(H, 't')             ... as the object has them now
%   H = LABRIXGATE(H, 'c')                  close: destroy the object, H = 0
%
%   An object holds one labelling problem (pixels, labels, data costs,
%   smoothness costs; see LABRIXNEW, which builds it and returns H) and its
%   current labelling. The total energy of a labelling is its data energy
%   (the sum of every pixel's cost for its label) plus its smoothness energy
%   (the sum of the costs of all neighbour pairs), plus, for an object
%   built with 'LabelCost', the cost of every label in use.
%
%   Labels and pixels are counted from 0 and exchanged as int32. On a grid
%   of width W and height H, pixel (x, y) has index x + y*W; x runs along
%   MATLAB's first dimension, so the LABELS output of a grid is W-by-H, the
%   same shape as the image whose pixels are labelled, element (x+1, y+1)
%   being the label of pixel (x, y), and MATLAB's linear index minus one is
%   the pixel index. In a volume (an L-by-W-by-H-by-Z D) voxel (x, y, z) has
%   index x + W*(y + H*z) and LABELS is W-by-H-by-Z. On a general graph
%   LABELS is 1-by-N.
%
%   Arguments
%     H        the 1-by-1 uint32 handle from LABRIXNEW (or a previous call).
%              Every call returns it again as its first output; close
%              returns 0. A handle names a slot of a table, never an address:
%              a closed object's handle, 0 and forged values are refused.
%     mode     one character: 's', 'g', 'n', 'e', 'a', 'v', 't' or 'c'. Any numeric
%              scalar is accepted too; its low byte is the character code.
%     LABELS   (SetLabels) int32 array of N elements, any shape, read in
%              MATLAB's element order: element k is the label of pixel k-1.
%              Exactly one output (H) must be requested. The labels are
%              checked and applied element by element: a label outside
%              0..L-1 ends the call with Labrix:internal_error "Wrong label
%              value", after the labels before it have been applied (it
%              and those after it keep their old labels). The message's
%              text is fixed and names no position: find(LABELS < 0 |
%              LABELS >= L, 1) gives the first bad one. (The LABRIX
%              class's setLabels checks every label first, applies none of
%              a bad labelling and names the element.)
%     N        pass limit: any numeric or char scalar, read as described
%              under "Scalar arguments" below, so N = Inf or NaN reads as 0
%              and runs no pass. N = 1 runs exactly one pass. A driver runs passes while a pass
%              strictly lowers the total energy, at most N of them; N <= 0
%              runs none. Without N the limit is 1000000000.
%     LABEL    label 0..L-1 of a one-label expansion move: every pixel may
%              switch to LABEL (the third argument must be empty, []).
%     INDICES  int32 0-based pixel indices: only these pixels may switch to
%              LABEL, the others keep their labels. Grids with a smoothness
%              table only (weighted or not); no index may be listed twice.
%     LABEL1, LABEL2  the pair of a swap move: pixels labelled LABEL1 or
%              LABEL2 may exchange these two labels.
%     FLAG     (progress) a logical or numeric scalar: nonzero switches the
%              object's progress lines on, 0 off (the default).
%     SECONDS  (progress) from 0 to 1e9, default 3: a pass of 'e' or 'a'
%              that is still running after SECONDS prints
%                "  expansion pass: 17 of 64 labels, 12.3 s"
%                "  swap pass: 900 of 2016 label pairs, 10.0 s"
%              about every 10 seconds, and a closing line "..., done in
%              41.0 s". Each line is flushed at once, so it appears while
%              the pass runs (octave-cli as in the GUI). It costs one clock
%              read per move and changes no result. The LABRIX class sets it
%              from its Verbose and ProgressAfter properties.
%     N        (threads) a whole number from 1 to 64, or 0 for the default
%              (the processors this process may use; under MATLAB at most
%              maxNumCompThreads), as LABRIXNEW's 'Threads' option, which
%              says which moves use them. With two outputs the call returns
%              the object's count after the change, a double; [H, N] =
%              LABRIXGATE(H, 't') only reads it. The labels do not depend
%              on it (integer costs).
%
%   Scalar arguments (N, LABEL, LABEL1, LABEL2) are read as int32 this way:
%   a double or single is truncated toward zero to a 64-bit integer, with
%   NaN, Inf, -Inf and values beyond the int64 range giving 0; an integer
%   class keeps its value (a uint32 above 2^31 - 1 reads as negative); then
%   only the low 32 bits are kept, so a value outside the int32 range wraps
%   modulo 2^32: 2^32 + 1 reads as 1, 2^32 as 0, 2^31 as -2^31. A char gives
%   its character code's low byte as a signed 8-bit number. No value is
%   refused for its size: 'e', Inf runs no pass, and LABEL = 2^32 + 1 is
%   label 1.
%
%   Outputs
%     H        the handle (0 after close).
%     LABELS   int32 labelling after the operation, W-by-H (1-by-N on a
%              general graph). Optional for 'e' and 'a'.
%     SMOOTH, DATA  1-by-1 single: smoothness and data energy.
%     LABELCOST  1-by-1 single: the sum of the label costs of the labels
%              in use, in label order (0 without 'LabelCost'). The drivers
%              compare (DATA + SMOOTH) + LABELCOST, summed in single.
%
%   Expansion and swap moves are each solved exactly as one minimum cut.
%   An expansion move needs a regular smoothness table for every pair of
%   labels: V(alpha,b) + V(a,alpha) >= V(alpha,alpha) + V(a,b) (true for
%   metrics such as Potts and truncated linear); swap needs
%   V(a,b) + V(b,a) >= V(a,a) + V(b,b). V(a,b) is S(a+1, b+1) of LABRIXNEW,
%   a being the label of the pair's first pixel (left or upper on a grid,
%   larger index on a graph), the orientation in which the Energy mode sums
%   and every move reads the pairs. LABRIXNEW warns (Labrix:new:nonRegular)
%   when it builds an object whose table a move could refuse. With
%   'RandomOrder' (LABRIXNEW's default) every pass visits the labels in a
%   new random order: from the C library's rand() unless the object was
%   built with a 'Seed', so without one results can differ from run to run.
%
%   Errors (identifier: message)
%     Labrix: Too few input arguments                    (fewer than 2)
%     Labrix:handle: Too many LX handles                 (H not 1 element)
%     Labrix:handle: LX handle argument is not of proper type  (not uint32)
%     Labrix:handle: LX handle is not valid              (closed, 0, forged)
%     Labrix:GetScalar: input is not a scalar!           (mode, N, labels)
%     Labrix:GetScalar: unsupported data type            (logical, int64, cell)
%     Labrix:mode: unrecognized mode
%     Labrix:SetLabels: Wrong number of input arguments
%     Labrix:SetLabels: labels array not int32
%     Labrix:SetLabels: wrong number of elements in labels array
%     Labrix:SetLabels: wrong number of output parameters
%     Labrix:GetLabels: Wrong number of input arguments
%     Labrix:GetLabels: Wrong number of output arguments
%     Labrix:Energy: Too many input arguments
%     Labrix:Energy: wrong number of output arguments
%     Labrix:Expand: indices must be int32
%     Labrix:Expand: too many indices                    (more than N)
%     Labrix:Expand: index ... is outside 0 to N-1 / is listed twice
%     Labrix:Expand: third argument must empty
%     Labrix:Expand: Too many input arguments
%     Labrix:Expand: too many output arguments           (after the move ran)
%     Labrix:swap: invalid label value
%     Labrix:swap: Too many input arguments
%     Labrix:swap: too many output arguments             (after the move ran)
%     Labrix:progress: flag must be a logical or numeric scalar / must not
%              be NaN; seconds must be from 0 to 1e9 / must not be NaN;
%              too many output arguments; Too many input arguments
%     Labrix:threads: n must be a real numeric scalar / a whole number
%              from 0 ... to 64; Too many input arguments; too many output
%              arguments; expected ... (no N and one output)
%     Labrix:internal: NOT SUPPORTED YET,exiting!   (INDICES on a general
%              graph; nothing changes)
%     Labrix:internal_error: Lumora error: ...      (a refused precondition of
%              the optimizer: "Wrong label value", "Illegal Label to Expand
%              On", a smoothness table that is not regular for the move, ...)
%     Labrix:maxflow: The move's costs are too large for single precision
%              (capacities sum to ...); scale the costs down   (the move's
%              costs or their sums would overflow single precision; the
%              labelling is unchanged)
%     Labrix:interrupted: Interrupted: the labelling keeps the moves
%              completed so far; ...   (Ctrl-C during 'e' or 'a': stops
%              within about a second, between moves or inside a long move;
%              a move cut short changes no label; the object stays usable)
%   Octave puts "labrixgate: " in front of every message.
%
%   Lifetime: an object lives until it is closed, or until the last of the
%   modules LABRIXNEW, LABRIXGATE and LABRIXSET that are loaded is cleared.
%   A module is loaded by its first call and unloaded by `clear` of it,
%   `clear functions`, `clear all` (or `clear mex` in MATLAB). So objects
%   survive `clear labrixgate` only while another of them is loaded too,
%   and `clear labrixnew` likewise: `clear labrixnew` right after building
%   objects, before any call of LABRIXGATE or LABRIXSET, destroys them, as
%   `clear all` does. Handles of destroyed objects are refused
%   afterwards. The LABRIX class closes its object when the variable is
%   cleared.
%
%   Example
%     D = rand(3, 40, 30);                  % 3 labels, a 40-by-30 grid
%     S = min(abs((0:2)' - (0:2)), 1);      % Potts smoothness
%     h = labrixnew(D, S);
%     [h, labels] = labrixgate(h, 'e');     % expansion to convergence
%     [h, smooth, data] = labrixgate(h, 'n');
%     [h, labels] = labrixgate(h, 'e', [], 2, int32([0 1 40]));  % 3 pixels
%     [h, labels] = labrixgate(h, 'a', 0, 2);                    % one swap
%     labrixgate(h, 'c');
%
%   See also LABRIXNEW, LABRIX, LABRIX_DEMO.

% labrixgate is a MEX module (gateway/); this file holds its help.
