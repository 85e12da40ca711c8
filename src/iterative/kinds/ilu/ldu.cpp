// The factor triple, its substitutions and its conversions.
#include "iterative/kinds/ilu/ldu.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "iterative/linalg/level_sets.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Solves with an incomplete factor held as L by columns, pivots D and U by rows, and converts
// between that triple and a single matrix. Each solve runs a forward sweep over a work vector and
// then a backward sweep that fills x from the last row to the first. The unsymmetric solve can run
// either sweep on threads through an LduSweeps, which is built from a finished factor and must be
// rebuilt when that factor changes. The exported functions wrap the internal ones in guarded, so
// failures come back as null.
constexpr char kUnit[] = "src/MORK/corelib/ldu";

// Rows per task of the threaded substitutions at most.
constexpr std::int64_t kTaskRows = 128;

void free_part(smat* A) noexcept {
  if (A) smat_free(A);
}

// The private copy of b every substitution works on (released when it goes out of scope).
struct Copy {
  vec* t;
  explicit Copy(const vec* b) : t(vec_copy(nullptr, b)) {}
  ~Copy() { vec_release(t); }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
};

// Rejects shapes with which the sweeps would index outside their arrays. The symmetric solves pass
// needs_u as false, since they read L in both directions and never touch U.
void check_solve(const ldu& F, const vec* x, const vec* b, bool needs_u) {
  VANDRIX_MORK_CHECK(F.L != nullptr && F.D != nullptr);
  VANDRIX_MORK_CHECK(x != nullptr && b != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == 0 && b->is_complex == 0 && F.L->is_complex == 0);
  VANDRIX_MORK_CHECK(F.L->m == static_cast<std::uint32_t>(b->n));
  VANDRIX_MORK_CHECK(x->n == b->n && F.D->n == b->n);
  if (needs_u) {
    VANDRIX_MORK_CHECK(F.U != nullptr);
    VANDRIX_MORK_CHECK(F.U->m == static_cast<std::uint32_t>(b->n));
  }
}

}  // namespace

