#!/usr/bin/env bash
# Runs the benchmark suite: each problem of the list at each thread count, vandrix and every
# peer the build holds that takes the kind, REPEAT runs each (the better is kept by
# bench/best_runs.sh). Prints the raw lines; tee them into a file.
#
#   bench/run_suite.sh BUILD_DIR [THREADS...]      (default threads: 1 15)
#   REPEAT=2 TIMEOUT=600 PROBLEMS="poisson3d:60:2 convdiff3d:40:11" bench/run_suite.sh build 1 15
set -euo pipefail
build=${1:?usage: run_suite.sh BUILD_DIR [THREADS...]}
shift
threads=("$@")
[ ${#threads[@]} -eq 0 ] && threads=(1 15)
bench="$build/bench/vandrix_bench"
repeat=${REPEAT:-2}
timeout=${TIMEOUT:-600}   # seconds a single run may take before it is ended
# generator:size:kind
problems=${PROBLEMS:-"poisson3d:60:2 convdiff3d:40:11 convdiff3d:60:11 stokes3d:30:-2 helmholtz3d:40:6"}
for t in "${threads[@]}"; do
  for case in $problems; do
    IFS=: read -r gen size kind <<<"$case"
    "$bench" "--$gen" "$size" --mtype "$kind" --threads "$t" --repeat "$repeat" --timeout "$timeout" \
      --peers || true
  done
done
