// The kinds SAINV and BAINV: names of the kind table whose preconditioners this library does
// not provide. Their set-up logs "SAINV is not available!" or "BAINV is not available!" and
// fails (0), so that no method applies them. Their apply, should a caller still call it,
// writes nothing into x (a new zero vector when x is null): SAINV logs its error line, BAINV
// prints its parameter line on standard output.
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The templates "SAINV" and "BAINV": no transposed solve, no parameters.
VANDRIX_MORK_API extern const precon sainv_class;
VANDRIX_MORK_API extern const precon bainv_class;

VANDRIX_MORK_API precon* precon_sainv_create();
VANDRIX_MORK_API int precon_sainv_setup(precon* P, smat* A);
VANDRIX_MORK_API vec* precon_sainv(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_sainv_free(precon* P, int phase);

VANDRIX_MORK_API precon* precon_bainv_create();
VANDRIX_MORK_API int precon_bainv_setup(precon* P, smat* A);
VANDRIX_MORK_API vec* precon_bainv(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_bainv_free(precon* P, int phase);

}  // extern "C"
