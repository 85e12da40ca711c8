// The Crout-order core of the incomplete LDL^T factorizations: the argument refusals, the work
// storage, column assembly through the row lists and firstL, Advance, Search, delays and the
// growth of L.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv_factorize.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::ildlt {

namespace {

// Raises the failure under the factorization's entry name. It does not return, so each later test
// in check_args may rely on the earlier ones having held.
[[noreturn]] void refuse(const char* condition) {
  check_failed(condition, "precon_ildlt_stpiv_factorize", __FILE__, __LINE__);
}

// The row starts of L are stored as 32-bit integers, so no slot number may pass 2^31 - 1.
constexpr std::int64_t kSlotLimit = 2147483647;

}  // namespace

// Runs before the core is built, so a refusal leaves the record without work storage to undo. The
// order counts: the null and shape test comes first because the later ones read A. Each refusal
// quotes the condition that was broken.
void check_args(const ildlt_args& args, const smat* A) {
  if (!A || A->m != A->n || !A->ia || !A->ja || !A->a) refuse("A is a square matrix with values");
  if (A->is_complex != 0 && A->is_complex != 1) refuse("A->is_complex is 0 or 1");
  if (args.max_fill_strat != MORK_FILL_MAX_AVERAGE) refuse("max_fill_strat == MORK_FILL_MAX_AVERAGE");
  if (std::isnan(args.fill)) {
    _mork_print_error_msg("The fill factor is not a number.");
    refuse("fill is a number");
  }
  // Styles 0 and 1 pass. Style 2 has a message of its own, and values outside 0 .. 2 are reported
  // as unknown.
  if (args.drop_style == 2) {
    _mork_print_error_msg("Dropping style `%d' not supported.", args.drop_style);
    refuse("drop_style < 2");
  }
  if (args.drop_style > 2 || args.drop_style < 0) {
    _mork_print_error_msg("Unknown dropping style.");
    refuse("drop_style < 2");
  }
  // The column variant takes the column partner (mode 2) in place of maximum dominance.
  const int other_mode = args.variant == kIldltColumnPartner ? 2 : 3;
  const char* const modes = other_mode == 2 ? "mode_2x2 == 1 || mode_2x2 == 2" : "mode_2x2 == 1 || mode_2x2 == 3";
  // 5 - other_mode is the mode that belongs to the other variants. With other_mode 3 modes 0 and 2
  // are refused here, with other_mode 2 modes 0 and 3. What lies outside 0 .. 3 falls to the next
  // test.
  if (args.mode_2x2 == 0 || args.mode_2x2 == 5 - other_mode) {
    _mork_print_error_msg("Pivoting option not supported!");
    refuse(modes);
  }
  if (args.mode_2x2 > 3 || args.mode_2x2 < 0) {
    _mork_print_error_msg("Unknown pivoting option: %d!", args.mode_2x2);
    refuse(modes);
  }
  if (args.variant != kIldltTentative && A->is_complex) {
    _mork_print_error_msg("Complex matrices are not supported by this factorization.");
    refuse("is_complex == 0");
  }
  if (args.variant == kIldltSkipped && args.schur_flag != 0) {
    _mork_print_error_msg("No Schur part for skipped pivots.");
    refuse("schur_flag == 0");
  }
  // Maximum dominance compares real block sums, so it takes no complex matrix.
  if (args.mode_2x2 == 3 && A->is_complex) refuse("is_complex == 0");
  if (args.compensation < 0 || args.compensation > 2) {
    _mork_print_error_msg("Unknown diagonal compensation: %d.", args.compensation);
    refuse("0 <= compensation <= 2");
  }
  if (args.compensation != 0) {
    const vec* t = args.compens_target;
    if (!t || !t->v) refuse("compens_target != NULL");
    if (static_cast<std::int64_t>(t->n) != static_cast<std::int64_t>(A->m)) refuse("compens_target->n == A->m");
    if (t->is_complex != A->is_complex) refuse("compens_target->is_complex == A->is_complex");
    const int w = t->is_complex ? 2 : 1;
    // The compensation divides by target entries and by their ratios, so one zero would spread
    // infinities or NaNs into the pivots. A complex entry counts as zero when both its parts are.
    for (std::int64_t i = 0; i < t->n; ++i) {
      const bool zero = w == 2 ? (t->v[2 * i] == 0.0 && t->v[2 * i + 1] == 0.0) : t->v[i] == 0.0;
      if (zero) refuse("compens_target has no zero entry");
    }
  }
  // The pattern: rows in range, every diagonal entry stored, symmetric storage upper only.
  const std::int64_t n = A->m;
  if (A->ia[0] != 0) refuse("A->ia[0] == 0");
  for (std::int64_t i = 0; i < n; ++i) {
    if (A->ia[i + 1] < A->ia[i]) refuse("A->ia is non-decreasing");
    bool diag = false;
    for (std::int64_t s = A->ia[i]; s < A->ia[i + 1]; ++s) {
      const std::int64_t j = A->ja[s];
      // Assembly uses the column index directly as an index into perm_, so the range must hold
      // before the factorization starts.
      if (j < 0 || j >= n) refuse("0 <= A->ja < A->n");
      if (A->sym && j < i) refuse("symmetric storage holds the upper triangle");
      if (j == i) diag = true;
    }
    // A diagonal entry must be stored even when its value is 0, because assemble_row requires the
    // pivot position to be marked by the row of A itself.
    if (!diag) refuse("BITVEC_IS_SET (fillin_mrk, k_ind)");
  }
}