namespace vdx::mork::ilu {

void solve_ldu(const ldu& F, vec* x, const vec* b) {
  check_solve(F, x, b, true);
  // The sweeps overwrite their right-hand side, so working on a copy keeps b intact and also lets
  // x and b be the same vector.
  const Copy c(b);
  solve_ldu_overwriting(F, x, c.t);
}

void solve_ldu_overwriting(const ldu& F, vec* x, vec* b) { solve_ldu_overwriting(F, nullptr, 1, x, b); }

// lower_rows is a copy of L's values, so it goes stale if L is changed afterwards, while the
// backward solve reads U from the factor itself.
struct LduSweeps {
  MorkArray<std::int32_t> unit_col;  // the identity: every row a unit
  OrderSchedule forward, backward;   // L's forward solve, U's backward solve
  RowForm<double> lower_rows;        // L by rows, for a threaded forward solve
};

LduSweeps* ldu_sweeps_new(const ldu& F) {
  VANDRIX_MORK_CHECK(F.L != nullptr && F.U != nullptr && F.L->m == F.U->m);
  const std::int64_t n = F.L->m;
  auto s = std::make_unique<LduSweeps>();
  s->unit_col = MorkArray<std::int32_t>(n + 1);
  // The extra entry n closes the last unit, so that unit i spans i up to i + 1.
  for (std::int64_t i = 0; i <= n; ++i) s->unit_col[i] = static_cast<std::int32_t>(i);
  const UnitPattern lower{n, n, s->unit_col.data(), F.L->ia, F.L->ja};
  s->forward = forward_schedule(lower, kTaskRows);
  // The row copy is made only for a threaded forward order; the sequential sweep reads F.L by
  // columns and would leave the copy idle.
  if (s->forward.threaded) s->lower_rows = row_form(lower, F.L->a);
  // U by rows is the pattern of U^T by columns, whose backward solve is U's.
  const UnitPattern upper{n, n, s->unit_col.data(), F.U->ia, F.U->ja};
  s->backward = backward_schedule(upper, kTaskRows);
  return s.release();
}

void ldu_sweeps_free(LduSweeps* s) noexcept { delete s; }

std::size_t ldu_sweeps_bytes(const LduSweeps* s) noexcept {
  if (!s) return 0;
  return sizeof(*s) + s->unit_col.bytes() + s->forward.bytes() + s->backward.bytes() + s->lower_rows.bytes();
}

// The forward solve leaves L^-1 b in b, and the backward solve then forms x from it. Each
// direction chooses between threads and the plain loop on its own, so one can be threaded while
// the other is not.
void solve_ldu_overwriting(const ldu& F, const LduSweeps* sw, int threads, vec* x, vec* b) {
  check_solve(F, x, b, true);
  double* t = b->v;
  const smat& L = *F.L;
  if (sw && threads > 1 && sw->forward.threaded) {
    // Stops schedules made for a factor of another order. Size is all it compares, so the caller
    // has to renew the sweeps whenever the factor's pattern or values change.
    VANDRIX_MORK_CHECK(sw->unit_col.size() == static_cast<std::int64_t>(L.m) + 1);
    const RowForm<double>& rows = sw->lower_rows;
    const std::int32_t* first = sw->forward.tasks.data();
    // Threads need L by rows: each task then writes only the entries of its own rows. The column
    // loop below subtracts from later entries, which two tasks could hit at once.
    run_levels(sw->forward.levels, threads, threads, [&](std::int32_t task) {
      for (std::int64_t r = first[task]; r < first[task + 1]; ++r)
        forward_row(rows.ptr.data(), rows.col.data(), rows.val.data(), t, r);
    });
  } else {
    for (std::uint32_t j = 0; j < L.m; ++j) {
      // t[j] is final here, because only earlier columns update it, and L's unit diagonal needs no
      // division. With l_10 = 0.5, u_01 = 2, D = (2, 1) and b = (4, 3), t_1 becomes 3 - 0.5 * 4 =
      // 1; the backward solve then gives x_1 = 1 / 1 = 1 and x_0 = (4 - 2 * 1) / 2 = 1.
      const double tj = t[j];
      for (std::int32_t k = L.ia[j]; k < L.ia[j + 1]; ++k) t[L.ja[k]] -= L.a[k] * tj;
    }
  }
  const smat& U = *F.U;
  const double* d = F.D->v;
  double* xv = x->v;
  // x_i := (t_i - sum_k U_ik x_k) / d_i
  const auto row = [&](std::int64_t i) {
    // Row i reads its own t[i] and the finished x of higher rows, and no row still to come reads
    // t[i]. That is why x may share storage with b.
    double s = t[i];
    for (std::int32_t k = U.ia[i]; k < U.ia[i + 1]; ++k) s -= U.a[k] * xv[U.ja[k]];
    xv[i] = s / d[i];
  };
  if (sw && threads > 1 && sw->backward.threaded) {
    VANDRIX_MORK_CHECK(sw->unit_col.size() == static_cast<std::int64_t>(U.m) + 1);
    const std::int32_t* first = sw->backward.tasks.data();
    run_levels(sw->backward.levels, threads, threads, [&](std::int32_t task) {
      // Rows descend inside a task too, since row i may need x from a higher row of the same task.
      for (std::int64_t i = first[task + 1] - 1; i >= first[task]; --i) row(i);
    });
  } else {
    for (std::int64_t i = static_cast<std::int64_t>(U.m) - 1; i >= 0; --i) row(i);
  }
}

void solve_ldlt(const ldu& F, vec* x, const vec* b) {
  check_solve(F, x, b, false);
  const Copy c(b);
  double* t = c.t->v;
  const smat& S = *F.L;
  for (std::uint32_t i = 0; i < S.m; ++i) {
    const double ti = t[i];
    // Row i of S is column i of L, so the forward solve pushes t[i] into later entries just as the
    // unsymmetric one does.
    for (std::int32_t k = S.ia[i]; k < S.ia[i + 1]; ++k) t[S.ja[k]] -= S.a[k] * ti;
  }
  const double* d = F.D->v;
  double* xv = x->v;
  for (std::int64_t i = static_cast<std::int64_t>(S.m) - 1; i >= 0; --i) {
    // Only t[i] is divided by the pivot; the terms subtracted next belong to L^T, whose diagonal
    // is 1. With l_10 = 0.5, D = (2, 4) and b = (2, 5), t_1 = 5 - 0.5 * 2 = 4, so x_1 = 4 / 4 = 1
    // and x_0 = 2 / 2 - 0.5 * 1 = 0.5.
    double s = t[i] / d[i];
    for (std::int32_t k = S.ia[i]; k < S.ia[i + 1]; ++k) s -= S.a[k] * xv[S.ja[k]];
    xv[i] = s;
  }
}

void solve_udut(const ldu& F, vec* x, const vec* b) {
  check_solve(F, x, b, false);
  const Copy c(b);
  double* t = c.t->v;
  const smat& S = *F.L;
  const double* d = F.D->v;
  for (std::uint32_t i = 0; i < S.m; ++i) {
    // q solves row i of (D + S)^T, but t[i] is deliberately left undivided. The middle factor D^-1
    // would multiply q by d[i] again, so t already is the right-hand side for the backward solve
    // with D + S.
    const double q = t[i] / d[i];
    for (std::int32_t k = S.ia[i]; k < S.ia[i + 1]; ++k) t[S.ja[k]] -= q * S.a[k];
  }
  double* xv = x->v;
  for (std::int64_t i = static_cast<std::int64_t>(S.m) - 1; i >= 0; --i) {
    double s = t[i];
    for (std::int32_t k = S.ia[i]; k < S.ia[i + 1]; ++k) s -= S.a[k] * xv[S.ja[k]];
    xv[i] = s / d[i];
  }
}

ldu* to_ldu(const smat* A, bool lower_only) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->sym == 0);
  VANDRIX_MORK_CHECK(A->is_complex == 0 && A->a != nullptr);
  debug_line(kUnit, "Converting CSR -> LDU ...");
  timeval timer;
  start_timing(&timer);
  const std::uint32_t n = A->m;
  // Strictly lower entries per column, then the column starts.
  std::vector<std::int32_t> start(static_cast<std::size_t>(A->n) + 1, 0);
  std::int64_t lower = 0, upper = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      if (A->ja[k] < static_cast<std::int32_t>(i)) {
        // Counting one slot higher lets the running sum below turn the counts into column starts
        // in place.
        ++start[static_cast<std::size_t>(A->ja[k]) + 1];
        ++lower;
      } else if (A->ja[k] > static_cast<std::int32_t>(i)) {
        ++upper;
      }
    }
  // Columns holding 2, 0 and 1 lower entries give (0, 2, 0, 1) before this loop and (0, 2, 2, 3)
  // after it; the last value is the total.
  for (std::uint32_t j = 0; j < A->n; ++j) start[j + 1] += start[j];
  std::unique_ptr<ldu, LduFree> F(ldu_new());
  VANDRIX_MORK_CHECK(F != nullptr);
  // The dimensions are swapped because a row of L stands for a column of A.
  F->L = smat_new_nnz(A->n, n, static_cast<std::uint32_t>(lower), 0);
  for (std::uint32_t j = 0; j <= A->n; ++j) F->L->ia[j] = start[j];
  if (!lower_only) {
    F->D = vec_new_zero(n, 0);
    F->U = smat_new_nnz(n, A->n, static_cast<std::uint32_t>(upper), 0);
    F->U->ia[0] = 0;
  }
  // These are the write positions per column, kept apart from the starts already copied to L->ia.
  // The last start is left out because it only marks the end.
  std::vector<std::int32_t> next(start.begin(), start.end() - 1);
  std::int32_t u = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int32_t j = A->ja[k];
      if (j < static_cast<std::int32_t>(i)) {
        // Rows are visited in ascending order, so each column of L receives its row indexes
        // ascending without a sort.
        const std::int32_t p = next[static_cast<std::size_t>(j)]++;
        F->L->ja[p] = static_cast<std::int32_t>(i);
        F->L->a[p] = A->a[k];
      } else if (lower_only) {
        // Columns ascend within a row, so the first one at or past the diagonal ends the strictly
        // lower part. An unsorted row would lose entries here.
        break;
      } else if (j == static_cast<std::int32_t>(i)) {
        F->D->v[i] = A->a[k];
      } else {
        F->U->ja[u] = j;
        F->U->a[u] = A->a[k];
        ++u;
      }
    }
    if (!lower_only) F->U->ia[i + 1] = u;
  }
  debug_line(kUnit, "Conversion took %f secs.", get_time_span(&timer));
  return F.release();
}

