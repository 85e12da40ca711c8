// Preconditioned conjugate gradients.
#include "iterative/krylov/solver_pcg.h"

#include <cmath>
#include <cstdio>

#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using namespace vdx::mork::krylov;
using vdx::mork::criterion_met;
using vdx::mork::debug_line;

// Runs preconditioned conjugate gradients on real vectors and reports a step counter, a relative
// residual and whether the stopping test was met. The exported entries go through
// solve_pcg_param_status to pcg, whose met flag feeds the caller's status. Each step carries rho,
// the direction p and the residual r to the next. A diagonal preconditioner takes a shorter path:
// the sweep that updates x and r also forms the next z and rho, and the following step starts from
// them.
constexpr char kUnit[] = "src/MORK/corelib/solver_pcg";

// One run (real vectors). Returns the step counter; met := whether the stopping test ended it.
int pcg(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, bool& met, int criterion,
        solver* S) {
  met = false;
  char start[80];
  std::snprintf(start, sizeof start, "[PCG start (%s prec.)]", vdx::mork::precon_name(P));
  timeval timer;
  open_run_line(kUnit, start, A, x, x_best, b, criterion, timer, /*real_only=*/true);
  // With noimp at or above maxiter the limit cannot trip, since at most maxiter - 1 steps run.
  if (noimp < maxiter) debug_line(kUnit, "     - Max %d iters w/out improvement.", noimp);
  const std::int32_t n = x->n;
  Work r(n, false), z(n, false), p(n, false), q(n, false);
  smat_calc_residual(r, A, x, b);
  double nb = norm2<double>(b);
  // For a zero right-hand side the relative residual becomes the absolute one instead of a
  // division by zero.
  if (nb == 0.0) nb = 1.0;
  const double r0 = norm2<double>(r);
  double prev = r0 / nb;
  double relres = prev;
  _mork_print_stat_msg("Norm of RHS:       %e", nb);
  _mork_print_stat_msg("Residual norm:     %e", r0);

  int k = 1;
  if (r0 == 0.0) {
    // The start is the solution (the first direction would be zero).
    met = true;
  } else if (maxiter < 2) {
    // No step is taken, so the start's own norm serves as both the current and the reference
    // residual.
    met = criterion_met(criterion, tol, r0, nb, r0);
  } else {
    const double* m = diag_inverse_as<double>(P, b);
    double* xv = x->v;
    double* rv = r->v;
    double* zv = z->v;
    double* pv = p->v;
    const double* qv = q->v;
    double rho = 1.0, rho_next = 0.0, best = 1e32;
    int counter = 0;
    for (;;) {
      // z := M^-1 r; rho := <r, z> (for the diagonal: formed by the previous step's update)
      const double rho1 = rho;
      if (m && k > 1) {
        rho = rho_next;
      } else if (m) {
        vdx::mork::diag_apply_note();
        rho = vdx::mork::vec_detail::block_sum<double>(n, [=](std::int64_t lo, std::int64_t hi) {
          double t = 0.0;
          for (std::int64_t j = lo; j < hi; ++j) {
            zv[j] = vdx::mork::diag_times(m[j], rv[j]);
            t += rv[j] * zv[j];
          }
          return t;
        });
      } else {
        // Without a diagonal inverse, z and rho are formed here on every step and rho_next is not
        // read.
        apply_precon(z, P, r);
        rho = dot<double>(r, z);
      }
      // p := z + (rho / rho1) p; q := A p with <p, q> taken within the product
      if (k == 1) {
        vec_copy(p, z);
      } else {
        // rho1 is the previous step's rho; its initial 1.0 is not divided by, because the first
        // step copies z instead.
        const double beta = rho / rho1;
        vdx::mork::vec_detail::for_ranges(n, [=](std::int64_t lo, std::int64_t hi) {
          for (std::int64_t j = lo; j < hi; ++j) pv[j] = zv[j] + beta * pv[j];
        });
      }
      const double pq = product_dot<double>(q, A, p, p);
      const double alpha = rho / pq;
      // The finiteness test also catches a NaN in rho or pq, which the comparison with zero lets
      // through.
      if (pq == 0.0 || !std::isfinite(alpha)) {
        debug_line(kUnit, "Breakdown: <p, A p> = %e.", pq);
        break;
      }
      // x := x + alpha p; r := r - alpha q and its norm; for the diagonal also the next z and
      // rho (the sweep on the library's threads, its sums over the fixed blocks)
      if (m) vdx::mork::diag_apply_note();
      using Sums = SumPair<double, double>;
      const Sums sums = vdx::mork::vec_detail::block_sum<Sums>(n, [=](std::int64_t lo, std::int64_t hi) {
        Sums t;
        for (std::int64_t j = lo; j < hi; ++j) {
          xv[j] += alpha * pv[j];
          const double rj = rv[j] - alpha * qv[j];
          rv[j] = rj;
          t.first += rj * rj;
          if (m) {
            const double zj = vdx::mork::diag_times(m[j], rj);
            zv[j] = zj;
            t.second += rj * zj;
          }
        }
        return t;
      });
      rho_next = sums.second;
      const double e = std::sqrt(sums.first);
      relres = e / nb;
      vdx::mork::monitor_step(b, k, relres);
      if (criterion_met(criterion, tol, e, nb, r0)) {
        // Convergence is tested before the best-so-far tracking, so x_best takes the iterate that
        // passed even if an earlier residual was smaller.
        if (x_best) vec_copy(x_best, x);
        met = true;
        break;
      }
      // A non-finite norm would merely count as no improvement below and let the run go on;
      // leaving here ends it at once with met false.
      if (!std::isfinite(e)) break;
      if (e < best) {
        best = e;
        counter = 0;
        if (x_best) vec_copy(x_best, x);
      } else {
        ++counter;
      }
      // With noimp = 5, the sixth step in a row without a smaller norm ends the run.
      if (counter > noimp) {
        debug_line(kUnit, " No improvement in %d steps.  Exitus.", counter);
        break;
      }
      _mork_print_stat_msg("[PCG step %3d,  rel.res.: %.3e,  rate: %2.3f]", k, relres, relres / prev);
      ++k;
      // With maxiter = 5, steps 1 to 4 run and k leaves as 5; convergence at step 4 leaves with 4.
      if (k == maxiter) break;
      prev = relres;
    }
  }
  return close_run("PCG", timer, k, relres, S, "rel. res.:");
}

}  // namespace

int solve_pcg_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                           int* status, int criterion, solver* S) {
  return status_run(status, [&](bool& met) { return pcg(A, x, x_best, b, P, maxiter, tol, noimp, met, criterion, S); });
}

extern "C" {

int solve_pcg_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, int criterion,
                    solver* S) {
  // The outcome is dropped here; the caller sees only the counter.
  int status = 0;
  return solve_pcg_param_status(A, x, x_best, b, P, maxiter, tol, noimp, &status, criterion, S);
}

int solve_pcg(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon) {
  return solve_pcg_param(A, x, nullptr, b, P, maxiter, epsilon, maxiter, 0, S);
}

}  // extern "C"
