// Symmetric QMR: the main form with its statuses, the method-table form and the variants.
#include "iterative/krylov/solver_sqmr.h"

#include <cmath>
#include <complex>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"

namespace {

using namespace vdx::mork::krylov;
using vdx::mork::call_hook;
using vdx::mork::criterion_met;
using vdx::mork::precon_name;

// Solves symmetric systems by four separate formulations of the SQMR recurrences: the main one
// with its acceptance test of M^-1 b, a plainer one, one with right preconditioning and one that
// reaches the matrix only through a linear operator. The first two are templates over real and
// complex values, chosen from the matrix; the other two compute with real numbers. In the main
// form sqmr_start either ends the run or hands its first vectors and scalars to the loop, which
// alternates residual_sweep and update_sweep. The exported entries run their bodies inside
// guarded_run. When IpoptFunction is set, the main form lets that hook decide acceptance and
// records this in hook_ended_run.
constexpr char kUnit[] = "src/MORK/corelib/solver_sqmr";
// The size parameter of the RateRing with which the main form detects a stall; the plainer and
// right-preconditioned forms count steps since the best residual instead.
constexpr int kRing = 25;

// What the start hands the steps: ||b||, the first residual's norm and relative norm, tau and rho.
template <class T>
struct SqmrStart {
  // These describe the start vector finally used, after a possible reset to zero; s0 then serves
  // as the reference norm of the stopping test. When sqmr_start returns true the caller reads none
  // of them.
  double nb = 0.0, s0 = 0.0, relres0 = 0.0, tau = 0.0;
  T rho{};
};

// The start: f = M^-1 b is taken as the solution when it meets the criterion (or no step is
// allowed); else s = b - A x, t = q = M^-1 s, tau = ||t||, rho = s . q, and a start worse than
// zero is replaced by zero, once. True when the run ended here (x, x_best and S written).
template <class T>
bool sqmr_start(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int& status, int criterion,
                solver* S, vec* f, vec* d, vec* s, vec* t, vec* q, SqmrStart<T>& st) {
  const std::int32_t n = x->n;
  bool restarted = false;
  for (;;) {
    // The preconditioned right-hand side as a first solution.
    apply_precon(f, P, b);
    // d is the residual of the candidate f, not of the caller's x, which stays untouched until the
    // candidate is accepted.
    smat_calc_residual(d, A, f, b);
    st.nb = norm2<T>(b);
    // Zero solves the system exactly, and leaving here keeps the divisions by nb below defined.
    if (st.nb == 0.0) {
      _mork_print_stat_msg("Zero right hand side");
      _mork_print_stat_msg("Norm of RHS:          %e", st.nb);
      set_zero<T>(x);
      if (x_best) vec_copy(x_best, x);
      return true;
    }
    const double nd = norm2<T>(d);
    _mork_print_stat_msg("[SQMR] Accuracy after first solution with preconditioner: %e", nd / st.nb);
    // The hook sees the candidate and its residual as iteration 0; the short circuit means it is
    // called only when one is installed.
    const bool hook_accepts = IpoptFunction && call_hook(n, f->v, d->v, 0, st.nb, nd) != 0;
    // An installed hook replaces the criterion entirely. Otherwise nd is passed as both the
    // current and the reference norm, as no iteration has set a reference yet.
    bool accept = IpoptFunction ? hook_accepts : criterion_met(criterion, tol, nd, st.nb, nd);
    // maxiter = 0 asks for the preconditioner's solution alone, so it is taken whatever its
    // accuracy.
    if (maxiter == 0) {
      accept = true;
      // A first solution that is not finite is no solution.
      if (!std::isfinite(nd)) status = -100;
    }
    if (accept) {
      // Records the hook's own verdict, not accept, so an acceptance forced by maxiter = 0 does
      // not count as the hook ending the run.
      vdx::mork::hook_ended_run() = hook_accepts;
      vec_copy(x, f);
      if (x_best) vec_copy(x_best, x);
      if (S) {
        S->iterations = 0;
        S->rel_residual = nd / st.nb;
      }
      return true;
    }

    // The candidate was refused and f is dropped; the iteration starts from the x the caller
    // supplied, or from zero on the second pass.
    smat_calc_residual(s, A, x, b);
    dump("Initial solution x:", x);
    dump("Vector initial r:", s);
    _mork_print_stat_msg("[SQMR solving before precon_solve t ...]");
    apply_precon(t, P, s);
    _mork_print_stat_msg("Norm of s:\t   %e", norm2<T>(s));
    _mork_print_stat_msg("Norm of t:\t   %e", norm2<T>(t));
    _mork_print_stat_msg("Inf Norm of s:\t   %e", vec_inf_norm(s));
    _mork_print_stat_msg("Inf Norm of t:\t   %e", vec_inf_norm(t));
    // The first search direction is the preconditioned residual itself, so rho below equals s . t,
    // the same product residual_sweep forms for later steps.
    vec_copy(q, t);
    st.tau = norm2<T>(t);
    if constexpr (!is_complex_v<T>) {
      _mork_print_stat_msg("Compute rho, norm of q:\t   %e", norm2<T>(q));
      _mork_print_stat_msg("Compute rho, norm of s:\t   %e", norm2<T>(s));
    }
    st.rho = dot<T>(s, q);
    st.s0 = norm2<T>(s);
    st.relres0 = st.s0 / st.nb;
    _mork_print_stat_msg("Initial residual: %e", st.s0);
    // A start vector worse than zero is replaced by zero, once.
    if (!restarted && st.relres0 > 1.0) {
      _mork_print_stat_msg("Initial residual is too large, set starting point to zero");
      _mork_print_stat_msg("[SQMR restart)...]");
      set_zero<T>(x);
      status = 0;
      restarted = true;
      // The second pass goes through the whole loop body, so the candidate f is formed and tested
      // again, including another hook call if one is installed.
      continue;
    }
    return false;
  }
}

// s := s - alpha u; t := M^-1 s; and, in the same sweep, tt = |t|^2 and rho_new = s . t (t is
// the next search direction's w). A diagonal preconditioner is applied within the sweep. The
// sweeps run on the library's threads, their sums over the fixed blocks.
template <class T>
void residual_sweep(vec* s, vec* t, const vec* u, precon* P, T alpha, double& tt, T& rho_new) {
  const std::int32_t n = s->n;
  T* sv = values<T>(s);
  T* tv = values<T>(t);
  const T* uv = values<T>(u);
  const T na = -alpha;
  using Sums = SumPair<double, T>;
  Sums sums;
  // A non-null m selects the diagonal path, where t[i] depends on s[i] alone and one pass can do
  // the update, the preconditioning and both sums.
  if (const T* m = diag_inverse_as<T>(P, s)) {
    vdx::mork::diag_apply_note();
    sums = vdx::mork::vec_detail::block_sum<Sums>(n, [=](std::int64_t lo, std::int64_t hi) {
      Sums r;
      for (std::int64_t i = lo; i < hi; ++i) {
        const T si = sv[i] + na * uv[i];
        const T ti = vdx::mork::diag_times(m[i], si);
        sv[i] = si;
        tv[i] = ti;
        r.first += abs2(ti);
        // The product is taken without a conjugate, also for complex values: the recurrences rest
        // on A being symmetric, not Hermitian. Only the norm sum above uses magnitudes.
        r.second += si * ti;
      }
      return r;
    });
  } else {
    // A general preconditioner may need the whole of s for each entry of t, so the update must be
    // finished before it is applied and the sums need a pass of their own.
    vdx::mork::vec_detail::for_ranges(n, [=](std::int64_t lo, std::int64_t hi) {
      for (std::int64_t i = lo; i < hi; ++i) sv[i] += na * uv[i];
    });
    apply_precon(t, P, s);
    sums = vdx::mork::vec_detail::block_sum<Sums>(n, [=](std::int64_t lo, std::int64_t hi) {
      Sums r;
      for (std::int64_t i = lo; i < hi; ++i) {
        r.first += abs2(tv[i]);
        r.second += sv[i] * tv[i];
      }
      return r;
    });
  }
  // The sums are added to what the caller passed, so tt and rho_new must be zero on entry.
  tt += sums.first;
  rho_new += sums.second;
}

// d_x := c1 q + c2 d_x; d_r the same with u (d_r = A d_x); x := x + d_x; r_q := r_q - d_r; and
// q := t + beta q for the next step, all in one sweep (q is read for d_x before it changes).
// The first step has no d_x and d_r before it. Returns |r_q|^2, summed over the fixed blocks.
template <class T>
double update_sweep(vec* q, vec* dx, vec* dr, vec* x, vec* rq, const vec* u, const vec* t, T c1, double c2, T beta,
                    bool first) {
  const std::int32_t n = x->n;
  T* qv = values<T>(q);
  T* dxv = values<T>(dx);
  T* drv = values<T>(dr);
  T* xv = values<T>(x);
  T* rqv = values<T>(rq);
  const T* uv = values<T>(u);
  const T* tv = values<T>(t);
  return vdx::mork::vec_detail::block_sum<double>(n, [=](std::int64_t lo, std::int64_t hi) {
    double e2 = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) {
      // The old q is saved first because d_x needs it and the last line of the loop overwrites
      // q[i] with the next direction.
      const T qi = qv[i];
      const T dxi = first ? c1 * qi : c1 * qi + c2 * dxv[i];
      const T dri = first ? c1 * uv[i] : c1 * uv[i] + c2 * drv[i];
      dxv[i] = dxi;
      drv[i] = dri;
      xv[i] += T{1} * dxi;
      // u = A q, and d_r is built with the same coefficients as d_x, so subtracting it keeps r_q
      // equal to the residual of x, up to rounding, without another product with A.
      const T rqi = rqv[i] + T{-1} * dri;
      rqv[i] = rqi;
      e2 += abs2(rqi);
      qv[i] = T{1} * tv[i] + beta * qi;
    }
    return e2;
  });
}

