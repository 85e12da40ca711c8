// The symmetric successive over-relaxation kind SOR: ipar[0] symmetric sweeps (a forward
// and a backward pass over A's rows as stored) with relaxation factor dpar[0], starting
// from the contents x has on entry. Real matrices. A zero diagonal entry counts as 1, a row
// without a stored diagonal as inverse diagonal 0; for upper-triangle storage only the
// stored entries of each row take part. At most 1000 sweeps (0 or fewer: none) and a finite
// omega: other values make the set-up refuse (0) and, changed after it, the apply (null, x
// unchanged), rather than run unbounded work.
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "SOR", apply precon_sor, no transposed solve.
VANDRIX_MORK_API extern const precon sor_class;

// ipar[0] := 2 sweeps, dpar[0] := omega 1.0.
VANDRIX_MORK_API precon* precon_sor_create();
VANDRIX_MORK_API precon* precon_sor_create_param(int sweeps, double omega);
// P's A := A; nothing is computed; returns 1 (0 for the parameters above or a matrix the
// kinds' admission refuses). A must outlive the preconditioner.
VANDRIX_MORK_API int precon_sor_setup(precon* P, smat* A);
// The sweeps on x (a new zero vector when null); returns x.
VANDRIX_MORK_API vec* precon_sor(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_sor_free(precon* P, int phase);

}  // extern "C"
