#!/bin/sh
# Algebraic multigrid AMG as the preconditioner of GMRES (bench/RESULTS.md, "AMG"), one thread,
# b = A*1, x0 = 0, relative residual 1e-8. Usage:
#   bench/amg_runs.sh BUILD_DIR GROUP   (GROUP: scaling or petsc)
# scaling: vandrix_amg_bench over laplace2d 200..2000 and poisson3d 20..80 with the kind's
#          by-name settings (3 levels, min size 3) and with a deeper hierarchy (8 levels, min
#          size 500): GMRES steps, set-up time per unknown;
# petsc:   GMRES(2) + AMG by name through vandrix_bench (tolerance 1e-10 of its left-preconditioned
#          criterion; the true residual is recomputed) against PETSc's GMRES with hypre's
#          BoomerAMG (1e-8 on the unpreconditioned residual) on laplace2d 400 and 1000,
#          poisson3d 40 and 80 and bcsstk16.
D=${1:-build/release}/bench
M=tests/data/matrices
T="--threads 1 --timeout 600 --dparm 1=300 --dparm 2=1e-8"
case "$2" in
scaling)
  $D/vandrix_amg_bench --laplace2d 200,400,1000,2000 --poisson3d 20,40,80
  $D/vandrix_amg_bench --laplace2d 200,400,1000,2000 --poisson3d 20,40,80 --max-levels 8 --min-size 500 ;;
petsc)
  for p in "--laplace2d 400" "--laplace2d 1000" "--poisson3d 40" "--poisson3d 80" "--matrix $M/bcsstk16.mtx"; do
    $D/vandrix_bench $p --mtype 11 $T --dparm 2=1e-10 --iterative AMG,GMRES --restart 2
    $D/vandrix_bench $p --mtype 11 $T --solvers petsc --petsc gmres,hypre --petsc-option -pc_hypre_type=boomeramg \
      --restart 100
  done ;;
esac
