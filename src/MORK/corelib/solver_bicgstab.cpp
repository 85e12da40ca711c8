// BiCGSTAB with left preconditioning.
#include "MORK/corelib/solver_bicgstab.h"

#include <cmath>

#include "MORK/corelib/mork_runtime.h"
#include "MORK/corelib/solver_kernels.h"

namespace {

using namespace vdx::mork::krylov;
using vdx::mork::call_hook;
using vdx::mork::criterion_met;
using vdx::mork::precon_name;
using vdx::mork::solve_precon;

constexpr char kUnit[] = "src/MORK/corelib/solver_bicgstab";

// Below level 2 it returns at once, so ordinary runs do not print whole vectors.
void dump(const char* title, const vec* v) {
  if (mork_debug_get_level() < 2) return;
  _mork_print_stat_msg("%s", title);
  vec_print(v);
}

// The run over the value type (real only: the method is for real systems). Returns the
// step counter; met := whether the stopping test (or the hook) ended the run.
template <class T>
int bicgstab(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, bool& met,
             int criterion, solver* S) {
  met = false;
  VANDRIX_MORK_CHECK(A);
  VANDRIX_MORK_CHECK(x);
  VANDRIX_MORK_CHECK(b);
  VANDRIX_MORK_CHECK(A->m == static_cast<std::uint32_t>(x->n));
  VANDRIX_MORK_CHECK(A->m == static_cast<std::uint32_t>(b->n));
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(A->a != nullptr);
  VANDRIX_MORK_CHECK(A->is_complex == 0 && x->is_complex == 0 && b->is_complex == 0);
  if (x_best) {
    VANDRIX_MORK_CHECK(x_best->n == x->n);
    VANDRIX_MORK_CHECK(x_best->is_complex == 0);
    // The best iterate starts as the start vector, so that it never holds other memory.
    vec_copy(x_best, x);
  }
  const std::int32_t n = x->n;
  double nb = norm2<T>(b);
  _mork_print_stat_msg("[BICGSTAB solving (%s prec.)...]", precon_name(P));
  vdx::mork::debug_line(kUnit, "     - Using %s stopping criterion.", vdx::mork::criterion_name(criterion));
  if (noimp < maxiter) vdx::mork::debug_line(kUnit, "     - Max %d iters w/out improvement.", noimp);
  timeval timer;
  start_timing(&timer);

  // The false makes each work vector real; their destructors release them on a break, a normal end
  // or an exception alike.
  Work r(n, false), rhat(n, false), p(n, false), phat(n, false), v(n, false), s(n, false), shat(n, false),
      t(n, false);
  smat_calc_residual(r, A, x, b);
  dump("Initial solution x:", x);
  dump("Vector initial r:", r);
  // rhat stays fixed for the whole run, so in step 1 rho is r . r, the squared residual norm.
  vec_copy(rhat, r);
  // With b = 0 the relative residual turns into the absolute one: r0 = 0.5 gives relres 0.5
  // instead of a division by zero.
  if (nb == 0.0) nb = 1.0;
  const double r0 = norm2<T>(r);
  double relres = r0 / nb;
  _mork_print_stat_msg("Initial residual: %e", r0);
  _mork_print_stat_msg("Norm of RHS:      %e", nb);
  _mork_print_stat_msg("[BICGSTAB process with tolerance %.3e and non_improvement %d]", tol, noimp);

  // Declared outside the loop because it is also the result: a break in step 4 returns 4, while
  // using up maxiter = 10 returns 11.
  int i = 1;
  if (maxiter >= 1) {
    double best = 1e32;
    int counter = 0;
    T rho{}, rho_prev{}, alpha{}, omega{};
    for (; i <= maxiter; ++i) {
      const double best_before = best;
      rho_prev = rho;
      rho = dot<T>(rhat, r);
      if (rho == T{}) {
        vdx::mork::debug_line(kUnit, "Rho zero.");
        // A zero residual (an exact start) is a solution, not a breakdown.
        met = criterion_met(criterion, tol, norm2<T>(r), nb, r0);
        break;
      }
      // p := r + beta (p - omega v)
      if (i == 1) {
        vec_copy(p, r);
      } else {
        // Neither rho_prev nor omega can be zero here, since a zero in either ended the loop
        // earlier.
        const T beta = (rho / rho_prev) * (alpha / omega);
        // This needs the v of the previous step, so it must come before v is overwritten below.
        axpy<T>(p, -omega, v);
        axpby<T>(p, T{1}, r, beta);
      }
      // phat := M^-1 p; v := A phat; alpha := rho / (rhat . v)
      solve_precon(phat, P, p);
      // v is A times the preconditioned direction, so moving x by alpha phat lowers the residual
      // by alpha v. The residuals s and r therefore belong to the system itself, not to a
      // preconditioned one.
      smat_vecmul(v, A, phat);
      alpha = rho / dot<T>(rhat, v);
      // s := r - alpha v
      vec_copy(s, r);
      axpy<T>(s, -alpha, v);
      const double e = norm2<T>(s);
      relres = e / nb;
      // With a hook installed, its return value replaces the stopping criterion and the finiteness
      // test for this step.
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
        // s is the residual of x + alpha phat, so x takes that half step before the run ends as
        // met.
        if (ret != 0) {
          axpy<T>(x, alpha, phat);
          if (x_best) vec_copy(x_best, x);
          met = true;
          break;
        }
      } else {
        // A residual that is no longer finite cannot recover.
        if (!std::isfinite(e)) break;
        // The half step already suffices, so the second preconditioner solve and matrix product
        // are skipped.
        if (criterion_met(criterion, tol, e, nb, r0)) {
          axpy<T>(x, alpha, phat);
          if (x_best) vec_copy(x_best, x);
          met = true;
          break;
        }
        if (relres < best && x_best) vec_copy(x_best, x);
      }
      // shat := M^-1 s; t := A shat; omega := (t . s) / (t . t)
      solve_precon(shat, P, s);
      smat_vecmul(t, A, shat);
      const T tt = dot<T>(t, t);
      // This omega minimises the norm of s - omega t: s = (1, 1) and t = (2, 0) give 2 / 4 = 0.5
      // and r = (0, 1). A zero t would give 0 / 0, so it is mapped to zero and stops the run
      // below.
      omega = tt == T{} ? T{} : dot<T>(t, s) / tt;
      if (omega == T{}) {
        vdx::mork::debug_line(kUnit, "Omega zero.");
        break;
      }
      // x := x + alpha phat + omega shat; r := s - omega t
      axpy<T>(x, alpha, phat);
      axpy<T>(x, omega, shat);
      vec_copy(r, s);
      axpy<T>(r, -omega, t);
      // Compared with the value from the start of the step, because the hook branch may already
      // have lowered best to relres, which would hide the improvement.
      if (relres < best_before) {
        best = relres;
        counter = 0;
      } else {
        ++counter;
      }
      // With noimp = 3 the run stops at the fourth step in a row without improvement, and met
      // stays false.
      if (counter > noimp) {
        vdx::mork::debug_line(kUnit, "No improvement in %d steps.  Exitus.", counter);
        break;
      }
      _mork_print_stat_msg("[BICGSTAB step %3d,  rel.res.: %.3e,  rate: %2.3f]", i, relres, relres / best);
    }
  }
  _mork_print_stat_msg("[BICGSTAB took %f secs., %3d its., rel.res.: %e]", get_time_span(&timer), i, relres);
  if (S) {
    S->iterations = i;
    S->rel_residual = relres;
  }
  return i;
}

}  // namespace

