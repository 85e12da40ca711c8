// The incomplete LDL^T kind with skipped pivots ILDLT_WSPIV: the factorization of
// precon_ildlt_stpiv_factorize.h in its skipped variant (real matrices, 1x1 pivots only). The
// row at position 1 of the starting order, and every pivot below t1x1 in small-pivot mode 2,
// are skipped: the row moves behind all others and is factored there with the updates of every
// column before it, so that with nothing dropped L D L^T = P A P^T. With no other skip the order
// becomes 0, 2, 3, ..., n-1, 1. Both 2x2 modes (1 tridiagonal, 3 maximum dominance) are
// accepted; where they call for a 2x2 pivot the column takes a 1x1 pivot, so the factor has no
// 2x2 block. Applied as x = P^T L^-T D^-1 L^-1 P b.
//
// Parameters as ILDLT_COLPIV (precon_ildlt_colpiv.h) with ipar[3] 1 or 3; out: ipar[7] the
// number of entries of L. The set-up returns that number, 0 for a factor without off-diagonal
// entries (a diagonal matrix, n = 1), whose record still applies. Refusals as ILDLT_COLPIV.
#pragma once

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

extern "C" {

// The template: name "ILDLT_WSPIV", apply = transposed apply = precon_ildlt_wspiv_apply.
VANDRIX_MORK_API extern const precon ildlt_wspiv_class;

VANDRIX_MORK_API precon* precon_ildlt_wspiv_create();
// As precon_ildlt_colpiv_create_param.
VANDRIX_MORK_API precon* precon_ildlt_wspiv_create_param(int drop_style, int small_pivot_mode, int mode_2x2,
                                                         int max_fill_strat, int compensation, vec* compens_target,
                                                         double drop, double t1x1, double t2x2, double fill,
                                                         ::perm* perm);
// Factors A; returns the number of entries of L (also in ipar[7]); 0 also for a refusal.
VANDRIX_MORK_API int precon_ildlt_wspiv_setup(precon* P, smat* A);
VANDRIX_MORK_API vec* precon_ildlt_wspiv_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_ildlt_wspiv_free(precon* P, int phase);

}  // extern "C"

// The factorization (skipped variant) into info; a nonzero schur_flag is refused. Refusals and
// failures raise vdx::mork::Failure; returns 1.
int precon_ildlt_wspiv_factorize(ildlt_info* info, int drop_style, int max_fill_strat, int small_pivot_mode,
                                 int mode_2x2, int compensation, double drop, double fill, double t1x1, double t2x2,
                                 double kappa, const vec* compens_target, int schur_flag, const smat* A);