// The main form, over the value type. Returns the step counter; writes status.
template <class T>
int sqmr(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, int& status,
         int criterion, solver* S) {
  status = 0;
  timeval timer;
  open_run(kUnit, "SQMR", A, x, x_best, b, P, criterion, timer);
  const bool cpx = A->is_complex != 0;
  const std::int32_t n = x->n;

  Work f(n, cpx), d(n, cpx), s(n, cpx), t(n, cpx), q(n, cpx), u(n, cpx), rq(n, cpx), dx(n, cpx), dr(n, cpx);
  SqmrStart<T> st;
  // The start ended the run, with status already set; the counter 0 says that no step was taken.
  if (sqmr_start<T>(A, x, x_best, b, P, maxiter, tol, status, criterion, S, f, d, s, t, q, st)) return 0;
  const double nb = st.nb, s0 = st.s0, relres0 = st.relres0;
  double tau = st.tau;
  T rho = st.rho;
  _mork_print_stat_msg("Norm of RHS:\t   %e", nb);
  _mork_print_stat_msg("Rel Residual Norm %e", relres0);
  // A zero residual makes rho zero, so without this exit the first step would report -103 for a
  // solved system.
  if (relres0 == 0.0) {
    _mork_print_stat_msg("The solution is already correct");
    if (x_best) vec_copy(x_best, x);
    return 0;
  }
  // r_q must begin as the residual of the current x, because update_sweep only subtracts changes
  // from it. From here the two part: s moves by alpha u, r_q by d_r.
  vec_copy(rq, s);
  _mork_print_iter_msg("[SQMR process with tol %.3e and non_improvement %d]", tol, noimp);

  // The counter starts at 1, so a negative maxiter, which skips the loop, returns 1 and ends as
  // -100.
  int counter = 1;
  bool converged = false, by_hook = false;
  double relres = relres0, relres_prev = relres0;
  if (maxiter >= 1) {
    // The 1.0 in theta2_prev has no effect on the result, as the first update ignores c2.
    double best = 1e32, theta2_prev = 1.0;
    RateRing<kRing> rates;
    for (int k = 1;; ++k) {
      counter = k;
      // alpha would be zero and beta would divide by zero. The exit comes before any vector is
      // changed, so x stays as the previous step left it.
      if (rho == T{}) {
        _mork_print_stat_msg("SQMR convergence error (rho is zero)  Exitus");
        status = -103;
        relres = relres_prev;
        break;
      }
      // u := A q; alpha := rho / (q . u), the dot taken within the product
      const T sigma = product_dot<T>(u, A, q, q);
      if (sigma == T{}) {
        status = -102;
        relres = relres_prev;
        break;
      }
      const T alpha = rho / sigma;
      // theta := |t| / tau; gamma := 1 / sqrt(1 + theta^2); tau := tau theta gamma
      T rho_new{};
      double tt = 0.0;
      residual_sweep<T>(s, t, u, P, alpha, tt, rho_new);
      // For example, tau = 4 and |t| = 3 give theta = 0.75, gamma = 0.8 and a new tau of 4 * 0.75
      // * 0.8 = 2.4; c1 is then 0.64 alpha, and the next step's c2 uses theta^2 = 0.5625.
      const double theta = std::sqrt(tt) / tau;
      const double gamma = 1.0 / std::sqrt(1.0 + theta * theta);
      tau = tau * theta * gamma;
      // the update with c1 = gamma^2 alpha, c2 = gamma^2 theta_prev^2 and beta = rho_new / rho
      // (after the last step q is not used)
      const T c1 = gamma * gamma * alpha;
      const double c2 = gamma * gamma * theta2_prev;
      // rho was checked for zero at the top of this step, so the division is defined.
      const T beta = rho_new / rho;
      const double e = std::sqrt(update_sweep<T>(q, dx, dr, x, rq, u, t, c1, c2, beta, k == 1));
      relres = e / nb;
      vdx::mork::monitor_step(b, k, relres);
      const double rate = relres / relres_prev;
      // With a hook installed neither the finiteness, stall nor criterion test below runs; apart
      // from the hook only a zero rho, a zero sigma or the step limit ends the loop.
      if (IpoptFunction) {
        _mork_print_stat_msg("[IPOPT -  using function pointer defined in the IPOPT package with iter %d max_iter %d",
                             k, maxiter);
        // The hook gets the updated x together with r_q, the residual that belongs to it, and not
        // s.
        if (call_hook(n, x->v, rq->v, k, nb, e) != 0) {
          converged = true;
          by_hook = true;
          break;
        }
      } else {
        // A residual that is no longer finite cannot recover.
        if (!std::isfinite(e)) {
          status = -100;
          break;
        }
        // The best residual is only tracked: this form hands back its final iterate as the
        // best one (below), so copying x at every improvement would be wasted.
        if (e < best || k == 1) best = e;
        // The stall test comes before the criterion, so a step that satisfies both ends as -101.
        if (int count = 0; rates.stalled(k, rate, relres, noimp, count)) {
          vdx::mork::debug_line(kUnit, "No improvement in %d steps.  Exitus.", count);
          status = -101;
          break;
        }
        // The reference s0 comes from the start actually used, so after a reset to zero it is
        // ||b||.
        if (criterion_met(criterion, tol, e, nb, s0)) {
          converged = true;
          break;
        }
      }
      // rho may advance only now: beta above needed the old value, and the next step's alpha needs
      // the new one.
      rho = rho_new;
      _mork_print_iter_msg("[SQMR step %4d (%4d),  rel.res.: %.3e,  rate: %2.3f]", k, maxiter, relres, rate);
      if (k + 1 > maxiter) {
        // The counter passes the limit: with maxiter = 10 an unconverged run returns 11, while one
        // that converges at step 10 returns 10 and keeps status 0.
        counter = k + 1;
        break;
      }
      relres_prev = relres;
      theta2_prev = theta * theta;
    }
  }
  _mork_print_stat_msg("[SQMR took %f secs., %3d its., rel.res.: %e]", get_time_span(&timer), counter, relres);
  // x_best receives the last iterate however the loop ended, including after a stall or a zero rho
  // or sigma.
  if (x_best) vec_copy(x_best, x);
  dump("Final solution x:", x);
  if (status < 0) _mork_print_warn_msg("SQMR err: %d", status);
  // The step limit used up without convergence; a run that converged at its last step keeps 0.
  if (counter >= maxiter && !converged) status = -100;
  _mork_print_stat_msg("SQMR final error: %d", status);
  // Written as false too, so that a true left by an earlier run does not outlast this ending.
  vdx::mork::hook_ended_run() = by_hook;
  if (S) {
    S->iterations = counter;
    S->rel_residual = relres;
  }
  return counter;
}

