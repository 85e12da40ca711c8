// The quasi-minimal residual method without look-ahead (real), in its two-sided form with the
// preconditioner split as M1 = P, M2 = I: one product with A, one with A^T, one
// preconditioner application and one transposed application per step. The residual is
// updated by the recurrence, not recomputed.
//
// The run's status, written to the log (" QMR status: %d."): 0 converged or no improvement,
// 1 the step limit, 2 rho = 0, 3 beta = 0, 4 gamma = 0, 5 delta = 0, 6 mu = 0, 7 xi = 0.
#pragma once

#include "iterative/krylov/solver.h"

extern "C" {

// The step counter: the number of the last step, maxiter + 1 when the step limit ended the
// run (1 for maxiter < 1). A preconditioner without a transposed solve is refused before any
// work (its error line, -1, x unchanged); -1 (-2 for memory) after the library's failure.
VANDRIX_MORK_API int solve_qmr_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol,
                                     int noimp, int criterion, solver* S);
// The method-table form: no best iterate, noimp = maxiter, criterion 0.
VANDRIX_MORK_API int solve_qmr(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);
// The row "QMRPACK", whose package the library does not have: the error line "QMRPACK not
// available.", x unchanged, the counter 1 (S, when given, receives 0 steps).
VANDRIX_MORK_API int solve_qmrpack(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);

}  // extern "C"

// The same run with its outcome for the iterative path: *status := 0 when the run met its
// stopping test, -100 when it ended otherwise (step limit, no improvement, a breakdown), the
// failure's code (-1, -2) after the library's failure. Not exported.
int solve_qmr_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                           int* status, int criterion, solver* S);