smat* to_smat(const ldu& F, unsigned mask) {
  VANDRIX_MORK_CHECK((mask & 7u) != 0);
  VANDRIX_MORK_CHECK(F.L != nullptr);
  const bool with_l = (mask & 1u) != 0, with_d = (mask & 2u) != 0, with_u = (mask & 4u) != 0;
  VANDRIX_MORK_CHECK(!with_d || F.D != nullptr);
  VANDRIX_MORK_CHECK(!with_u || F.U != nullptr);
  const std::uint32_t n = with_u ? F.U->m : with_d ? static_cast<std::uint32_t>(F.D->n) : F.L->m;
  VANDRIX_MORK_CHECK(F.L->m == n);
  VANDRIX_MORK_CHECK(!with_d || F.D->n == static_cast<std::int32_t>(n));
  const std::int64_t nl = with_l ? F.L->ia[F.L->m] : 0;
  const std::int64_t nu = with_u ? F.U->ia[F.U->m] : 0;
  const std::int64_t total = nl + (with_d ? n : 0) + nu;
  // The total is summed in 64 bits and checked before it is narrowed, because row pointers are
  // 32-bit.
  VANDRIX_MORK_CHECK(total <= 0x7fffffff);
  // Row counts, then the rows: L's entries (columns ascend, since the columns of L are taken
  // in order), the diagonal, U's row.
  std::vector<std::int64_t> count(static_cast<std::size_t>(n) + 1, 0);
  if (with_l)
    for (std::uint32_t k = 0; k < n; ++k)
      for (std::int32_t e = F.L->ia[k]; e < F.L->ia[k + 1]; ++e) {
        // An index of n or more would count past the end of the array, and one at or before k
        // would break the order of columns within the assembled row.
        VANDRIX_MORK_CHECK(F.L->ja[e] > static_cast<std::int32_t>(k) && F.L->ja[e] < static_cast<std::int32_t>(n));
        ++count[static_cast<std::size_t>(F.L->ja[e]) + 1];
      }
  for (std::uint32_t j = 0; j < n; ++j) {
    // count[j + 1] already holds row j's entries from L; adding the start of row j, the diagonal
    // and U's row turns it into the start of row j + 1. If row 0 has one pivot and two U entries,
    // count[1] is 3; if row 1 has one L entry and a pivot, count[2] is 1 + 3 + 1 = 5.
    count[j + 1] += count[j] + (with_d ? 1 : 0) + (with_u ? F.U->ia[j + 1] - F.U->ia[j] : 0);
  }
  VANDRIX_MORK_CHECK(count[n] == total);
  smat* A = smat_new_nnz(n, n, static_cast<std::uint32_t>(total), 0);
  for (std::uint32_t j = 0; j <= n; ++j) A->ia[j] = static_cast<std::int32_t>(count[j]);
  std::vector<std::int64_t> pos(count.begin(), count.end() - 1);
  if (with_l)
    for (std::uint32_t k = 0; k < n; ++k)
      for (std::int32_t e = F.L->ia[k]; e < F.L->ia[k + 1]; ++e) {
        const std::int64_t p = pos[static_cast<std::size_t>(F.L->ja[e])]++;
        A->ja[p] = static_cast<std::int32_t>(k);
        A->a[p] = F.L->a[e];
      }
  std::int64_t placed = nl;
  for (std::uint32_t j = 0; j < n; ++j) {
    // The pass over L has moved pos[j] just behind row j's lower entries, so the diagonal and then
    // U's entries follow with ascending columns.
    std::int64_t p = pos[j];
    if (with_d) {
      A->ja[p] = static_cast<std::int32_t>(j);
      A->a[p] = F.D->v[j];
      ++p;
      ++placed;
    }
    if (with_u)
      for (std::int32_t e = F.U->ia[j]; e < F.U->ia[j + 1]; ++e, ++p, ++placed) {
        A->ja[p] = F.U->ja[e];
        A->a[p] = F.U->a[e];
      }
  }
  VANDRIX_MORK_CHECK(placed == total);
  return A;
}

