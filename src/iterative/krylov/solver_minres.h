// SYMMLQ and MINRES, the Lanczos methods for symmetric (possibly indefinite) real systems with
// a symmetric positive definite preconditioner, both started from x = 0 and ended by one row of
// their table of ten texts (symmlq_msg, minres_msg).
//
// SYMMLQ solves (A - shift I) x = b, with the local reorthogonalisation of the second Lanczos
// vector and the move to the CG point at the end. MINRES first tests that M and A act
// symmetrically on the preconditioned right-hand side (rows 8 and 7 otherwise). Their tests
// are relative to the norm of x: they stop when the residual (SYMMLQ: of the CG point; MINRES:
// its estimate) is at most rtol ||x||, and S receives that residual over ||x||. After an end
// before the first iteration x = 0, and S receives 0 steps and the relative residual of x = 0
// (0 for b = 0, else 1).
#pragma once

#include "iterative/krylov/solver.h"

namespace vdx::mork::krylov {
// The ten termination texts, indexed by the row a run ends with.
extern const char* const symmlq_msg[10];
extern const char* const minres_msg[10];
}  // namespace vdx::mork::krylov

extern "C" {

// The iterations taken; -1 (-2 for memory) after the library's failure.
VANDRIX_MORK_API int solve_symmlq_shift(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol,
                                        double shift);
// The method-table form: shift 0.
VANDRIX_MORK_API int solve_symmlq(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);
// The iterations taken (0 after the endings before the first iteration); -1 (-2 for memory)
// after the library's failure.
VANDRIX_MORK_API int solve_minres(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol);

}  // extern "C"

// The same runs; *row (when given) := the termination row (-1 after the library's failure).
// Not exported.
int solve_symmlq_shift_row(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol, double shift,
                           int* row);
int solve_minres_row(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol, int* row);
