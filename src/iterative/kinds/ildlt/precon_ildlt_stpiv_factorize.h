// The incomplete LDL^T factorization with tentative 1x1/2x2 pivoting, inverse-based dropping,
// delayed pivots and an optional Schur part (the factorization behind ILDLT_SP and every level
// of MILDLT), its argument list, and the steps of its Crout-order core that the sibling
// factorizations reuse.
//
// Numbering. Every row of A has three numbers: its index i in A; its extended index perm[i]
// (the position in the starting order, 0 .. 2n-1: a delayed row gets a new one at the end);
// and its current position p = perm[i] - delay_diff. Positions 0 .. k-1 are final, k is the
// column being factored. Row indices stored in L are extended indices while their row is
// open and final positions once it has been factored.
//
// Core invariants. The pending slots of a factored column of L (from firstL[j] to the
// column's end) are the rows it has still to update, kept in increasing row order, so that
// the smallest open row is the slot at firstL[j]: after an advance it is the next slot, a
// delay moves the delayed row's slot to the end. Each row of A lists, in row_lists, the
// columns of L that have a slot in it. Column k is assembled from A (the transposed pattern
// of a symmetric A gives the part left of the diagonal) and from the columns in its row's
// list, never by searching L.
//
// Failures. The refusals (check_args) raise vdx::mork::Failure after their error line, before
// any work; a refused allocation or a broken invariant raises it too. The factorization
// returns 0 after a 32-bit overflow stop of the Schur part (after its statistics line), 1
// otherwise.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/mork_runtime.h"

// The only fill strategy: the fill limit comes from the average row length.
inline constexpr int MORK_FILL_MAX_AVERAGE = 1;

// The pivoting variants of the main loop.
// kIldltTentative: tentative 1x1/2x2 trials with tridiagonal or maximum-dominance partners
// (ILDLT_SP, MILDLT). kIldltColumnPartner (ILDLT_COLPIV, real): 2x2 mode 2 pairs column k with
// its largest entry, exchanged symmetrically into position k+1; estimates by
// condest_L_k_delayed with undo; no eigenvalue rule; a singular real block is not a pivot.
// kIldltSkipped (ILDLT_WSPIV, real): 1x1 pivots only; small pivots (mode 2) and the row at
// position 1 of the starting order are skipped to the end of the order, where they are
// factored with the updates of every column before them (an exact factor with nothing dropped).
inline constexpr int kIldltTentative = 0;
inline constexpr int kIldltColumnPartner = 1;
inline constexpr int kIldltSkipped = 2;

// The argument list of the incomplete LDL^T factorizations (the sibling kinds take all or
// part of it).
struct ildlt_args {
  int drop_style = 0;        // 0 diag-based, 1 inverse-based
  int max_fill_strat = MORK_FILL_MAX_AVERAGE;
  int small_pivot_mode = 2;  // 0 ignore, 1 perturb, 2 delay (others: as 0, no line)
  int mode_2x2 = 1;          // 1 tridiagonal, 3 maximum dominance (real only)
  int compensation = 0;      // 0 none, 1 target vector, 2 eigenvector target
  double drop = 1e-3;
  double fill = 10.0;        // <= 0: n
  double t1x1 = 1e-8;
  double t2x2 = 0.1;
  double kappa = -1.0;       // <= 0: no postponing
  const vec* compens_target = nullptr;  // by row of A, when compensating
  int condest_strat = 0;     // 0 .. 5
  int schur_flag = 0;        // nonzero: delayed rows stay as an approximate Schur part
  int variant = kIldltTentative;
};

