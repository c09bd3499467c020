#!/usr/bin/env bash
# Reuse under a process memory limit: runs memory_limit_child.m in
# octave-cli under `ulimit -v` set to what a first run of octave-cli holds
# once it has loaded the modules, plus HEADROOM_MB (default 64), and prints
# the child's report. The limit is an address-space limit, as the issue's
# `ulimit -v 800000` was, scaled to a problem that runs in seconds.
# Usage: memory_limit.sh MEXDIR [HEADROOM_MB]
set -u
mexdir=$1
headroom=${2:-64}
here=$(cd "$(dirname "$0")" && pwd)
octave="octave-cli -q -H --no-window-system"
base=$($octave --eval "addpath('$mexdir'); h = labrixnew(zeros(2, 3), 1 - eye(2)); labrixgate(h, 'c'); s = fileread('/proc/self/status'); printf('%s\n', regexp(s, 'VmSize:\s*(\d+)', 'tokens', 'once'){1});" 2>/dev/null | tail -1)
case $base in
  ''|*[!0-9]*) echo "NO BASELINE ($base)"; exit 1 ;;
esac
limit=$((base + headroom * 1024))
echo "LIMIT ${limit} kB"
(ulimit -v "$limit" && $octave --eval "cd('$here'); memory_limit_child('$mexdir')") 2>&1
