#!/bin/sh
# The factorized approximate inverse XFSAI (bench/RESULTS.md, "XFSAI"): PCG through the solver
# object with XFSAI's defaults on general storage (--mtype 11), b = A*1, x0 = 0, relative
# residual 1e-8, one thread. Usage:
#   bench/fsai_runs.sh BUILD_DIR GROUP   (GROUP: scaling, kinds or petsc)
# scaling: set-up time per row (setup_s / n, printed as setup_per_row_us) over poisson3d 20,
#          40 and 60;
# kinds:   PCG with DIAG, XFSAI and ICHOL on poisson3d 60;
# petsc:   XFSAI against PETSc's CG with hypre's ParaSails (its factorized SPD form) on
#          poisson3d 40 and 60, nos6, bcsstk16, 1138_bus and A_spd01.
B=${1:-build/release}/bench/vandrix_bench
M=tests/data/matrices
T="--threads 1 --timeout 600 --dparm 1=5000 --dparm 2=1e-8"
per_row() {
  awk '{ n = ""; s = ""; for (i = 1; i <= NF; ++i) { if ($i ~ /^n=/) n = substr($i, 3); if ($i ~ /^setup_s=/) s = substr($i, 9) }
         if (n != "" && s != "") printf "%s setup_per_row_us=%.3f\n", $0, 1e6 * s / n; else print }'
}
case "$2" in
scaling)
  for N in 20 40 60; do
    $B --poisson3d $N --mtype 11 $T --repeat 3 --iterative XFSAI,PCG | per_row
  done ;;
kinds)
  for k in DIAG XFSAI ICHOL; do
    $B --poisson3d 60 --mtype 11 $T --iterative $k,PCG
  done ;;
petsc)
  for p in "--poisson3d 40" "--poisson3d 60" "--matrix $M/nos6.mtx" "--matrix $M/bcsstk16.mtx" \
           "--matrix $M/1138_bus.mtx" "--matrix $M/A_spd01.mtx"; do
    $B $p --mtype 11 $T --iterative XFSAI,PCG
    $B $p $T --solvers petsc --petsc cg,hypre --petsc-option -pc_hypre_type=parasails \
      --petsc-option -pc_hypre_parasails_sym=SPD
  done ;;
esac
