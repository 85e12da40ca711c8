// A second conjugate-gradient form (real): the preconditioner applied to the product, the
// run stopped on the squared residual. It iterates on the preconditioned residual
// M^-1 (b - A x), so with M = I it is plain CG, and with a multiple of the identity or
// another M for which M^-1 A stays symmetric positive definite it converges to the solution
// of A x = b.
#pragma once

#include "iterative/krylov/solver.h"

extern "C" {

// Steps while rho = <r, r> of the preconditioned residual r exceeds tol^2 ||b|| (the norm of
// b, not its square), at most maxiter (none for maxiter < 1); returns the steps taken (0 when
// the start already passes). S (when given) receives the steps and sqrt(rho), the absolute
// norm of the last residual. A zero or non-finite curvature <p, M^-1 A p> ends the run.
// -1 (-2 for memory) after the library's failure.
VANDRIX_MORK_API int solve_pcg2(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);

}  // extern "C"