template <class T>
IldltCore<T>::IldltCore(ildlt_info* info, const smat* A) : info_(info), A_(A) {
  make(info, nullptr);
}

// Borrows the transposed pattern and its slot map instead of building them. Both must outlive the
// core, which does not free them: At_ stays null and release_work frees through At_ alone.
template <class T>
IldltCore<T>::IldltCore(ildlt_info* info, const smat* A, const IldltTransposed& lent) : info_(info), A_(A) {
  make(info, &lent);
}

// Builds the factor's arrays in the record and the work storage in the core. The record owns the
// former and release_work frees the latter, so a failure halfway leaves the record's parts to
// whoever frees the record.
template <class T>
void IldltCore<T>::make(ildlt_info* info, const IldltTransposed* lent) {
  const smat* A = A_;
  n_ = A->m;
  nnzA_ = A->ia[n_];
  sym_ = A->sym != 0;
  av_ = reinterpret_cast<const T*>(A->a);
  const int cpx = is_complex_v<T> ? 1 : 0;
  const auto un = static_cast<std::uint32_t>(n_);
  try {
    if (sym_ && lent) {
      VANDRIX_MORK_CHECK(lent->At != nullptr && lent->map != nullptr && lent->At->m == A->m);
      at_ = lent->At;
      at_map_in_use_ = lent->map;
    } else if (sym_) {
      // The map gives, for each slot of the transposed pattern, the slot of A holding its value;
      // values are then read from A through it.
      at_map_.assign(static_cast<std::size_t>(std::max<std::int64_t>(nnzA_, 1)), 0);
      At_ = smat_sym_trans_pta(A, at_map_.data());
      at_ = At_;
      at_map_in_use_ = at_map_.data();
    }
    info->D = vec_new_zero(un, cpx);
    info->E = vec_new_zero(un, cpx);
    const auto room = static_cast<std::uint32_t>(std::max<std::int64_t>(nnzA_, 1));
    info->L = lent ? smat_new_nnz(un, un, room, cpx ? 2 : 0) : Lmat_new_nnz(un, un, room, cpx ? 2 : 0);
    for (std::int64_t i = 0; i <= n_; ++i) info->L->ia[i] = 0;
    info->is_2x2 = bitvec_new(un);
    // A permutation already in the record is used as the starting order and changed in place by
    // delays. own_perm is set to 1 just for one made here.
    if (!info->perm) {
      info->perm = perm_new(un);
      perm_ident(info->perm);
      info->own_perm = 1;
    }
    VANDRIX_MORK_CHECK(static_cast<std::int64_t>(info->perm->n) == n_);
    info->n_delayed = 0;
    info->n_pos = info->n_neg = 0;
    info->log_det = 0.0;
    info->is_complex = cpx;
    D_ = values<T>(info->D);
    E_ = values<T>(info->E);
    perm_ = info->perm->p;
    // Twice n entries, because a delayed row gets a new number from n upwards while the old
    // numbers stay valid; -1 marks a number not yet given out.
    inv_perm_.assign(static_cast<std::size_t>(2 * n_), -1);
    for (std::int64_t i = 0; i < n_; ++i) {
      const std::int32_t e = perm_[i];
      // Tests range and duplicates together: for perm = (0, 2, 2) the third entry finds
      // inv_perm_[2] already set to 1 and fails.
      VANDRIX_MORK_CHECK(e >= 0 && e < n_ && inv_perm_[static_cast<std::size_t>(e)] == -1);
      inv_perm_[static_cast<std::size_t>(e)] = static_cast<std::int32_t>(i);
    }
    firstL_.assign(static_cast<std::size_t>(n_), 0);
    row_lists_.assign(static_cast<std::size_t>(n_), nullptr);
    // The average row length is the starting capacity, for example 10 entries in 4 rows give 2.
    // Longer lists grow in register_column.
    const auto cap = static_cast<std::uint32_t>(n_ > 0 ? static_cast<float>(nnzA_) / static_cast<float>(n_) : 0.0f);
    for (std::int64_t i = 0; i < n_; ++i) row_lists_[static_cast<std::size_t>(i)] = jdxlist_new(cap);
    w1_ = vec_new_zero(un, cpx);
    w2_ = vec_new_zero(un, cpx);
    mrk1_ = bitvec_new(un);
    mrk2_ = bitvec_new(un);
    pos1_.assign(static_cast<std::size_t>(n_ + 1), 0);
    pos2_.assign(static_cast<std::size_t>(n_ + 1), 0);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the work storage is released
    // by hand.
    release_work();
    throw;
  }
}

