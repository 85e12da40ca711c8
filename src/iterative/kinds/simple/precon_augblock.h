// AUGBLOCK: a block-diagonal preconditioner diag(A + B^T W^-1 B, W) for a symmetric
// saddle-point matrix [A B^T; B 0] whose trailing nC rows are constraints (nC guessed by
// smat_guess_constraint_size), with W = gamma I, gamma = 1. The augmented block is formed once,
// ordered by nested dissection and factored by ILDLT_BK (no 2x2 pivots, fill 30, drop 1e-3,
// t1x1 1e-16); every apply solves with it by at most 300 steps of PCG to 1e-6 and divides the
// constraint part by gamma. The inner set-up's and the inner iteration's results are not
// examined: the inner solve is approximate by design, the outer method reports the outcome.
// The kind reads no parameters.
#pragma once

#include <cstdint>

#include "iterative/precon/precon.h"

// The kind data, in this field order.
struct augblock_info {
  smat* A;          // the leading block of order nF
  smat* permuted;   // the augmented block permuted by `reordering` (the inner matrix)
  smat* B;          // the coupling block, nF rows and nC columns
  precon* inner;    // ILDLT_BK of `permuted`
  ::perm* reordering;
  smat* W;          // gamma I, order nC
  smat* W_inv;
  smat* augmented;  // A + B W^-1 B^T, upper triangle
  vec* work_F;      // work vectors of lengths nF and nC
  vec* work_C;
  std::int32_t nC;
  std::int64_t applies;      // applications since the set-up, and the inner PCG steps they took
  std::int64_t inner_steps;
};

extern "C" {

VANDRIX_MORK_API extern const precon augblock_class;

VANDRIX_MORK_API precon* precon_augblock_create();
VANDRIX_MORK_API precon* precon_augblock_create_param();
// 1 after the set-up; 0 (nothing kept) for a complex or non-square matrix or one without values.
VANDRIX_MORK_API int precon_augblock_setup(precon* P, smat* A);
// y := P^-1 x (a new vector when y is null); null (y untouched) before the set-up or for
// vectors of another length.
VANDRIX_MORK_API vec* precon_augblock_apply(vec* y, precon* P, vec* x);
VANDRIX_MORK_API void precon_augblock_free(precon* P, int phase);

}  // extern "C"

namespace vdx::mork {
// The memory of a set-up AUGBLOCK in bytes: the entries of its augmented block and of its inner
// factor (12 bytes each) and its vectors; 0 before the set-up.
double augblock_memory(const precon* P) noexcept;
}  // namespace vdx::mork
