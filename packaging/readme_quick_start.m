function code = readme_quick_start (readme)
  % The code of the README's quick start, as written: the ```matlab blocks
  % of its "Quick start" section, in order, joined into one script. Used by
  % the Octave suite (tests/octave/test_readme.m) and the package's smoke
  % test, so that the README's first steps are run as a newcomer runs them.
  text = fileread (readme);
  from = regexp (text, '^## Quick start', 'once', 'lineanchors');
  if (isempty (from))
    error ('readme_quick_start:section', '%s has no "## Quick start" section', readme);
  endif
  rest = text(from + 1:end);
  to = regexp (rest, '^## ', 'once', 'lineanchors');
  if (! isempty (to))
    rest = rest(1:to - 1);
  endif
  blocks = regexp (rest, '```matlab\n(.*?)```', 'tokens');
  if (isempty (blocks))
    error ('readme_quick_start:code', 'the quick start of %s has no matlab code block', readme);
  endif
  code = strjoin (cellfun (@(b) b{1}, blocks, 'UniformOutput', false), "\n");
endfunction
