// The incomplete LDL^T kind with column 2x2 pivoting ILDLT_COLPIV: the factorization of
// precon_ildlt_stpiv_factorize.h in its column variant (real matrices). In 2x2 mode 2 the
// partner of pivot k is the row of the largest entry of the assembled column k (the first of
// equal ones), exchanged symmetrically into position k+1 before the block is formed and counted
// in "Perms for 2x2 pivoting"; mode 1 takes k+1 as in the tentative factorization. A singular
// block is not a pivot (the column takes a 1x1 pivot); the last column always takes a 1x1 pivot.
// The factor is the short form of the record, applied as x = P^T L^-T D^-1 L^-1 P b.
//
// Parameters: ipar[0] drop style (0), ipar[1] fill strategy (1), ipar[2] small-pivot mode (2),
// ipar[3] 2x2 mode: 1 tridiagonal, 2 column (1), ipar[4] compensation (0); dpar[0] drop (1e-3),
// dpar[1] fill factor (10), dpar[2] t1x1 (1e-8), dpar[3] t2x2 (0.1); out: ipar[7] the slot
// count of L (nnz(A) for a diagonal factor). The set-up does not postpone pivots (kappa off).
//
// A set-up is refused (result 0, an error line, nothing left allocated, the caller's matrix and
// permutation unchanged) for a drop style other than 0 and 1, a 2x2 mode other than 1 and 2, a
// fill strategy other than 1, a compensation target of the wrong length or with a zero entry, a
// complex matrix, a matrix without a stored diagonal entry, and a factor holding a non-finite
// value; an apply before a set-up returns null with x untouched.
#pragma once

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

extern "C" {

// The template: name "ILDLT_COLPIV", apply = transposed apply = precon_ildlt_colpiv_apply.
VANDRIX_MORK_API extern const precon ildlt_colpiv_class;

VANDRIX_MORK_API precon* precon_ildlt_colpiv_create();
// The five integers go to ipar[0], ipar[2], ipar[3], ipar[1], ipar[4], the four doubles to
// dpar[0], dpar[2], dpar[3], dpar[1]; null for modes it refuses. compens_target and perm stay
// the caller's; a given perm is the starting order, reordered in place by the set-up.
VANDRIX_MORK_API precon* precon_ildlt_colpiv_create_param(int drop_style, int small_pivot_mode, int mode_2x2,
                                                          int max_fill_strat, int compensation, vec* compens_target,
                                                          double drop, double t1x1, double t2x2, double fill,
                                                          ::perm* perm);
// Factors A; returns the slot count of L (also in ipar[7]), or 0 for a refused set-up.
VANDRIX_MORK_API int precon_ildlt_colpiv_setup(precon* P, smat* A);
// x := P^T L^-T D^-1 L^-1 P b; a new vector when x is null; null on a failure.
VANDRIX_MORK_API vec* precon_ildlt_colpiv_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_ildlt_colpiv_free(precon* P, int phase);

}  // extern "C"

// The factorization (column variant) into info; kappa > 0 postpones pivots whose estimate
// exceeds it, schur_flag keeps the delayed rows as an undropped Schur part. Refusals and
// failures raise vdx::mork::Failure; returns 1, or 0 after an overflow stop of the Schur part.
int precon_ildlt_colpiv_factorize(ildlt_info* info, int drop_style, int max_fill_strat, int small_pivot_mode,
                                  int mode_2x2, int compensation, double drop, double fill, double t1x1, double t2x2,
                                  double kappa, const vec* compens_target, int schur_flag, const smat* A);
