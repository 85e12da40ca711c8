// The matchings and 2x2 pivot orders that the solver core's lean matrix (MORKVAND_smat) and
// the iterative library's smat share: one implementation over a read-only view of either
// record's CSR fields (view_of works on both, their fields being named alike).
//
//   max_weight_matching   maximum-weight bipartite matching with row and column duals by
//                         shortest augmenting paths on a heap (MORKVAND_smat_maxmatching,
//                         smat_maxmatching);
//   log_scaled_matching   the same on a log-modulus copy shifted to non-negative costs, with
//                         the scalings turned back and the 512 ln 2 guard
//                         (MORKVAND_smat_unsym_reordering_mps, smat_unsym_reordering_mps_ps);
//   cycle_pivot_order     the 1x1/2x2 order of a matching's cycles
//                         (MORKVAND_reordering_matching_sym2x2, smat_reordering_matching_sym2);
//   condense_blocks, expand_condensed
//                         one node per 2x2 block and the expansion of a node order
//                         (the symmetric matching's condensed ordering, compress_2x2_blocks,
//                         expand_cond_perm);
//   padded_2x2_pattern    the padded pattern of the 2x2 blocks (MORKVAND_build_padded_2x2_mat,
//                         build_padded_2x2_mat).
//
// Numbering 0-based. Orders: order[k] = the index at position k. 1x1 marks by position: one[k]
// != 0 for a 1x1 pivot; positions k, k+1 with one[k] == 0 form a 2x2 block. Nothing here
// allocates through a record's runtime; std::bad_alloc reaches the caller only from the
// routines not marked noexcept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace vdx::analysis::pivots {

using Index = std::int32_t;

inline constexpr int kOk = 0;
inline constexpr int kInvalid = -1;  // unusable arguments, a non-finite cost
inline constexpr int kNoMemory = -2;

// Largest modulus of a usable log-scaling: 512 ln 2.
inline constexpr double kLogScalingLimit = 354.891356446692;

// The CSR fields of a record (values one double per entry, or null).
struct CsrView {
  std::int64_t m = 0, n = 0;
  const Index* ia = nullptr;
  const Index* ja = nullptr;
  const double* a = nullptr;
};

template <class Matrix>
CsrView view_of(const Matrix* A) noexcept {
  return {static_cast<std::int64_t>(A->m), static_cast<std::int64_t>(A->n), A->ia, A->ja, A->a};
}

// Maximum-weight matching of the cost matrix G (m rows, n columns), maximising the sum of
// the matched costs. Duals U (per row) and D (per column) with U_i + D_j >= c_ij on every
// entry, equality on the matched ones. Start: U_i = max_j (c_ij - D_j) with D = 0 (warm 0)
// or the caller's D (warm 1); a greedy pass matches each row to the first free column of a
// tight entry (within 2.2e-16) from its first maximum on; every free row then gets a
// shortest augmenting path search (Dijkstra over the reduced costs on a heap of columns),
// after which the duals of the tree are corrected and the path is flipped. When a non-empty
// row stays free, which rows stay free decides the weight: the matching is then recomputed
// with a private column for every non-empty row whose cost is so low that one more real entry
// always weighs more, which gives a largest matching of largest weight (a brute-force optimum).
// The rows left free are listed in *unmatched_rows (when given); for a square G the free
// columns then take the free rows in increasing order, so match is a permutation. An empty
// row has U_i = -1.7976931348623157e308.
// match (n entries): the row matched to column j, -1 for a free column of a rectangular G.
// Returns the number of columns matched before the completion, kInvalid (nothing written)
// or kNoMemory.
int max_weight_matching(const CsrView& G, Index* match, double* U, double* D, int warm,
                        std::vector<Index>* unmatched_rows) noexcept;

// The column side of one shortest augmenting path search (Dijkstra over reduced costs): the
// distance and predecessor row of every column reached, the columns settled in order of
// distance, on a binary heap with lazy deletion. Only the columns a search touched are reset
// by the next start().
class ColumnSearch {
 public:
  explicit ColumnSearch(int ncols);
  void start();
  // Column j reached from row r at distance h: kept when shorter than j's distance so far.
  void relax(Index j, double h, Index r);
  // Settles and returns the unsettled column of smallest distance that accept(j) allows
  // (columns it refuses are dropped from this search's heap), -1 when none is left.
  template <class Accept>
  Index next(Accept accept) {
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      const Item top = heap_.back();
      heap_.pop_back();
      const Index j = top.second;
      if (settled_[j] || top.first != dist_[j] || !accept(j)) continue;
      settled_[j] = 1;
      settled_cols_.push_back(j);
      return j;
    }
    return -1;
  }
  double dist(Index j) const { return dist_[j]; }
  Index pred(Index j) const { return pred_[j]; }
  bool settled(Index j) const { return settled_[j] != 0; }
  const std::vector<Index>& settled_columns() const { return settled_cols_; }

 private:
  using Item = std::pair<double, Index>;
  static bool later(const Item& x, const Item& y) { return x.first > y.first; }
  std::vector<double> dist_;
  std::vector<Index> pred_, touched_, settled_cols_;
  std::vector<char> settled_;
  std::vector<Item> heap_;
};

