#!/usr/bin/env bash
# Runs every benchmark program of the build, one after the other.
#
# bench_moves runs its expansion, swap and stereo64 cases by default; its
# case at the scale of a photograph (a generated 4000-by-3000 image, 8
# labels, Potts smoothness, expansion to convergence), which takes a minute
# or two and about 3 GB, runs only when named, and LABRIX_BENCH_REUSE=0
# runs the plain moves instead of the resumed ones:
#   LABRIX_BENCH_CASES=expansion,swap,stereo64,large bash bench/run_all.sh build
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
