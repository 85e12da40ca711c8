// The kind AMG: one V-cycle of classical algebraic multigrid (multilevel/amg_setup.h,
// amg_solution.h) per apply, started from the content of the result vector (a new result
// vector starts from zero, as precon_solve and the methods hand it over). Real matrices; no
// transposed solve. ipar[0] holds the block size of the set-up.
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "AMG", apply precon_amg, no transposed solve, ipar[0] = 1.
VANDRIX_MORK_API extern const precon amg_class;

// A hierarchy of at most 3 levels, coarsening levels of order above 3 (min size 3), strong_pos
// 0.5, strong_neg 0.25, block size 1.
VANDRIX_MORK_API precon* precon_amg_create();
// The hierarchy's max_levels, min_size, pre_smooth and pst_smooth (the last two are stored,
// the cycle smooths with five GMRES steps), the block size ipar[0] := bs, strong_pos := t and
// strong_neg := t / 2.
VANDRIX_MORK_API precon* precon_amg_create_param(int max_levels, int min_size, int pre_smooth, int pst_smooth, int bs,
                                                 double t);
// Builds the hierarchy for A with block size ipar[0]: 1, or 0 for a failed set-up (the
// hierarchy's refusals and failures, amg_setup.h, after their lines; nothing kept). A must
// outlive the preconditioner.
VANDRIX_MORK_API int precon_amg_setup(precon* P, smat* A);
// y := one V-cycle for x from y's content (a new zero vector when y is null); returns y, or
// null after a failure (a record without a hierarchy, vectors of another order).
VANDRIX_MORK_API vec* precon_amg(vec* y, precon* P, vec* x);
VANDRIX_MORK_API void precon_amg_free(precon* P, int phase);

}  // extern "C"
