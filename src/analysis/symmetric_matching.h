// Symmetric matching with 2x2 pivot blocks for the symmetric indefinite kinds.
//
// A maximum-product matching of the full-storage matrix pairs every column j with a row
// matching[j]. Its cycles say which indices belong together as pivots: an index matched to
// itself is a 1x1 pivot; a 2-cycle (x, y) puts the large entry a_xy next to the diagonal, so
// x and y are kept adjacent and, when one of their diagonal entries is small, eliminated as
// one 2x2 block; longer cycles are cut into consecutive pairs (an odd cycle gives up its
// first element, which goes to the end as a 1x1 pivot). The blocks and 1x1 pivots are then
// ordered by a fill-reducing ordering of the condensed graph (one node per block), and the
// order is expanded back with the two members of every block adjacent.
//
// Numbering: everything here is 0-based. Orders: order[k] = the input index at position k.
// 1x1 marks (a MORKVAND_bitvec by position): bit k set for a 1x1 pivot at position k; a clear
// bit k means positions k and k+1 form a 2x2 block.
//
// The padded pattern (MORKVAND_build_padded_2x2_mat) gives both rows of every 2x2 block
// explicit entries in each other's columns, so the factorization can treat the block's two
// columns as one.
#pragma once

#include <cstdint>

#include "core/lean_smat.h"
#include "core/lean_types.h"

namespace vdx::analysis {

inline constexpr int kSymMatchOk = 1;             // the routine's success value
inline constexpr int kSymMatchInvalidInput = -1;  // bad pattern, matching not a permutation,
                                                  // missing marks, short domain list
inline constexpr int kSymMatchNoMemory = -2;
inline constexpr int kSymMatchOrderingFailed = -3;  // the condensed ordering failed

// Both diagonals of a pair above this modulus: the pair stays two 1x1 pivots.
inline constexpr double kSymMatchSmallDiagonal = 1e-8;

// Everything the symmetric matching reads and writes.
struct SymmetricMatchingContext {
  // Matrix: order n, 0-based upper triangle with rows sorted by column; values (the moduli
  // for the complex kinds) only decide whether a pair's diagonals are small. Only read.
  int n = 0;
  const std::int32_t* ia = nullptr;
  const std::int32_t* ja = nullptr;
  const double* a = nullptr;
  // Ordering choice of the condensed graph: 0 multiple minimum degree, 1 constrained minimum
  // degree, 2 nested dissection (METIS 4 form), 3 nested dissection (METIS 5.1), 4 AMD.
  int choice = 0;
  int nparts = 1;    // requested subdomains (thread or part count)
  int parallel = 0;  // 1: the parallel nested-dissection service (choice 2)
  // In: the matching (n entries, matching[j] = row matched to column j, a permutation).
  // Out: the symmetric order (entry k = input index at position k).
  std::int32_t* matching = nullptr;
  MORKVAND_bitvec* marks = nullptr;  // n bits, out
  // Domain list: (first, last) pairs of final positions; room for ddist_capacity ints, at
  // least 4 and 2 * P (P the smallest power of two >= nparts) for the dissection choices.
  std::int32_t* ddist = nullptr;
  std::int32_t ddist_capacity = 0;
  int ndomains = 1;  // out: number of pairs in ddist
  int domains = 1;   // in/out: the separator-level count of the dissection choices
  // Separator marks by final position (n ints): -1 for a separator position, else 0. All 0
  // unless the ordering delivered two domains or more.
  std::int32_t* sepmark = nullptr;
};

}  // namespace vdx::analysis

// The symmetric matching: pivot blocks from the matching's cycles, ordering of the condensed
// graph, expansion. Returns kSymMatchOk (1) or a negative code; on failure the matching
// array, the marks and the domain list are left as they were.
int MORKVAND_mps_sym_vandrix(vdx::analysis::SymmetricMatchingContext& ctx) noexcept;

namespace vdx::analysis {

// The first symmetric order P and its marks (steps of the symmetric matching, exposed for
// tests): 1-cycles first in cycle order, then the pairs of the longer cycles, the first
// elements of odd cycles from position n-1 downwards. order and marks have n entries.
// Returns kSymMatchOk or kSymMatchInvalidInput (matching not a permutation, bad pattern).
int MORKVAND_reordering_matching_sym2x2(int n, const std::int32_t* ia, const std::int32_t* ja, const double* a,
                                        const std::int32_t* matching, std::int32_t* order,
                                        MORKVAND_bitvec* marks) noexcept;

// The condensed pattern of B (upper triangle, rows sorted) whose positions k, k+1 with a clear
// mark k form one node: row of a node = the sorted union of its positions' rows, columns
// mapped to nodes. node_first (out, K's order entries) receives each node's first position.
// Returns null on failure.
MORKVAND_smat* MORKVAND_compress_2x2_blocks(const MORKVAND_smat* B, const MORKVAND_bitvec* marks,
                                            std::int32_t* node_first) noexcept;

}  // namespace vdx::analysis

// The padded pattern of the symmetric A (upper triangle, 0-based, rows sorted) for the order
// and 1x1 marks of the symmetric matching: for every 2x2 block (p, q) = (order[k],
// order[k+1]) (mark k clear) each of the two rows receives the columns of the other's full
// pattern (both triangles) that it lacks, kept at or right of its diagonal. Af is
// structure-only (a = null), symmetric, in the input numbering; map_o2f (nnz(A) entries)
// receives for every entry of A its position in Af. On return every bit of marks is set.
// Returns null for unusable arguments (A not symmetric, map of the wrong length, order not a
// permutation, a block at the last position) or when memory runs out; marks and map_o2f
// are then unchanged. Rows need not store their diagonal.
MORKVAND_smat* MORKVAND_build_padded_2x2_mat(const MORKVAND_smat* A, const std::int32_t* order, MORKVAND_bitvec* marks,
                                             MORKVAND_perm* map_o2f) noexcept;

namespace vdx::analysis {

// The same, with the reason of a null result in `status`: kSymMatchNoMemory when memory ran
// out, kSymMatchInvalidInput for unusable arguments (kSymMatchOk on success).
MORKVAND_smat* build_padded_2x2(const MORKVAND_smat* A, const std::int32_t* order, MORKVAND_bitvec* marks,
                                MORKVAND_perm* map_o2f, int& status) noexcept;

}  // namespace vdx::analysis
