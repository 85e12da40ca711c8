// The identity preconditioner DUMMY: M = I.
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "DUMMY", apply and apply_trans precon_dummy, no set-up; dpar[0] = 0.001
// and ipar[0] = 20 (defaults the kind does not use).
VANDRIX_MORK_API extern const precon dummy_class;

VANDRIX_MORK_API precon* precon_dummy_create();
// x := b (a new copy of b when x is null); P is required.
VANDRIX_MORK_API vec* precon_dummy(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_dummy_free(precon* P, int phase);

}  // extern "C"
