// The diagonal (Jacobi) preconditioner DIAG: M = diag(A), real or complex. Its data M is a
// vec of the inverted diagonal; a zero (or unstored) diagonal entry becomes 1, so that the
// preconditioner leaves that entry as it is.
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "DIAG", apply precon_diag, no transposed solve, set-up
// precon_diag_setup, free precon_diag_free.
VANDRIX_MORK_API extern const precon diag_class;

VANDRIX_MORK_API precon* precon_diag_create();
// P's A := A and M := the inverted diagonal (complex when A is); returns 1.
VANDRIX_MORK_API int precon_diag_setup(precon* P, smat* A);
// x := M .* b (complex products for a complex M); a new vector when x is null.
VANDRIX_MORK_API vec* precon_diag(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_diag_free(precon* P, int phase);

}  // extern "C"

// precon_diag_inverse, diag_apply_note and diag_times, through which a method fuses this kind
// into its own sweeps, are declared with the record (precon.h): a method includes no kind.
