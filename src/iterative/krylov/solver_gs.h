// Gauss-Seidel sweeps and the Gauss-Seidel iteration (real). A forward sweep visits the rows
// in increasing order and sets x_i := (b_i - sum_{j != i} a_ij x_j) / a_ii with the values
// of x as far as the sweep has come; the symmetric sweep follows it by a backward one. The
// diagonal of a row is its entry in column i (the last one when several are stored); as in
// the SOR kind, a stored zero diagonal is taken as 1 and a missing one gives x_i := 0, so a
// sweep always stays finite.
//
// Each returns 0, or -1 (-2 for memory) after the library's failure (a violated condition:
// A, x, b given, A square and real with values, x and b real of A's order; the forward
// sweeps need general storage and from, to at most A's order), x then unchanged.
#pragma once

#include <cstdint>

#include "iterative/krylov/solver.h"

extern "C" {

// One forward sweep over every row; A in general storage.
VANDRIX_MORK_API int gs_iter(smat* A, vec* x, vec* b);
// The forward sweep over rows from .. to - 1 (nothing when from >= to); A in general storage.
VANDRIX_MORK_API int gs_iter_from_to(smat* A, vec* x, vec* b, std::uint32_t from, std::uint32_t to);
// One symmetric sweep (forward, then backward) of the full matrix: general storage, or the
// upper triangle of symmetric storage (its lower part gathered through one work vector).
VANDRIX_MORK_API int sgs_iter(smat* A, vec* x, vec* b);
// Forward sweeps until ||b - A x|| <= epsilon (the residual norm itself) or maxiter sweeps, at
// least one; A in general storage; P is not used. Each sweep writes the line
// "[GS step %3d, res.: %e, rate: %e] \n" on standard output. Returns the sweeps; S (when
// given) receives them and the relative residual ||b - A x|| / ||b||. -1 (-2 for memory)
// after the library's failure.
VANDRIX_MORK_API int solve_gs(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);

}  // extern "C"