bool all_finite(const ldu& F) noexcept {
  const auto finite = [](const double* v, std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k)
      if (!std::isfinite(v[k])) return false;
    return true;
  };
  // The scan ends at the last row pointer because the capacity beyond it may never have been set.
  // An absent part counts as finite.
  if (F.L && !finite(F.L->a, F.L->ia[F.L->m])) return false;
  if (F.U && !finite(F.U->a, F.U->ia[F.U->m])) return false;
  if (F.D && !finite(F.D->v, F.D->n)) return false;
  return true;
}

bool finite_values(const smat& A, const char* kind) noexcept {
  const std::int64_t used = A.ia[A.m];
  for (std::int64_t k = 0; k < used; ++k)
    if (!std::isfinite(A.a[k])) {
      _mork_print_error_msg("%s: the matrix holds a value that is not finite.", kind);
      return false;
    }
  return true;
}

}  // namespace vdx::mork::ilu

extern "C" {

ldu* ldu_new() {
  return vdx::mork::guarded<ldu*>(nullptr, [] {
    return static_cast<ldu*>(_mork_calloc(1, sizeof(ldu)));
  });
}

ldu* ldu_new_dim(int n, int m, int nnz) {
  return vdx::mork::guarded<ldu*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(n >= 0 && m >= 0 && nnz >= 0);
    // The zeroed record is owned from the start, so if a later allocation throws, the parts
    // already made are freed and the others are still marked absent.
    std::unique_ptr<ldu, vdx::mork::ilu::LduFree> F(static_cast<ldu*>(_mork_calloc(1, sizeof(ldu))));
    const auto un = static_cast<std::uint32_t>(n), um = static_cast<std::uint32_t>(m);
    F->L = smat_new_nnz(um, un, static_cast<std::uint32_t>(nnz), 0);
    F->U = smat_new_nnz(un, um, static_cast<std::uint32_t>(nnz), 0);
    F->D = vec_new(un);
    return F.release();
  });
}

