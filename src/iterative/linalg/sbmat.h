// The block-split matrix `sbmat`: a square smat cut into nb x nb general real blocks by given
// block sizes (rows and columns alike), the even block sizes of smat_find_blocks, the
// reassembly into one smat, and the tables of block norms on standard output.
//
// Preconditions are always checked (VANDRIX_MORK_CHECK) and raise vdx::mork::Failure: A real
// and square with values, 1 <= nb, sizes summing to the order. A matrix in symmetric storage
// is split as the full matrix it stands for (both triangles), so that every block holds the
// entries of its rows and columns.
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"

// The record, in this field order.
struct sbmat {
  std::int32_t nb;       // block rows and columns
  std::int32_t m;        // order of the whole matrix
  std::int32_t nnz;      // entries of the whole matrix (both triangles of a symmetric one)
  std::uint32_t* sizes;  // nb block sizes summing to m (owned copy)
  smat** blocks;         // nb x nb, row-major: block (i, j) at i nb + j, general, local
                         // indices; null for a block without stored entries
};

// A split by the caller's sizes (copied).
sbmat* sbmat_new(const smat* A, std::int32_t nb, const std::uint32_t* sizes);
// A split by the sizes of smat_find_blocks.
sbmat* sbmat_new_blockdim(const smat* A, std::int32_t nb);
// nb sizes into `sizes` (a new _mork_ array when null; returned): nb = 1 gives the order m;
// otherwise every size is m div nb and the last m div nb + m mod nb. Logs "block %d: %d" for
// every block (statistics).
std::uint32_t* smat_find_blocks(const smat* A, std::int32_t nb, std::uint32_t* sizes);
// The blocks, the sizes, the table and the record; null is ignored.
void sbmat_free(sbmat* S);
// One general real m x m matrix with capacity nnz: row by row the entries of the blocks of
// the row's block row from left to right, columns shifted by the sizes of the blocks before.
smat* sbmat_to_smat(const sbmat* S);
// An nb x nb table on standard output, a line per block row: "% e " with each block's 1-norm
// (0 for an empty block).
void sbmat_print_block_norms(const sbmat* S);
// The same table with each block's row-sum norm (smat_row_sum_norm).
void sbmat_print_block_row_sums(const sbmat* S);