// The plainer formulation: status 0, 1 or 2.
template <class T>
int sqmr_drave(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, int& status,
               int criterion, solver* S) {
  status = 0;
  _mork_print_stat_msg("[SQMR solving (%s prec.)...]", precon_name(P));
  timeval timer;
  start_timing(&timer);
  check_operands(A, x, x_best, b);
  // x_best holds the start vector from here on, so it is defined even if no step improves on the
  // initial value of best.
  if (x_best) vec_copy(x_best, x);
  const bool cpx = A->is_complex != 0;
  const std::int32_t n = x->n;
  Work s(n, cpx), t(n, cpx), q(n, cpx), u(n, cpx), w(n, cpx), d(n, cpx);
  smat_calc_residual(s, A, x, b);
  apply_precon(t, P, s);
  double tau = norm2<T>(t);
  vec_copy(q, t);
  T rho = dot<T>(s, q);
  const double nb = norm2<T>(b);
  if (nb == 0.0) {
    _mork_print_stat_msg("Zero right hand side");
    _mork_print_stat_msg("Norm of RHS:\t   %e", nb);
    set_zero<T>(x);
    if (x_best) vec_copy(x_best, x);
    return 0;
  }
  const double s0 = norm2<T>(s);
  double relres = s0 / nb;
  _mork_print_stat_msg("Initial relative residual: %e", relres);
  _mork_print_stat_msg("Norm of RHS:       \t    %e", nb);
  // Only criteria 0 to 2 may end the run before the first step; with another value the start is
  // never accepted and the test is left to the loop.
  auto start_passes = [&](double e, double ref) {
    return criterion >= 0 && criterion <= 2 && criterion_met(criterion, tol, e, nb, ref);
  };
  if (start_passes(s0, s0)) {
    _mork_print_stat_msg("The solution is already correct");
    if (x_best) vec_copy(x_best, x);
    return 0;
  }
  // The start vector is replaced by the preconditioned initial residual.
  vec_copy(x, t);
  smat_calc_residual(s, A, x, b);
  _mork_print_stat_msg("Initial preconditioned relative residual: %e", norm2<T>(s) / nb);
  // The second test keeps s0, the residual norm of the caller's start, as its reference although x
  // has been replaced.
  if (start_passes(norm2<T>(s), s0)) {
    _mork_print_stat_msg("The solution is already correct");
    if (x_best) vec_copy(x_best, x);
    return 0;
  }
  _mork_print_iter_msg("[SQMR process with tolerance %.3e ]", tol);
  int k = 1;
  if (maxiter <= 1) {
    // With maxiter = 1 no step runs and the status is 1; with zero or a negative value it stays 0,
    // and k is 1 in both cases.
    if (maxiter == 1) status = 1;
  } else {
    double best = 1e32, theta2_prev = 1.0, relres_prev = relres;
    int counter = 0;
    for (;;) {
      if (rho == T{}) {
        status = 2;
        break;
      }
      smat_vecmul(u, A, q);
      const T sigma = dot<T>(q, u);
      // A zero sigma shares status 1 with the stall and the step limit; status 2 is kept for a
      // zero rho.
      if (sigma == T{}) {
        status = 1;
        break;
      }
      const T alpha = rho / sigma;
      axpy<T>(s, -alpha, u);
      apply_precon(t, P, s);
      const double theta = norm2<T>(t) / tau;
      const double gamma2 = 1.0 / (1.0 + theta * theta);
      tau = tau * theta * std::sqrt(gamma2);
      // The first step sets d from q alone, as there is no earlier direction; later steps blend in
      // the old d weighted by the previous theta^2.
      if (k == 1)
        scaled_copy<T>(d, gamma2 * alpha, q);
      else
        axpby<T>(d, gamma2 * alpha, q, gamma2 * theta2_prev);
      axpy<T>(x, T{1}, d);
      // This form keeps no separate r_q, so the stopping test, the stall counter and the reported
      // residual all use the norm of the recurrence vector s.
      const double e = norm2<T>(s);
      relres = e / nb;
      if (e < best) {
        best = e;
        counter = 0;
        if (x_best) vec_copy(x_best, x);
      } else {
        ++counter;
      }
      if (counter > noimp) {
        vdx::mork::debug_line(kUnit, "No improvement in %d steps.  Exitus.", counter);
        status = 1;
        break;
      }
      // Leaves with status 0 and with k still naming the step that passed.
      if (criterion_met(criterion, tol, e, nb, s0)) break;
      vec_copy(w, t);
      const T rho_new = dot<T>(s, w);
      axpby<T>(q, T{1}, w, rho_new / rho);
      rho = rho_new;
      _mork_print_iter_msg("[SQMR step %3d,  rel.res.: %.3e,  rate: %2.3f]", k, relres, relres / relres_prev);
      relres_prev = relres;
      theta2_prev = theta * theta;
      ++k;
      // With maxiter = 5, steps 1 to 4 run and the counter leaves as 5 with status 1.
      if (k == maxiter) {
        status = 1;
        break;
      }
    }
  }
  _mork_print_stat_msg("[SQMR took %f secs., %3d its., rel.res.: %e]", get_time_span(&timer), k, relres);
  if (status > 0) _mork_print_warn_msg("SQMR err: %d", status);
  // k equals maxiter only after the step limit or when maxiter is 1; a run that converged in the
  // loop has a smaller k and keeps 0.
  if (k == maxiter) status = 1;
  _mork_print_warn_msg("SQMR 2 err: %d", status);
  if (S) {
    S->iterations = k;
    S->rel_residual = relres;
  }
  return k;
}

