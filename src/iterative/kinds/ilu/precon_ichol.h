// ICHOL and ILDLT: threshold factorizations without pivoting of a real symmetric matrix,
// column by column in Crout order from the upper triangle (row k of the upper triangle is
// column k of the lower one): A ≈ G G^T (ICHOL) and A ≈ L D L^T (ILDLT). Entries at or below
// tau times the column's norm are dropped (style 0: the pivot's modulus; 2: the largest
// modulus of the column and the pivot); no fill limit; no reordering or scaling.
//
// Parameters of both: ipar[0] drop style (0, 2; 1 is refused), dpar[0] tau (0.0015). After
// set-up: ILDLT ipar[7] nnz(L); both dpar[10] the largest dropping threshold, dpar[11] the
// smallest pivot modulus, ipar[10] the sign changes along the diagonal.
//
// ICHOL's factor G (in M) holds column k of G as row k: (k, g_kk) first, then the kept (r,
// g_rk), r > k ascending. A positive pivot below 1e-15 (and a zero one) becomes 1; a negative
// pivot fails the set-up after "Diagonal element negative:  %5d %e". ILDLT's factor is an ldu
// triple without U; a pivot below 1e-15 in modulus becomes +-1e-15 (a zero one -1e-15).
//
// A matrix in general storage is factored from its upper triangle after a warning (ICHOL) or
// an error line (ILDLT). A complex matrix, drop style 1, a row without an entry at or right
// of its diagonal and a matrix or factor holding a value that is not finite fail the set-up
// (0, nothing kept).
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// name "CHOLESKY" (the kind "ICHOL"), apply and transposed apply precon_cholesky_apply.
VANDRIX_MORK_API extern const precon cholesky_class;
VANDRIX_MORK_API precon* precon_cholesky_create();
VANDRIX_MORK_API precon* precon_cholesky_create_param(int drop_style, double drop);
VANDRIX_MORK_API int precon_cholesky_setup(precon* P, smat* A);
// x := (G G^T)^-1 b; a new vector when x is null.
VANDRIX_MORK_API vec* precon_cholesky_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_cholesky_free(precon* P, int phase);
// The same two substitutions with a given G into an existing x (b unchanged); returns x.
VANDRIX_MORK_API vec* smat_fw_bw_solve_llt(smat* G, vec* x, vec* b);

// name "LDLT" (the kind "ILDLT"), apply and transposed apply precon_ldlt_apply.
VANDRIX_MORK_API extern const precon ldlt_class;
VANDRIX_MORK_API precon* precon_ldlt_create();
VANDRIX_MORK_API precon* precon_ldlt_create_param(int drop_style, double drop);
VANDRIX_MORK_API int precon_ldlt_setup(precon* P, smat* A);
// x := (L D L^T)^-1 b through ldu_fw_bw_solve_ldlt; a new vector when x is null.
VANDRIX_MORK_API vec* precon_ldlt_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_ldlt_free(precon* P, int phase);

}  // extern "C"
