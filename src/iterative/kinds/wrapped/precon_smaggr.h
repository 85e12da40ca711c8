// The multilevel kind SMAGGR: one V-cycle of smoothed aggregation (solver_smaggr.h) per apply,
// started from the content of x (precon_solve hands a zero vector). ipar[0] is the block size
// of the aggregation: 5 when made by name (the order must then be a multiple of 5), with the
// hierarchy's defaults (max_levels 5, min_size 10000, sparsify_fact 0.08, sparsify_base 0.5,
// omega 2/3, two symmetric Gauss-Seidel sweeps before and after the correction). M holds the
// `smaggr` record. The transposed solve is the apply (the cycle of a symmetric matrix is
// symmetric).
//
// A set-up fails (0, after its error line, the record holding no hierarchy) when SMAGGR
// refuses the matrix, its block size or its parameters, or the direct solver fails on the
// coarsest level (see solver_smaggr.h). An apply before a successful set-up is refused (null).
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "SMAGGR", apply and transposed apply precon_smaggr_apply, ipar[0] = 5.
VANDRIX_MORK_API extern const precon smaggr_class;

VANDRIX_MORK_API precon* precon_smaggr_create();
VANDRIX_MORK_API precon* precon_smaggr_create_param(int bs, int max_levels, int min_size, int pre_smooth,
                                                    int pst_smooth, double sparsify_fact, double sparsify_base,
                                                    double omega);
// The hierarchy for A (not owned) with block size ipar[0]; 1 or 0.
VANDRIX_MORK_API int precon_smaggr_setup(precon* P, smat* A);
// One V-cycle for x (start and result) with right-hand side b (not changed); a new zero start
// when x is null.
VANDRIX_MORK_API vec* precon_smaggr_apply(vec* x, precon* P, vec* b);
// The hierarchy, the record of SMAGGR and the kind's record; null is ignored.
VANDRIX_MORK_API void precon_smaggr_free(precon* P, int phase);

}  // extern "C"
