// The multilevel kind AML: one cycle of the algebraic multilevel method (solver_aml.h) per
// apply, started from the content of x (precon_solve hands a zero vector), with the Galerkin
// projection, the diagonal F-F inversion, no smoothing steps and the AMG correction. Made by
// name it keeps one level (max_levels 1, min_size 1): the matrix itself, solved by the direct
// solver. M holds the `aml` structure. No transposed solve.
//
// A set-up fails (0, after its error line, the structure holding no hierarchy) when AML
// refuses the matrix or its parameters or the direct solver fails on the coarsest level (see
// solver_aml.h). An apply before a successful set-up is refused (null).
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "AML", apply precon_aml, no transposed solve.
VANDRIX_MORK_API extern const precon aml_class;

// max_levels 1, min_size 1, sparsify_fact 0.005, one step before and after the correction.
VANDRIX_MORK_API precon* precon_aml_create();
VANDRIX_MORK_API precon* precon_aml_create_param(int max_levels, int min_size, int pre_smooth, int pst_smooth,
                                                 double sparsify_fact);
// The parameters printed (statistics), then the hierarchy for A (not owned); 1 or 0.
VANDRIX_MORK_API int precon_aml_setup(precon* P, smat* A);
// One cycle for x (start and result) with right-hand side b (not changed); a new zero start
// when x is null.
VANDRIX_MORK_API vec* precon_aml(vec* x, precon* P, vec* b);
// The structure and the record; null is ignored.
VANDRIX_MORK_API void precon_aml_free(precon* P, int phase);

}  // extern "C"
