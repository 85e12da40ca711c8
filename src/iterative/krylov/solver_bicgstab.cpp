// BiCGSTAB with left preconditioning.
#include "iterative/krylov/solver_bicgstab.h"

#include <cmath>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"

namespace {

using namespace vdx::mork::krylov;
using vdx::mork::call_hook;
using vdx::mork::criterion_met;

constexpr char kUnit[] = "src/MORK/corelib/solver_bicgstab";

// p := r + beta (p - omega v) (p := r on the first step); phat := M^-1 p, within the same
// sweep for a diagonal M (m its inverse, else null). The sweeps of this file run on the
// library's threads, their sums over the fixed blocks.
template <class T>
void direction_sweep(T* pv, T* phv, const T* rv, const T* vv, const T* m, vec* phat, precon* P, vec* p, T beta, T omega,
                     bool first, std::int32_t n) {
  const T nomega = -omega;
  if (m) {
    vdx::mork::diag_apply_note();
    vdx::mork::vec_detail::for_ranges(n, [=](std::int64_t lo, std::int64_t hi) {
      for (std::int64_t j = lo; j < hi; ++j) {
        const T pj = first ? rv[j] : T{1} * rv[j] + beta * (pv[j] + nomega * vv[j]);
        pv[j] = pj;
        phv[j] = vdx::mork::diag_times(m[j], pj);
      }
    });
  } else {
    vdx::mork::vec_detail::for_ranges(n, [=](std::int64_t lo, std::int64_t hi) {
      for (std::int64_t j = lo; j < hi; ++j) pv[j] = first ? rv[j] : T{1} * rv[j] + beta * (pv[j] + nomega * vv[j]);
    });
    apply_precon(phat, P, p);
  }
}

// s := r - alpha v and, for a diagonal M, shat := M^-1 s in the same sweep. Returns |s|^2.
template <class T>
double half_step_sweep(T* sv, T* shv, const T* rv, const T* vv, const T* m, T alpha, std::int32_t n) {
  const T nalpha = -alpha;
  return vdx::mork::vec_detail::block_sum<double>(n, [=](std::int64_t lo, std::int64_t hi) {
    double e2 = 0.0;
    for (std::int64_t j = lo; j < hi; ++j) {
      const T sj = rv[j] + nalpha * vv[j];
      sv[j] = sj;
      e2 += abs2(sj);
      if (m) shv[j] = vdx::mork::diag_times(m[j], sj);
    }
    return e2;
  });
}

// x := x + alpha phat + omega shat; r := s - omega t; returns rhat . r for the next step.
template <class T>
T update_sweep(T* xv, T* rv, const T* phv, const T* shv, const T* sv, const T* tv, const T* rhv, T alpha, T omega,
               std::int32_t n) {
  const T nom = -omega;
  return vdx::mork::vec_detail::block_sum<T>(n, [=](std::int64_t lo, std::int64_t hi) {
    T rho_next{};
    for (std::int64_t j = lo; j < hi; ++j) {
      xv[j] = (xv[j] + alpha * phv[j]) + omega * shv[j];
      const T rj = sv[j] + nom * tv[j];
      rv[j] = rj;
      rho_next += rhv[j] * rj;
    }
    return rho_next;
  });
}

// The run over the value type (real only: the method is for real systems). Returns the
// step counter; met := whether the stopping test (or the hook) ended the run.
template <class T>
int bicgstab(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, bool& met,
             int criterion, solver* S) {
  met = false;
  timeval timer;
  open_run(kUnit, "BICGSTAB", A, x, x_best, b, P, criterion, timer, /*real_only=*/true);
  if (noimp < maxiter) vdx::mork::debug_line(kUnit, "     - Max %d iters w/out improvement.", noimp);
  const std::int32_t n = x->n;
  double nb = norm2<T>(b);

  Work r(n, false), rhat(n, false), p(n, false), phat(n, false), v(n, false), s(n, false), shat(n, false),
      t(n, false);
  smat_calc_residual(r, A, x, b);
  dump("Initial solution x:", x);
  dump("Vector initial r:", r);
  vec_copy(rhat, r);
  if (nb == 0.0) nb = 1.0;
  const double r0 = norm2<T>(r);
  double relres = r0 / nb;
  _mork_print_stat_msg("Initial residual: %e", r0);
  _mork_print_stat_msg("Norm of RHS:      %e", nb);
  _mork_print_stat_msg("[BICGSTAB process with tolerance %.3e and non_improvement %d]", tol, noimp);

  int i = 1;
  bool by_hook = false;
  if (maxiter >= 1) {
    double best = 1e32;
    int counter = 0;
    T rho{}, rho_prev{}, alpha{}, omega{}, rho_next{};
    T* rv = values<T>(r);
    T* pv = values<T>(p);
    T* phv = values<T>(phat);
    T* vv = values<T>(v);
    T* sv = values<T>(s);
    T* shv = values<T>(shat);
    T* tv = values<T>(t);
    T* xv = values<T>(x);
    const T* rhv = values<T>(rhat);
    const T* m = diag_inverse_as<T>(P, r);
    for (; i <= maxiter; ++i) {
      const double best_before = best;
      rho_prev = rho;
      // rhat . r: taken where the previous step made r
      rho = i == 1 ? dot<T>(rhat, r) : rho_next;
      if (rho == T{}) {
        vdx::mork::debug_line(kUnit, "Rho zero.");
        // A zero residual (an exact start) is a solution, not a breakdown.
        met = criterion_met(criterion, tol, norm2<T>(r), nb, r0);
        break;
      }
      // p := r + beta (p - omega v); phat := M^-1 p (within the same sweep for the diagonal)
      const T beta = i == 1 ? T{} : (rho / rho_prev) * (alpha / omega);
      direction_sweep<T>(pv, phv, rv, vv, m, phat, P, p, beta, omega, i == 1, n);
      // v := A phat; alpha := rho / (rhat . v), the dot taken within the product
      alpha = rho / product_dot<T>(v, A, phat, rhat);
      // s := r - alpha v, its norm, and (for the diagonal) shat := M^-1 s in the same sweep;
      // shat is not used when the run ends at this step
      const double e = std::sqrt(half_step_sweep<T>(sv, shv, rv, vv, m, alpha, n));
      relres = e / nb;
      vdx::mork::monitor_step(b, i, relres);
      if (IpoptFunction) {
        const int ret = call_hook(n, x->v, s->v, i, nb, e);
        _mork_print_stat_msg("[BICGSTAB rel_res_norm_prev %e rel_res_norm  %e ]", best, relres);
        if (relres < best) {
          best = relres;
          if (x_best) {
            vec_copy(x_best, x);
            axpy<T>(x_best, alpha, phat);
          }
        }
        if (ret != 0) {
          axpy<T>(x, alpha, phat);
          if (x_best) vec_copy(x_best, x);
          met = true;
          by_hook = true;
          break;
        }
      } else {
        // A residual that is no longer finite cannot recover.
        if (!std::isfinite(e)) break;
        if (criterion_met(criterion, tol, e, nb, r0)) {
          axpy<T>(x, alpha, phat);
          if (x_best) vec_copy(x_best, x);
          met = true;
          break;
        }
        if (relres < best && x_best) vec_copy(x_best, x);
      }
      // shat := M^-1 s; t := A shat; omega := (t . s) / (t . t), both dots within the product
      if (m)
        vdx::mork::diag_apply_note();
      else
        apply_precon(shat, P, s);
      const vec* const ws[2] = {nullptr, s};
      T dots[2];
      product_dots<T, 2>(t, A, shat, ws, dots);
      const T tt = dots[0];
      omega = tt == T{} ? T{} : dots[1] / tt;
      if (omega == T{}) {
        vdx::mork::debug_line(kUnit, "Omega zero.");
        break;
      }
      // x := x + alpha phat + omega shat; r := s - omega t; and rhat . r for the next step
      rho_next = update_sweep<T>(xv, rv, phv, shv, sv, tv, rhv, alpha, omega, n);
      if (relres < best_before) {
        best = relres;
        counter = 0;
      } else {
        ++counter;
      }
      if (counter > noimp) {
        vdx::mork::debug_line(kUnit, "No improvement in %d steps.  Exitus.", counter);
        break;
      }
      _mork_print_stat_msg("[BICGSTAB step %3d,  rel.res.: %.3e,  rate: %2.3f]", i, relres, relres / best);
    }
  }
  vdx::mork::hook_ended_run() = by_hook;
  return close_run("BICGSTAB", timer, i, relres, S);
}

}  // namespace

int solve_bicgstab_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                                int* status, int criterion, solver* S) {
  return status_run(
      status, [&](bool& met) { return bicgstab<double>(A, x, x_best, b, P, maxiter, tol, noimp, met, criterion, S); });
}

extern "C" {

int solve_bicgstab_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                         int criterion, solver* S) {
  int status = 0;
  return solve_bicgstab_param_status(A, x, x_best, b, P, maxiter, tol, noimp, &status, criterion, S);
}

int solve_bicgstab(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon) {
  return solve_bicgstab_param(A, x, nullptr, b, P, maxiter, epsilon, maxiter, 0, S);
}

}  // extern "C"
