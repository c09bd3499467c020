#!/usr/bin/env bash
# Runs every benchmark program of the build, one after the other.
#
# bench_moves has a case at the scale of a photograph (a generated
# 4000-by-3000 image, 8 labels, Potts smoothness, expansion to convergence)
# that takes about a minute of processor time and 2.1 GiB; it is off by
# default. LABRIX_BENCH_LARGE=1 adds it to the run, LABRIX_BENCH_LARGE=only
# runs it alone:
#   LABRIX_BENCH_LARGE=1 bash bench/run_all.sh build
set -euo pipefail
build=${1:-build}
found=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ $found -eq 1 ] || echo "no benchmarks built"
