// The row patterns and local systems of the factorized approximate inverses.
#include "iterative/kinds/approx_inverse/fsai_local.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "iterative/kinds/approx_inverse/smat_symbolic.h"
#include "iterative/kinds/ildlt/precon_ildlt_bk.h"
#include "iterative/krylov/solver.h"
#include "iterative/linalg/dmat.h"
#include "iterative/linalg/dmat_smat.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/utils_sort.h"

namespace vdx::mork::fsai {

// Indexed by the pattern kind, so the order must follow the numbers tested in FsaiPatterns: 0
// works from powers of A, 1 and 2 from a symbolic inverse.
const char* const pattern_names[kPatternKinds] = {"Matrix Exponent", "Symbolic Inverse",
                                                  "Approximate Symbolic Inverse"};
// Indexed by the solution kind that FsaiLocal::solve branches on, so reordering the names would
// mislabel the solvers.
const char* const solution_names[kSolutionKinds] = {"Lapack QR",       "Restricted LSQR",      "LSQR",
                                                    "Normal Equation", "Sub-system iterative", "Sub-system direct"};

void MatrixDeleter::operator()(smat* A) const noexcept {
  if (A) smat_free(A);
}

namespace {

// The log level held at 0 for a scope (the inner solvers of the local systems write nothing).
class QuietLog {
 public:
  QuietLog() : level_(mork_debug_get_level()) { mork_debug_set_level(0); }
  ~QuietLog() { mork_debug_set_level(level_); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  std::int32_t level_;
};

// The local matrix's entry count as its stored entries for an inner solver (which sizes its
// work by it), its room again afterwards.
class EntryCount {
 public:
  // room_ is read before the body overwrites nnz. Build the guard after the local matrix is
  // complete, since it takes the count from ia[m].
  explicit EntryCount(smat* B) : B_(B), room_(B->nnz) { B->nnz = static_cast<std::uint32_t>(B->ia[B->m]); }
  ~EntryCount() { B_->nnz = room_; }
  EntryCount(const EntryCount&) = delete;
  EntryCount& operator=(const EntryCount&) = delete;