namespace vdx::mork::ildlt {

// The work markers' bit operations, inline for the column loops (the runtime's bitvec
// operations are calls); a bit outside the set is a broken invariant, the library's failure.
inline bool mark_is_set(const bitvec* bv, std::int64_t bit) {
  VANDRIX_MORK_CHECK(static_cast<std::uint64_t>(bit) < bv->size);
  return ((bv->words[static_cast<std::uint64_t>(bit) >> 5] >> (bit & 31)) & 1u) != 0;
}
inline void mark_set(bitvec* bv, std::int64_t bit) {
  VANDRIX_MORK_CHECK(static_cast<std::uint64_t>(bit) < bv->size);
  bv->words[static_cast<std::uint64_t>(bit) >> 5] |= std::uint32_t{1} << (bit & 31);
}
inline void mark_unset(bitvec* bv, std::int64_t bit) {
  VANDRIX_MORK_CHECK(static_cast<std::uint64_t>(bit) < bv->size);
  bv->words[static_cast<std::uint64_t>(bit) >> 5] &= ~(std::uint32_t{1} << (bit & 31));
}

// The refusals, in the order the factorization meets them, each with its error line: a
// fill strategy other than 1, drop style 2 ("Dropping style `%d' not supported.") or above
// ("Unknown dropping style."), 2x2 mode 0 or 2 ("Pivoting option not supported!") or above 3
// ("Unknown pivoting option: %d!"), a fill factor that is not a number ("The fill factor is
// not a number."), maximum dominance on a complex matrix, compensation outside
// 0 .. 2, a target of the wrong length, kind or with a zero entry, a matrix that is not square,
// has a row without its diagonal entry or (in symmetric storage) an entry below it. The column
// and skipped variants accept the 2x2 modes 1, 2 and 1, 3 and refuse a complex matrix; the
// skipped variant refuses a Schur part.
void check_args(const ildlt_args& args, const smat* A);

// The fill limit max_fill: (nnz_full fill / n), nnz_full = 2 nnz(A) - n in symmetric storage
// and nnz(A) otherwise, fill <= 0 standing for n; at most n (a column has fewer entries).
std::int64_t ildlt_max_fill(const smat* A, double fill);

// The transposed pattern of a symmetric A with its map to A's values, made once and lent to
// the cores of a partitioned factorization (one core per part, all on the same A).
struct IldltTransposed {
  const smat* At = nullptr;
  const std::int32_t* map = nullptr;
};

// The Crout-order core over the value type T (double, or std::complex<double> never
// conjugated): the work storage of one factorization and its steps. Made for one A and one
// record; the record's D, E, L, is_2x2 and perm are made (or taken) by the constructor.
template <class T>
class IldltCore {
 public:
  IldltCore(ildlt_info* info, const smat* A);
  // A core on a lent transposed pattern (null for an A in general storage): a part of a
  // partitioned factorization, whose L starts with room for nnz(A) slots.
  IldltCore(ildlt_info* info, const smat* A, const IldltTransposed& lent);
  ~IldltCore();
  IldltCore(const IldltCore&) = delete;
  IldltCore& operator=(const IldltCore&) = delete;

  // do_updates: assembles column kk (the row of A `orig`) into w with its markers mrk and its
  // position list pos, from A and from the columns of L in orig's row list; returns the number
  // of listed positions (the diagonal is marked, not listed). tentative: column kk = k + 1
  // while row k is still pending (the pending slot of a column may still be row k).
  std::int64_t do_updates(std::int64_t kk, std::int32_t orig, T* w, bitvec* mrk, std::int32_t* pos, bool tentative);
  // The two halves of do_updates. assemble_row: the entries of A's row orig at positions from
  // kk on; add_updates: the updates of this core's columns in orig's row list, for column kk of
  // this or another core with the same numbering, whose cnt listed positions it extends.
  std::int64_t assemble_row(std::int64_t kk, std::int32_t orig, T* w, bitvec* mrk, std::int32_t* pos) const;
  std::int64_t add_updates(std::int64_t kk, std::int32_t orig, T* w, bitvec* mrk, std::int32_t* pos,
                           std::int64_t cnt, bool tentative) const;
  // Advance: every column in orig's row list, whose pending slot holds row r, finalizes that
  // slot (row index r) and moves firstL past it.
  void advance(std::int32_t orig, std::int64_t r);
  // Search: the smallest open row of column j into firstL[j] (the pending slots stay sorted;
  // the slot at firstL[j] has just taken the largest row, so it moves to the end).
  void search_after_delay(std::int64_t j);
  // Sorts the slots (pairs for a 2x2 column) of column j from `from` to its end by row.
  void sort_pending(std::int64_t j, std::int64_t from);
  // Moves row orig at position k to the end of the order (a new extended index n +
  // delay_diff) with its slots in the earlier columns; delay_diff grows by one.
  void delay_row(std::int32_t orig, std::int64_t k);
  // Appends column k to the row lists of the rows it has slots in (each after k + two).
  void register_column(std::int64_t k, bool two);
  // Room for `more` further slots of L: grows it by 3 nnz(A) when cap < s + more (or <= for
  // `inclusive`). Counts that do not fit L's 32-bit fields raise the library's failure.
  void reserve(std::int64_t more, bool inclusive);
  void release_row_list(std::int32_t orig);
  // Releases the work storage (the record's parts stay).
  void release_work() noexcept;

  bool is_2x2(std::int64_t j) const { return mark_is_set(info_->is_2x2, j); }
  T* L_values() { return reinterpret_cast<T*>(info_->L->a); }
  std::int32_t* L_rows() { return info_->L->ja; }
  std::int32_t* L_starts() { return info_->L->ia; }
  const T* L_values() const { return reinterpret_cast<const T*>(info_->L->a); }
  const std::int32_t* L_rows() const { return info_->L->ja; }
  const std::int32_t* L_starts() const { return info_->L->ia; }