// Matching with log-scalings on W, a general copy of the matrix holding log|a_ij| (zero
// entries dropped); its values `costs` are shifted in place by S = ceil(sum over rows of
// max(0, max_j c_ij)) (warm: of max(0, max_j (v_j + c_ij))), matched by max_weight_matching
// with v as the column duals, then u_i := S - u_i, v_j := -v_j. When the largest |u_i| or
// |v_j| reaches kLogScalingLimit both vectors are set to 0 and *dropped (when given) to true.
// u has m entries, v n entries. Returns the matching's result (>= 0) or a negative code
// (nothing written).
int log_scaled_matching(const CsrView& W, double* costs, Index* match, double* u, double* v, int warm, bool* dropped,
                        std::vector<Index>* unmatched_rows) noexcept;

// The 1x1/2x2 order of the cycles of the permutation `matching` (n entries), listed from
// their smallest element along the matching (c_0, c_1 = matching[c_0], ...): a 1-cycle is a
// 1x1 pivot; an even cycle gives the pairs (c_0, c_1), (c_2, c_3), ...; an odd cycle of
// length >= 3 gives its c_0 as a 1x1 pivot at the back (n - 1, then n - 2, ...) and the pairs
// (c_1, c_2), ... Positions are filled from the front in cycle order; with
// fixed_points_first every 1-cycle comes before the first longer cycle. With `split_large`
// (an upper triangle with values and rows sorted) a pair whose two diagonals both exceed
// 1e-8 in modulus stays two 1x1 pivots. cycle_lengths (when given) receives the length of
// every cycle in that order. matching must be a permutation.
void cycle_pivot_order(int n, const Index* matching, bool fixed_points_first, const CsrView* split_large,
                       std::vector<Index>& order, std::vector<char>& one, std::vector<Index>* cycle_lengths);

// The condensed pattern of an upper triangle B (rows sorted, columns >= row) whose 2x2 blocks
// are given by `one`: node_of[k] is the node of position k, first[v] the first position of
// node v, (ia, ja) the upper rows of the m nodes (self first, sorted, no repeats).
struct Condensed {
  int m = 0;
  std::vector<Index> node_of, first, ia, ja;
};
// False when a block starts at the last position or a mapped column falls below its row.
bool condense_blocks(int n, const Index* ia, const Index* ja, const std::vector<char>& one, Condensed& K);

// Expansion of an order of the condensed nodes: node_position[v] = new position of node v
// (a permutation of 0..K.m-1). at[q] (n entries) := the position of B placed at q, nodes in
// their new order with the two positions of a block together, first then second;
// first_at[c] (K.m + 1 entries) := the first q of the node at condensed position c, and
// first_at[K.m] = n.
void expand_condensed(int n, const Condensed& K, const std::vector<char>& one, const Index* node_position,
                      std::vector<Index>& at, std::vector<Index>& first_at);

// The padded pattern of the upper triangle (ia, ja) of order n (rows sorted, columns >= row,
// nnz = ia[n]) for the order `order` and its 1x1 marks: both rows of every block (order[k],
// order[k+1]) receive the columns of the other's full pattern (both triangles) that they
// lack, kept at or right of their diagonal. With mirror_pads the blocks are taken in order,
// each merging the patterns as the earlier blocks left them, and a pad (r, c) left of r's
// diagonal is kept as (c, r); without, every block merges the input's patterns and such pads
// are dropped. (afia, afja) is the result in the input numbering, map[e] the position of entry
// e of the input in it. Returns kOk, or kInvalid for a block at the last position (outputs
// unusable).
int padded_2x2_pattern(int n, const Index* ia, const Index* ja, const Index* order, const std::vector<char>& one,
                       bool mirror_pads, std::vector<Index>& afia, std::vector<Index>& afja, std::vector<Index>& map);

// True for a bijection of 0..n-1.
bool is_permutation(int n, const Index* p);

}  // namespace vdx::analysis::pivots