// Turns the run's outcome into a status: 0 when met, -100 when it ended otherwise, or an error
// code. After an exception the return value is that code too, not a step count.
int solve_bicgstab_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                                int* status, int criterion, solver* S) {
  int local = 0;
  int& st = status ? *status : local;
  st = 0;
  try {
    bool met = false;
    const int steps = bicgstab<double>(A, x, x_best, b, P, maxiter, tol, noimp, met, criterion, S);
    st = met ? 0 : -100;
    return steps;
  } catch (const vdx::mork::Failure& f) {
    st = f.error_code();
  } catch (const std::bad_alloc&) {
    st = -2;
  } catch (...) {
    // Catching everything else keeps exceptions from passing through the C entry points below.
    st = -1;
  }
  return st;
}

extern "C" {

int solve_bicgstab_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                         int criterion, solver* S) {
  int status = 0;
  return solve_bicgstab_param_status(A, x, x_best, b, P, maxiter, tol, noimp, &status, criterion, S);
}

// Passing maxiter as noimp switches the stagnation stop off, since the counter grows by at most
// one per step and cannot exceed maxiter. Criterion 0 is used and no best iterate is kept.
int solve_bicgstab(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon) {
  return solve_bicgstab_param(A, x, nullptr, b, P, maxiter, epsilon, maxiter, 0, S);
}

}  // extern "C"
