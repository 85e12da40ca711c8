// Compression of block-structured patterns and trailing dense columns, and the expansion of
// the symbolic factor computed on the compressed pattern.
//
// Two shapes of a matrix let the analysis order and factor a smaller structure:
//   blocks         G > 1 variables per node: the pattern is made of dense G x G blocks, so
//                  the analysis runs on the nb x nb graph of blocks (nb = n' / G);
//   dense columns  the last m columns are coupled to every earlier row: they are removed
//                  before the ordering and come back as a trailing block of supernodes.
// With n' = n - m, the expected input shape (1-based CSR, columns increasing in a row) is:
//   - every row i <= n' stores the columns n'+1..n as its last m entries;
//   - once those are removed, n' is a multiple of G and block row k (scalar rows
//     G(k-1)+1..Gk) holds whole G x G blocks, each stored as G consecutive columns, the
//     same block columns in each of its G rows. The diagonal block is present and full: in
//     its upper triangle for symmetric storage (row G(k-1)+j starts at column G(k-1)+j),
//     entirely for full storage.
// The rows n'+1..n are not read: the dense block is stored full in the factor anyway.
//
// Compression works on a copy (the caller's ia/ja are never written) and checks the shape
// first, in O(n + nnz); a pattern without it is refused, nothing is guessed.
//
// Expansion, on the symbolic factor of the compressed pattern (symbolic_factor.h), block
// index p standing for the scalar indices G(p-1)+1..Gp:
//   perm, invp        block entry p at position k -> entries G(p-1)+1..Gp at positions
//                     G(k-1)+1..Gk
//   snode, colcnt     each entry repeated G times; colcnt(G(b-1)+k) = G (colcnt_b - 1) + G-k+1
//   xsuper, xlindx    x -> G (x - 1) + 1
//   lindx             row r -> rows G(r-1)+1..Gr
//   xlnz, xunz        column G(b-1)+k starts at G^2 (x_b - 1) + (k-1) G len_b + 1, len_b the
//                     entries of block column b (nr, or nr - nc for U); a negated group
//                     start -o becomes -(G^2 (o-1) + 1)
//   counts            lnz_length, unz_length x G^2; lindx_length, max_chain_length,
//                     max_column_length x G; group maxima 1 + G^2 (x - 1)
//   final_sep_rows    count form: x G; position form (domain-split test mode): G (x-1) + 1,
//                     and so is solve_partial_map there
// and sparent, nmod, pnlsch, ddist are unchanged (the supernodes stay the same).
// Dense-column insertion with Q = maxsup of the compressed analysis, s = ceil(m / Q):
// positions n'+1..n hold n'+1..n (the dense columns last, in their input order); s new
// supernodes of Q columns (the last of m - Q(s-1)) with full trailing rows; every earlier
// supernode gains the rows n'+1..n, so its roots now hang below the first dense supernode.
// The row lists, pointers, tree, task order, dependency counts and update-block size are
// rebuilt from that structure.
//
// The entry-to-factor map is not expanded here: it follows from its definition
// (entry_map.h) and is computed on the caller's uncompressed pattern with the expanded
// factor, which gives the exact map.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/symbolic_factor.h"

namespace vdx::analysis {

// The `error` result of the routines below, as the phase sequencer expects it: 0, or -3.
inline constexpr int kCompressionOk = 0;
inline constexpr int kCompressionFailed = -3;

// Why a routine failed: the internal code for the control block's internal_error (public
// code -3, except memory, which the caller reports as -2).
inline constexpr int kCompressionBadShape = -188;         // the pattern lacks the declared shape
inline constexpr int kCompressionInvalidArgument = -189;  // sizes, G, m or the arrays unusable
inline constexpr int kCompressionOutOfMemory = -190;      // a work array could not be allocated

// What was wrong with the pattern (kCompressionBadShape).
enum class ShapeFault : int {
  none = 0,
  dense_column_missing,  // a row i <= n' does not end with the columns n'+1..n
  not_a_multiple,        // n - m is not a multiple of G
  diagonal_block,        // a row lacks (part of) its diagonal block
  partial_block,         // an off-diagonal block is not stored as G consecutive columns
  rows_differ,           // the rows of one block row hold different block columns
};

// ---------------------------------------------------------------------------------------
// Compression.
struct CompressionContext {
  // --- Input ----------------------------------------------------------------------------
  int n = 0;                       // order of the caller's matrix
  int block_size = 1;              // G (iparm(53)); <= 1: no block compression
  int dense_columns = 0;           // m (iparm(54)); <= 0: none
  bool symmetric_storage = true;   // upper triangle (kinds 2, -2, 4, -4, 6) or full rows
  const int* ia = nullptr;         // n + 1, read only
  const int* ja = nullptr;         // ia(n+1) - 1, read only

