function opt = demo_options(opt, args, first, demo)
%DEMO_OPTIONS  Name-value options of the Labrix demos.
%   OPT = DEMO_OPTIONS(OPT, ARGS, FIRST, DEMO) reads ARGS{FIRST:end} as
%   pairs of an option name (any case) and a value; each sets the field of
%   OPT with that name. Anything else is refused with the identifier
%   "DEMO:option" and a message that lists the option names.

  names = fieldnames(opt);
  for k = first:2:numel(args)
    match = [];
    if ischar(args{k})
      match = find(strcmpi(args{k}, names));
    end
    if isempty(match) || k == numel(args)
      error([demo ':option'], 'argument %d: expected an option name followed by a value (%s)', ...
            k, strjoin(names', ', '));
    end
    opt.(names{match}) = args{k + 1};
  end
end
