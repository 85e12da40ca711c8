// The least-squares approximate inverses SPAIONE and SPAINDIAG.
#include "iterative/kinds/approx_inverse/precon_spai.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "iterative/krylov/solver_lsqr.h"
#include "iterative/linalg/dmat.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/precon_spai";

using OwnedMatrix = std::unique_ptr<smat, void (*)(smat*)>;
using OwnedIndex = std::unique_ptr<smat_col_index, void (*)(smat_col_index*)>;
using OwnedVec = std::unique_ptr<vec, void (*)(vec*)>;

// The deleter is a plain function pointer, so every OwnedMatrix has to name it when it is
// constructed.
void release_matrix(smat* A) {
  if (A) smat_free(A);
}

// The matrix a set-up works on: A itself, or the full matrix of a one-triangle A; and its
// column index.
struct Operand {
  // Points at the caller's matrix or into full below, so it must not be used after this Operand is
  // gone. Callers keep the Operand alive for the whole set-up.
  const smat* A;
  OwnedMatrix full{nullptr, release_matrix};
  OwnedIndex ci{nullptr, smat_col_index_free};
  // Admits real, square matrices with values. The null test has to stay first because the other
  // checks read through src.
  explicit Operand(smat* src) : A(src) {
    VANDRIX_MORK_CHECK(src != nullptr);
    VANDRIX_MORK_CHECK(src->a != nullptr);
    VANDRIX_MORK_CHECK(src->is_complex == 0);
    VANDRIX_MORK_CHECK(src->m == src->n);
    // The solvers walk whole columns. With one stored triangle a column would lack its entries on
    // the other side of the diagonal, so both triangles are written out first.
    if (src->sym) {
      full.reset(smat_copy_full_structure(src, 1, nullptr));
      A = full.get();
    }
    // Must follow the switch to the full matrix: the positions in the index are offsets into the
    // value array of the matrix it was built from, and value() applies them to A->a.
    ci.reset(smat_col_index_new(const_cast<smat*>(A)));
  }
  std::int32_t n() const { return static_cast<std::int32_t>(A->n); }
  std::int32_t col_begin(std::int32_t c) const { return ci->col_start[c]; }
  std::int32_t col_end(std::int32_t c) const { return ci->col_start[c + 1]; }
  std::int32_t row(std::int32_t q) const { return ci->row[q]; }
  // The same q serves row() and value(); the detour over pos is needed because the values are
  // stored by rows while q counts by columns.
  double value(std::int32_t q) const { return A->a[ci->pos[q]]; }
  std::int32_t longest_column() const {
    std::int32_t d = 0;
    for (std::int32_t c = 0; c < n(); ++c) d = std::max(d, col_end(c) - col_begin(c));
    return d;
  }
};

// The rows of R (row j: the coefficients of column j of M), then M = R^T.
struct Rows {
  // Compressed rows: row j occupies ia[j] to ia[j + 1] - 1. end_row must be called once per
  // column, also for an empty one; rows of 2, 0 and 1 coefficients give ia = 0, 2, 2, 3.
  std::vector<std::int32_t> ia{0}, ja;
  std::vector<double> a;
  void add(std::int32_t c, double v) {
    ja.push_back(c);
    a.push_back(v);
  }
  void end_row() { ia.push_back(static_cast<std::int32_t>(ja.size())); }
  smat* transposed(std::uint32_t n) const {
    // ja only grows, so testing its final length also covers the narrowing casts end_row made on
    // the way.
    VANDRIX_MORK_CHECK(ja.size() < 2147483647u);
    // R stays owned until the release at the end, so a failure in between still frees it. The
    // transposition works in place and turns row j into column j of M.
    OwnedMatrix R(smat_new_nnz(n, n, static_cast<std::uint32_t>(ja.size()), 0), release_matrix);
    std::copy(ia.begin(), ia.end(), R->ia);
    std::copy(ja.begin(), ja.end(), R->ja);
    std::copy(a.begin(), a.end(), R->a);
    (void)smat_is_consistent(R.get());
    smat_trans(R.get());
    return R.release();
  }
};

