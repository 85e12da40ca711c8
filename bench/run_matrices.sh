#!/usr/bin/env bash
# Runs the benchmark on the real matrices of a folder (Matrix Market files), each with the kind
# given in the list below, vandrix and every peer the build holds that takes the kind, at each
# thread count, REPEAT forked runs each. Prints the raw lines; bench/best_runs.sh keeps the best.
#
#   bench/run_matrices.sh BUILD_DIR MATRIX_DIR [THREADS...]     (default threads: 1 8)
#   REPEAT=5 MATRICES="bcsstk16:2 watt_2:11" bench/run_matrices.sh build/release ../matrices 1 8
#   EXTRA="--iparm 2=4" bench/run_matrices.sh build/release ../matrices 1     (options for every run)
set -euo pipefail
build=${1:?usage: run_matrices.sh BUILD_DIR MATRIX_DIR [THREADS...]}
dir=${2:?usage: run_matrices.sh BUILD_DIR MATRIX_DIR [THREADS...]}
shift 2
threads=("$@")
[ ${#threads[@]} -eq 0 ] && threads=(1 8)
bench="$build/bench/vandrix_bench"
repeat=${REPEAT:-3}
timeout=${TIMEOUT:-120}
# name:kind, the matrices with n >= 1,000 of the development set
matrices=${MATRICES:-"A_spd01:2 A_symmetric01:2 1138_bus:2 bcsstk16:2 C9840:2
  sqd_ksip_2x2_it0:-2 sqd_mosarqp2_2x2_it0:-2 ACTIVSg200_AC_add9_01:-2 sqd_aug3d_2x2_it0:-2
  sqd_stcqp1_2x2_it0:-2 sqd_powell20_2x2_it0:-2 sqd_liswet1_2x2_it0:-2
  olm1000:11 A_asymmetric01:11 rajat19:11 adder_dcop_05:11 watt_2:11 cryg2500:11"}
for t in "${threads[@]}"; do
  for case in $matrices; do
    IFS=: read -r name kind <<<"$case"
    "$bench" --matrix "$dir/$name.mtx" --mtype "$kind" --threads "$t" --repeat "$repeat" \
      --timeout "$timeout" ${EXTRA:-} --peers || true
  done
done
