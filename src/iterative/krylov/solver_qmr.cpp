// QMR without look-ahead, and the row QMRPACK.
#include "iterative/krylov/solver_qmr.h"

#include <cmath>

#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using namespace vdx::mork::krylov;
using vdx::mork::criterion_met;
using vdx::mork::debug_line;
using vdx::mork::solve_precon_trans;

constexpr char kUnit[] = "src/MORK/corelib/solver_qmr";

// p := y - cp p, q := z~ - cq q (p := y, q := z~ on the first step).
void direction_sweep(vec* p, vec* q, const vec* y, const vec* zt, double cp, double cq, bool first) {
  if (first) {
    vec_copy(p, y);
    vec_copy(q, zt);
    return;
  }
  double* pv = p->v;
  double* qv = q->v;
  const double* yv = y->v;
  const double* ztv = zt->v;
  vdx::mork::vec_detail::for_ranges(p->n, [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t j = lo; j < hi; ++j) {
      pv[j] = yv[j] - cp * pv[j];
      qv[j] = ztv[j] - cq * qv[j];
    }
  });
}

// d := eta p + c d, s := eta p~ + c s (d := eta p, s := eta p~ on the first step); x := x + d;
// r := r - s. Returns |r|^2.
double update_sweep(vec* x, vec* r, vec* d, vec* s, const vec* p, const vec* pt, double eta, double c, bool first) {
  double* xv = x->v;
  double* rv = r->v;
  double* dv = d->v;
  double* sv = s->v;
  const double* pv = p->v;
  const double* ptv = pt->v;
  return vdx::mork::vec_detail::block_sum<double>(x->n, [=](std::int64_t lo, std::int64_t hi) {
    double e2 = 0.0;
    for (std::int64_t j = lo; j < hi; ++j) {
      const double dj = first ? eta * pv[j] : eta * pv[j] + c * dv[j];
      const double sj = first ? eta * ptv[j] : eta * ptv[j] + c * sv[j];
      dv[j] = dj;
      sv[j] = sj;
      xv[j] += dj;
      const double rj = rv[j] - sj;
      rv[j] = rj;
      e2 += rj * rj;
    }
    return e2;
  });
}