  // The record and the matrix.
  ildlt_info* info_;
  const smat* A_;
  std::int64_t n_;
  std::int64_t nnzA_;  // stored entries of A
  bool sym_;           // upper-triangle storage
  smat* At_ = nullptr; // transposed pattern of a symmetric A (the part left of the diagonal)
  std::vector<std::int32_t> at_map_;
  const smat* at_ = nullptr;  // the pattern in use: At_, or a lent one
  const std::int32_t* at_map_in_use_ = nullptr;
  const T* av_;
  T* D_;
  T* E_;
  std::int32_t* perm_;                // extended index of each row of A
  std::vector<std::int32_t> inv_perm_;  // row of A of each extended index (2n)
  std::int32_t delay_diff_ = 0;
  std::int64_t slots_ = 0;  // slots of L in use
  std::vector<std::int64_t> firstL_;
  std::vector<jdxlist*> row_lists_;
  // The work columns, their markers and position lists.
  vec* w1_ = nullptr;
  vec* w2_ = nullptr;
  bitvec* mrk1_ = nullptr;
  bitvec* mrk2_ = nullptr;
  std::vector<std::int32_t> pos1_, pos2_;

 private:
  void make(ildlt_info* info, const IldltTransposed* lent);
  // The work of sort_pending, kept from column to column.
  struct PendingSlot {
    std::int32_t r;
    T v1, v2;
  };
  std::vector<PendingSlot> sort_work_;
};

extern template class IldltCore<double>;
extern template class IldltCore<std::complex<double>>;

// The symmetric exchange of the column variant (real): the open rows at positions k+1 and q > k+1
// trade places while column k is assembled in w1 (cnt1 listed positions): perm and inv_perm,
// the entries of w1 with their markers and list, and the pending slots of every earlier column
// with a slot in either row, which stay sorted. moved: n zero bytes, zero again on return.
void exchange_in_L(IldltCore<double>& c, std::int64_t k, std::int64_t q, std::int64_t cnt1,
                   std::vector<std::uint8_t>& moved);

// The counters of one part of a partitioned factorization.
struct IldltPartCounts {
  std::int64_t slots = 0;            // entries of the part's L
  std::int64_t dropped = 0;
  std::int64_t clipped_rows = 0, clipped = 0;
  std::int64_t perturbed = 0, first_perturbed = -1;
  double est_max = 0.0;              // the estimate of ||L^-1|| over the part's rows
};

// Factors the columns first .. end-1 of core's order (a part of a partitioned factorization):
// the main loop with 1x1 pivots only (args' 2x2 mode, compensation, Schur flag and kappa are
// not read), each column assembled from A, then from the columns of the cores in `below` (in
// that order; the parts under this one, factored before it: by increasing columns, the updates
// come in the monolithic factorization's order), then from the part's own earlier columns;
// Advance moves every one of them past the row. The estimate never postpones a pivot
// (no kappa or eigenvalue test); a small pivot is perturbed (small-pivot mode 1) or kept, and
// mode 2, whose delay no other part would see, raises the library's failure. The part's L
// keeps its columns' entries (rows in the whole order) and is trimmed to them; its columns
// outside the part are empty. args are not checked here (check_args).
IldltPartCounts ildlt_factor_part(IldltCore<double>& core, const ildlt_args& args, std::int64_t first,
                                  std::int64_t end, const std::vector<IldltCore<double>*>& below);

}  // namespace vdx::mork::ildlt

// Computes P A P^T ~ L D L^T into info (its perm, when present, is the starting order and is
// reordered in place; otherwise an identity is made and owned). See the header comment for
// the results; returns 1, or 0 after an overflow stop of the Schur part.
int precon_ildlt_stpiv_factorize(ildlt_info* info, int drop_style, int max_fill_strat, int small_pivot_mode,
                                 int mode_2x2, int compensation, double drop, double fill, double t1x1, double t2x2,
                                 double kappa, const vec* compens_target, int condest_strat, int schur_flag,
                                 const smat* A);
// The same with the argument record.
int precon_ildlt_stpiv_factorize_args(ildlt_info* info, const ildlt_args& args, const smat* A);
// The same in the given variant (kIldltTentative ...).
int ildlt_factorize_variant(int variant, ildlt_info* info, int drop_style, int max_fill_strat, int small_pivot_mode,
                            int mode_2x2, int compensation, double drop, double fill, double t1x1, double t2x2,
                            double kappa, const vec* compens_target, int condest_strat, int schur_flag, const smat* A);
