// The PETSc peer of the iterative runs: PETSc's KSP with Jacobi, ICC(0), ILU(0) or one of hypre's
// preconditioners on the same matrix and right-hand side, one process (PETSC_COMM_SELF, no MPI
// launcher), printed on the iterative runs' line. Linked into the peer program
// (vandrix_petsc_peer) and into vandrix_aml_bench, which link no MUMPS.
#pragma once

#include <string>
#include <vector>

#include "bench_iterative.h"
#include "bench_petsc_peer.h"
#include "bench_problems.h"

namespace vdx::bench {

// KSP `ksp` (one of petsc_methods()) with PC `pc`: "jacobi", "icc" (ICC(0)) and "ilu" (ILU(0)),
// both in the natural order, "euclid" (hypre's ILU(k), k = 1 by hypre's default) and "boomeramg"
// (hypre's algebraic multigrid) at hypre's defaults, "hypre" (its kind by -pc_hypre_type among
// the further options) or "none", on the real problem `p` (symmetric storage expanded to both
// triangles), x0 = 0 and the stopping rule ||b - A x|| <= tol ||b||: GMRES and DGMRES (restart
// `restart`, DGMRES keeping `eigen` vectors) and BiCGSTAB right preconditioned on the
// unpreconditioned norm, CG and MINRES on the preconditioned norm (MINRES's only one;
// -ksp_norm_type=unpreconditioned among the further options makes CG stop on the true
// residual); the true residual recomputed with vandrix_residual, status 0 when it meets tol.
// setup_s is KSPSetUp (the preconditioner's set-up), solve_s is KSPSolve; the matrix's assembly
// is reported as extra assembly_s. `more` holds further PETSc options ("-name" or
// "-name=value"), set after the run's own.
IterativeRun run_petsc(const Problem& p, int mtype, const std::string& ksp, const std::string& pc,
                       const IterativeSettings& settings, int restart, int eigen, const std::vector<std::string>& more,
                       const std::vector<double>& b, std::vector<double>& x);

}  // namespace vdx::bench