// Right preconditioning, real vectors.
int sqmr_right(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, int criterion,
               solver* S) {
  _mork_print_stat_msg("[SQMR with right Precond solving (%s prec.)...]", precon_name(P));
  timeval timer;
  start_timing(&timer);
  check_operands(A, x, x_best, b);
  VANDRIX_MORK_CHECK(A->is_complex == 0);
  if (x_best) vec_copy(x_best, x);
  const std::int32_t n = x->n;
  Work s(n, false), q(n, false), t(n, false), u(n, false), d(n, false);
  smat_calc_residual(s, A, x, b);
  // tau starts from the plain residual rather than the preconditioned one, matching theta = e /
  // tau in the loop, which also measures s itself.
  double tau = norm2<double>(s);
  const double s0 = tau;
  double nb = norm2<double>(b);
  // A zero right-hand side is not a special exit here; the relative figures simply become absolute
  // ones.
  if (nb == 0.0) nb = 1.0;
  double relres_prev = s0 / nb, relres = relres_prev;
  apply_precon(q, P, s);
  double rho = dot<double>(q, s);
  _mork_print_stat_msg("Initial residual: %e", s0);
  _mork_print_stat_msg("Norm of RHS:\t   %e", nb);
  int counter = 1, error = 0;
  if (maxiter > 0) {
    double best = 1e32, theta = 0.0;
    int noimp_count = 0;
    for (int k = 1; k <= maxiter; ++k) {
      counter = k;
      // A zero residual at the start also lands here, since rho = q . s is then zero; it ends with
      // error 2 and the counter at 1.
      if (rho == 0.0) {
        error = 2;
        break;
      }
      smat_vecmul(t, A, q);
      const double sigma = dot<double>(t, q);
      if (sigma == 0.0) {
        error = 1;
        break;
      }
      const double alpha = rho / sigma;
      axpy<double>(s, -alpha, t);
      const double e = norm2<double>(s);
      relres = e / nb;
      if (e < best) {
        if (x_best) vec_copy(x_best, x);
        noimp_count = 0;
        best = e;
      } else {
        ++noimp_count;
      }
      if (noimp_count > noimp) {
        vdx::mork::debug_line(kUnit, "No improvement in %d steps.  Exitus.", noimp_count);
        break;
      }
      if (criterion_met(criterion, tol, e, nb, s0)) break;
      // The old theta must be saved before the next line overwrites it, because the update of d
      // weights the previous direction with it.
      const double theta2_prev = theta * theta;
      theta = e / tau;
      const double gamma = 1.0 / std::sqrt(1.0 + theta * theta);
      tau = tau * theta * gamma;
      if (k == 1)
        scaled_copy<double>(d, gamma * gamma * alpha, q);
      else
        axpby<double>(d, gamma * gamma * alpha, q, gamma * gamma * theta2_prev);
      axpy<double>(x, 1.0, d);
      apply_precon(u, P, s);
      const double rho_new = dot<double>(s, u);
      // The old rho is still needed for this ratio, so it is replaced only afterwards.
      axpby<double>(q, 1.0, u, rho_new / rho);
      rho = rho_new;
      _mork_print_iter_msg("[SQMR step %3d,  rel.res.: %.3e,  rate: %2.3f]", k, relres, relres / relres_prev);
      relres_prev = relres;
      // After a full run the counter is maxiter + 1; each break leaves it at the number of the
      // step that broke off.
      counter = k + 1;
    }
  }
  if (error) {
    // The error number goes only to the log; the return value stays the step counter.
    _mork_print_warn_msg("SQMR err: %d", error);
    relres = relres_prev;
  }
  return close_run("SQMR", timer, counter, relres, S);
}