void ldu_free(ldu* F) {
  if (!F) return;
  free_part(F->L);
  free_part(F->U);
  vec_release(F->D);
  _mork_free(F);
}

vec* ldu_fw_bw_solve_ldu(ldu* F, vec* x, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(F != nullptr);
    vdx::mork::ilu::solve_ldu(*F, x, b);
    return x;
  });
}

vec* ldu_fw_bw_solve_ldlt(ldu* F, vec* x, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(F != nullptr);
    vdx::mork::ilu::solve_ldlt(*F, x, b);
    return x;
  });
}

vec* ldu_fw_bw_solve_ldlt_V1(ldu* F, vec* x, vec* b) { return ldu_fw_bw_solve_ldlt(F, x, b); }

vec* ldu_fw_bw_solve_udut(ldu* F, vec* x, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(F != nullptr);
    vdx::mork::ilu::solve_udut(*F, x, b);
    return x;
  });
}

ldu* smat_to_ldu(smat* A, int lower_only) {
  return vdx::mork::guarded<ldu*>(nullptr, [&] { return vdx::mork::ilu::to_ldu(A, lower_only != 0); });
}

smat* ldu_to_smat(ldu* F, unsigned int mask) {
  return vdx::mork::guarded<smat*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(F != nullptr);
    return vdx::mork::ilu::to_smat(*F, mask);
  });
}

void ldu_print(ldu* F) {
  // D is required as well as L, so a triple from a lower-only conversion prints nothing.
  if (!F || !F->L || !F->D) return;
  const smat& L = *F->L;
  if (L.m > 40 || L.n == 0) return;
  const std::uint32_t N = L.n;
  // Entry (i, j) of L is looked for in stored row j, because L is kept by columns. An entry that
  // is not stored prints as 0.
  const auto lower = [&](std::uint32_t i, std::uint32_t j) {
    for (std::int32_t k = L.ia[j]; k < L.ia[j + 1]; ++k)
      if (L.ja[k] == static_cast<std::int32_t>(i)) return L.a[k];
    return 0.0;
  };
  const auto upper = [&](std::uint32_t i, std::uint32_t j) {
    // A factor without U, such as a symmetric one, shows zeros above the diagonal.
    if (!F->U || i >= F->U->m) return 0.0;
    for (std::int32_t k = F->U->ia[i]; k < F->U->ia[i + 1]; ++k)
      if (F->U->ja[k] == static_cast<std::int32_t>(j)) return F->U->a[k];
    return 0.0;
  };
  // With 23 columns the blocks cover 0 to 9, 10 to 19 and 20 to 22, and every block repeats all
  // rows.
  for (std::uint32_t b = 0; b < N; b += 10) {
    const std::uint32_t e = b + 10 < N ? b + 10 : N;
    for (std::uint32_t i = 0; i < L.m; ++i) {
      for (std::uint32_t j = b; j < e; ++j) {
        if (j < i)
          std::printf("% 1.2e ", lower(i, j));
        else if (j > i)
          std::printf("% 1.2e ", upper(i, j));
        else
          std::printf("% 1.2e]", i < static_cast<std::uint32_t>(F->D->n) ? F->D->v[i] : 0.0);
      }
      std::printf("\n");
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // extern "C"
