// The map from the stored entries of the input matrix to their places in the factor values.
//
// Every numerical factorization starts by loading the caller's values into the supernodal
// storage of the symbolic factor (symbolic_factor.h). The analysis computes once, for every
// stored entry e of the input (its position in ja and a), the position it takes in lnz or
// unz, so that the load needs no search. The factorization reads the map column by column:
// for every slot s of column t it puts a(map_entry(s)) at position |map_pos(s)|, scaled
// through map_row(s) when scaling is on; a negative map_pos marks a slot that takes the
// transposed entry (its conjugate for the Hermitian kinds).
//
// Numbering. Every stored value is 1-based (entry numbers, rows, columns, pointers into the
// map, positions in lnz and unz); the spans are indexed from 0, so map_ptr(t) is map_ptr[t-1].
// Rows and columns of the factor are positions of the new order: perm(k) is the input index
// at position k and invp(perm(k)) = k. Positions are 64-bit, entry numbers, rows and map
// pointers 32-bit (they are bounded by nnz + 1 = ia(n+1) <= 2^31 - 1).
//
// Symmetric-storage kinds (2, -2, 4, -4, 6): the input is the upper triangle. An entry stored
// at (o, j), o <= j, is L(r, t) of the permuted matrix with r = max(invp(o), invp(j)) and t =
// min(...): with invp(o) >= invp(j) it is the entry itself (positive slot in column invp(j)),
// otherwise its transpose (negative slot in column invp(o)).
//   map_ptr    n + 1     the slots of column t are map_ptr(t)..map_ptr(t+1)-1, rows increasing
//   map_pos    nnz       position in lnz, negated for a transposed slot
//   map_entry  nnz       the entry number (position in ja and a)
//   map_row    nnz       with scaling: perm(r), the input index of the slot's row r
//
// LU kinds (1, 3, 11, 13): the factored matrix is M = P B P^T, B = A with its rows taken in
// the order of matching_perm for kinds 11 and 13 (row i of B is row matching_perm(i) of A) and
// B = A for kinds 1 and 3. Its pattern is the symmetric pattern of the analysis graph (B + B^T)
// with the diagonal; L and the diagonal blocks go to lnz, the part of U right of every
// supernode's diagonal block to unz (stored transposed).
//   l_map_ptr  n + 1     L part: the slots of column i are l_map_ptr(i)..l_map_ptr(i+1)-1,
//                        rows increasing from the supernode's first column (the whole diagonal
//                        block and everything below it)
//   u_map_ptr  n + 1     U part: the slots of row i are u_map_ptr(i)..u_map_ptr(i+1)-1 of the
//                        U part, columns increasing (empty for a supernode without
//                        off-diagonal rows, such as the last)
//   positions  nnz       L positions in lnz for slots 1..L (map_pos), then U positions in
//                        unz for the U slots 1..U (u_map_pos): positions(L + u) is U slot u
//   map_entry  nnz       entry numbers, L slots first, then the U slots
//   map_row    nnz       with scaling, same layout: the input row of the slot's row
//                        (matching_perm(perm(r)) for kinds 11, 13; perm(r) otherwise)
//   u_count = U, l_count = L, L + U = nnz; l_count_even = L + 1 rounded down to even.
//
// Names of the same arrays elsewhere (these names are the ones to use in code):
//   map_ptr, l_map_ptr   xamap, amap_ptr, map_start
//   map_pos              amap, amap_pos
//   u_map_ptr            xaumap, amap_ptr_u
//   u_map_pos            aumap, amap_pos_u
//   map_entry            luperm, amap_src, map_orig
//   map_row              scalidx, amap_row
//
// Input checks. The maps read the caller's CSR arrays, so they check them in O(n + nnz)
// before anything is written (ia(1) = 1 and non-decreasing, columns in 1..n and strictly
// increasing in a row, no entry below the diagonal for the symmetric-storage kinds), as well
// as perm/invp (inverse permutations) and the symbolic arrays they index with. A diagonal
// entry missing from a row is allowed. An entry that the symbolic factor has no place for
// gives kEntryMapNotCovered. Nothing is then guaranteed about the outputs.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/symbolic_factor.h"
#include "core/matrix_kind.h"

