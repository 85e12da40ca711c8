// Symmetric QMR for symmetric and complex symmetric systems (never conjugated) with a
// symmetric, possibly indefinite preconditioner: one product with A and one preconditioner
// application per step.
//
// solve_sqmr_param's status: 0 converged (also: the preconditioned right-hand side accepted,
// a zero right-hand side, an exact start, a stop by the termination hook); -100 the step
// limit used up without convergence (also a residual that is no longer finite); -101
// stagnation (at least noimp of the last 25 rates within 0.001 of 1, or 0.01 below a
// relative residual of 1e-8); -102 sigma = 0; -103 rho = 0. A start vector whose relative
// residual exceeds 1 is replaced by zero, once per call. After the library's failure the
// result is -1 (-2 for memory) and so is the status.
#pragma once

#include "iterative/krylov/solver.h"

extern "C" {

VANDRIX_MORK_API int solve_sqmr_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol,
                                      int noimp, int* status, int criterion, solver* S);
// The method-table form: no best iterate, noimp 5, criterion 0.
VANDRIX_MORK_API int solve_sqmr(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);
// A plainer formulation with a non-improvement counter; status 0, 1 (sigma = 0, no
// improvement or the step limit) or 2 (rho = 0).
VANDRIX_MORK_API int solve_sqmr_param_drave(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter,
                                            double tol, int noimp, int* status, int criterion, solver* S);
// Right preconditioning, real vectors.
VANDRIX_MORK_API int solve_sqmr_right_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter,
                                            double tol, int noimp, int criterion, solver* S);
// The matrix as a linear operator, real vectors; x_best and noimp are not used.
VANDRIX_MORK_API int solve_sqmr_lo_param(linop* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter,
                                         double tol, int noimp, int criterion, solver* S);

}  // extern "C"