 private:
  smat* B_;
  std::uint32_t room_;
};

struct PreconDeleter {
  void operator()(precon* P) const noexcept { precon_free(P, 11); }
};
struct SolverDeleter {
  void operator()(solver* S) const noexcept { solver_free(S); }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Patterns.

FsaiPatterns::FsaiPatterns(const smat* A, const smat_col_index* ci, const PatternSettings& settings)
    : A_(A), ci_(ci), s_(settings), room_(A->n / 5) {
  // The kind also picks the branch in row(), so a value outside the range is refused before any
  // work starts.
  VANDRIX_MORK_CHECK(s_.kind >= 0 && s_.kind < kPatternKinds);
  const std::size_t n = A->n;
  // The exponent is capped at n + 1 (an L >= 2 stays 2 or more), which bounds the work a huge
  // L asks for: each pass adds the neighbours of the pattern so far, so by then the pattern
  // holds every column that A's graph reaches from row r, and further passes would only
  // change the weights.
  if (s_.L > 2 && static_cast<std::size_t>(s_.L) > n + 1) s_.L = static_cast<int>(n + 1);
  if (s_.kind == 0) {
    // exponent_row multiplies the entries as plain doubles, which would misread complex values.
    VANDRIX_MORK_CHECK(A->is_complex == 0);
    // The dense work arrays serve the repeated passes of L >= 2. in_J_ and met_ must be all zero
    // between rows, and exponent_row restores them itself.
    if (s_.L >= 2) {
      w_.assign(n, 0.0);
      w_prev_.assign(n, 0.0);
      in_J_.assign(n, 0);
      met_.assign(n, 0);
    }
    return;
  }
  // F is needed just to derive P_ and is released when the constructor ends; matrix_row then reads
  // the patterns from P_.
  OwnedMatrix F(gen_symbolic_fact(A));
  smat_trans(F.get());
  P_.reset(s_.kind == 1 ? gen_symbolic_inv(F.get()) : gen_symbolic_inv_approx(F.get()));
  P_->sym = 0;
}

FsaiPatterns::~FsaiPatterns() = default;

// The pattern buffer's room, grown as the set-up's statistics tell it.
void FsaiPatterns::note_room(std::size_t k) {
  // room_ is a reported figure and does not size J, which grows by itself. With k = 1 and room_ =
  // 2 the factor gives 2.6, cut to 2, so the room_ + 1 term is what makes it grow, to 3.
  if (static_cast<std::int64_t>(k) < room_ - 1) return;
  room_ = std::max(room_ + 1, static_cast<std::int64_t>((static_cast<double>(k) + 1.0) * 1.3));
  _mork_print_stat_msg("New J_prealloc: %lld", static_cast<long long>(room_));
}

// Replaces J with the pattern of row r. Kind 0 computes it now in work arrays shared by the calls,
// so one object can serve one row at a time; the other kinds copy it from P_.
void FsaiPatterns::row(std::int32_t r, std::int32_t o, const RowState& state, std::vector<std::int32_t>& J) {
  J.clear();
  if (s_.kind == 0)
    exponent_row(r, state, J);
  else
    matrix_row(r, o, J);
  VANDRIX_MORK_CHECK(J.size() <= A_->m);
}

void FsaiPatterns::matrix_row(std::int32_t r, std::int32_t o, std::vector<std::int32_t>& J) const {
  const smat* P = P_.get();
  const std::int32_t begin = P->ia[r], end = P->ia[r + 1], limit = r - o;
  // The method is const but still updates the room statistic, counting the whole stored row and
  // not just the entries kept.
  const_cast<FsaiPatterns*>(this)->note_room(static_cast<std::size_t>(end - begin));
  if (end - begin <= 1) return;
  // The last stored entry is left out and the scan stops at the first column not below r - o,
  // which relies on ascending columns. For r = 7, o = 1 and a stored row 2, 5, 6, 7 the pattern is
  // 2, 5.
  for (std::int32_t q = begin; q < end - 1 && P->ja[q] < limit; ++q) J.push_back(P->ja[q]);
}

// L chooses the pattern: 0 or less takes the whole range from start to r - 1, 1 takes A's own
// entries, and 2 or more follows products of A over several passes. Except in the first case, the
// columns of largest weight are kept up to a cap.
void FsaiPatterns::exponent_row(std::int32_t r, const RowState& state, std::vector<std::int32_t>& J) {
  const std::int32_t start = std::max(0, state.row_start[r]);
  if (s_.L <= 0) {
    for (std::int32_t c = start; c < r; ++c) J.push_back(c);
    room_ = std::max<std::int64_t>(room_, A_->n);
    return;
  }
  // The row cap, clamped to what a row can hold (a NaN or negative cap keeps nothing).
  double cap_d = std::trunc(std::pow(static_cast<double>(r - start), s_.cap_exponent) * s_.cap_factor);
  // The negated test also catches NaN, for which cap_d >= 0.0 is false; converting a NaN or
  // negative double to size_t would be undefined.
  if (!(cap_d >= 0.0)) cap_d = 0.0;
  // The comparison is made in double, so a huge or infinite cap becomes r before any conversion.
  const std::size_t cap = cap_d >= static_cast<double>(r) ? static_cast<std::size_t>(r) : static_cast<std::size_t>(cap_d);
  const double* a = A_->a;
  weights_.clear();
  if (s_.L == 1) {
    for (std::int32_t q = ci_->col_start[r]; q < ci_->col_start[r + 1]; ++q) {
      const std::int32_t k = ci_->row[q];
      // Stopping at the first row not below r relies on ci_ listing the rows of a column in
      // ascending order.
      if (k >= r) break;
      J.push_back(k);
      weights_.push_back(a[ci_->pos[q]]);
    }
  } else {
    auto add = [&](std::int32_t k, double t) {
      // The threshold applies to each single term, not to the sum: with tau = 0.1, two terms of
      // 0.06 for one column are both dropped. A NaN term is dropped too.
      if (!(std::fabs(t) > s_.tau)) return;
      // The first term of a pass replaces the old weight and later ones add to it, so w_ needs no
      // clearing between passes or rows. in_J_ lasts through all passes of the row and keeps J
      // free of duplicates.
      if (!met_[k]) {
        met_[k] = 1;
        w_[k] = t;
      } else {
        w_[k] += t;
      }
      if (!in_J_[k]) {
        in_J_[k] = 1;
        J.push_back(k);
      }
    };
    // An entry the pass did not reach weighs 0 from now on.
    auto end_pass = [&] {
      for (const std::int32_t k : J) {
        if (!met_[k]) w_[k] = 0.0;
        // met_ goes back to 0 here, which both the next pass and the next row count on.
        met_[k] = 0;
      }
    };
    // The first pass forms row r of A times A. Columns at or beyond r are kept for now, because a
    // later pass can come back below r through them.
    for (std::int32_t q = A_->ia[r]; q < A_->ia[r + 1]; ++q) {
      const std::int32_t c = A_->ja[q];
      if (c < start) continue;
      for (std::int32_t p = ci_->col_start[c]; p < ci_->col_start[c + 1]; ++p)
        if (ci_->row[p] >= start) add(ci_->row[p], a[ci_->pos[p]] * a[q]);
    }
    end_pass();
    // With the pass above this makes L - 1 passes at most: L = 2 adds none and L = 4 adds two.
    // Growth also stops once J, still counting columns at or beyond r, exceeds the cap.
    for (int passes = 1; passes < s_.L - 1 && J.size() <= cap; ++passes) {
      // The last pass's weights become the operand; the older ones left in w_ are overwritten by
      // add or zeroed by end_pass.
      std::swap(w_, w_prev_);
      // The length is fixed first because add appends to J during the loop, and a column new in
      // this pass has no valid weight in w_prev_ yet. Indexing also survives a reallocation of J.
      const std::size_t first = J.size();
      for (std::size_t t = 0; t < first; ++t) {
        const std::int32_t c = J[t];
        const double wc = w_prev_[c];
        for (std::int32_t p = ci_->col_start[c]; p < ci_->col_start[c + 1]; ++p)
          if (ci_->row[p] >= start) add(ci_->row[p], a[ci_->pos[p]] * wc);
      }
      end_pass();
    }
    // This must come before the erase, or the flags of the columns at or beyond r would leak into
    // later rows.
    for (const std::int32_t k : J) in_J_[k] = 0;
    J.erase(std::remove_if(J.begin(), J.end(), [r](std::int32_t k) { return k >= r; }), J.end());
    std::sort(J.begin(), J.end());
    // Completion for the 2x2 pivots: a pattern holds both rows of a pair or neither.
    work_.clear();
    // Appends k to work_ and its weight to weights_ in step, keeping work_ strictly ascending and
    // below r; this depends on J being sorted just before.
    auto enter = [&](std::int32_t k, double w) {
      if (k >= r || (!work_.empty() && k <= work_.back())) return;
      work_.push_back(k);
      weights_.push_back(w);
    };
    for (const std::int32_t k : J) {
      const auto bit = static_cast<std::uint32_t>(k);
      if (bitvec_is_set(state.switched, bit)) continue;
      if (bitvec_is_set(state.marks, bit)) {
        enter(k, w_[k]);
        continue;
      }
      // Counts the unmarked columns directly below k to learn which half of a pair k is. With 3
      // marked and 4 to 7 unmarked, k = 6 counts 2 and opens the pair 6, 7, while k = 7 counts 3
      // and closes it.
      std::int32_t clear_below = 0;
      for (std::int32_t j = k - 1; j >= 0 && !bitvec_is_set(state.marks, static_cast<std::uint32_t>(j)); --j)
        ++clear_below;
      if (clear_below % 2 == 0) {
        enter(k, w_[k]);
        // The partner enters with k's weight. If the partner is in J as well, its own turn finds
        // it already entered and adds nothing.
        enter(k + 1, w_[k]);
      } else if (work_.empty() || work_.back() != k) {
        enter(k - 1, w_[k]);
        enter(k, w_[k]);
      }
    }
    J.swap(work_);
  }
  if (J.size() > cap) {
    split_factor_row_by_abs_value(J.data(), weights_.data(), static_cast<std::int64_t>(J.size()),
                                  static_cast<std::int64_t>(cap), 0);
    // Cutting the tail relies on the split having moved the columns to keep, with their weights,
    // into the first cap places.
    J.resize(cap);
  }
  // The split leaves no useful order, and solve() takes J.front() as the smallest column.
  std::sort(J.begin(), J.end());
  note_room(J.size());
}

// ---------------------------------------------------------------------------------------
// Local systems.

FsaiLocal::Lsqr::~Lsqr() {
  if (p || o) lsqr_free(p, o);
}

void FsaiLocal::RsDeleter::operator()(rs_info* rs) const noexcept {
  if (!rs) return;
  // The list length serves as a running count and is 0 between solves, so the full length is put
  // back before rs_info_free sees the object.
  rs->row_lst->n = rs->col_map->n;
  rs_info_free(rs);
}

FsaiLocal::FsaiLocal(const smat* A, int solution_kind)
    : A_(A), kind_(solution_kind), n_(static_cast<std::int32_t>(A->n)), B_room_(0) {
  // The normal equations have no branch in solve, so that kind is turned away here instead of
  // reaching another solver.
  VANDRIX_MORK_CHECK(kind_ >= 0 && kind_ < kSolutionKinds && kind_ != kNormalEquations);
  const auto n = static_cast<std::size_t>(n_);
  in_R_.assign(n, 0);
  pos_.assign(n, 0);
  // -1 means "not in J". build_square restores it after use, so the array is filled just once.
  col_pos_.assign(n, -1);
  g_.reset(vec_new_zero(A->n, 0));
  b_.reset(vec_new_zero(A->n, 0));
  // Kind 1 works on A itself through the restricted index lists and needs no local copy.
  if (kind_ != 1) {
    B_room_ = std::max<std::int64_t>(A->ia[A->m], 1);
    B_.reset(smat_new_nnz(A->n, A->n, static_cast<std::uint32_t>(B_room_), 0));
  }
  if (kind_ == 1 || kind_ == 2) {
    lsqr_init(&lsqr_.p, &lsqr_.o);
    lsqr_.p->print = 0;
  }
  if (kind_ == 1) {
    rs_.reset(rs_info_new(A->n));
    rs_->row_lst->n = 0;
  }
}

FsaiLocal::~FsaiLocal() = default;

// Grows the room in steps of A's entry count: with 100 entries and a room of 100, a request for
// 250 gives 300. The reallocation may move the arrays, so callers must reach ja and a through B_
// again afterwards.
void FsaiLocal::reserve_B(std::int64_t entries) {
  if (entries <= B_room_) return;
  const std::int64_t nnz = A_->ia[A_->m];
  while (B_room_ < entries) B_room_ += std::max<std::int64_t>(nnz, 1);
  // The row pointers of B are 32-bit, so its entry count has to stay within that range.
  VANDRIX_MORK_CHECK(B_room_ < 2147483647);
  smat_realloc(B_.get(), static_cast<std::uint32_t>(B_room_));
}

// R: the columns below the limit (from row_start on for kind 1) of the rows J of A, sorted
// except for kind 1, with their local positions.
std::int32_t FsaiLocal::rows_of(std::int32_t /*r*/, std::int32_t limit, std::int32_t row_start,
                                const std::vector<std::int32_t>& J) {
  R_.clear();
  for (const std::int32_t j : J)
    for (std::int32_t q = A_->ia[j]; q < A_->ia[j + 1]; ++q) {
      const std::int32_t k = A_->ja[q];
      // Leaving the row at the first column not below the limit relies on A's rows being sorted.
      if (k >= limit) break;
      if (kind_ == 1 && k < row_start) continue;
      if (in_R_[k]) continue;
      in_R_[k] = 1;
      R_.push_back(k);
    }
  if (kind_ != 1) std::sort(R_.begin(), R_.end());
  // Positions are given after the sort, since they number the final order. For J = 1, 3, limit 4
  // and rows 0, 1, 3 and 1, 3, 5, R is 0, 1, 3 at positions 0, 1, 2.
  for (std::size_t s = 0; s < R_.size(); ++s) pos_[R_[s]] = static_cast<std::int32_t>(s);
  return static_cast<std::int32_t>(R_.size());
}

void FsaiLocal::clear_rows() {
  // Resetting just the columns in R keeps the cost independent of n. pos_ keeps old numbers, which
  // is harmless because in_R_ is tested before it is read.
  for (const std::int32_t k : R_) in_R_[k] = 0;
  R_.clear();
}

// B := A[J, R] (row t: the entries of row J[t] below the limit, at local positions), and
// b := -A[R, r] over R.
void FsaiLocal::build_rectangular(std::int32_t r, std::int32_t limit, const std::vector<std::int32_t>& J) {
  const auto nr = static_cast<std::int32_t>(R_.size());
  // The vector is cleared over the longer of the two lengths, because the dense solver takes nr
  // values in it and leaves nj there.
  b_->n = std::max(nr, static_cast<std::int32_t>(J.size()));
  vec_clear(b_.get());
  for (std::int32_t q = A_->ia[r]; q < A_->ia[r + 1]; ++q) {
    const std::int32_t k = A_->ja[q];
    if (k >= limit) break;
    // A column outside R is skipped: no row of J reaches it, so no choice of coefficients could
    // change its residual.
    if (in_R_[k]) b_->v[pos_[k]] = -A_->a[q];
  }
  if (kind_ == 1) return;
  smat* B = B_.get();
  // B holds the system transposed, one row per unknown, which is why solve_dense and lsqr are
  // given a 1 as their transpose argument.
  B->m = static_cast<std::uint32_t>(J.size());
  B->n = static_cast<std::uint32_t>(nr);
  std::int64_t count = 0;
  B->ia[0] = 0;
  for (std::size_t t = 0; t < J.size(); ++t) {
    const std::int32_t j = J[t];
    // The whole row is reserved before copying, an upper bound that keeps the inner loop free of
    // room checks.
    reserve_B(count + (A_->ia[j + 1] - A_->ia[j]));
    for (std::int32_t q = A_->ia[j]; q < A_->ia[j + 1]; ++q) {
      const std::int32_t k = A_->ja[q];
      if (k >= limit) break;
      B->ja[count] = pos_[k];
      B->a[count] = A_->a[q];
      ++count;
    }
    B->ia[t + 1] = static_cast<std::int32_t>(count);
  }
}

// B := A[J, J] (the merge of each sorted row with J), b := -A[J, r].
void FsaiLocal::build_square(std::int32_t r, const std::vector<std::int32_t>& J) {
  // Maps a column of A to its place in J, so membership and local number come from one lookup.
  for (std::size_t t = 0; t < J.size(); ++t) col_pos_[J[t]] = static_cast<std::int32_t>(t);
  smat* B = B_.get();
  const auto nj = static_cast<std::uint32_t>(J.size());
  B->m = B->n = nj;
  std::int64_t count = 0;
  B->ia[0] = 0;
  for (std::size_t t = 0; t < J.size(); ++t) {
    const std::int32_t j = J[t];
    reserve_B(count + (A_->ia[j + 1] - A_->ia[j]));
    const std::int64_t first = count;
    for (std::int32_t q = A_->ia[j]; q < A_->ia[j + 1]; ++q) {
      const std::int32_t s = col_pos_[A_->ja[q]];
      if (s < 0) continue;
      B->ja[count] = s;
      B->a[count] = A_->a[q];
      ++count;
    }
    if (count == first) _mork_print_warn_msg("empty row %d.", j);
    B->ia[t + 1] = static_cast<std::int32_t>(count);
  }
  b_->n = static_cast<std::int32_t>(nj);
  vec_clear(b_.get());
  for (std::int32_t q = A_->ia[r]; q < A_->ia[r + 1]; ++q) {
    const std::int32_t s = col_pos_[A_->ja[q]];
    if (s >= 0) b_->v[s] = -A_->a[q];
  }
  // Only the touched slots are reset; a leftover would make the next row's system take in foreign
  // columns.
  for (const std::int32_t j : J) col_pos_[j] = -1;
}

void FsaiLocal::solve_dense(std::int32_t r, std::size_t nj, std::int32_t nr, std::vector<double>& g) {
  dense_.resize(static_cast<std::size_t>(nr) * nj);
  // The view works in dense_'s memory, which keeps its capacity from one row to the next.
  dmat view;
  dmat_init_from(&view, nr, static_cast<std::int32_t>(nj), dense_.data());
  dmat_from_smat(&view, B_.get(), 1);
  if (dmat_solve_least_squares(&view, b_.get(), nullptr, 0) != 0) {
    _mork_print_warn_msg("XFSAI: the local system of row %d has no full-rank solution; its coefficients are left zero.",
                         r);
    return;
  }
  // The least-squares solver overwrites the right-hand side, so the solution is read from the
  // front of b_.
  std::copy(b_->v, b_->v + nj, g.begin());
}

void FsaiLocal::solve_gmres(std::size_t nj, std::vector<double>& g) {
  smat* B = B_.get();
  const EntryCount count(B);
  g_->n = static_cast<std::int32_t>(nj);
  vec_clear(g_.get());
  std::unique_ptr<solver, SolverDeleter> S(solver_new("GMRES"));
  VANDRIX_MORK_CHECK(S != nullptr);
  std::unique_ptr<precon, PreconDeleter> M(precon_ildlt_bk_create_param(0, 0, 1, 2, 5.0, 1e-6, 1e-8));
  VANDRIX_MORK_CHECK(M != nullptr);
  {
    QuietLog quiet;
    // If the set-up returns 0, the preconditioner is dropped and GMRES runs without one.
    if (setup_precon(M.get(), B) == 0) M.reset();
    solver_set_precon(S.get(), M.get());
    solver_set_maxiter(S.get(), 50);
    solver_set_epsilon(S.get(), 1e-5);
    const int steps = solver_run(S.get(), B, g_.get(), b_.get());
    // Only a negative step count is refused; a run that uses up its 50 steps short of the
    // tolerance still supplies the coefficients.
    VANDRIX_MORK_CHECK(steps >= 0);
  }
  std::copy(g_->v, g_->v + nj, g.begin());
}

void FsaiLocal::solve_direct(std::int32_t r, std::size_t nj, std::vector<double>& g) {
  smat* B = B_.get();
  const EntryCount count(B);
  g_->n = static_cast<std::int32_t>(nj);
  vec_clear(g_.get());
  int error = 0;
  {
    // The inner scope ends before the error is examined, so the warning below is issued at the
    // caller's log level.
    QuietLog quiet;
    error = direct_fact_solve(B, g_.get(), b_.get());
  }
  if (error != 0) {
    _mork_print_warn_msg("XFSAI: the direct solver answered %d for the local system of row %d; its coefficients are "
                         "left zero.",
                         error, r);
    return;
  }
  std::copy(g_->v, g_->v + nj, g.begin());
}

void FsaiLocal::solve(std::int32_t r, std::int32_t o, std::int32_t row_start, const std::vector<std::int32_t>& J,
                      std::vector<double>& g, LocalTimes& times) {
  // The zeros are the answer for each path that returns early, such as a failed dense or direct
  // solve.
  g.assign(J.size(), 0.0);
  if (J.empty()) return;
  const std::int32_t limit = r - o;
  const std::size_t nj = J.size();
  timeval t;
  start_timing(&t);
  // The vectors' lengths go back to their rooms whatever happens.
  struct Lengths {
    vec* g;
    vec* b;
    std::int32_t n;
    ~Lengths() { g->n = b->n = n; }
  } lengths{g_.get(), b_.get(), n_};
  // Kinds 4 and 5 solve the square system A[J, J] g = -A[J, r]. The others fit g by least squares
  // over the wider set R, which rows_of has to collect first.
  if (kind_ >= 4) {
    build_square(r, J);
    times.build += get_time_span(&t);
    start_timing(&t);
    if (kind_ == 4)
      solve_gmres(nj, g);
    else
      solve_direct(r, nj, g);
    times.solve += get_time_span(&t);
    return;
  }
  struct Rows {
    FsaiLocal* self;
    // Runs on the early return too; flags left in in_R_ would make rows_of skip those columns for
    // the next row.
    ~Rows() { self->clear_rows(); }
  } rows{this};
  const std::int32_t nr = rows_of(r, limit, row_start, J);
  // No column of R means no equation to fit, so the coefficients stay zero.
  if (nr == 0) {
    times.build += get_time_span(&t);
    return;
  }
  build_rectangular(r, limit, J);
  times.build += get_time_span(&t);
  start_timing(&t);
  if (kind_ == 0) {
    solve_dense(r, nj, nr, g);
  } else if (kind_ == 1) {
    rs_info* rs = rs_.get();
    for (std::size_t s = 0; s < nj; ++s) {
      bitvec_set(rs->col_set, static_cast<std::uint32_t>(J[s]));
      rs->col_map->p[J[s]] = static_cast<std::int32_t>(s);
    }
    std::copy(R_.begin(), R_.end(), rs->row_lst->p);
    rs->row_lst->n = static_cast<std::uint32_t>(nr);
    rs->first_col = J.front();
    rs->col_cnt = static_cast<std::int32_t>(nj);
    struct Columns {
      rs_info* rs;
      const std::vector<std::int32_t>& J;
      // Takes J out of the column set and empties the lists for the next row. col_map keeps its
      // old numbers, and solve writes it afresh for each new J.
      ~Columns() {
        for (const std::int32_t c : J) bitvec_unset(rs->col_set, static_cast<std::uint32_t>(c));
        rs->row_lst->n = 0;
        rs->col_cnt = 0;
      }
    } columns{rs, J};
    // The step limit is nj + 10 up to a ceiling of 300: 5 unknowns allow 15 steps, 500 allow 300.
    // The tolerance of 1e-20 lies below double rounding.
    lsqr_.p->itnlim = std::min(static_cast<std::int32_t>(static_cast<double>(nj) + 10.0), 300);
    lsqr_.p->atol = lsqr_.p->btol = 1e-20;
    lsqr_.o->r1norm = lsqr_.o->r2norm = 0.0;
    g_->n = static_cast<std::int32_t>(nj);
    b_->n = nr;
    lsqr_rs(A_, 0, g_.get(), b_.get(), lsqr_.p, lsqr_.o, rs);
    std::copy(g_->v, g_->v + nj, g.begin());
  } else {
    lsqr_.o->r1norm = lsqr_.o->r2norm = 0.0;
    lsqr_.p->itnlim = static_cast<std::int32_t>(static_cast<double>(nj) + 10.0);
    // Large systems get the looser tolerance: nj = 1000 still uses 1e-6, and 1001 uses 5e-5. The
    // step limit has no ceiling here.
    lsqr_.p->atol = lsqr_.p->btol = nj > 1000 ? 5e-5 : 1e-6;
    g_->n = static_cast<std::int32_t>(nj);
    b_->n = nr;
    lsqr(B_.get(), 1, g_.get(), b_.get(), lsqr_.p, lsqr_.o);
    std::copy(g_->v, g_->v + nj, g.begin());
  }
  times.solve += get_time_span(&t);
}

}  // namespace vdx::mork::fsai