namespace vdx::analysis {

// Results of the entry maps (public code -3 when the sequencer reports them, -2 for the
// allocation failure).
inline constexpr int kEntryMapOk = 0;
inline constexpr int kEntryMapInvalidArgument = -184;  // sizes, perm/invp, the symbolic arrays
inline constexpr int kEntryMapInvalidPattern = -185;   // the CSR arrays break the conventions
inline constexpr int kEntryMapNotCovered = -186;       // an entry has no place in the factor
inline constexpr int kEntryMapOutOfMemory = -187;      // a work array could not be allocated

// ---------------------------------------------------------------------------------------
// Row sorting.

// A row of length m below `comparison_limit` (R) is sorted by comparison, a longer one by one
// scan over all n columns. R follows from the break-even 3 x ln(x) + 1 <= 5 n: x runs through
// n, trunc(0.8 n), trunc(0.8 of that), ... (single precision) until the test holds; then R =
// min(n, trunc(trunc(0.8 x) / 0.8)). clear_limit Q = trunc(0.25 n). n <= 0 gives (0, 0).
struct SortThresholds {
  int comparison_limit = 0;  // R
  int clear_limit = 0;       // Q
};
SortThresholds entry_map_sort_thresholds(int n) noexcept;

// Ascending merge sort of m keys carrying a companion, without recursion or stack: blocks of
// four by fixed comparison trees (a last shorter block merged into the block before it), then
// runs of 4, 8, 16, ... merged pairwise. Works of m entries each. Equal keys: order undefined.
void kgiqsort_vandrix_(int m, int* keys, int* companion, int* work_keys, int* work_companion) noexcept;

// Merges the adjacent ascending runs keys[0..m1) and keys[m1..m1+m2) (with their companions)
// through the works: the tail of the right run not below the left run's last key and the head
// of the left run not above the right run's first key stay where they are; equal keys take
// the left entry first.
void kgjmerge_(int m1, int m2, int* keys, int* companion, int* work_keys, int* work_companion) noexcept;

// Sorts one row of `length` distinct columns in 1..n with its companion: by kgiqsort_vandrix_
// when length < R, by direct placement when length = n, otherwise by marking the columns in
// `marker` (n entries, all 0 on entry and again on return) and one walk over 1..n. Works of
// `length` entries each.
void ipermuted_row_vandrix_(int length, int n, int R, int* columns, int* companion, int* work_keys,
                            int* work_values, int* marker) noexcept;

// For a structurally symmetric pattern with sorted rows (row i at start(i)..start(i+1)-1,
// 64-bit starts, n + 1 of them), exchanges in place the value at (i, t) with the value at
// (t, i) for every t > i; cursor is n + 1 entries of work. Returns false, with the values
// partly exchanged, when the pattern is not symmetric.
bool kgtransp_str_ia_vandrix_(int n, const std::int64_t* start, const int* columns, int* values,
                              std::int64_t* cursor) noexcept;

// ---------------------------------------------------------------------------------------
// The symbolic arrays the maps read.
struct EntryMapSymbolic {
  int nsuper = 0;
  std::span<const int> xsuper;           // nsuper + 1
  std::span<const std::int64_t> xlindx;  // nsuper + 1
  std::span<const int> lindx;            // xlindx(nsuper+1) - 1
  std::span<const std::int64_t> xlnz;    // n + 1
  std::span<const std::int64_t> xunz;    // n + 1 (LU kinds)
};

// The arrays of a view.
EntryMapSymbolic entry_map_symbolic(const SymbolicFactorView& f) noexcept;

// ---------------------------------------------------------------------------------------
// Map of the symmetric-storage kinds.
struct SymmetricMapContext {
  // --- Input ----------------------------------------------------------------------------
  int n = 0;
  const int* ia = nullptr;  // n + 1
  const int* ja = nullptr;  // ia(n+1) - 1, the upper triangle
  std::span<const int> perm, invp;  // n each
  EntryMapSymbolic symbolic;
  bool scaling = false;  // fill map_row

  // --- Outputs (owned by the caller) ----------------------------------------------------
  std::span<int> map_ptr;             // n + 1
  std::span<std::int64_t> map_pos;    // nnz
  std::span<int> map_entry;           // nnz
  std::span<int> map_row;             // nnz with scaling; may be empty without
};

// Builds the map. Returns kEntryMapOk or one of the failure codes above. The map runs in the
// calling thread and allocates its work (about 2 nnz + 6 n int32 and 2 n int64 entries).
int invs_perm_mod_vandrix_(SymmetricMapContext& ctx) noexcept;

// ---------------------------------------------------------------------------------------
// Map of the LU kinds.
struct LuMapContext {
  // --- Input ----------------------------------------------------------------------------
  int n = 0;
  core::MatrixKind kind;     // an LU kind (anything else is refused); 11 and 13 read matching_perm
  const int* ia = nullptr;  // n + 1
  const int* ja = nullptr;  // ia(n+1) - 1, full rows
  std::span<const int> perm, invp;      // n each
  std::span<const int> xadj, adjncy;    // the analysis graph: pattern of B + B^T without
                                        // the diagonal, in the input numbering
  std::span<const int> matching_perm;   // n, or empty for the identity
  EntryMapSymbolic symbolic;
  bool scaling = false;                 // fill map_row

  // --- Outputs (owned by the caller) ----------------------------------------------------
  std::span<int> l_map_ptr;             // n + 1
  std::span<int> u_map_ptr;             // n + 1
  std::span<std::int64_t> positions;    // nnz: map_pos, then u_map_pos
  std::span<int> map_entry;             // nnz
  std::span<int> map_row;               // nnz with scaling; may be empty without

  // --- Results --------------------------------------------------------------------------
  int l_count = 0;       // L
  int u_count = 0;       // U
  int l_count_even = 0;  // L + 1 rounded down to an even number
  bool pattern_rows = false;  // the rows came from the analysis graph (not from A itself)

  std::span<const std::int64_t> map_pos() const noexcept { return positions.first(static_cast<std::size_t>(l_count)); }
  std::span<const std::int64_t> u_map_pos() const noexcept {
    return positions.subspan(static_cast<std::size_t>(l_count), static_cast<std::size_t>(u_count));
  }
};

// Builds the map. The rows of M are taken from A itself when A's pattern already is the
// symmetric pattern with the whole diagonal (nnz = n + xadj(n+1) - 1) and B = A; otherwise
// from the analysis graph, each pattern position matched against the row of A it comes from
// (positions A does not hold get no slot). Returns kEntryMapOk or a failure code. Runs in the
// calling thread and allocates its work (about 2 (n + |adjncy|) + 6 n int32 and 2 n int64).
int inv_perm_mod_mod_vandrix_(LuMapContext& ctx) noexcept;

}  // namespace vdx::analysis
