// MPS_DIAG: a diagonal preconditioner after a maximum-product matching. The set-up matches the
// full structure of A (a symmetric A is expanded), scales it with the matching's row and column
// scalings, permutes its rows so that the matched entries lie on the diagonal, and keeps the
// inverse of that diagonal (1 where it is zero); the apply is
// y := diag(columns) D^-1 Pr diag(rows) x, in complex arithmetic (never conjugated) for complex
// values. A set-up again (phase 23 of the iterative path) replaces and releases the earlier
// scalings, permutation and inverse diagonal. The kind reads no parameters.
#pragma once

#include <cstdint>

#include "iterative/precon/precon.h"

// The auxiliary record (in the record's aux slot); the inverse diagonal is the kind data.
struct mps_diag_info {
  vec* rows;              // row scaling
  vec* cols;              // column scaling
  ::perm* perm;             // the matching's row permutation, inverted
  std::int32_t scaling;   // 1: the scalings are applied (set at creation)
};

extern "C" {

VANDRIX_MORK_API extern const precon mps_diag_class;

VANDRIX_MORK_API precon* precon_mps_diag_create();
// Nonzero on success; 0 (nothing kept) for a matrix without values or of another order than
// the vectors later applied.
VANDRIX_MORK_API int precon_mps_diag_setup(precon* P, smat* A);
// y := P^-1 x; a new vector when y is null; null (y untouched) before the set-up or for a
// vector of another length.
VANDRIX_MORK_API vec* precon_mps_diag(vec* y, precon* P, vec* x);
VANDRIX_MORK_API void precon_mps_diag_free(precon* P, int phase);

}  // extern "C"
