// ILDLT_PM: the incomplete LDL^T factorization P A P^T ~ L D L^T of a real symmetric matrix
// with 1x1 pivots under a permutation P (new index = p[old]) that the caller gives or, when
// none is given, the identity. It shares ILDLT_BK's left-looking column engine
// (ildlt_columns.h). An entry of column k is kept when its modulus exceeds (strictly) the
// threshold of the drop style: 0 drop |d_k|, 2 drop max(|d_k|, the column's largest modulus),
// 1 nothing but exact zeros; at most max_fill entries are kept per column; a pivot below 1e-8
// in modulus becomes +-1e-8 (a zero one -1e-8) and its column is scaled by +-1e8.
//
// Parameters: ipar[0] drop style (0..2), ipar[1] fill strategy (1: fill times the average
// row length, 2: fill times the length of the matrix row), dpar[0] drop (0.0015), dpar[1]
// fill (10; at most 0: n); outputs ipar[7] = nnz(L), ipar[8] = the perturbed pivots. The kind
// has no row in the table of kinds. A complex matrix, a drop style outside 0..2 and a fill
// strategy other than 1 and 2 are refused at set-up (0, nothing kept); an apply before the
// set-up answers null with x untouched. A given permutation is used as is and never released.
#pragma once

#include <cstdint>

#include "iterative/precon/precon.h"

// The kind data, in this field order: L by columns (no diagonal), D, the two apply vectors,
// the permutation and whether the set-up made it.
struct ildltpm_fact {
  smat* L;
  vec* D;
  vec* y;
  vec* z;
  ::perm* perm;
  std::int32_t own_perm;
};

extern "C" {

VANDRIX_MORK_API extern const precon ildltpm_class;

VANDRIX_MORK_API precon* precon_ildltpm_create();
VANDRIX_MORK_API precon* precon_ildltpm_create_param(int drop_style, int fill_strategy, ::perm* perm, double drop,
                                                     double fill);
VANDRIX_MORK_API int precon_ildltpm_setup(precon* P, smat* A);
// x := P^T (L D L^T)^-1 P b; a new vector when x is null.
VANDRIX_MORK_API vec* precon_ildltpm_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_ildltpm_free(precon* P, int phase);
// The factor's memory in bytes; 0 before set-up.
VANDRIX_MORK_API double precon_ildltpm_get_mem(const precon* P);

}  // extern "C"
