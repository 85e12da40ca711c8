// Norms, comparisons, printing, the identity and the packed symmetric blocks of the dense
// matrix `dmat` (see dmat.h for the storage, the ownership and the checks).
//
// Packed symmetric block: a dmat record whose values hold the upper triangle of a square
// symmetric matrix row by row; row i (0-based) holds columns i .. n - 1 and starts at
// i n - i (i - 1) / 2, n (n + 1) / 2 values in all. The block-diagonal inverses of the
// sparse matrices view their diagonal blocks this way.
#pragma once

#include "iterative/linalg/dmat.h"

// The largest row sum of absolute values (0 for m = 0; NaN when an entry is NaN).
double dmat_inf_norm(const dmat* A);
// 1 when m and n agree and every |a_ij - b_ij| <= 1e-14, else 0 (a NaN entry differs).
int dmat_equal(const dmat* A, const dmat* B);
// Each row as "% 8.2f " values and a newline, then one more newline, on standard output.
void dmat_print(const dmat* A);
// Square A: the identity (pivots freed).
void dmat_ident(dmat* A);
// B takes P's m and n and the full symmetric matrix expanded from the packed upper triangle
// P (square); B's storage holds m n values; B's pivots are freed.
void dmat_copy_to_full_from_sym(dmat* B, const dmat* P);
// Writes the upper triangle of B, row by row, into the packed block P (square, of B's
// dimensions).
void dmat_copy_to_sym_from_full(dmat* P, const dmat* B);