  // --- Output ---------------------------------------------------------------------------
  int compressed_n = 0;            // (n - m) / G
  std::vector<int> ia_compressed;  // compressed_n + 1
  std::vector<int> ja_compressed;  // the block pattern (block columns, 1-based)
  int internal_error = 0;          // 0 or one of the kCompression* reasons
  ShapeFault fault = ShapeFault::none;
  int fault_row = 0;               // the scalar row (1-based) that broke the shape
};

// Checks the shape and builds the compressed pattern: removes the m trailing dense columns
// from rows 1..n', then keeps, for block row k, every G-th stored entry of its first scalar
// row as the block column (ja - 1) / G + 1. Returns kCompressionOk or kCompressionFailed
// (reason in internal_error, the outputs then empty).
int compressstructuresiaja_(CompressionContext& ctx) noexcept;

// Checks the shape only (what compressstructuresiaja_ checks first). Returns
// kCompressionOk, kCompressionBadShape or kCompressionInvalidArgument.
int check_compression_shape(CompressionContext& ctx) noexcept;

// ---------------------------------------------------------------------------------------
// Block expansion.
struct BlockExpansionContext {
  int block_size = 1;              // G >= 1 (1 leaves everything as it is)
  // The domain-split test mode (mpptest_mode >= 2): final_sep_rows and solve_partial_map
  // hold lindx positions per supernode instead of counts and the partial-solve copy.
  bool position_form = false;
  bool symmetric_storage = true;   // unz_length stays 1
  SymbolicFactor* factor = nullptr;  // in: the compressed factor; out: the scalar one
  int internal_error = 0;
};

// Expands the factor by G as stated at the top. Returns kCompressionOk or
// kCompressionFailed (internal_error: invalid factor arrays, a count past its range, or
// memory); the factor is left unchanged on failure.
int modifystructuresblocks_(BlockExpansionContext& ctx) noexcept;

// ---------------------------------------------------------------------------------------
// Dense-column insertion.
struct DenseColumnContext {
  int dense_columns = 0;           // m >= 0 (0 leaves everything as it is)
  int maxsup = 1;                  // Q: the supernode size limit of the compressed analysis
  bool position_form = false;      // as for BlockExpansionContext
  bool symmetric_storage = true;
  int nproc = 1;
  SymbolicFactor* factor = nullptr;  // in: the factor of rows 1..n'; out: of rows 1..n
  int internal_error = 0;
};

// Appends the dense columns as a trailing block of supernodes as stated at the top. Returns
// kCompressionOk or kCompressionFailed; the factor is left unchanged on failure.
int modifystructuresdensecolumns_(DenseColumnContext& ctx) noexcept;

// The counts of the expanded analysis from the compressed counts, as the call front end
// sizes the workspaces before the expansion runs.
struct ExpandedCounts {
  std::int64_t nsuper = 0;
  std::int64_t lindx_length = 0;
  std::int64_t lnz_length = 0;
};
ExpandedCounts expanded_counts(std::int64_t nsuper, std::int64_t lindx_length, std::int64_t lnz_length,
                               std::int64_t n_without_dense, int block_size, int dense_columns,
                               int maxsup) noexcept;

// Compresses a scalar permutation (perm(k) the index at position k, n = nb G entries) into
// the permutation of blocks. It must keep every block together in increasing order
// (positions G(k-1)+1..Gk hold G(p-1)+1..Gp). Returns false, leaving `out` as it was, when
// it does not or the sizes do not fit.
bool compress_permutation(std::span<const int> perm, int block_size, std::vector<int>& out);

}  // namespace vdx::analysis
