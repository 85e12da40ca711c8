// Preconditioned conjugate gradients for symmetric positive definite systems (real): one
// product with A and one preconditioner application per step; the residual is updated by
// the recurrence, not recomputed.
#pragma once

#include "iterative/krylov/solver.h"

extern "C" {

// The step counter: k when the run converged or stopped improving at step k, maxiter when the
// step limit ended it (at most maxiter - 1 steps are taken), 1 when no step is taken
// (maxiter < 2, or a zero initial residual: x is then already the solution). A zero or
// non-finite curvature <p, A p> (A or M not positive definite, a breakdown) ends the run
// before the step changes x. -1 (-2 for memory) after the library's failure.
VANDRIX_MORK_API int solve_pcg_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol,
                                     int noimp, int criterion, solver* S);
// The method-table form: no best iterate, noimp = maxiter, criterion 0.
VANDRIX_MORK_API int solve_pcg(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);

}  // extern "C"

// The same run with its outcome for the iterative path and the kinds that run it inside:
// *status := 0 when the run met its stopping test (or started from a zero residual), -100
// when it ended otherwise (step limit, no improvement, a breakdown), the failure's code (-1,
// -2) after the library's failure. Not exported.
int solve_pcg_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                           int* status, int criterion, solver* S);
