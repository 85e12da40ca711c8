// ILUC: the Crout-order incomplete LU factorization Â ≈ L (D + U) of a real general matrix
// after the matching, scaling and nested-dissection order of ilu_mps.h, the kind the
// iterative path uses by default for real unsymmetric matrices. At step k it forms row k of
// U and column k of L together, drops entries at or below tau times the step's norm (drop
// style 0: |d_k|; 2: the largest modulus of the row or column and |d_k|), keeps at most
// max_fill = floor(nnz(Â) phi / n) entries per row of U and per column of L, and perturbs a
// pivot below delta in modulus to +-delta (an exact zero to -delta).
//
// Parameters: ipar[0] drop style (0, 2; 1 is refused), ipar[1] fill strategy (only 1),
// ipar[5] printed as the level count, ipar[7] nnz(L) + nnz(U) + n after set-up; dpar[0] tau
// (0.005), dpar[1] phi (10; at most 0: n), dpar[2] delta (1e-8). M holds the ldu triple, aux
// the ilu_mps_info.
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "ILUC", apply precon_iluc, no transposed solve.
VANDRIX_MORK_API extern const precon iluc_class;

VANDRIX_MORK_API precon* precon_iluc_create();
VANDRIX_MORK_API precon* precon_iluc_create_param(int drop_style, int max_fill_strat, double drop, double fill,
                                                  double pivot_threshold);
// 1 after a complete factorization; 0 (nothing kept) for a matrix in symmetric storage, a
// complex matrix, a matrix or factor holding a value that is not finite, drop style 1 or a
// fill strategy other than 1.
VANDRIX_MORK_API int precon_iluc_setup(precon* P, smat* A);
// x := S Q^T (L (D + U))^-1 Q P R b; a new vector when x is null.
VANDRIX_MORK_API vec* precon_iluc(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_iluc_free(precon* P, int phase);

}  // extern "C"
