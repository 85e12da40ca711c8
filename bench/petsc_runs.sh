#!/bin/sh
# The iterative runs against PETSc's KSP (bench/RESULTS.md, "The iterative runs against PETSc"):
# vandrix's method through the solver object with DIAG and PETSc's counterpart with Jacobi on
# the same matrix, b = A*1, x0 = 0, relative residual 1e-8, one thread. Usage:
#   bench/petsc_runs.sh BUILD_DIR GROUP   (GROUP: gmres, cg, minres, dgmres, steps or euclid)
B=${1:-build/release}/bench/vandrix_bench
M=tests/data/matrices
T="--threads 1 --timeout 600 --dparm 1=5000 --dparm 2=1e-8"
case "$2" in
gmres)
  for p in "--poisson3d 60" "--poisson3d 100" "--convdiff3d 60" "--convdiff3d 100" \
           "--matrix $M/bcsstk16.mtx --mtype 2" "--matrix $M/watt_2.mtx --mtype 11"; do
    $B $p $T --iterative DIAG,GMRES --restart 50 --petsc gmres
  done ;;
cg)
  for p in "--poisson3d 60" "--poisson3d 100" "--matrix $M/bcsstk16.mtx --mtype 2" \
           "--matrix $M/watt_2.mtx --mtype 11"; do
    $B $p $T --iterative DIAG,PCG --petsc cg
  done ;;
minres)
  for p in "--poisson3d 60" "--poisson3d 100" "--poisson3d 60 --shift -0.03 --mtype -2" \
           "--matrix $M/bcsstk16.mtx --mtype 2" "--matrix $M/watt_2.mtx --mtype 11"; do
    $B $p $T --iterative DIAG,MINRES --petsc minres
  done ;;
dgmres)
  # About 20 eigenvalues below zero: shift -25.5 pi^2 / (N + 1)^2 in 2D, -11.3 pi^2 / (N + 1)^2 in 3D.
  for p in "--laplace2d 100 --shift -0.025 --mtype 11" "--laplace2d 300 --shift -0.00278 --mtype 11" \
           "--poisson3d 60 --shift -0.03 --mtype 11" "--convdiff3d 60"; do
    $B $p $T --iterative DIAG,GMRES --restart 50
    $B $p $T --iterative DIAG,GMRESDR --petsc dgmres
    $B $p $T --solvers petsc --petsc dgmres --petsc-option -ksp_dgmres_force
  done ;;
steps)
  for m in GMRES PCG MINRES BICGSTAB SQMR QMR SYMMLQ GMRESDR PCG2; do
    for p in "--poisson3d 100" "--convdiff3d 100"; do
      $B $p $T --dparm 1=200 --iterative DIAG,$m
    done
  done ;;
euclid)
  # SQMR with ILDLT_CP, ILDLT_WS and ILDLT_SP against GMRES(50) with hypre's Euclid (ILU(k)).
  for p in "--poisson3d 40 --shift -0.025 --mtype -2" "--poisson3d 60 --shift -0.025 --mtype -2" \
           "--matrix $M/sqd_ksip_2x2_it0.mtx --mtype -2" "--matrix $M/tumorAntiAngiogenesis_2.mtx --mtype -2"; do
    $B $p $T --iterative ILDLT_CP,SQMR --restart 50 --petsc gmres,hypre --petsc-option -pc_hypre_type=euclid
    $B $p $T --iterative ILDLT_WS,SQMR
    $B $p $T --iterative ILDLT_SP,SQMR
  done ;;
esac