// The matrix as a linear operator, real vectors.
int sqmr_linop(linop* A, vec* x, vec* b, precon* P, int maxiter, double tol, int criterion, solver* S) {
  _mork_print_stat_msg("[SQMR solving (%s prec.)... (linop)]", precon_name(P));
  timeval timer;
  start_timing(&timer);
  VANDRIX_MORK_CHECK(A);
  VANDRIX_MORK_CHECK(x);
  VANDRIX_MORK_CHECK(b);
  // The operator must be square and match both vectors, as q, u and x share the length n
  // throughout.
  VANDRIX_MORK_CHECK(A->m == x->n);
  VANDRIX_MORK_CHECK(A->m == b->n);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(x->is_complex == b->is_complex);
  const std::int32_t n = x->n;
  const bool cpx = x->is_complex != 0;
  Work s(n, cpx), t(n, cpx), q(n, cpx), u(n, cpx), w(n, cpx), rq(n, cpx), dx(n, cpx), dr(n, cpx);
  linop_calc_residual(s, A, x, b);
  apply_precon(t, P, s);
  vec_copy(q, t);
  double tau = norm2<double>(t);
  // Complex vectors take rho = 0, so the run ends at once.
  double rho = cpx ? 0.0 : dot<double>(s, t);
  const double s0 = norm2<double>(s);
  double nb = norm2<double>(b);
  if (nb == 0.0) nb = 1.0;
  _mork_print_stat_msg("Initial residual: %e", s0);
  _mork_print_stat_msg("Norm of RHS:\t   %e", nb);
  // r_q follows x through d_r while s follows alpha u, so the stopping norm belongs to the x that
  // is returned.
  vec_copy(rq, s);
  double relres = s0 / nb, relres_prev = relres, theta2_prev = 1.0;
  int k = 1, error = 0;
  if (maxiter > 0) {
    for (;; ++k) {
      // The bounds on rho and sigma are absolute, not relative to the data: with no scaling, a
      // residual of norm 1e-17 under an identity preconditioner gives rho near 1e-34 and ends the
      // run with error 2.
      if (std::fabs(rho) < 1e-32) {
        error = 2;
        break;
      }
      linop_vecmul(u, A, q);
      const double sigma = dot<double>(q, u);
      if (std::fabs(sigma) < 1e-32) {
        error = 1;
        break;
      }
      const double alpha = rho / sigma;
      axpy<double>(s, -alpha, u);
      apply_precon(t, P, s);
      const double theta = norm2<double>(t) / tau;
      const double gamma = 1.0 / std::sqrt(1.0 + theta * theta);
      tau = tau * theta * gamma;
      const double c1 = gamma * gamma * alpha, c2 = gamma * gamma * theta2_prev;
      if (k == 1) {
        scaled_copy<double>(dx, c1, q);
        scaled_copy<double>(dr, c1, u);
      } else {
        // d_x and d_r must get identical coefficients, or r_q would stop being the residual of x.
        axpby<double>(dx, c1, q, c2);
        axpby<double>(dr, c1, u, c2);
      }
      axpy<double>(x, 1.0, dx);
      axpy<double>(rq, -1.0, dr);
      const double e = norm2<double>(rq);
      relres = e / nb;
      if (criterion_met(criterion, tol, e, nb, s0)) break;
      vec_copy(w, t);
      const double rho_new = dot<double>(s, w);
      axpby<double>(q, 1.0, w, rho_new / rho);
      rho = rho_new;
      _mork_print_stat_msg("[SQMR step %3d,  rel.res.: %.3e,  rate: %2.3f]", k, relres, relres / relres_prev);
      relres_prev = relres;
      theta2_prev = theta * theta;
      if (k + 1 > maxiter) {
        // The limit returns maxiter + 1, which tells it apart from convergence at step maxiter.
        ++k;
        break;
      }
    }
  }
  if (error) {
    _mork_print_warn_msg("SQMR err: %d", error);
    relres = relres_prev;
  }
  return close_run("SQMR", timer, k, relres, S);
}

}  // namespace

