classdef Labrix < handle
%LABRIX  A Labrix optimizer object that closes itself when it is cleared.
%
%   OBJ = LABRIX(D, S)           grid of W-by-H pixels (an L-by-W-by-H-by-Z D:
%                                a volume of W-by-H-by-Z voxels)
%   OBJ = LABRIX(D, S, HW, VW)   grid with a weight per neighbour pair
%   OBJ = LABRIX(D, S, 'DownWeights', DW, 'RightWeights', RW)   the same,
%                                weights named by their image direction
%   OBJ = LABRIX(D, S, G)        general graph of N pixels
%   OBJ = LABRIX(..., 'Labels', LABELS, 'RandomOrder', FLAG, 'Seed', N, 'Verbose', V)
%   OBJ = LABRIX(..., 'Reuse', FLAG, 'ReuseMemory', BYTES, 'Tolerance', T)
%   OBJ = LABRIX(..., 'Connectivity', C, 'Weights', WT, 'Threads', N)
%   OBJ = LABRIX(..., 'LabelCost', H)
%
%   The constructor takes the arguments of LABRIXNEW (see its help for D, S,
%   HW, VW, G and the options 'Labels', 'RandomOrder', 'Seed', 'Reuse',
%   'ReuseMemory', 'Tolerance', 'Connectivity', 'Weights', 'Threads' and
%   'LabelCost') plus the
%   class's own options 'DownWeights', 'RightWeights' and 'Verbose'. Option
%   names match in any case, and each option is given once: a repeated
%   one, the class's own included, is refused (Labrix:new, naming both
%   argument positions as given).
%
%   Grids and volumes. 'Connectivity' is 4 (the default) or 8 on a 2-D
%   grid, 6 (the default), 18 or 26 on a volume; 'Weights', WT gives one
%   weight per pixel and forward step, WT(x, y, k) or WT(x, y, z, k), in the
%   step order LABRIXNEW's help shows. Without it a face pair weighs 1, an
%   edge diagonal 1/sqrt(2) and a corner diagonal 1/sqrt(3). The object is closed by
%   CLOSE, by DELETE, or when the last variable that holds it is cleared.
%
%   Reuse (on by default): each label's expansion move resumes from the flow
%   it ended with, and a move whose inputs did not change since it last ran
%   is skipped; the labellings are those of plain moves, to the bit when
%   every cost and weight is an integer (the default weights of diagonal
%   pairs, 1/sqrt(2) and 1/sqrt(3), are not: near-ties may then settle the
%   other way). It keeps 16 bytes per pixel and label on a 4-connected grid
%   (8 + 4*C/2 on others), within 'ReuseMemory' bytes (default: a quarter of
%   the memory the process can still get when the object is built, limits
%   such as ulimit -v and a container's included); memory the system
%   refuses for it later makes the object drop its kept flows and run plain
%   moves, with the same results. See LABRIXNEW. 'Tolerance', T (default 0) also stops EXPAND() and SWAP()
%   after a pass that lowered the energy by at most T times its size: the
%   plain run stopped early.
%
%   Threads. A fresh expansion move on a grid or volume of at least 100000
%   pixels solves its regions on several threads at once and merges them,
%   with the labels of one thread (exactly so with integer costs). 'Threads',
%   N (default 0: the processors the process may use) sets how many; the
%   Threads property reads and changes it on the live object. Swap moves,
%   EXPANDAT, moves resumed by reuse and general graphs run on one thread.
%
%   Weights by image direction. A labelling LAB is W-by-H, shaped like the
%   image, so LAB(r, c) is image row r, column c. DW(r, c) weighs the pair
%   (r, c)-(r+1, c), the pixel and the one below it; RW(r, c) weighs
%   (r, c)-(r, c+1), the pixel and the one to its right:
%
%            c       c+1
%      r   [p] --RW(r,c)-- [ ]
%           |
%        DW(r,c)
%           |
%      r+1 [ ]
%
%   DW and RW are W-by-H like LAB (DW's last row and RW's last column are
%   not used) and are labrixnew's HW and VW: HW pairs pixels along MATLAB's
%   first dimension (down the rows), VW along the second (across the
%   columns). So for an image IMG, the vertical gradient abs(diff(IMG, 1, 1))
%   belongs in DW, the horizontal abs(diff(IMG, 1, 2)) in RW. Giving one of
%   them alone weighs the other direction by 1.
%
%   Labels are 0-based int32, as in LABRIXGATE; a labelling is W-by-H, shaped
%   like the image (W-by-H-by-Z on a volume, 1-by-N on a general graph).
%   Pixel indices given to EXPANDAT are 1-based MATLAB linear indices into
%   that array.
%
%   Methods
%     LAB = OBJ.expand()             expansion to convergence
%     LAB = OBJ.expand(N)            at most N passes (N = 1: one pass)
%     LAB = OBJ.expand([], LABEL)    one expansion move on LABEL
%     LAB = OBJ.expandAt(LABEL, IDX) one expansion move on LABEL in which
%                                    only the pixels IDX may switch: 1-based
%                                    linear indices, or a logical mask
%                                    shaped like the labelling (grids and
%                                    volumes with a smoothness table only;
%                                    an empty list changes nothing)
%     LAB = OBJ.swap()               swap to convergence
%     LAB = OBJ.swap(N)              at most N passes (N = 1: one pass)
%     LAB = OBJ.swap(LABEL1, LABEL2) one swap move on a label pair
%     LAB = OBJ.labels()             the current labelling
%     OBJ.setLabels(LAB)             set it: N labels 0..L-1, any shape; int32
%                                    or any numeric class holding integers
%     [TOTAL, DATA, SMOOTH, LABELCOST] = OBJ.energy()   energies, 1-by-1
%                                    singles: LABELCOST is the sum of the
%                                    'LabelCost' of every label in use (0
%                                    without label costs), and TOTAL =
%                                    (DATA + SMOOTH) + LABELCOST, the sum
%                                    the drivers compare
%     OBJ.setData(D)                 new data costs, D shaped as at creation
%     OBJ.setData(ROWS, IDX)         new data costs of the pixels IDX (1-based
%                                    linear indices or a logical mask shaped
%                                    like the labelling): ROWS is
%                                    L-by-numel(IDX), column k the costs of
%                                    pixel IDX(k) (of find(IDX) for a mask)
%     OBJ.setSmoothness(S)           a new L-by-L smoothness table
%     OBJ.setWeights(HW, VW)         new weights: HW, VW (DownWeights,
%     OBJ.setWeights(WT)             RightWeights) or WT on a grid, G (the
%     OBJ.setWeights(G)              pairs the object has) on a graph
%     OBJ.setLabelCosts(H)           new label costs: L values >= 0, or [] for
%                                    none
%     OBJ.close()                    destroy the object now (again: no-op)
%   The moves return the labelling only when an output is requested.
%
%   New costs on a live object (see LABRIXSET): the labelling stays, ENERGY
%   reads the new costs at once, and later moves give the labels a new
%   object with the new costs, started from the same labelling, would give.
%   New data costs keep what 'Reuse' keeps, brought up to date in time
%   proportional to the pixels changed: a stroke of a few hundred pixels
%   makes the next EXPAND cost about what it changes. New smoothness costs
%   or weights drop the kept flows (the next pass plants them afresh).
%   The checks and messages are LABRIXSET's (Labrix:set); SETDATA checks IDX
%   as EXPANDAT does, under Labrix:set.
%
%   A driver runs passes while a pass strictly lowers the total energy, at
%   most N of them (1000000000 without N), and with 'Tolerance', T only
%   while a pass lowers it by more than T times its size before the pass.
%   With 'Verbose' the passes of
%   expand() and swap(), with or without N, are made one by one from this
%   class with the same stopping rule and the same results, and each prints
%     expand pass 3: energy 1234.5, change -12.25, 0.041 s
%   (swap: "swap pass ..."): the pass number, the total energy after the
%   pass, its change from the energy before the pass, and the seconds the
%   pass took. A pass still running after OBJ.ProgressAfter seconds (3 by
%   default) also prints, from inside the module, how far it got, about
%   every 10 seconds and once when it ends:
%     expansion pass: 17 of 64 labels, 12.3 s
%     swap pass: 900 of 2016 label pairs, 10.0 s
%   Those lines appear while the pass runs, in octave-cli as in the GUI,
%   and cost one clock read per move. OBJ.Verbose can be changed at any
%   time.
%
%   Without 'Seed', a run with 'RandomOrder' true (the default) visits the
%   labels in an order drawn from the C library's rand(), seeded from the
%   clock, and results can differ from run to run. With 'Seed', N the
%   object draws its order from a generator of its own: the same seed gives
%   the same run, whatever other objects do in between.
%
%   The class checks a few mistakes itself, with the module's identifier
%   and a message that gives the expected range: D with its labels not in
%   the first dimension (Labrix:new: an image-shaped W-by-H-by-L D, or an
%   N-by-L D), labels that are not whole numbers, out of 0..L-1, or look
%   1-based (values 1 to L), in 'Labels' (Labrix:new) and SETLABELS
%   (Labrix:SetLabels), the labels of EXPAND([], LABEL) (Labrix:Expand),
%   SWAP(LABEL1, LABEL2) (Labrix:swap) and EXPANDAT(LABEL, IDX)
%   (Labrix:expandAt), and EXPAND(N, LABEL) with a pass limit N beside the
%   label (Labrix:Expand). Other errors of LABRIXNEW, LABRIXGATE and
%   LABRIXSET pass through unchanged (identifier
%   and message); after CLOSE every method but CLOSE fails with
%   Labrix:handle "LX handle is not valid". `clear functions` and `clear
%   all` destroy every object of the modules, and so does clearing the
%   last of LABRIXNEW, LABRIXGATE and LABRIXSET that is loaded (`clear
%   labrixnew` keeps them only while another is loaded; the methods load
%   LABRIXGATE): a
%   variable that outlives them fails in every method, CLOSE included,
%   with the same error, and clearing it is silent. EXPANDAT refuses, with
%   Labrix:expandAt, indices that are not real integers or lie outside
%   1..N (they are 1-based), and a logical mask of another shape than the
%   labelling; repeated indices are refused by the module (Labrix:Expand).
%   A refused call moves nothing.
%
%   Objects and their handles live in the process that created them and
%   never cross processes: with worker processes (for example Octave's
%   parcellfun), build, use and close each object inside the worker and
%   return labellings, never a Labrix object or its Handle (see
%   labrix_batch_demo).
%
%   Properties (read-only except Verbose and ProgressAfter)
%     Handle      the uint32 handle for LABRIXGATE (0 after close)
%     NumLabels   L
%     NumPixels   N
%     LabelSize   size of a labelling: [W H] on a grid, [W H Z] on a
%                 volume, [1 N] on a graph
%     IsGrid      true for a grid or a volume
%     Connectivity  4 or 8 on a 2-D grid, 6, 18 or 26 on a volume, 0 on a
%                 general graph
%     Tolerance   the 'Tolerance' the object was built with (0: none)
%     Threads     the threads of an expansion move; set it to change them
%                 (1 to 64, or 0 for the default), as labrixgate(H, 't', N)
%     Verbose     print one line per pass, and progress in long passes
%     ProgressAfter  seconds into a pass before its progress lines start
%
%   Example
%     D = rand(3, 40, 30);
%     obj = Labrix(D, 1 - eye(3), 'RandomOrder', false, 'Verbose', true);
%     lab = obj.expand();            % prints one line per pass
%     [total, data, smooth] = obj.energy();
%     lab = obj.expandAt(2, find(lab == 0));   % pixels now at label 0
%     clear obj                      % closes the object
%
%   See also LABRIXNEW, LABRIXGATE, LABRIXSET, LABRIX_DEMO, LABRIX_INTERACTIVE_DEMO.

  properties (SetAccess = private)
    Handle = uint32(0);
    NumLabels = 0;
    NumPixels = 0;
    LabelSize = [0 0];
    IsGrid = true;
    Connectivity = 4;
    Tolerance = 0;
  end

  properties
    Verbose = false;
    ProgressAfter = 3;
  end

  properties (Dependent)
    Threads
  end

  methods
    function obj = Labrix(varargin)
      % 'Verbose', 'DownWeights' and 'RightWeights' are this class's own
      % options: take them out before labrixnew sees the arguments. Options
      % start at the first char argument and come in name/value pairs.
      args = varargin;
      verbose = false;
      weights = {[], []};
      named = [false, false];
      k = 1;
      while k <= numel(args) && ~ischar(args{k})
        k = k + 1;
      end
      positional = k - 1;
      Labrix.refuseRepeatedOptions(args, positional);
      while k <= numel(args)
        if ischar(args{k}) && k < numel(args) && any(strcmpi(args{k}, {'Verbose', 'DownWeights', 'RightWeights'}))
          switch lower(args{k})
            case 'verbose'
              verbose = Labrix.flagValue(args{k + 1});
            case 'downweights'
              weights{1} = args{k + 1};
              named(1) = true;
            otherwise
              weights{2} = args{k + 1};
              named(2) = true;
          end
          args(k:k + 1) = [];
        else
          k = k + 2;
        end
      end
      if any(named)
        args = Labrix.placeNamedWeights(args, positional, weights, named);
        positional = 4;
      end
      Labrix.checkArguments(args, positional);
      obj.Handle = labrixnew(args{:});
      obj.Verbose = verbose;
      % labrixnew has checked every option; the passes made from here
      % (with Verbose) stop by the same tolerance as its drivers.
      D = args{1};
      obj.Connectivity = 4 + 2 * (ndims(D) == 4);
      for k = positional + 1:2:numel(args) - 1
        if ischar(args{k}) && strcmpi(args{k}, 'Tolerance')
          obj.Tolerance = double(args{k + 1});
        elseif ischar(args{k}) && strcmpi(args{k}, 'Connectivity')
          obj.Connectivity = double(args{k + 1});
        end
      end
      obj.NumLabels = size(D, 1);
      obj.IsGrid = positional ~= 3;
      if ~obj.IsGrid
        obj.LabelSize = [1, size(D, 2)];
        obj.Connectivity = 0;
      elseif ndims(D) == 4
        obj.LabelSize = [size(D, 2), size(D, 3), size(D, 4)];
      else
        obj.LabelSize = [size(D, 2), size(D, 3)];
      end
      obj.NumPixels = prod(obj.LabelSize);
    end

    function set.Verbose(obj, value)
      obj.Verbose = Labrix.flagValue(value);
    end

    function set.ProgressAfter(obj, value)
      if ~(isnumeric(value) && isreal(value) && isscalar(value) && value >= 0 && value <= 1e9)
        error('Labrix:ProgressAfter', 'ProgressAfter must be a number of seconds from 0 to 1e9');
      end
      obj.ProgressAfter = double(value);
    end

    function n = get.Threads(obj)
      Labrix.requireLive(obj);
      [obj.Handle, n] = labrixgate(obj.Handle, 't');
    end

    function set.Threads(obj, n)
      Labrix.requireLive(obj);
      obj.Handle = labrixgate(obj.Handle, 't', n);
    end

    % Every method below calls requireLive first (see there).

    function varargout = expand(obj, varargin)
      Labrix.requireLive(obj);
      [varargout{1:nargout}] = obj.move('e', 'expand', nargout, varargin);
    end

    function varargout = swap(obj, varargin)
      Labrix.requireLive(obj);
      [varargout{1:nargout}] = obj.move('a', 'swap', nargout, varargin);
    end

    function varargout = expandAt(obj, label, idx)
      % The one place where 1-based MATLAB indices become the module's
      % 0-based int32 pixel indices.
      Labrix.requireLive(obj);
      if nargin < 3
        error('Labrix:expandAt', ...
              'expected obj.expandAt(LABEL, IDX): a label and the pixels that may take it');
      end
      % The label and the pixels are checked here, before anything moves,
      % where the messages can say what the class expects.
      Labrix.checkMoveLabel(label, obj.NumLabels, 'Labrix:expandAt', 'LABEL');
      pixels = Labrix.pixelIndices(idx, obj.LabelSize, 'Labrix:expandAt');
      if isempty(pixels)
        % An empty list changes nothing. It does not go to the module: a
        % host may pass an empty array without data, which the module takes
        % for "no list" and expands over the whole grid. The labels are
        % read all the same, so a closed object is refused here too.
        lab = obj.labels();
        if nargout > 0
          varargout{1} = lab;
        end
        return;
      end
      if nargout > 0
        [obj.Handle, varargout{1}] = labrixgate(obj.Handle, 'e', [], label, pixels);
      else
        obj.Handle = labrixgate(obj.Handle, 'e', [], label, pixels);
      end
    end

    function lab = labels(obj)
      Labrix.requireLive(obj);
      [obj.Handle, lab] = labrixgate(obj.Handle, 'g');
    end

    function setLabels(obj, lab)
      % Integer values of any real numeric class become int32; anything
      % else goes to the module as it is, which refuses it.
      Labrix.requireLive(obj);
      if nargin < 2
        error('Labrix:SetLabels', 'expected obj.setLabels(LABELS): one label per pixel');
      end
      Labrix.checkLabelValues(lab, obj.NumLabels, 'Labrix:SetLabels', 'labels');
      if isnumeric(lab) && isreal(lab) && ~isa(lab, 'int32') && all(lab(:) == fix(lab(:))) ...
          && all(abs(double(lab(:))) < 2^31)
        lab = int32(lab);
      end
      obj.Handle = labrixgate(obj.Handle, 's', lab);
    end

    function setData(obj, varargin)
      % The one place where the 1-based pixels of setData become the
      % module's 0-based int32 indices; every other check is labrixset's.
      Labrix.requireLive(obj);
      if numel(varargin) == 1
        obj.Handle = labrixset(obj.Handle, 'Data', varargin{1});
      elseif numel(varargin) == 2
        pixels = Labrix.pixelIndices(varargin{2}, obj.LabelSize, 'Labrix:set');
        obj.Handle = labrixset(obj.Handle, 'Data', varargin{1}, pixels);
      else
        error('Labrix:set', ['expected obj.setData(D), every data cost, or obj.setData(ROWS, IDX), ' ...
               'the costs of the pixels IDX']);
      end
    end

    function setSmoothness(obj, varargin)
      Labrix.requireLive(obj);
      obj.Handle = labrixset(obj.Handle, 'Smoothness', varargin{:});
    end

    function setWeights(obj, varargin)
      Labrix.requireLive(obj);
      obj.Handle = labrixset(obj.Handle, 'Weights', varargin{:});
    end

    function setLabelCosts(obj, h)
      Labrix.requireLive(obj);
      obj.Handle = labrixset(obj.Handle, 'LabelCost', h);
    end

    function [total, data, smooth, labelcost] = energy(obj)
      Labrix.requireLive(obj);
      [obj.Handle, smooth, data, labelcost] = labrixgate(obj.Handle, 'n');
      % Singles summed in the optimizer's own order.
      total = data + smooth;
      if labelcost ~= 0
        total = total + labelcost;
      end
    end

    function close(obj)
      Labrix.requireLive(obj);
      if obj.Handle ~= 0
        h = obj.Handle;
        obj.Handle = uint32(0);
        labrixgate(h, 'c');
      end
    end

    function delete(obj)
      % Runs when the object is cleared. The module may already have
      % destroyed the object (clear all): a refused close is no error here.
      % While the host shuts down the property may no longer be settable,
      % which is no error either: the object is going away.
      h = obj.Handle;
      if h ~= 0
        try
          labrixgate(h, 'c');
        catch
        end
        try
          obj.Handle = uint32(0);
        catch
        end
      end
    end

    function disp(obj)
      if obj.Handle == 0
        fprintf('  Labrix object (closed)\n');
      elseif obj.IsGrid
        fprintf('  Labrix object: %s grid, %d-connected, %d labels, handle %u\n', ...
                Labrix.dimsText(obj.LabelSize), obj.Connectivity, obj.NumLabels, obj.Handle);
      else
        fprintf('  Labrix object: graph of %d pixels, %d labels, handle %u\n', ...
                obj.NumPixels, obj.NumLabels, obj.Handle);
      end
    end
  end

  methods (Access = private)
    function varargout = move(obj, mode, name, nout, args)
      % Verbose runs of the drivers (no argument, or a pass limit that is a
      % plain number) go pass by pass from here; every other form goes to
      % the module as it is.
      % The labels a single move names are checked here, where the message
      % can give the range; the module refuses anything else.
      if strcmp(mode, 'e') && numel(args) >= 2
        if ~(isnumeric(args{1}) && isempty(args{1}))
          error('Labrix:Expand', ['one expansion move on a label is obj.expand([], LABEL): the first argument ' ...
                 '(a pass limit) must be [] when a label follows']);
        end
        Labrix.checkMoveLabel(args{2}, obj.NumLabels, 'Labrix:Expand', 'LABEL');
      elseif strcmp(mode, 'a') && numel(args) == 2
        Labrix.checkMoveLabel(args{1}, obj.NumLabels, 'Labrix:swap', 'LABEL1');
        Labrix.checkMoveLabel(args{2}, obj.NumLabels, 'Labrix:swap', 'LABEL2');
      end
      % Progress lines inside a long pass come from the module; they follow
      % Verbose whichever way the passes are run.
      obj.Handle = labrixgate(obj.Handle, 'v', obj.Verbose, obj.ProgressAfter);
      limit = [];
      if obj.Verbose
        if isempty(args)
          limit = 1000000000;
        elseif numel(args) == 1 && Labrix.isPlainCount(args{1})
          limit = fix(double(args{1}));
        end
      end
      if isempty(limit)
        if nout > 0
          [obj.Handle, varargout{1}] = labrixgate(obj.Handle, mode, args{:});
        else
          obj.Handle = labrixgate(obj.Handle, mode, args{:});
        end
        return;
      end
      obj.runPasses(mode, name, limit);
      if nout > 0
        varargout{1} = obj.labels();
      end
    end

    function runPasses(obj, mode, name, limit)
      % The drivers' loop, step for step: the first pass runs whenever the
      % limit allows one, whatever the energy (negative energies included);
      % after it, passes go on while the last pass lowered the total energy
      % strictly, by more than Tolerance times its size before the pass,
      % and fewer than limit passes ran. The total is the single sum data +
      % smooth (+ label costs), as the driver forms it, so a NaN ends the
      % loop (no comparison with it holds).
      current = obj.energy();
      previous = current;
      done = 0;
      while done < limit
        if done > 0 && ~(previous > current)
          break;
        end
        if done > 0 && obj.Tolerance > 0 && ...
            double(previous) - double(current) <= obj.Tolerance * abs(double(previous))
          break;
        end
        previous = current;
        current = obj.onePass(mode, name, done + 1, previous);
        done = done + 1;
      end
    end

    function current = onePass(obj, mode, name, pass, previous)
      started = tic;
      obj.Handle = labrixgate(obj.Handle, mode, 1);
      seconds = toc(started);
      current = obj.energy();
      fprintf('%s pass %d: energy %.8g, change %.8g, %.3f s\n', ...
              name, pass, current, current - previous, seconds);
    end
  end

  methods (Static, Access = private)
    function requireLive(obj)
      % `clear functions` (and `clear all`) clears this class, and the
      % modules destroy every object they hold. A variable that outlives it
      % belongs to the cleared class definition: Octave then refuses its
      % private members ("method ... has private access", "property ...
      % has private access") and finds no private method called as
      % f(obj, ...), even from its own methods, so they never reach the
      % module's refusal. Writing the handle back to itself is the cheapest
      % probe of that state, which is reported as the dead handle it is.
      % Only static methods called through the class name are still found,
      % so this is one.
      try
        obj.Handle = obj.Handle;
      catch
        error('Labrix:handle', 'LX handle is not valid');
      end
    end

    function refuseRepeatedOptions(args, positional)
      % Each option may be given once, the class's own as labrixnew's (any
      % case); checked here as well so that the message counts the
      % arguments as they were given, before the class takes out its own.
      names = {'Labels', 'RandomOrder', 'Seed', 'Reuse', 'ReuseMemory', 'Tolerance', 'Connectivity', ...
               'Weights', 'Threads', 'LabelCost', 'Verbose', 'DownWeights', 'RightWeights'};
      given = zeros(1, numel(names));
      for k = positional + 1:2:numel(args)
        if ~(ischar(args{k}) && isrow(args{k}))
          continue;
        end
        n = find(strcmpi(args{k}, names), 1);
        if isempty(n)
          continue;
        end
        if given(n) > 0
          error('Labrix:new', 'option ''%s'' is given twice (arguments %d and %d); give each option once', ...
                names{n}, given(n), k);
        end
        given(n) = k;
      end
    end

    function ok = isPlainCount(n)
      ok = isnumeric(n) && isreal(n) && isscalar(n) && isfinite(n) && abs(double(n)) < 2^31;
    end

    function args = placeNamedWeights(args, positional, weights, named)
      % DownWeights and RightWeights become labrixnew's HW and VW: a
      % labelling is W-by-H, so image row r is x = r - 1 and the pair
      % (r, c)-(r+1, c) is (x, y)-(x+1, y), which HW weighs.
      if positional ~= 2
        error('Labrix:new', ['DownWeights and RightWeights weigh the pairs of a grid Labrix(D, S, ...); ' ...
               'they cannot be combined with positional HW, VW or a graph G (got %d array arguments, expected 2)'], ...
              positional);
      end
      D = args{1};
      sz = [size(D, 2), size(D, 3)];
      for k = 1:2
        if ~named(k)
          weights{k} = ones(sz);
        end
      end
      names = {'DownWeights', 'RightWeights'};
      for k = 1:2
        w = weights{k};
        if (isnumeric(w) || islogical(w)) && ~isequal(size(w), sz)
          error('Labrix:new', '%s must be %d-by-%d, shaped like the labelling (size(D, 2)-by-size(D, 3)); got %s', ...
                names{k}, sz(1), sz(2), Labrix.sizeText(w));
        end
      end
      args = [args(1:2), weights, args(3:end)];
    end

    function checkArguments(args, positional)
      % The mistakes a module would report only tersely: D with its labels
      % in the wrong dimension, and initial labels that are 1-based or not
      % whole numbers. Everything else goes to labrixnew as it is.
      if numel(args) < 2
        return;
      end
      D = args{1};
      S = args{2};
      if ~(isnumeric(D) && isnumeric(S) && ndims(S) == 2 && size(S, 1) == size(S, 2) && ~isempty(S))
        return;
      end
      L = size(S, 1);
      if size(D, 1) ~= L
        if positional ~= 3 && ndims(D) == 3 && size(D, 3) == L
          error('Labrix:new', ['D is %s, but its first dimension must be the labels: D is L-by-W-by-H ' ...
                 'with L = size(S, 1) = %d. For an image-shaped W-by-H-by-L array use permute(D, [3 1 2])'], ...
                Labrix.sizeText(D), L);
        elseif positional ~= 3 && ndims(D) == 4 && size(D, 4) == L
          error('Labrix:new', ['D is %s, but its first dimension must be the labels: D is L-by-W-by-H-by-Z ' ...
                 'with L = size(S, 1) = %d. For a volume-shaped W-by-H-by-Z-by-L array use permute(D, [4 1 2 3])'], ...
                Labrix.sizeText(D), L);
        elseif ndims(D) == 2 && size(D, 2) == L
          error('Labrix:new', ['D is %s, but its first dimension must be the labels: D is L-by-N ' ...
                 '(or L-by-W) with L = size(S, 1) = %d. For an N-by-L array use D.'''], Labrix.sizeText(D), L);
        end
      end
      for k = positional + 1:2:numel(args) - 1
        if ischar(args{k}) && strcmpi(args{k}, 'Labels')
          Labrix.checkLabelValues(args{k + 1}, L, 'Labrix:new', 'Labels');
        end
      end
    end

    function checkLabelValues(lab, L, id, name)
      % Labels are 0-based: 0 to L-1. Only numeric values are checked here.
      if ~(isnumeric(lab) && isreal(lab)) || isempty(lab)
        return;
      end
      v = double(lab(:));
      bad = find(v ~= fix(v) | ~isfinite(v), 1);
      if ~isempty(bad)
        error(id, '%s must be whole numbers, 0-based labels from 0 to %d; element %d is %g', ...
              name, L - 1, bad, v(bad));
      end
      bad = find(v < 0 | v > L - 1, 1);
      if isempty(bad)
        return;
      end
      if min(v) >= 1 && max(v) == L
        error(id, ['%s look 1-based (values 1 to %d): labels are 0-based, from 0 to %d; ' ...
               'subtract 1 (e.g. labels - 1)'], name, L, L - 1);
      end
      error(id, '%s must be 0-based labels from 0 to %d; element %d is %g', name, L - 1, bad, v(bad));
    end

    function pixels = pixelIndices(idx, shape, id)
      % 1-based linear indices or a logical mask shaped like the labelling,
      % as the module's 0-based int32 pixel indices.
      if islogical(idx)
        if ~Labrix.sameShape(size(idx), shape)
          error(id, 'a logical mask must be shaped like labels() (%s); got %s', ...
                Labrix.dimsText(shape), Labrix.sizeText(idx));
        end
        idx = find(idx);
      end
      if ~isnumeric(idx) || ~isreal(idx) || any(idx(:) ~= fix(idx(:))) || any(~isfinite(idx(:)))
        error(id, 'pixel indices must be real integers (1-based linear indices) or a logical mask');
      end
      bad = find(idx(:) < 1 | idx(:) > prod(shape), 1);
      if ~isempty(bad)
        error(id, ['pixel indices are 1-based MATLAB linear indices, from 1 to %d; ' ...
               'element %d is %g'], prod(shape), bad, double(idx(bad)));
      end
      pixels = int32(double(idx(:)) - 1);
    end

    function checkMoveLabel(label, L, id, name)
      if isnumeric(label) && isreal(label) && isscalar(label) && ...
          ~(double(label) >= 0 && double(label) <= L - 1 && double(label) == fix(double(label)))
        error(id, '%s must be a 0-based label, a whole number from 0 to %d; got %g', name, L - 1, double(label));
      end
    end

    function same = sameShape(sz, shape)
      % Sizes equal up to trailing singleton dimensions.
      n = max(numel(sz), numel(shape));
      same = isequal([sz, ones(1, n - numel(sz))], [shape, ones(1, n - numel(shape))]);
    end

    function t = sizeText(a)
      t = Labrix.dimsText(size(a));
    end

    function t = dimsText(sz)
      t = sprintf('%d-by-', sz);
      t = t(1:end - 4);
    end

    function v = flagValue(value)
      if ~((islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value)) || isnan(double(value))
        error('Labrix:Verbose', 'Verbose must be a logical or numeric scalar');
      end
      v = logical(value);
    end
  end
end
