// The PETSc peer of the iterative runs: PETSc's KSP with a Jacobi or ILU(0) preconditioner on the
// same matrix and right-hand side, one process (PETSC_COMM_SELF, no MPI launcher), printed on the
// iterative runs' line.
#pragma once

#include <string>
#include <vector>

#include "bench_iterative.h"
#include "bench_problems.h"

namespace vdx::bench {

// True when the benchmark was built with PETSc.
bool petsc_built();
// The KSP types the peer runs: "gmres cg minres dgmres bcgs".
std::string petsc_methods();
// True when `ksp` is one of petsc_methods().
bool petsc_method_known(const std::string& ksp);

// KSP `ksp` with PC `pc` ("jacobi", "ilu" (ILU(0) in the natural order), "hypre" (its kind by
// -pc_hypre_type through the further options, e.g. euclid) or "none") on the real
// problem `p` (symmetric storage expanded to both triangles), x0 = 0 and the stopping rule
// ||b - A x|| <= tol ||b||: GMRES and DGMRES (restart `restart`, DGMRES keeping `eigen`
// vectors) and BiCGSTAB right preconditioned on the unpreconditioned norm, CG and MINRES on the
// preconditioned norm (their only one); the true residual recomputed with vandrix_residual. setup_s is KSPSetUp (the preconditioner's set-up),
// solve_s is KSPSolve; the matrix's assembly is reported as extra assembly_s.
// `more` holds further PETSc options ("-name" or "-name=value"), set after the run's own.
IterativeRun run_petsc(const Problem& p, int mtype, const std::string& ksp, const std::string& pc,
                       const IterativeSettings& settings, int restart, int eigen, const std::vector<std::string>& more,
                       const std::vector<double>& b, std::vector<double>& x);

}  // namespace vdx::bench
