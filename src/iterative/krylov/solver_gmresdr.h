// GMRES with deflated restarting, GMRES-DR(m, 20), for real systems with right
// preconditioning: the run works on A M^-1 and u = M x, and at every restart keeps the 20
// harmonic Ritz vectors of smallest modulus (19 when the 20th opens a complex pair) with the
// residual direction, so that the next cycle starts from their span instead of one vector.
// The basis is one dense n x (m+1) block of the kit `dm`; its change at a restart is a QR
// factorization and two in-place products.
//
// Outcome of a run:
// - The start vector is not used: the run starts from x = 0 (the start its first residual b
//   assumes), so every start gives the same solution; x receives M^-1 (V y) at the end, and
//   only then (a failure inside the run leaves x as it was).
// - A zero right-hand side: x = 0 at once, 0 steps, relative residual 0.
// - maxiter < 0: no step, x = 0, relative residual 1; maxiter 0 still takes one step.
// - A restart whose eigenvalue problem or QR factorizations fail (dgeev, dgeqrf, or the
//   dormqr on the basis reporting a nonzero info) restarts without deflation from the
//   current iterate (the plain restart from the true residual) and logs it as a warning; the
//   next restart deflates again. A singular projected matrix in the harmonic problem keeps
//   the last unit vector as the harmonic direction (its warning line) and deflates with it.
// - There is no non-improvement exit and no best-iterate tracking: x_best, when given,
//   receives the final x.
#pragma once

#include "iterative/krylov/solver.h"

extern "C" {

// The parameter form: GMRES-DR(50, 20) with the relative-residual criterion; noimp,
// criterion and restart are not used. Returns the steps (Arnoldi steps of the whole run), or
// -1 (-2 for memory) after the library's failure with x and x_best untouched.
VANDRIX_MORK_API int solve_gmresdr_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol,
                                         int noimp, int criterion, int restart, solver* S);
// The method-table form (row "GMRESDR"): the parameter form without a best iterate.
VANDRIX_MORK_API int solve_gmresdr(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);

}  // extern "C"

// The method: restart length m (> 20), the stopping criterion of the common conventions
// (noimp only shows in a debug line). Raises the library's failure on a violated condition
// (A square with values, x, b (and x_best) real of A's order, m > 20) or a refused
// allocation. met (when given) := whether the stopping test ended the run. Not exported.
int do_gmresdr(smat* A, precon* P, vec* b, vec* x, vec* x_best, int maxiter, double tol, int noimp, int criterion,
               int m, solver* S, bool* met = nullptr);

// The parameter form with its outcome for the iterative path's bridge: *status := 0 when the
// run met its test, -100 when it ended at the step limit, the failure's code (-1, -2) after
// the library's failure. Not exported.
int solve_gmresdr_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                               int* status, int criterion, int restart, solver* S);
