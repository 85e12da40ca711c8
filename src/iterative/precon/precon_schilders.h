// The constraint kind SCHILDERS is not available: the factorized constraint block it would
// build has the order of the constraint rows, while the kind is applied to vectors of the
// matrix's order, and no apply is defined that maps one onto the other. The kind can be made
// (by name or with its split size) and freed; its set-up refuses every matrix (0, after the
// error line "SCHILDERS preconditioner is not available."), and so its apply is refused
// (null). M holds the kind's data with the split size.
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/precon/precon.h"

// The kind's data, zeroed at creation: the constraint block, its factorization and the
// split size (never built: the set-up refuses).
struct schilders_data {
  smat* B1;
  direct_factorization* direct;
  std::int32_t size;
};

extern "C" {

// The template: name "SCHILDERS", apply and transposed apply precon_schilders_apply.
VANDRIX_MORK_API extern const precon schilders_class;

VANDRIX_MORK_API precon* precon_schilders_create();
// The split size := size.
VANDRIX_MORK_API precon* precon_schilders_create_param(int size);
// Refuses: 0 after its error line.
VANDRIX_MORK_API int precon_schilders_setup(precon* P, smat* A);
// Refused: null (there is no set-up to apply).
VANDRIX_MORK_API vec* precon_schilders_apply(vec* x, precon* P, vec* b);
// The kind's data and the record; null is ignored.
VANDRIX_MORK_API void precon_schilders_free(precon* P, int phase);

}  // extern "C"
