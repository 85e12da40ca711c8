// BLOCKGS: block relaxation over a matrix cut into nb diagonal blocks (sbmat), each diagonal
// block solved by an inner solver: ILUT (fill 50, drop 1e-4) or an exact LU factorization by
// the library's direct solver. With x_j, y_j the block parts of x and y and inner_j^-1 the
// inner solve of block j, an apply y := M^-1 x is, by method:
//   0 "GS":  y_j := inner_j^-1 (x_j - sum_{k<j} A_jk y_k),  j = 0 .. nb-1;
//   1 "JAC": y_j := inner_j^-1 x_j;
//   2 "SGS": the GS sweep, then the backward sweep for i = nb-2 down to 0
//            y_i := inner_i^-1 (x_i - sum_{k<i} A_ik y_k - sum_{k>i} A_ik y_k),
//            with the forward values below i and the backward values above it, so that
//            M = (D + L) D^-1 (D + U) for exact inner solves;
//   3 "SOR": y_j := omega inner_j^-1 x_j + (1 - omega) x_j (omega 1 is JAC).
// Empty coupling blocks are skipped.
//
// Parameters: ipar[0] nb (3), ipar[1] method (0), ipar[2] the inner kind as its row of the
// kind table (10 "LU", the default; 7 "ILUT"), dpar[0] omega (1.0). Without block sizes of
// its own (precon_block_gs_create_param gives them) the set-up takes those of
// smat_find_blocks. The set-up refuses (0, nothing kept) a complex or non-square matrix or
// one without values, nb outside 1 .. order, sizes that do not fit it, an unknown method, an
// inner kind other than the two, an empty diagonal block and a block its inner solver
// refuses. A matrix in symmetric storage is worked on as the full matrix it stands for.
#pragma once

#include <cstdint>

#include "iterative/linalg/sbmat.h"
#include "iterative/precon/precon.h"

// The kind data, in this field order.
struct block_gs_info {
  sbmat* S;                        // the blocks of the matrix
  precon** inner;                  // nb inner ILUT records (inner kind ILUT), else null
  direct_factorization** direct;   // nb factorizations of the diagonal blocks (inner kind LU)
  std::uint32_t* sizes;            // the given block sizes, or null
  std::int32_t nsizes;             // their count
};

extern "C" {

// The template: name "BLOCKGS", apply precon_block_gs, no transposed solve.
VANDRIX_MORK_API extern const precon block_gs_class;

VANDRIX_MORK_API precon* precon_block_gs_create();
// nb blocks of the given sizes (null: smat_find_blocks at the set-up), method 0 .. 3 and
// omega; the record is named "BLOCK-<method>". Null for nb below 1 or another method.
VANDRIX_MORK_API precon* precon_block_gs_create_param(int nb, const int* sizes, int method, double omega);
VANDRIX_MORK_API int precon_block_gs_setup(precon* P, smat* A);
// y := M^-1 x (a new vector when y is null); null (y untouched) before the set-up, for a
// vector of another length, an unknown method or a failed inner solve.
VANDRIX_MORK_API vec* precon_block_gs(vec* y, precon* P, vec* x);
VANDRIX_MORK_API void precon_block_gs_free(precon* P, int phase);

}  // extern "C"
