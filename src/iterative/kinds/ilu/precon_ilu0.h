// ILU0: the incomplete LU factorization A ≈ L (D + U) on exactly the pattern of A (real,
// general storage, rows sorted), in Crout order through the next-entry lists; fill outside
// the pattern is discarded. A diagonal taken from A below 1e-20 in modulus starts its step
// from 1. No parameters; M holds the ldu triple. For orders up to 40 the set-up prints A and
// the triple on standard output.
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "ILU0", apply precon_ilu0, no transposed solve.
VANDRIX_MORK_API extern const precon ilu0_class;

VANDRIX_MORK_API precon* precon_ilu0_create();
// 1 after the factorization; 0 (nothing kept) for a matrix in symmetric storage, a complex
// matrix, a matrix holding a value that is not finite, or a factor holding a zero pivot or a
// value that is not finite (an updated pivot that became 0 makes its column of L infinite).
VANDRIX_MORK_API int precon_ilu0_setup(precon* P, smat* A);
// x := (L (D + U))^-1 b; a new vector when x is null.
VANDRIX_MORK_API vec* precon_ilu0(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_ilu0_free(precon* P, int phase);

}  // extern "C"