// M into P's kind data (an earlier M released) once the set-up has succeeded.
void install(precon* P, smat* A, smat* M) {
  // Callers pass an M that is already complete, so a set-up failing earlier leaves the previous M
  // in place. P->A is the caller's matrix and not the expanded copy, which ends with the set-up.
  if (P->M) smat_free(static_cast<smat*>(P->M));
  P->M = M;
  P->A = A;
  P->is_complex = 0;
}

// The dense least-squares problem of column j on the columns J of A: the rows lo..hi they
// touch, compacted to the rows that hold an entry and row j; the solution's |J| values go to
// x. False (x zero) when row j lies outside lo..hi or the problem has no full-rank solution.
class DenseColumns {
 public:
  // Keeps a reference to the operand, which must outlive this object. One instance serves all
  // columns so that the storage of view_ is reused.
  explicit DenseColumns(const Operand& op) : op_(op) {}

  bool solve(std::int32_t j, const std::vector<std::int32_t>& J, std::vector<double>& x) {
    const auto nj = static_cast<std::int32_t>(J.size());
    // Zeroed before any exit, so each false return leaves |J| zeros that the callers can still
    // store.
    x.assign(J.size(), 0.0);
    std::int32_t lo = op_.n(), hi = -1;
    for (const std::int32_t c : J)
      if (op_.col_end(c) > op_.col_begin(c)) {
        // Taking the first and last entry as the smallest and largest row relies on the index
        // listing the rows of a column in increasing order.
        lo = std::min(lo, op_.row(op_.col_begin(c)));
        hi = std::max(hi, op_.row(op_.col_end(c) - 1));
      }
    // Outside lo..hi row j of A[:, J] is zero, so e_j is orthogonal to all the columns and x = 0
    // is already the minimizer. When every column is empty, lo is still n and this exit is taken
    // too.
    if (j < lo || j > hi) return false;
    const std::int32_t rows = hi - lo + 1;
    // Stored by rows with |J| values each: entry (r, J[k]) lies at (r - lo) * |J| + k. The product
    // is formed in size_t so that it does not overflow 32 bits.
    view_.assign(static_cast<std::size_t>(rows) * J.size(), 0.0);
    for (std::int32_t k = 0; k < nj; ++k)
      for (std::int32_t q = op_.col_begin(J[k]); q < op_.col_end(J[k]); ++q)
        view_[static_cast<std::size_t>(op_.row(q) - lo) * J.size() + static_cast<std::size_t>(k)] = op_.value(q);
    // Compaction: rows with an entry, and the target row, in order.
    std::int32_t kept = 0, target = -1;
    // Zero rows add nothing to the residual and can go, but row j must stay to carry the 1 of the
    // right-hand side. Moving rows forward in place is fine since kept never exceeds r. With lo =
    // 3, hi = 7, j = 5 and entries in rows 3, 5 and 7, offsets 0, 2, 4 become 0, 1, 2 and target
    // is 1.
    for (std::int32_t r = 0; r < rows; ++r) {
      const double* src = &view_[static_cast<std::size_t>(r) * J.size()];
      const bool any = std::any_of(src, src + nj, [](double v) { return v != 0.0; });
      if (!any && r != j - lo) continue;
      if (r == j - lo) target = kept;
      if (kept != r) std::copy(src, src + nj, &view_[static_cast<std::size_t>(kept) * J.size()]);
      ++kept;
    }
    dmat D;
    dmat_init_from(&D, kept, nj, view_.data());
    // The vector carries the right-hand side in (kept values) and the solution out (nj values),
    // hence the larger of the two lengths.
    OwnedVec rhs(vec_new_zero(static_cast<std::uint32_t>(std::max(kept, nj)), 0), vec_release);
    rhs->v[target] = 1.0;
    if (dmat_solve_least_squares(&D, rhs.get(), nullptr, 0) != 0) return false;
    std::copy(rhs->v, rhs->v + nj, x.begin());
    return true;
  }