template <class T>
IldltCore<T>::~IldltCore() {
  release_work();
}

// Pointers are reset after being freed, so a second call finds nothing left to free.
template <class T>
void IldltCore<T>::release_work() noexcept {
  if (At_) smat_free(At_);
  At_ = nullptr;
  for (jdxlist*& l : row_lists_) {
    jdxlist_free(l);
    l = nullptr;
  }
  vec_release(w1_);
  vec_release(w2_);
  bitvec_release(mrk1_);
  bitvec_release(mrk2_);
  w1_ = w2_ = nullptr;
  mrk1_ = mrk2_ = nullptr;
}

// Called once row orig is final and its columns have been advanced. Later steps look up lists of
// open rows alone, so a factored row's list is not needed again.
template <class T>
void IldltCore<T>::release_row_list(std::int32_t orig) {
  jdxlist_free(row_lists_[static_cast<std::size_t>(orig)]);
  row_lists_[static_cast<std::size_t>(orig)] = nullptr;
}

// Forms column kk of the remaining matrix in w: first the entries of A, then the updates of
// earlier columns. Returns how many positions beyond kk are listed in pos; w[kk] is the diagonal
// and is not listed. A part of a partitioned factorization calls the two steps itself, to put the
// columns of other parts between them.
template <class T>
std::int64_t IldltCore<T>::do_updates(std::int64_t kk, std::int32_t orig, T* w, bitvec* mrk, std::int32_t* pos,
                                      bool tentative) {
  return add_updates(kk, orig, w, mrk, pos, assemble_row(kk, orig, w, mrk, pos), tentative);
}

