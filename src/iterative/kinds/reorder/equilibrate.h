// Symmetric equilibration scalings for the preconditioners: s with |s_i a_ij s_j| <= 1.
//
// Matrices are 0-based smat records, a symmetric matrix its upper triangle. Preconditions
// raise vdx::mork::Failure; the exported operations (extern "C") catch it (null or -1,
// -2 for memory).
#pragma once

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

// One-pass symmetric equilibration of A ("Equilibration of symmetric matrix."; an unsymmetric
// A warns "Use only for really symmetric matrices." and its upper part is used): the dual
// pass on the log-moduli (matching.h), s_i = e^{-d_i}. A row and column without any
// nonzero entry keeps s_i = 1 (the warning "%d zero rows."). A new vector.
vec* smat_equilibrate(const smat* A);

extern "C" {

// The dual pass on G, which holds logarithms already; d receives the duals. Returns 0, -1, -2.
VANDRIX_MORK_API int smat_sym_dual(const smat* G, vec* d);

// Symmetric equilibration of A (upper triangle, each row's diagonal first among its entries
// with column >= row) by the largest scaled entry of each row and column, with a by-product
// pairing p (may be null): p[i] = the partner of row i in the scaling, or i. A null row gets
// the error "matrix has null row (%d)." and s_i = 1. A new vector, null after a failure.
VANDRIX_MORK_API vec* smat_equilibrate_ts(const smat* A, perm* p);

// Dense symmetric equilibration of the n x n matrix rows[i][j] (1 <= i, j <= n, lower
// triangle and diagonal read and scaled in place) with np1 = n + 1; d[1..n] receives the
// factors. A row whose factor comes out 0 (no nonzero diagonal or entry left of a_i,i-1) gets
// the factor 1 and the warning "matrix has a null row".
VANDRIX_MORK_API void symequil(double** rows, int np1, double* d);

}  // extern "C"
