// BLOCKLU: block forward substitution for a matrix cut into a few diagonal blocks by given
// sizes. Every diagonal block A_ii gets its own ILUT (fill 300, drop 1e-4); the couplings
// below the diagonal, A_ij for i > j, are kept exactly; the blocks above the diagonal are not
// used. An apply solves block by block:
//   y_i := ILUT_i^-1 (x_i - sum_{j<i} A_ij y_j),   i = 0 .. nb-1.
// With one block it is the ILUT of the whole matrix. A matrix in symmetric storage is worked
// on as the full matrix it stands for.
//
// Parameters: ipar[0] nb (3), ipar[1 .. nb] the block sizes (0: to be given). The set-up
// refuses (0, nothing kept) nb outside 1 .. 63, sizes that are not positive or do not sum
// to the order, a complex matrix or one without values, and a diagonal block ILUT refuses.
#pragma once

#include <cstdint>
#include <memory>

#include "iterative/precon/precon.h"

// The kind data, in this field order.
struct blocklu_info {
  std::int32_t nb;
  precon** ilut;         // nb ILUT records, one per diagonal block
  std::int32_t* sizes;   // nb block sizes (copied from the parameters at the set-up)
  smat** couplings;      // nb x nb, row-major: (i, j), i > j, the rows of block i in the
                         // columns of block j; null elsewhere and for a coupling without entries
};

extern "C" {

// The template: name "BLOCKLU", apply precon_blocklu, no transposed solve.
VANDRIX_MORK_API extern const precon blocklu_class;

VANDRIX_MORK_API precon* precon_blocklu_create();
// num_blocks (1 .. 4) blocks of the given sizes; null for another count or no sizes.
VANDRIX_MORK_API precon* precon_blocklu_create_param(int num_blocks, const int* sizes);
VANDRIX_MORK_API int precon_blocklu_setup(precon* P, smat* A);
// y := M^-1 x (a new vector when y is null); null (y untouched) before the set-up or for a
// vector of another length.
VANDRIX_MORK_API vec* precon_blocklu(vec* y, precon* P, vec* x);
VANDRIX_MORK_API void precon_blocklu_free(precon* P, int phase);

}  // extern "C"

namespace vdx::mork::block {

// Records of the block kinds released when their owner goes out of scope.
struct RecordFree {
  void operator()(smat* A) const noexcept { smat_free(A); }
  void operator()(vec* v) const noexcept { vec_release(v); }
  void operator()(precon* P) const noexcept { precon_free(P, -1); }
};
template <class T>
using Owner = std::unique_ptr<T, RecordFree>;

// The ILUT (fill, drop) of one diagonal block, made through the kind table and set up; null
// after its refusal.
precon* ilut_of_block(smat* block, int fill, double drop);

}  // namespace vdx::mork::block