// Needs mrk clear on entry. w is not cleared: an entry of w counts only where its mark is set, so
// old values elsewhere do no harm.
template <class T>
std::int64_t IldltCore<T>::assemble_row(std::int64_t kk, std::int32_t orig, T* w, bitvec* mrk,
                                        std::int32_t* pos) const {
  const std::int64_t dd = delay_diff_;
  std::int64_t cnt = 0;
  auto take = [&](std::int64_t p, T v) {
    w[p] = v;
    mark_set(mrk, p);
    if (p > kk) pos[cnt++] = static_cast<std::int32_t>(p);
  };
  // Row orig of A (its upper part in symmetric storage).
  for (std::int64_t s = A_->ia[orig]; s < A_->ia[orig + 1]; ++s) {
    // A row's position is its number in perm_ less the delays so far. A factored row already has
    // its final number, below kk, and subtracting again only lowers it, so it is skipped as well.
    const std::int64_t p = static_cast<std::int64_t>(perm_[A_->ja[s]]) - dd;
    if (p < kk) continue;
    take(p, av_[s]);
  }
  // The part left of the diagonal.
  if (sym_) {
    for (std::int64_t s = at_->ia[orig]; s < at_->ia[orig + 1]; ++s) {
      const std::int64_t p = static_cast<std::int64_t>(perm_[at_->ja[s]]) - dd;
      // The diagonal came with the row of A, so the transposed part adds positions strictly beyond
      // kk.
      if (p > kk) take(p, av_[at_map_in_use_[s]]);
    }
  }
  VANDRIX_MORK_CHECK(mark_is_set(mrk, kk));
  return cnt;
}

// Subtracts L(r,j) D L(kk,j) for each earlier column or pair j listed for row orig. It changes
// nothing in the core, so a core below can apply its columns to another core's w, provided both
// use the same positions.
template <class T>
std::int64_t IldltCore<T>::add_updates(std::int64_t kk, std::int32_t orig, T* w, bitvec* mrk, std::int32_t* pos,
                                       std::int64_t cnt, bool tentative) const {
  const std::int64_t dd = delay_diff_;
  // The earlier columns with an entry in this row.
  VANDRIX_MORK_CHECK(mrk->size >= n_);
  std::uint32_t* const words = mrk->words;
  const jdxlist* list = row_lists_[static_cast<std::size_t>(orig)];
  const std::int32_t* ia = L_starts();
  const std::int32_t* ja = L_rows();
  const T* a = L_values();
  for (std::int32_t t = 0; t < list->nentries; ++t) {
    const std::int64_t j = list->entries[t];
    const bool two = is_2x2(j);
    const std::int64_t step = two ? 2 : 1, end = ia[j + 1];
    // Pending slots are kept in ascending row order, so a column that reaches row kk has it at
    // firstL_. In a tentative assembly of column k + 1 row k is still open and may come first,
    // hence the forward search.
    std::int64_t s = firstL_[static_cast<std::size_t>(j)];
    if (tentative) {
      while (s < end && ja[s] - dd != kk) s += step;
      VANDRIX_MORK_CHECK(s < end);  // GET_JA_GE_K (L, first_nL_k) == k_ind
    } else if (s >= end || ja[s] - dd != kk) {
      _mork_print_error_msg("%d != %d,  nL: %d\n", s < end ? static_cast<int>(ja[s] - dd) : -1, static_cast<int>(kk),
                            static_cast<int>(j));
      check_failed("GET_JA_GE_K (L, first_nL) == k_ind", "do_updates", __FILE__, __LINE__);
    }
    // The column's pending slots update w; a row that is not yet marked joins the list.
    int before = 0;
    // One slot before kk is tolerated, and just in a tentative assembly: it is the open row k. The
    // first touch of a position assigns -upd instead of subtracting, because w may hold an old
    // value there.
    auto update = [&](std::int64_t q, T upd) {
      const std::int64_t r = ja[q] - dd;
      if (r < kk) {
        VANDRIX_MORK_CHECK(tentative && ++before <= 1);  // col >= k_ind, lt_k_cnt <= 1
        return;
      }
      VANDRIX_MORK_CHECK(r < n_);
      // The mark is tested and set in place: r = 37 is bit 5 of word 1. The size check before the
      // loop and r < n_ keep the word inside the bit vector.
      std::uint32_t& word = words[r >> 5];
      const std::uint32_t bit = std::uint32_t{1} << (r & 31);
      if (word & bit) {
        w[r] -= upd;
      } else {
        word |= bit;
        w[r] = -upd;
        if (r > kk) pos[cnt++] = static_cast<std::int32_t>(r);
      }
    };
    const std::int64_t first = firstL_[static_cast<std::size_t>(j)];
    if (two) {
      // u = D L(kk,.)^T for the 2x2 block. With D = (2, 3), E = 1 and l = (1, 2), u1 = 2 + 2 = 4
      // and u2 = 1 + 6 = 7; row r then loses L(r,j) u1 + L(r,j+1) u2.
      const T l1 = a[s], l2 = a[s + 1];
      const T u1 = D_[j] * l1 + E_[j] * l2;
      const T u2 = E_[j] * l1 + D_[j + 1] * l2;
      for (std::int64_t q = first; q < end; q += 2) update(q, a[q] * u1 + a[q + 1] * u2);
    } else {
      const T u1 = D_[j] * a[s];
      for (std::int64_t q = first; q < end; ++q) update(q, u1 * a[q]);
    }
  }
  return cnt;
}

