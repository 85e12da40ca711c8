// BiCGSTAB with left preconditioning for real systems: two products with A and two
// preconditioner applications per step.
#pragma once

#include "iterative/krylov/solver.h"

extern "C" {

// The step counter: the step at which the run stopped, maxiter + 1 when every step ran
// (1 for maxiter < 1); -1 (-2 for memory) after the library's failure, x then as far as
// the run came.
VANDRIX_MORK_API int solve_bicgstab_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol,
                                          int noimp, int criterion, solver* S);
// The method-table form: no best iterate, noimp = maxiter, criterion 0.
VANDRIX_MORK_API int solve_bicgstab(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);

}  // extern "C"

// The same run with its outcome for the iterative path's bridge: *status := 0 when the run
// met its stopping test (or the termination hook ended it), -100 when it ended otherwise
// (step limit, no improvement, a breakdown, a residual that is no longer finite), the
// failure's code (-1, -2) after the library's failure. Not exported.
int solve_bicgstab_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                                int* status, int criterion, solver* S);
