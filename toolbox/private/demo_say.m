function demo_say(verbose, varargin)
%DEMO_SAY  Prints a demo's progress line (fprintf's arguments) when VERBOSE.
  if verbose
    fprintf(varargin{:});
  end
end
