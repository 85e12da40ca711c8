// The by-address reordering entries for hosts: a matching-based symmetric 1x1/2x2 order with
// a symmetric scaling, and the reverse Cuthill-McKee order, of a real matrix given as 1-based
// CSR (n by address; the upper triangle of a symmetric matrix, except for the general matrix
// of smat_reordering_spikercm_).
//
// The caller's ia and ja are never changed: the work runs on 0-based copies. a changes only in
// smat_reordering_scaling_, which scales it in place to S A S. Output permutations
// (perm[old] = new) and block numbers are 0-based; output matrices are 1-based.
//
// Each returns 1. Input the entries cannot use (a null argument, n < 0, a malformed ia/ja:
// ia[0] = 1, ia non-decreasing, 1 <= ja <= n, columns strictly increasing within a row and,
// for the symmetric ones, none below the diagonal; with keep != 0 a given perm that is not a
// bijection of 0..n-1 or a scale that is not finite) gets an error line and -1 with every
// caller array unchanged; a failure inside (an ordering library, memory) -1 or -2.
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// keep == 0: perm and scale from the 2x2 symmetrisation (maximum-product matching, METIS order
// of the condensed matrix), blocks[k] the block number of position k (a 1x1 position its own,
// both positions of a pair one, from 0 in position order). keep != 0: the caller's perm and
// scale are used and blocks is not read or written. In both cases P S A S P^T (S = diag(scale))
// goes 1-based to ia_out (n + 1), ja_out and a_out (nnz entries, nnz = ia[n] - 1).
VANDRIX_MORK_API int smat_reordering_vandrix_wsmp_(const int* n, const int* ia, const int* ja, const double* a,
                                                   int* ia_out, int* ja_out, double* a_out, int* perm, double* scale,
                                                   int* blocks, int keep);

// Prints its four opening lines on standard output, computes perm, scale and blocks as above
// with the reverse Cuthill-McKee order in place of METIS, prints "Set scaling to one e", sets
// scale to 1 and perm to the identity and writes A itself, 1-based, to the output arrays.
VANDRIX_MORK_API int smat_reordering_match_rcm_(const int* n, const int* ia, const int* ja, const double* a,
                                                int* ia_out, int* ja_out, double* a_out, int* perm, double* scale,
                                                int* blocks);

// The 1x1/2x2 order of the maximum-product matching (perm) and its symmetric scaling (scale);
// then a := S A S in place.
VANDRIX_MORK_API int smat_reordering_scaling_(const int* n, const int* ia, const int* ja, double* a, int* perm,
                                              double* scale);

// The reverse Cuthill-McKee order of the general matrix's graph (of A + A^T).
VANDRIX_MORK_API int smat_reordering_spikercm_(const int* n, const int* ia, const int* ja, const double* a, int* perm);

}  // extern "C"
