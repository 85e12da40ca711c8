// The conjugate-gradient form with the preconditioner on the product.
#include "iterative/krylov/solver_pcg2.h"

#include <cmath>

#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using namespace vdx::mork::krylov;
using vdx::mork::debug_line;

constexpr char kUnit[] = "src/MORK/corelib/solver_pcg2";

int pcg2(smat* A, vec* x, vec* b, precon* P, int maxiter, double tol, solver* S) {
  check_operands(A, x, nullptr, b, /*real_only=*/true);
  const std::int32_t n = x->n;
  Work r(n, false), w(n, false), p(n, false), t(n, false);
  debug_line(kUnit, "[PCG2 start (%s prec.)]", vdx::mork::precon_name(P));
  timeval timer;
  start_timing(&timer);
  // r := M^-1 (b - A x): the residual of the system the recurrences below solve, M^-1 A x =
  // M^-1 b (with the plain residual they would solve another one whenever M is not I).
  smat_calc_residual(P ? t.get() : r.get(), A, x, b);
  if (P) apply_precon(r, P, t);
  double rho = dot<double>(r, r);
  const double nb = norm2<double>(b);
  vec_copy(p, r);
  int steps = 0;
  if (maxiter >= 1) {
    const double threshold = tol * tol * nb;
    double* xv = x->v;
    double* rv = r->v;
    double* pv = p->v;
    const double* wv = w->v;
    while (rho > threshold) {
      // w := M^-1 A p; alpha := rho / <p, w>
      double pw = 0.0;
      if (P) {
        smat_vecmul(t, A, p);
        apply_precon(w, P, t);
        pw = dot<double>(p, w);
      } else {
        pw = product_dot<double>(w, A, p, p);
      }
      const double alpha = rho / pw;
      if (pw == 0.0 || !std::isfinite(alpha)) {
        debug_line(kUnit, "Breakdown: <p, w> = %e.", pw);
        break;
      }
      // (the sweeps on the library's threads, the sum over the fixed blocks)
      const double rho_new = vdx::mork::vec_detail::block_sum<double>(n, [=](std::int64_t lo, std::int64_t hi) {
        double t = 0.0;
        for (std::int64_t j = lo; j < hi; ++j) {
          xv[j] += alpha * pv[j];
          const double rj = rv[j] - alpha * wv[j];
          rv[j] = rj;
          t += rj * rj;
        }
        return t;
      });
      const double beta = rho_new / rho;
      vdx::mork::vec_detail::for_ranges(n, [=](std::int64_t lo, std::int64_t hi) {
        for (std::int64_t j = lo; j < hi; ++j) pv[j] = rv[j] + beta * pv[j];
      });
      ++steps;
      _mork_print_stat_msg("[PCG2 step %3d,  rel.res.: %.3e,  rate: %2.3f]", steps, std::sqrt(rho_new) / nb, beta);
      rho = rho_new;
      if (steps == maxiter) break;
    }
  }
  return close_run("PCG2", timer, steps, std::sqrt(rho), S, "rel. res.:");
}

}  // namespace

extern "C" {

int solve_pcg2(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon) {
  return guarded_run(nullptr, [&](int&) { return pcg2(A, x, b, P, maxiter, epsilon, S); });
}

}  // extern "C"
