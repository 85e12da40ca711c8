// Gauss-Seidel sweeps and the Gauss-Seidel iteration.
#include "iterative/krylov/solver_gs.h"

#include <cstdio>

#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using namespace vdx::mork::krylov;

// (b_i - s) / d for a row whose diagonal is d (stored: has_diagonal): a stored zero counts as
// 1, a missing diagonal gives 0.
inline double solve_row(double rhs, bool has_diagonal, double d) {
  if (!has_diagonal) return 0.0;
  return d == 0.0 ? rhs : rhs / d;
}

void check_sweep(const smat* A, const vec* x, const vec* b, bool general) {
  check_operands(A, x, nullptr, b, /*real_only=*/true);
  if (general) VANDRIX_MORK_CHECK(A->sym == 0);
}

// The new x_i of a sweep: (t_i + b_i - sum_{j != i} a_ij x_j) / a_ii over the stored entries of
// row i, where t_i (symmetric storage; null: 0) holds the part of the row that the rows above
// store.
inline double relax(const smat* A, std::int64_t i, const double* x, const double* b, const double* t) {
  double g = t ? t[i] : 0.0, d = 0.0;
  bool has = false;
  for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
    const std::int64_t j = A->ja[k];
    if (j == i) {
      d = A->a[k];
      has = true;
    } else {
      g -= A->a[k] * x[j];
    }
  }
  return solve_row(g + b[i], has, d);
}

// t_j := t_j - a_ij x_i for the entries right of the diagonal of row i.
inline void scatter_upper(const smat* A, std::int64_t i, double xi, double* t) {
  for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
    if (A->ja[k] != i) t[A->ja[k]] -= A->a[k] * xi;
}

void forward(const smat* A, vec* x, const vec* b, std::int64_t from, std::int64_t to) {
  for (std::int64_t i = from; i < to; ++i) x->v[i] = relax(A, i, x->v, b->v, nullptr);
}

void sgs(const smat* A, vec* x, const vec* b) {
  check_sweep(A, x, b, false);
  const std::int64_t n = A->m;
  double* xv = x->v;
  const double* bv = b->v;
  if (!A->sym) {
    forward(A, x, b, 0, n);
    for (std::int64_t i = n - 1; i >= 0; --i) xv[i] = relax(A, i, xv, bv, nullptr);
    return;
  }
  // Symmetric storage: the rows above row i store its entries left of the diagonal; t gathers
  // them, with the new values of x in the forward sweep and the values it left in the backward
  // one.
  Work t(static_cast<std::int32_t>(n), false);
  double* tv = t->v;
  for (std::int64_t i = 0; i < n; ++i) {
    xv[i] = relax(A, i, xv, bv, tv);
    scatter_upper(A, i, xv[i], tv);
  }
  set_zero<double>(t);
  for (std::int64_t i = 0; i < n; ++i) scatter_upper(A, i, xv[i], tv);
  for (std::int64_t i = n - 1; i >= 0; --i) xv[i] = relax(A, i, xv, bv, tv);
}

int gs(const smat* A, vec* x, const vec* b, int maxiter, double tol, solver* S) {
  check_sweep(A, x, b, true);
  Work r(x->n, false);
  smat_calc_residual(r, A, x, b);
  double prev = norm2<double>(r), e = prev;
  int sweeps = 0;
  do {
    forward(A, x, b, 0, A->m);
    smat_calc_residual(r, A, x, b);
    e = norm2<double>(r);
    ++sweeps;
    std::printf("[GS step %3d, res.: %e, rate: %e] \n", sweeps, e, e / prev);
    prev = e;
  } while (e > tol && sweeps < maxiter);
  std::fflush(stdout);
  if (S) {
    const double nb = norm2<double>(b);
    S->iterations = sweeps;
    S->rel_residual = nb > 0.0 ? e / nb : e;
  }
  return sweeps;
}

}  // namespace

extern "C" {

int gs_iter(smat* A, vec* x, vec* b) {
  return vdx::mork::run_guarded([&] {
    check_sweep(A, x, b, true);
    forward(A, x, b, 0, A->m);
  });
}

int gs_iter_from_to(smat* A, vec* x, vec* b, std::uint32_t from, std::uint32_t to) {
  return vdx::mork::run_guarded([&] {
    check_sweep(A, x, b, true);
    VANDRIX_MORK_CHECK(A->m >= from);
    VANDRIX_MORK_CHECK(A->m >= to);
    forward(A, x, b, from, to);
  });
}

int sgs_iter(smat* A, vec* x, vec* b) {
  return vdx::mork::run_guarded([&] { sgs(A, x, b); });
}

int solve_gs(smat* A, vec* x, vec* b, precon* /*P*/, int maxiter, solver* S, double epsilon) {
  return guarded_run(nullptr, [&](int&) { return gs(A, x, b, maxiter, epsilon, S); });
}

}  // extern "C"