 private:
  const Operand& op_;
  std::vector<double> view_;
};

// The column pattern of column j of A.
void column_pattern(const Operand& op, std::int32_t j, std::vector<std::int32_t>& J) {
  // J keeps its capacity between columns. Its order fixes the order of the unknowns and of the
  // coefficients stored later.
  J.clear();
  for (std::int32_t q = op.col_begin(j); q < op.col_end(j); ++q) J.push_back(op.row(q));
}

vec* multiply(vec* x, const precon* P, const vec* b, bool trans) {
  VANDRIX_MORK_CHECK(P != nullptr);
  const smat* M = static_cast<const smat*>(P->M);
  // A record that holds no matrix is refused here, for instance when no set-up has succeeded on
  // it.
  VANDRIX_MORK_CHECK(M);
  VANDRIX_MORK_CHECK(b != nullptr);
  return trans ? smat_vecmul_trans(x, M, b) : smat_vecmul(x, M, b);
}

// M and the record; a missing record is refused (logged), never followed.
void free_spai(precon* P) noexcept {
  vdx::mork::guarded(0, [&] {
    const precon* precon = P;
    VANDRIX_MORK_CHECK(precon);
    // M goes first, since the pointer to it lives in the record released next.
    if (P->M) smat_free(static_cast<smat*>(P->M));
    _mork_free(P);
    return 0;
  });
}

// Ties the parameter and output records of LSQR to a scope, so they are freed also when a set-up
// is left by a failure. Copies are deleted because two owners would free them twice.
struct Lsqr {
  lsqr_param* p = nullptr;
  lsqr_output* o = nullptr;
  Lsqr() { lsqr_init(&p, &o); }
  ~Lsqr() { lsqr_free(p, o); }
  Lsqr(const Lsqr&) = delete;
  Lsqr& operator=(const Lsqr&) = delete;
};

// Owns the restriction work space, sized n because its sets and maps are addressed by the row and
// column numbers of A.
struct Restriction {
  rs_info* rs;
  explicit Restriction(std::uint32_t n) : rs(rs_info_new(n)) {}
  ~Restriction() { rs_info_free(rs); }
  Restriction(const Restriction&) = delete;
  Restriction& operator=(const Restriction&) = delete;
};

}  // namespace

extern "C" {

// The template names the sparse set-up; the dense one has the same signature and has to be called
// explicitly.
constinit const precon spaione_class = {"SPAIONE", precon_spaione_apply, precon_spaione_apply_trans,
                                        precon_spaione_create, precon_spaione_setup_sparse, precon_spaione_free,
                                        nullptr, nullptr, {}, {}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
constinit const precon spaindiag_class = {"SPAINDIAG", precon_spaindiag, nullptr, precon_spaindiag_create,
                                          precon_spaindiag_setup, precon_spaindiag_free, nullptr, nullptr, {}, {1},
                                          0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

precon* precon_spaione_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return vdx::mork::precon_from_template(spaione_class); });
}

