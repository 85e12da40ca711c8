// The exact kind LU: the matrix factorized whole by the library's own direct solver
// (direct_factorize of direct_solver.h, the direct solver's defaults for the matrix's kind);
// the apply is the direct solve. M holds the direct_factorization after a set-up (null
// before). No transposed solve; no parameters.
//
// Real matrices only: a complex one is refused by the set-up (0, its error line, the record
// unchanged). A set-up fails (0, after the direct solver's error line, nothing kept) when the
// direct solver refuses the matrix or its factorization; a second set-up replaces the
// factorization.
// An apply before a successful set-up is refused (null).
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "LU", apply precon_lu, no transposed solve.
VANDRIX_MORK_API extern const precon lu_class;

VANDRIX_MORK_API precon* precon_lu_create();
// M := the factorization of A (A not owned; it must outlive the record); 1 or 0.
VANDRIX_MORK_API int precon_lu_setup(precon* P, smat* A);
// x := A^-1 b; a new vector when x is null.
VANDRIX_MORK_API vec* precon_lu(vec* x, precon* P, vec* b);
// The factorization and the record; null is ignored.
VANDRIX_MORK_API void precon_lu_free(precon* P, int phase);

}  // extern "C"
