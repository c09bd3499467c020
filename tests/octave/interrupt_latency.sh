#!/usr/bin/env bash
# Ctrl-C during a long call, measured: starts octave-cli on
# interrupt_child.m, sends it SIGINT DELAY seconds after the call started,
# and prints the child's report followed by "LATENCY s" (from the signal to
# the caught error). KIND "expansion" (the default) interrupts expansion on
# a WIDTH-by-WIDTH grid with LABELS labels; "creation" interrupts labrixnew
# while it checks the smoothness table of LABELS labels (WIDTH is unused).
# Usage: interrupt_latency.sh MEXDIR [WIDTH [LABELS [DELAY [KIND]]]]
set -u
mexdir=$1
width=${2:-1000}
labels=${3:-64}
delay=${4:-3}
kind=${5:-expansion}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT

octave-cli -q -H --no-window-system \
  --eval "cd('$here'); interrupt_child('$mexdir', $width, $labels, '$kind')" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  grep -q '^READY' "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
sleep "$delay"
sent=$(date +%s.%N)
kill -INT "$pid" 2>/dev/null
for _ in $(seq 1 1200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "TIMEOUT"
  kill -KILL "$pid"
fi
wait "$pid" 2>/dev/null
cat "$out"
caught=$(sed -n 's/^CAUGHT \([0-9.]*\) .*/\1/p' "$out")
if [ -n "$caught" ]; then
  awk -v a="$caught" -v b="$sent" 'BEGIN { printf "LATENCY %.3f\n", a - b }'
fi