int precon_spaione_setup_sparse(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    timeval total, span;
    start_timing(&total);
    vdx::mork::debug_line(kUnit, "Setting up SPAIONE preconditioner...");
    VANDRIX_MORK_CHECK(A != nullptr);
    // Only a warning: a matrix in general storage is processed as it stands.
    if (!A->sym) _mork_print_warn_msg("Use spaione with really symmetric matrices only.");
    const Operand op(A);
    const std::int32_t n = op.n(), d = op.longest_column();
    vdx::mork::debug_line(kUnit, "Max. dim J: %d", d);
    // Column j: min ||A[I, J] x - e_j restricted to I|| with I the rows the columns J touch,
    // which is min ||A[:, J] x - e_j|| (the other rows of A[:, J] are zero).
    Lsqr ls;
    // Half the longest column, but at least one step: d = 9 allows 4 iterations, d = 1 allows 1.
    ls.p->itnlim = std::max(1, d / 2);
    ls.p->atol = ls.p->btol = 0.001;
    ls.p->print = 0;
    Restriction R(static_cast<std::uint32_t>(n));
    rs_info* rs = R.rs;
    // x and e are allocated once at their largest possible sizes; the loop only shortens their
    // lengths to the current column's problem.
    OwnedVec x(vec_new_zero(static_cast<std::uint32_t>(d), 0), vec_release);
    OwnedVec e(vec_new_zero(static_cast<std::uint32_t>(n), 0), vec_release);
    std::vector<std::int32_t> J;
    Rows rows;
    double build = 0.0, solve = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
      start_timing(&span);
      column_pattern(op, j, J);
      // Stays -1 when no column of J has an entry in row j; the right-hand side is then zero.
      std::int32_t target = -1;
      std::uint32_t count = 0;
      for (std::size_t k = 0; k < J.size(); ++k) {
        bitvec_set(rs->col_set, static_cast<std::uint32_t>(J[k]));
        // Maps a column number of A to its position in x, matching the order in which the
        // coefficients are read back after the solve.
        rs->col_map->p[J[k]] = static_cast<std::int32_t>(k);
        for (std::int32_t q = op.col_begin(J[k]); q < op.col_end(J[k]); ++q) {
          const std::int32_t r = op.row(q);
          // A row shared by several columns is numbered once, in order of discovery. For j = 4 and
          // J = {2, 5}, with rows {2, 4} in column 2 and {4, 5} in column 5, row_lst becomes 2, 4,
          // 5 and target is 1.
          if (bitvec_is_set(rs->row_set, static_cast<std::uint32_t>(r))) continue;
          bitvec_set(rs->row_set, static_cast<std::uint32_t>(r));
          if (r == j) target = static_cast<std::int32_t>(count);
          rs->row_lst->p[count++] = r;
        }
      }
      rs->row_lst->n = count;
      rs->col_cnt = static_cast<std::int32_t>(J.size());
      rs->first_col = J.empty() ? 0 : J.front();
      x->n = rs->col_cnt;
      e->n = static_cast<std::int32_t>(count);
      // e still holds the 1 of an earlier column, so the part in use is cleared first.
      for (std::uint32_t t = 0; t < count; ++t) e->v[t] = 0.0;
      if (target >= 0) e->v[target] = 1.0;
      build += get_time_span(&span);
      start_timing(&span);
      if (!J.empty()) lsqr_rs(op.A, 0, x.get(), e.get(), ls.p, ls.o, rs);
      solve += get_time_span(&span);
      for (std::size_t k = 0; k < J.size(); ++k) rows.add(J[k], x->v[k]);
      rows.end_row();
      // Only the bits set for this column are cleared, which avoids a sweep over n. A row bit left
      // behind would make the next column skip that row.
      for (const std::int32_t c : J) bitvec_unset(rs->col_set, static_cast<std::uint32_t>(c));
      for (std::uint32_t t = 0; t < count; ++t) bitvec_unset(rs->row_set, static_cast<std::uint32_t>(rs->row_lst->p[t]));
    }
    // The loop leaves the lengths of the last column behind; the allocated ones are put back
    // before the owners release these objects.
    rs->row_lst->n = static_cast<std::uint32_t>(n);
    x->n = d;
    e->n = n;
    install(P, A, rows.transposed(static_cast<std::uint32_t>(n)));
    _mork_print_stat_msg("matrix building and condensation time: %e secs.", build);
    _mork_print_stat_msg("least sqares solution time:            %e secs.", solve);
    _mork_print_stat_msg("SPAIONE took %f secs.", get_time_span(&total));
    return 1;
  });
}