extern "C" {

int solve_sqmr_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, int* status,
                     int criterion, solver* S) {
  return guarded_run(status, [&](int& st) {
    // The check must come before the next line reads A, and it stands inside the guarded body so
    // that its failure is handled there.
    VANDRIX_MORK_CHECK(A != nullptr);
    if (A->is_complex) return sqmr<std::complex<double>>(A, x, x_best, b, P, maxiter, tol, noimp, st, criterion, S);
    return sqmr<double>(A, x, x_best, b, P, maxiter, tol, noimp, st, criterion, S);
  });
}

int solve_sqmr_param_drave(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                           int* status, int criterion, solver* S) {
  return guarded_run(status, [&](int& st) {
    VANDRIX_MORK_CHECK(A != nullptr);
    if (A->is_complex)
      return sqmr_drave<std::complex<double>>(A, x, x_best, b, P, maxiter, tol, noimp, st, criterion, S);
    return sqmr_drave<double>(A, x, x_best, b, P, maxiter, tol, noimp, st, criterion, S);
  });
}

// No status is handed out: a zero rho, a stall and convergence are told apart only by the log and
// the figures in S.
int solve_sqmr_right_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                           int criterion, solver* S) {
  return guarded_run(nullptr, [&](int&) { return sqmr_right(A, x, x_best, b, P, maxiter, tol, noimp, criterion, S); });
}

// This form tracks no best iterate and has no stall test, so x_best is left unwritten and noimp
// has no effect.
int solve_sqmr_lo_param(linop* A, vec* x, vec* /*x_best*/, vec* b, precon* P, int maxiter, double tol, int /*noimp*/,
                        int criterion, solver* S) {
  return guarded_run(nullptr, [&](int&) { return sqmr_linop(A, x, b, P, maxiter, tol, criterion, S); });
}

int solve_sqmr(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon) {
  int status = 0;
  // Uses no best iterate, a no-improvement limit of 5 and criterion 0; the status is dropped, so
  // the caller gets only the counter and S.
  return solve_sqmr_param(A, x, nullptr, b, P, maxiter, epsilon, 5, &status, 0, S);
}

}  // extern "C"