// Closes row r in the columns that hold it. It must run before the row's list is released. For a
// 2x2 pivot row k goes first, then k + 1, since each call expects its row at the front of the
// pending slots.
template <class T>
void IldltCore<T>::advance(std::int32_t orig, std::int64_t r) {
  const jdxlist* list = row_lists_[static_cast<std::size_t>(orig)];
  std::int32_t* ja = L_rows();
  const std::int32_t* ia = L_starts();
  for (std::int32_t t = 0; t < list->nentries; ++t) {
    const std::int64_t j = list->entries[t];
    std::int64_t& s = firstL_[static_cast<std::size_t>(j)];
    VANDRIX_MORK_CHECK(s < ia[j + 1] && ja[s] - delay_diff_ == r);
    // The slot takes its final number here: with 2 delays a stored 9 becomes 7. Later delays no
    // longer shift it, because it leaves the pending range.
    ja[s] = static_cast<std::int32_t>(r);
    s += is_2x2(j) ? 2 : 1;
  }
}

// Restores the ascending order after delay_row: rows (4, 6, 7) with 4 renumbered to 8 read (8, 6,
// 7) and become (6, 7, 8). A 2x2 pair moves as a unit, so the filler stays behind its row.
template <class T>
void IldltCore<T>::search_after_delay(std::int64_t j) {
  // The slot at firstL[j] now holds the largest open row: rotate it (its pair) to the end.
  std::int32_t* ja = L_rows();
  T* a = L_values();
  const std::int64_t step = is_2x2(j) ? 2 : 1;
  const std::int64_t b = firstL_[static_cast<std::size_t>(j)], e = L_starts()[j + 1];
  if (e - b <= step) return;
  std::rotate(ja + b, ja + b + step, ja + e);
  std::rotate(a + b, a + b + step, a + e);
}

// Sorts the slots from the given one to the column's end by row, the order that add_updates,
// advance and delay_row rely on. Pairs are sorted by the row of their first slot, and the filler
// is written anew behind it.
template <class T>
void IldltCore<T>::sort_pending(std::int64_t j, std::int64_t from) {
  std::int32_t* ja = L_rows();
  T* a = L_values();
  const std::int64_t end = L_starts()[j + 1];
  const bool two = is_2x2(j);
  const std::int64_t step = two ? 2 : 1;
  const std::int64_t cnt = (end - from) / step;
  if (cnt <= 1) return;
  bool sorted = true;
  for (std::int64_t q = from + step; q < end && sorted; q += step) sorted = ja[q - step] < ja[q];
  if (sorted) return;
  std::vector<PendingSlot>& tmp = sort_work_;
  tmp.resize(static_cast<std::size_t>(cnt));
  for (std::int64_t i = 0; i < cnt; ++i) {
    const std::int64_t q = from + i * step;
    tmp[static_cast<std::size_t>(i)] = {ja[q], a[q], two ? a[q + 1] : T(0.0)};
  }
  std::sort(tmp.begin(), tmp.end(), [](const PendingSlot& x, const PendingSlot& y) { return x.r < y.r; });
  for (std::int64_t i = 0; i < cnt; ++i) {
    const std::int64_t q = from + i * step;
    ja[q] = tmp[static_cast<std::size_t>(i)].r;
    a[q] = tmp[static_cast<std::size_t>(i)].v1;
    if (two) {
      ja[q + 1] = kIldltFiller;
      a[q + 1] = tmp[static_cast<std::size_t>(i)].v2;
    }
  }
}

