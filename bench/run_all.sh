#!/usr/bin/env bash
# Runs every benchmark program of the build, one after the other.
#
# bench_moves runs its expansion, swap and stereo64 cases by default; its
# case at the scale of a photograph (a generated 4000-by-3000 image, 8
# labels, Potts smoothness, expansion to convergence), which takes a minute
# or two and about 3 GB, runs only when named, and LABRIX_BENCH_REUSE=0
# runs the plain moves instead of the resumed ones:
#   LABRIX_BENCH_CASES=expansion,swap,stereo64,large bash bench/run_all.sh build
# bench_grids runs its eight and volume cases by default; its 256^3 volume
# (about 5 GB and a few minutes) runs only when named. LABRIX_BENCH_CASES
# goes to every program, and each runs the cases it knows of the list:
#   LABRIX_BENCH_CASES=eight,volume,volume256 bash bench/run_all.sh build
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
