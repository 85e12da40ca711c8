// Restarted GMRES(m) with left preconditioning for real systems: modified Gram-Schmidt,
// Givens rotations, the Hessenberg matrix by rows, the basis vectors made on first use and
// kept for the later cycles. Every residual is the preconditioned residual M^-1 (b - A x);
// its norm within a cycle is the estimate of the rotated least-squares problem. One product
// with A and one preconditioner application per step.
#pragma once

#include "iterative/krylov/solver.h"

extern "C" {

// The step counter: the steps taken when the run ended at a step (convergence, the step
// limit, no improvement), one more than the steps taken when it ended at a restart; 1 when
// no step is taken (maxiter < 1, or a zero initial residual: x is then already the
// solution). No improvement: from step 6 on, at least noimp of the last 5 convergence rates
// within 0.001 of 1 (0.01 below a relative residual of 1e-8), so a limit above 5 never ends
// the run. Leaving at a step, x and x_best are the current iterate; ending at a restart,
// x_best keeps the iterate of the best estimate, or the converged x. A restart length below 1
// is taken as 1. -1 (-2 for memory) after the library's failure, x then as far as the run
// came.
VANDRIX_MORK_API int solve_gmres_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol,
                                       int noimp, int criterion, int restart, solver* S);
// The method-table form: no best iterate, noimp = maxiter, criterion 0, restart 100.
VANDRIX_MORK_API int solve_gmres(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);

}  // extern "C"

// The same run with its outcome for the iterative path: *status := 0 when the run met its
// stopping test (or started from a zero residual), -100 when it ended otherwise (step limit,
// no improvement, an estimate that is no longer finite), the failure's code (-1, -2) after
// the library's failure. Not exported.
int solve_gmres_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                             int* status, int criterion, int restart, solver* S);
