// The rurovADEZE saddle-point solver: a direct solver for real symmetric systems of the 3 x 3
// block form
//
//   [ D   0   B^T ] [x1]   [b1]      D diagonal (e x e), H dense (k x k), B square and
//   [ 0   H   C^T ] [x2] = [b2]      nonsingular (e x e), C (e x k); e = (n - k) / 2.
//   [ B   C   0   ] [x3]   [b3]
//
// B and B^T are factored by the library's direct solver, J = B^-1 C by k solves with several
// right-hand sides, the dense Schur complement H' = H + J^T D J by dense LU; the solve is the
// block elimination v = B^-1 b3, x2 = H'^-1 (b2 - J^T (b1 - D v)), x1 = v - J x2,
// x3 = B^-T (b1 - D x1), followed by the residual against the caller's matrix in the log.
// The (1,2), (2,1) and (3,3) blocks are not read by the elimination: a solving phase whose
// matrix holds a nonzero value there returns 2 (with a warning line) in place of 1, x being the
// solution of the system without them.
//
// Two entries for hosts, every argument by address: phase, n, k, the 1-based CSR of the upper
// triangle (ia n + 1 row starts, ja columns, a values), b and x (n doubles each). The bounds
// variant takes the dense block anywhere inside the leading k + e rows: it starts at the first
// row after whose first entry a column below k + e is stored (row 0 when that row is one), and
// the matrix is rotated so that the block sits in the middle; b and x keep the caller's order.
// Only H must be dense there; for the first entry H, C and C^T must be dense (every entry
// stored).
//
// Phases: 12 and 22 set up (discarding an earlier set-up), 13 and 23 set up and solve, 33
// solves with the kept set-up, -1 releases it. Each entry keeps one problem at a time in
// process-wide storage, guarded by the iterative library's lock (iterative_path_mutex).
//
// The set-up phases 12 and 22 read no b and no x (either may be null there).
//
// Results: 1 on success. -1 after an error line, with x unchanged and the kept set-up left as
// the call found it (a failed set-up has released the earlier one): a missing argument, n or
// k out of range, n - k odd or e = 0, a malformed ia/ja (ia[0] = 1, non-decreasing, columns
// 1..n strictly increasing within a row, none below the diagonal), an unknown phase; a zero,
// missing or off-diagonal entry in D, a block that must be dense and is not, an inconsistent B
// or B^T, an error of the direct solver or a factorization of B or B^T with perturbed pivots (a
// singular B), a singular H', a solution that is not finite; phase 33
// without a set-up or with another n or k than the set-up. -2 when memory is refused. Phase -1
// needs only the phase and returns 1, also when nothing is kept. The caller's ia, ja, a and b
// are never written (the entries work on 0-based copies).
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

VANDRIX_MORK_API int xxzaroxxvozerivuzov_(const int* phase, const int* n, const int* k, const int* ia, const int* ja,
                                          const double* a, const double* b, double* x);
VANDRIX_MORK_API int xxzaroxxvozerivuzovbounds_(const int* phase, const int* n, const int* k, const int* ia,
                                                const int* ja, const double* a, const double* b, double* x);

}  // extern "C"