// Same patterns and same storing of M as the sparse set-up, but each column is solved by a dense
// least-squares solver that can report failure, instead of by a limited number of LSQR steps.
int precon_spaione_setup_dense(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    timeval total, span;
    start_timing(&total);
    vdx::mork::debug_line(kUnit, "Setting up SPAIONE preconditioner...");
    const Operand op(A);
    const std::int32_t n = op.n();
    vdx::mork::debug_line(kUnit, "Max. dim J: %d", op.longest_column());
    DenseColumns dense(op);
    std::vector<std::int32_t> J;
    std::vector<double> x;
    Rows rows;
    double build = 0.0, solve = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
      start_timing(&span);
      column_pattern(op, j, J);
      build += get_time_span(&span);
      start_timing(&span);
      // An empty column skips the solve and the warning. x then still holds the previous column's
      // values, but the loop over J below reads none of them.
      if (!J.empty() && !dense.solve(j, J, x))
        _mork_print_warn_msg("SPAIONE: no least-squares solution for column %d; its coefficients are left zero.", j);
      solve += get_time_span(&span);
      for (std::size_t k = 0; k < J.size(); ++k) rows.add(J[k], x[k]);
      rows.end_row();
    }
    install(P, A, rows.transposed(static_cast<std::uint32_t>(n)));
    _mork_print_stat_msg("matrix building and condensation time: %e secs.", build);
    _mork_print_stat_msg("least sqares solution time:            %e secs.", solve);
    _mork_print_stat_msg("SPAIONE took %f secs.", get_time_span(&total));
    return 1;
  });
}

vec* precon_spaione_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] { return multiply(x, P, b, false); });
}

vec* precon_spaione_apply_trans(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] { return multiply(x, P, b, true); });
}

void precon_spaione_free(precon* P, int /*phase*/) { free_spai(P); }

precon* precon_spaindiag_create() { return precon_spaindiag_create_param(1); }

precon* precon_spaindiag_create_param(int n_diag) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    precon* P = vdx::mork::precon_from_template(spaindiag_class);
    // Stored without a test; the set-up checks the range, where the order of the matrix is known.
    P->ipar[0] = n_diag;
    return P;
  });
}

int precon_spaindiag_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(A != nullptr);
    const std::int32_t n_diag = P->ipar[0];
    // Width of the full band, in 64 bits because doubling a large n_diag would overflow an int.
    // For n_diag = 1 it is 3, so order 3 is the smallest accepted.
    const std::int64_t w = 2 * static_cast<std::int64_t>(n_diag) + 1;
    if (n_diag < 0 || static_cast<std::int64_t>(A->m) < w) {
      _mork_print_error_msg("SPAINDIAG (%d) needs a matrix of order at least %lld; the order is %u.", n_diag,
                            static_cast<long long>(w), A->m);
      return 0;
    }
    vdx::mork::debug_line(kUnit, "Setting up SPAINDIAG (%d) preconditioner...", n_diag);
    timeval total;
    start_timing(&total);
    const Operand op(A);
    const std::int32_t n = op.n();
    DenseColumns dense(op);
    std::vector<std::int32_t> J;
    std::vector<double> x;
    Rows rows;
    for (std::int32_t j = 0; j < n; ++j) {
      J.clear();
      // The band is cut off at both ends of the matrix: with n = 5 and n_diag = 1, column 0 gets
      // {0, 1}, column 2 gets {1, 2, 3} and column 4 gets {3, 4}. J always contains j, so no test
      // for an empty J is needed.
      for (std::int32_t c = std::max(0, j - n_diag); c <= std::min(n - 1, j + n_diag); ++c) J.push_back(c);
      if (!dense.solve(j, J, x))
        _mork_print_warn_msg("SPAINDIAG: no least-squares solution for column %d; its coefficients are left zero.", j);
      for (std::size_t k = 0; k < J.size(); ++k)
        if (std::fabs(x[k]) > 1e-16) rows.add(J[k], x[k]);
      rows.end_row();
    }
    install(P, A, rows.transposed(static_cast<std::uint32_t>(n)));
    _mork_print_stat_msg("SPAINDIAG took %f secs.", get_time_span(&total));
    return 1;
  });
}

vec* precon_spaindiag(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] { return multiply(x, P, b, false); });
}

void precon_spaindiag_free(precon* P, int /*phase*/) { free_spai(P); }

}  // extern "C"
