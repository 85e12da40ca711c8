// ILDLT_BK: the incomplete LDL^T factorization of a real symmetric, possibly indefinite
// matrix in its natural order, with 1x1 pivots and 2x2 pivots on neighbouring indices
// (k, k+1). Column k becomes one half of a 2x2 pivot when amax |d| < 0.6180339887498949 e^2
// (amax the largest modulus of A, d the assembled diagonal, e the entry (k+1, k); a tie takes
// a 1x1 pivot). Entries of L below drop times the pivot's modulus are dropped (an entry equal
// to it is kept), at most max_fill are kept per column, and a 1x1 pivot below t1x1 in modulus
// becomes +-t1x1 (a zero one -t1x1).
//
// Parameters: ipar[0] drop style (only 0 is carried out; others are logged and treated as 0),
// ipar[2] fill strategy (1: fill times the average row length, 2: fill times the row's
// length right of the diagonal), ipar[3] marker mode (3 logs "Precious marker is NULL." at
// every column), ipar[4] 2x2 strategy (0 off, 1 tridiagonal 2x2 pivots), dpar[0] drop (1e-4),
// dpar[1] t1x1 (1e-4), dpar[2] fill (10; at most 0: n); output ipar[7] = nnz(L), ipar[9] the
// number of 2x2 pivots, ipar[10] the perturbed pivots.
//
// A complex matrix, a 2x2 strategy other than 0 and 1 and a fill strategy other than 1 and 2
// are refused at set-up (0, nothing kept); an apply before the set-up answers null with x
// untouched. A row with no stored entry at or right of the diagonal is factored as a zero
// column. The same operation serves as apply and transposed apply.
#pragma once

#include <cstdint>

#include "iterative/precon/precon.h"
#include "iterative/runtime/bitvec.h"

// The kind data, in this field order. L holds the strict lower part of L by columns (see
// ildlt_columns.h), D the pivots (both diagonal entries of a 2x2 pivot), E[k] the off-diagonal
// entry of a 2x2 pivot on (k, k+1); perm stays empty.
struct ildlt_bk_fact {
  vec* D;
  vec* E;
  smat* L;
  ::perm* perm;
  bitvec* is_pivot22;    // both indices of every 2x2 pivot
  bitvec* is_pivot22_2;  // the second index of every 2x2 pivot
  std::int32_t n_pivot22;
};

extern "C" {

VANDRIX_MORK_API extern const precon ildlt_bk_class;

VANDRIX_MORK_API precon* precon_ildlt_bk_create();
VANDRIX_MORK_API precon* precon_ildlt_bk_create_param(int drop_style, int mode_2x2, int fill_strategy,
                                                      int marker_mode, double fill, double drop, double t1x1);
// 1 after the factorization (a set-up again replaces the earlier factor); 0 after a refusal.
VANDRIX_MORK_API int precon_ildlt_bk_setup(precon* P, smat* A);
// x := (L D L^T)^-1 b; a new vector when x is null.
VANDRIX_MORK_API vec* precon_ildlt_bk_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_ildlt_bk_free(precon* P, int phase);
// New symmetric D (with E beside each first index of a 2x2 pivot) and general L by columns
// with its unit diagonal (a 2x2 pivot's two columns in rows j and j+1); null before set-up.
VANDRIX_MORK_API smat* precon_ildlt_bk_get_D(const precon* P);
VANDRIX_MORK_API smat* precon_ildlt_bk_get_L(const precon* P);
// The factor's memory in bytes; 0 before set-up.
VANDRIX_MORK_API double precon_ildlt_bk_get_mem(const precon* P);

}  // extern "C"