// Moves row orig from position k to the end without renumbering other rows. For n = 5 and no
// delays yet, the row gets number 5; once the count is 1 it reads as position 4, and the row that
// was at k + 1 reads as k. The caller therefore tries the same k again.
template <class T>
void IldltCore<T>::delay_row(std::int32_t orig, std::int64_t k) {
  const std::int64_t dd = delay_diff_;
  const std::int64_t ext = n_ + dd;
  // Numbers run below 2n, the length of inv_perm_, so at most n delays fit.
  VANDRIX_MORK_CHECK(ext < 2 * n_);
  const jdxlist* list = row_lists_[static_cast<std::size_t>(orig)];
  std::int32_t* ja = L_rows();
  const std::int32_t* ia = L_starts();
  for (std::int32_t t = 0; t < list->nentries; ++t) {
    const std::int64_t j = list->entries[t];
    const std::int64_t s = firstL_[static_cast<std::size_t>(j)];
    VANDRIX_MORK_CHECK(s < ia[j + 1] && ja[s] - dd == k);  // GET_JA_GE_K (L, fli) == r - delay_diff
    ja[s] = static_cast<std::int32_t>(ext);
    search_after_delay(j);
  }
  perm_[orig] = static_cast<std::int32_t>(ext);
  inv_perm_[static_cast<std::size_t>(ext)] = orig;
  // Comes last, because the slot checks above compare with the count before this delay.
  ++delay_diff_;
}

// Enters column k in the list of each row it holds, so those rows find it when they are assembled.
// A pair is entered once, under k, and its filler slots are stepped over. Lists belong to original
// rows, so a delay does not disturb them.
template <class T>
void IldltCore<T>::register_column(std::int64_t k, bool two) {
  const std::int32_t* ia = L_starts();
  const std::int32_t* ja = L_rows();
  const std::int64_t step = two ? 2 : 1;
  for (std::int64_t s = ia[k]; s < ia[k + 1]; s += step) {
    const std::int64_t ext = ja[s];
    const std::int64_t row = ext - delay_diff_;
    if (row <= k + (two ? 1 : 0)) {
      _mork_print_error_msg("row (%d) > k_ind (%d) + do_2x2_pivoting (%d)\n", static_cast<int>(row),
                            static_cast<int>(k), two ? 1 : 0);
      check_failed("row > k_ind+do_2x2_pivoting", "register_column", __FILE__, __LINE__);
    }
    jdxlist* list = row_lists_[static_cast<std::size_t>(inv_perm_[static_cast<std::size_t>(ext)])];
    if (static_cast<std::uint32_t>(list->nentries) < list->capacity)
      list->entries[list->nentries++] = static_cast<std::uint32_t>(k);
    else
      jdxlist_append(list, static_cast<std::uint32_t>(k));
  }
}

// Makes room for more slots beyond those in use. The arrays may move, so callers fetch the row and
// value pointers afterwards. inclusive also grows when the space would be exactly filled.
template <class T>
void IldltCore<T>::reserve(std::int64_t more, bool inclusive) {
  smat* L = info_->L;
  const std::int64_t cap = L->nnz;
  const bool grow = inclusive ? cap <= slots_ + more : cap < slots_ + more;
  if (!grow) return;
  std::int64_t want = slots_ + 3 * std::max<std::int64_t>(nnzA_, 1);
  // With 100 slots in use and 50 entries in A the new size is 250; a request for 200 more raises
  // it to 301. Near the 32-bit limit the size is cut to the limit, and the call fails if the
  // request no longer fits.
  want = std::max(want, slots_ + more + 1);
  if (want > kSlotLimit) want = kSlotLimit;
  if (want < slots_ + more) check_failed("nnz(L) < 2147483647", "Lmat_grow", __FILE__, __LINE__);
  smat_realloc(L, static_cast<std::uint32_t>(want));
}

// The member functions are defined in this source file, so both value types must be instantiated
// here for the main loop to link.
template class IldltCore<double>;
template class IldltCore<std::complex<double>>;

}  // namespace vdx::mork::ildlt