// One run (real vectors). Returns the step counter; met := whether the stopping test ended it.
int qmr(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, bool& met, int criterion,
        solver* S) {
  met = false;
  check_operands(A, x, x_best, b, /*real_only=*/true);
  if (P && !P->apply_trans) {
    // Refused before any work: each step needs M^-T.
    static constexpr char kMessage[] = "Preconditioner doesn't support transposed solution.";
    _mork_print_error_msg("%s", kMessage);
    throw vdx::mork::Failure(vdx::mork::FailureKind::not_implemented, vdx::mork::kStatusNotImplemented, kMessage);
  }
  timeval timer;
  open_run(kUnit, "QMR", A, x, x_best, b, P, criterion, timer, /*real_only=*/true);
  if (noimp < maxiter) debug_line(kUnit, "     - Max %d iters w/out improvement.", noimp);
  const std::int32_t n = x->n;
  // With M2 = I the vectors z and y~ of the general form are w and y.
  Work r(n, false), vt(n, false), y(n, false), wt(n, false), v(n, false), w(n, false), zt(n, false), p(n, false),
      q(n, false), pt(n, false), d(n, false), s(n, false);
  smat_calc_residual(r, A, x, b);
  double nb = norm2<double>(b);
  if (nb == 0.0) nb = 1.0;
  const double r0 = norm2<double>(r);
  double prev = r0 / nb;
  _mork_print_stat_msg("Initial residual: %e", r0);
  vec_copy(vt, r);
  apply_precon(y, P, vt);
  double rho = norm2<double>(y);
  vec_copy(wt, r);
  double xi = norm2<double>(wt);

  int status = 0;
  int k = 1;
  if (maxiter < 1) {
    status = 1;
  } else {
    double gamma = 1.0, eta = -1.0, theta = 0.0, mu = 0.0, best = 1e32;
    int counter = 0;
    for (;;) {
      if (rho == 0.0) {
        status = 2;
        break;
      }
      if (xi == 0.0) {
        status = 7;
        break;
      }
      // v := v~ / rho, y := y / rho, w := w~ / xi; delta := <w, y>
      scaled_copy<double>(v, 1.0 / rho, vt);
      vec_scale(y, 1.0 / rho);
      scaled_copy<double>(w, 1.0 / xi, wt);
      const double delta = dot<double>(w, y);
      if (delta == 0.0) {
        status = 5;
        break;
      }
      // z~ := M^-T w; p := y - (xi delta / mu) p, q := z~ - (rho delta / mu) q
      if (P) set_zero<double>(zt);
      solve_precon_trans(zt, P, w);
      if (k == 1)
        direction_sweep(p, q, y, zt, 0.0, 0.0, true);
      else
        direction_sweep(p, q, y, zt, xi * delta / mu, rho * delta / mu, false);
      // p~ := A p with mu := <q, p~> taken within the product
      mu = product_dot<double>(pt, A, p, q);
      if (mu == 0.0) {
        status = 6;
        break;
      }
      const double beta = mu / delta;
      if (beta == 0.0) {
        status = 3;
        break;
      }
      // v~ := p~ - beta v; y := M^-1 v~; w~ := -beta w + A^T q
      {
        double* vtv = vt->v;
        const double* vv = v->v;
        const double* ptv = pt->v;
        vdx::mork::vec_detail::for_ranges(n, [=](std::int64_t lo, std::int64_t hi) {
          for (std::int64_t j = lo; j < hi; ++j) vtv[j] = ptv[j] - beta * vv[j];
        });
      }
      apply_precon(y, P, vt);
      const double rho1 = rho;
      rho = norm2<double>(y);
      vec_copy_scaled(wt, w, -beta);
      smat_vecaddmul_trans(wt, A, q);
      xi = norm2<double>(wt);
      const double gamma1 = gamma, theta1 = theta;
      theta = rho / (gamma1 * beta);
      gamma = 1.0 / std::sqrt(1.0 + theta * theta);
      if (gamma == 0.0) {
        status = 4;
        break;
      }
      eta = -eta * rho1 * gamma * gamma / (beta * gamma1 * gamma1);
      // d := eta p + c d, s := eta p~ + c s; x := x + d; r := r - s and its norm
      const double c = k == 1 ? 0.0 : theta1 * theta1 * gamma * gamma;
      const double e = std::sqrt(update_sweep(x, r, d, s, p, pt, eta, c, k == 1));
      const double relres = e / nb;
      vdx::mork::monitor_step(b, k, relres);
      if (criterion_met(criterion, tol, e, nb, r0)) {
        if (x_best) vec_copy(x_best, x);
        prev = relres;
        met = true;
        break;
      }
      if (e < best) {
        best = e;
        counter = 0;
        if (x_best) vec_copy(x_best, x);
      } else {
        ++counter;
      }
      if (counter > noimp) {
        debug_line(kUnit, " No improvement in %d steps.  Exitus.", counter);
        prev = relres;
        break;
      }
      _mork_print_stat_msg("[QMR step %3d,  rel.res.: %.3e,  rate: %2.3f]", k, relres, relres / prev);
      prev = relres;
      ++k;
      if (k > maxiter) {
        status = 1;
        break;
      }
    }
  }
  _mork_print_stat_msg(" QMR status: %d.", status);
  return close_run("QMR", timer, k, prev, S);
}

}  // namespace

int solve_qmr_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                           int* status, int criterion, solver* S) {
  return status_run(status, [&](bool& met) { return qmr(A, x, x_best, b, P, maxiter, tol, noimp, met, criterion, S); });
}

extern "C" {

int solve_qmr_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, int criterion,
                    solver* S) {
  int status = 0;
  return solve_qmr_param_status(A, x, x_best, b, P, maxiter, tol, noimp, &status, criterion, S);
}

int solve_qmr(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon) {
  return solve_qmr_param(A, x, nullptr, b, P, maxiter, epsilon, maxiter, 0, S);
}

int solve_qmrpack(smat* A, vec* x, vec* b, precon* /*P*/, int /*maxiter*/, solver* S, double /*epsilon*/) {
  _mork_print_error_msg("QMRPACK not available.");
  if (S) {
    S->iterations = 0;
    // The residual of the x it leaves (the start vector), when the operands allow one.
    guarded_run(nullptr, [&](int&) {
      check_operands(A, x, nullptr, b);
      S->rel_residual = vdx::mork::true_relative_residual(A, x, b);
      return 0;
    });
  }
  return 1;
}

}  // extern "C"
