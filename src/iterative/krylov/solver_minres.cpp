// SYMMLQ with a shift and MINRES, the two Lanczos methods for symmetric systems.
#include "iterative/krylov/solver_minres.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"
#include "iterative/runtime/mork_runtime.h"

// The rows both tables share.
#define VANDRIX_LANCZOS_ROWS                                                                           \
  "beta2 = 0.  If M = I, b and x are eigenvectors of A", "beta1 = 0.  The exact solution is  x = 0",   \
      "Requested accuracy achieved, as determined by rtol", "Reasonable accuracy achieved, given eps", \
      "x has converged to an eigenvector", "Acond has exceeded 0.1/eps", "The iteration limit was reached"

namespace vdx::mork::krylov {

// The order of the texts is part of the logic: the shared rows fill indices 0 to 6, and the loops
// turn a stop code into row code + 1, so code 5 gives row 6, the iteration limit. Moving a row
// changes what every such ending reports.
const char* const symmlq_msg[10] = {VANDRIX_LANCZOS_ROWS, "A is not a symmetric matrix", "M is not a symmetric matrix",
                                    "M is not a pos-def preconditioner"};
const char* const minres_msg[10] = {VANDRIX_LANCZOS_ROWS, "A does not define a symmetric matrix",
                                    "M does not define a symmetric matrix",
                                    "M does not define a pos-def preconditioner"};

}  // namespace vdx::mork::krylov

#undef VANDRIX_LANCZOS_ROWS

namespace {

using namespace vdx::mork::krylov;

constexpr double kEps = 2.22e-16;

// An end before the first iteration: x = 0, whose relative residual is 1 (0 for b = 0, row 1);
// the norms are 0.
int early_end(const char* method, const timeval& timer, solver* S, const char* const (&texts)[10], int row) {
  return close_lanczos_run(method, timer, 0, row == 1 ? 0.0 : 1.0, S, 0.0, 0.0, 0.0, 0.0, texts[row]);
}

// What both do first, once their work vectors are made (so that a refused allocation leaves x
// as it was): the start line, the timer, x := 0, r1 := b, y := M^-1 b. Returns beta1^2 = <b, y>.
double lanczos_open(const char* method, vec* x, const vec* b, precon* P, vec* r1, vec* y, timeval& timer) {
  _mork_print_stat_msg("[%s start (%s prec.)]", method, vdx::mork::precon_name(P));
  start_timing(&timer);
  set_zero<double>(x);
  vec_copy(r1, b);
  apply_precon(y, P, r1);
  return dot<double>(r1, y);
}

// y := A v - shift v.
void shifted_product(vec* y, const smat* A, const vec* v, double shift) {
  smat_vecmul(y, A, v);
  // With shift 0 the product is already complete, so the extra pass over the vectors is saved.
  if (shift != 0.0) axpy<double>(y, -shift, v);
}

// Builds Lanczos vectors v for the shifted operator and reduces their tridiagonal matrix by plane
// rotations, adding one step of the solution to x per pass. r1 and r2 hold the last two vectors
// before preconditioning and y holds M^-1 r2, so each beta is the square root of <r2, y>. x
// follows the LQ point; the CG point is only estimated until the loop ends.
int symmlq(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol, double shift, int& row) {
  check_operands(A, x, nullptr, b, /*real_only=*/true);
  const std::int32_t n = x->n;
  Work y_(n, false), r1_(n, false), r2_(n, false), v_(n, false), w_(n, false);
  timeval timer;
  const double b1sq = lanczos_open("SYMMLQ", x, b, P, r1_, y_, timer);
  vec* y = y_;
  vec* r1 = r1_;
  vec* r2 = r2_;
  vec* v = v_;
  vec* w = w_;
  // The assignment inside the argument list sets the caller's row and picks the text in one go.
  auto early = [&](int r) { return early_end("SYMMLQ", timer, S, symmlq_msg, row = r); };

  if (b1sq < 0.0) return early(9);
  if (b1sq == 0.0) return early(1);
  const double beta1 = std::sqrt(b1sq);

  // The first Lanczos step, with v orthogonalised again against the new vector.
  scaled_copy<double>(v, 1.0 / beta1, y);
  shifted_product(y, A, v, shift);
  // r1 is beta1 times M v, so subtracting alpha / beta1 of it takes alpha M v out of y. The second
  // subtraction then removes what is left along v itself.
  double alpha = dot<double>(v, y);
  axpy<double>(y, -alpha / beta1, r1);
  const double zv = dot<double>(v, y), vv = dot<double>(v, v);
  axpy<double>(y, -zv / vv, v);
  vec_copy(r2, y);
  apply_precon(y, P, r2);
  const double bsq = dot<double>(r2, y);
  if (bsq < 0.0) return early(9);
  double beta = std::sqrt(bsq);
  vec_copy(w, v);
  if (beta <= kEps) return early(0);

  double rhs1 = beta1, rhs2 = 0.0, snprod = 1.0, tnorm = alpha * alpha + beta * beta, ynorm2 = 0.0;
  double gmax = std::fabs(alpha) + kEps, gmin = gmax, gbar = alpha, dbar = beta, oldb = beta1, last = 0.0;
  double anorm = 0.0, ynorm = 0.0, diag = 0.0, lqnorm = 0.0, cgnorm = 0.0, acond = 0.0;
  int iterations = 0;
  double* xv = x->v;
  for (;;) {
    anorm = std::sqrt(tnorm);
    ynorm = std::sqrt(ynorm2);
    const double epsx = anorm * ynorm * kEps, epsr = rtol * ynorm;
    // A zero pivot is replaced by a tiny one relative to the norm estimate, because diag divides
    // both here and in the final move to the CG point.
    diag = gbar == 0.0 ? kEps * anorm : gbar;
    lqnorm = std::sqrt(rhs1 * rhs1 + rhs2 * rhs2);
    cgnorm = beta1 * snprod * beta / std::fabs(diag);
    // The pivot diag counts towards the condition estimate only when the CG point is the better
    // one, since only that point is reached by dividing by it.
    acond = lqnorm <= cgnorm ? gmax / gmin : gmax / std::min(gmin, std::fabs(diag));
    int code = 0;
    // The tests run before a step is taken, so maxiter 0 ends with 0 iterations. The first test
    // that holds decides the code, and accuracy therefore takes precedence over the iteration
    // limit.
    if (cgnorm <= epsr)
      code = 1;
    else if (cgnorm <= epsx)
      code = 2;
    else if (epsx >= beta1)
      code = 3;
    else if (acond >= 0.1 / kEps)
      code = 4;
    else if (iterations >= maxiter)
      code = 5;
    // Prints steps 0 to 10, the last ones before the limit, every tenth, and those close to an
    // ending or at one.
    if (iterations <= 10 || iterations >= maxiter - 10 || iterations % 10 == 0 || 10.0 * epsx >= cgnorm ||
        10.0 * epsr >= cgnorm || acond >= 0.01 / kEps || code != 0) {
      // At step 0 the LQ point is still zero, so the residual is divided by itself and the line
      // shows 1.
      if (ynorm == 0.0) ynorm = cgnorm;
      const double value = cgnorm / ynorm;
      _mork_print_stat_msg("[SYMMLQ step %3d,  rel.res.: %.3e,  rate: %2.3f]", iterations, value, value / last);
      last = value;
    }
    if (code != 0) {
      row = code + 1;
      break;
    }
    // The Lanczos step: v := y / beta; y := (A - shift I) v - (beta / oldb) r1 - (alpha / beta) r2.
    scaled_copy<double>(v, 1.0 / beta, y);
    shifted_product(y, A, v, shift);
    axpy<double>(y, -beta / oldb, r1);
    alpha = dot<double>(v, y);
    axpy<double>(y, -alpha / beta, r2);
    std::swap(r1, r2);  // r1 := r2, r2 := y
    vec_copy(r2, y);
    apply_precon(y, P, r2);
    const double bnsq = dot<double>(r2, y);
    // Leaves before x and w change in this pass; the norms computed at its top still match them
    // and serve the final move and the report.
    if (bnsq < 0.0) {
      row = 7;
      break;
    }
    const double bnew = std::sqrt(bnsq);
    // Running sum of squares of the tridiagonal matrix: beta was counted once when it was new and
    // is counted again here, as it stands on both sides of the diagonal.
    tnorm += alpha * alpha + beta * beta + bnew * bnew;
    // The rotation, and x, w updated in one pass.
    const double gamma = std::sqrt(gbar * gbar + beta * beta);
    // For example, gbar 4 and beta 3 give gamma 5, cs 0.8 and sn 0.6; with rhs1 2, z is 0.4 and x
    // gains 0.32 w + 0.24 v, while w becomes 0.6 w - 0.8 v.
    const double cs = gbar / gamma, sn = beta / gamma;
    const double delta = cs * dbar + sn * alpha;
    // Needs the old dbar, so it must come before dbar is overwritten below.
    gbar = sn * dbar - cs * alpha;
    const double eps1 = sn * bnew;
    dbar = -cs * bnew;
    const double z = rhs1 / gamma, a1 = cs * z, a2 = sn * z;
    double* wv = w->v;
    const double* vvv = v->v;
    vdx::mork::vec_detail::for_ranges(n, [=](std::int64_t lo, std::int64_t hi) {
      for (std::int64_t j = lo; j < hi; ++j) {
        // Both old values are read first because x and the new w are each formed from the old w.
        const double wj = wv[j], vj = vvv[j];
        xv[j] += a1 * wj + a2 * vj;
        wv[j] = sn * wj - cs * vj;
      }
    });
    ++iterations;
    snprod *= sn;
    gmax = std::max(gmax, gamma);
    gmin = std::min(gmin, gamma);
    ynorm2 += z * z;
    // Forward substitution for the next right-hand side; it uses rhs2 before the following line
    // replaces it.
    rhs1 = rhs2 - delta * z;
    rhs2 = -eps1 * z;
    oldb = beta;
    beta = bnew;
  }
  // The CG point when its residual is the smaller.
  double rnorm = lqnorm;
  if (cgnorm <= lqnorm) {
    // Continuing from gbar 4, beta 3 and rhs1 2 with no step taken: cgnorm is 2 * 3 / 4 = 1.5
    // against lqnorm 2, so x moves by 2 / 4 = 0.5 along w.
    const double zbar = rhs1 / diag;
    ynorm = std::sqrt(ynorm2 + zbar * zbar);
    axpy<double>(x, zbar, w);
    rnorm = cgnorm;
  }
  return close_lanczos_run("SYMMLQ", timer, iterations, rnorm / ynorm, S, anorm, acond, rnorm, ynorm, symmlq_msg[row]);
}

// The tolerance is relative to the first product: for s = 2 the allowed gap is about 1.2e-5, so t
// = 2.00001 agrees and t = 2.00002 does not.
constexpr double kSymmetryTolerance = 6.055776481222015e-06;  // kEps^(1/3)

// <u, u> and <s, t> that agree for a symmetric operator: false when they differ by more than
// the tolerance.
bool agree(double s, double t) { return !(std::fabs(s - t) > (s + kEps) * kSymmetryTolerance); }

// Runs the same Lanczos recurrence without a shift, but updates x along directions w that each
// depend on the two before. phibar carries the residual estimate, so no residual is recomputed
// from A and x.
int minres(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol, int& row) {
  check_operands(A, x, nullptr, b, /*real_only=*/true);
  const std::int32_t n = x->n;
  Work y_(n, false), r1_(n, false), r2_(n, false), w_(n, false), w1_(n, false), w2_(n, false), v_(n, false);
  timeval timer;
  const double b1sq = lanczos_open("MINRES", x, b, P, r1_, y_, timer);
  vec* y = y_;
  vec* r1 = r1_;
  vec* r2 = r2_;
  vec* w = w_;
  vec* w1 = w1_;
  vec* w2 = w2_;
  vec* v = v_;
  auto early = [&](int r) { return early_end("MINRES", timer, S, minres_msg, row = r); };

  if (b1sq < 0.0) return early(9);
  if (b1sq == 0.0) return early(1);
  const double beta1 = std::sqrt(b1sq);
  // M and A act symmetrically: <M^-1 b, M^-1 b> = <b, M^-2 b>, <A y, A y> = <y, A A y>.
  apply_precon(r2, P, y);
  if (!agree(dot<double>(y, y), dot<double>(r1, r2))) return early(8);
  smat_vecmul(w, A, y);
  smat_vecmul(r2, A, w);
  if (!agree(dot<double>(w, w), dot<double>(y, r2))) return early(7);

  // w, w2 and r2 served as scratch or are unset, and the recurrence needs two zero directions and
  // r2 = b to start. w1 needs no clearing: the first pair of swaps makes its storage the new w,
  // which is overwritten before it is read.
  set_zero<double>(w);
  set_zero<double>(w2);
  vec_copy(r2, r1);
  // Counts the step in progress, so an ending inside the loop returns at least 1, even with
  // maxiter 0.
  int iterations = 1;
  const double nb = norm2<double>(b);
  double prev = beta1 / nb, relres = prev;
  _mork_print_stat_msg("Norm of RHS:       %e", nb);
  _mork_print_stat_msg("Residual norm:     %e", beta1);
  scaled_copy<double>(v, 1.0 / beta1, y);
  smat_vecmul(y, A, v);

  // These starting values make the first rotation neutral: delta comes out 0 and gbar comes out
  // alpha.
  double cs = -1.0, sn = 0.0, dbar = 0.0, eps1 = 0.0, phibar = beta1, rhs1 = beta1, rhs2 = 0.0, tnorm2 = 0.0,
         ynorm2 = 0.0, beta = beta1, gmax = 0.0, gmin = 0.0, anorm = 0.0, ynorm = 0.0, acond = 0.0;
  int code = 0;
  double* xv = x->v;
  for (;;) {
    const double alpha = dot<double>(v, y);
    axpy<double>(y, -alpha / beta, r2);
    std::swap(r1, r2);  // r1 := r2, r2 := y
    vec_copy(r2, y);
    apply_precon(y, P, r2);
    const double bnsq = dot<double>(r2, y);
    if (bnsq < 0.0) {
      row = 7;
      break;
    }
    const double bnew = std::sqrt(bnsq);
    tnorm2 += alpha * alpha + beta * beta + bnew * bnew;
    if (iterations == 1) {
      if (bnew / beta1 <= 2.22e-15) code = -1;
      // Replaces the initial zeros; a gmin left at 0 would stay the minimum and be the divisor of
      // acond.
      gmax = gmin = std::fabs(alpha);
    }
    // Kept for the direction update, since eps1 is overwritten below. The lines down to dbar use
    // cs and sn of the previous rotation and must precede the new ones.
    const double eps0 = eps1;
    const double delta = cs * dbar + sn * alpha;
    const double gbar = sn * dbar - cs * alpha;
    eps1 = sn * bnew;
    dbar = -cs * bnew;
    const double gamma = std::sqrt(gbar * gbar + bnew * bnew);
    cs = gbar / gamma;
    sn = bnew / gamma;
    // With phibar 2, gbar 3 and bnew 4, cs is 0.6 and sn 0.8: the step length phi is 1.2 and the
    // remaining residual 1.6. phi has to be taken before phibar shrinks.
    const double phi = cs * phibar;
    phibar = sn * phibar;
    // w1 := w2, w2 := w, w := (v - eps0 w1 - delta w2) / gamma; x := x + phi w, in one pass.
    std::swap(w1, w2);  // w1 holds the old w2
    std::swap(w2, w);   // w2 holds the old w; w the storage to overwrite
    {
      double* wv = w->v;
      const double* w1v = w1->v;
      const double* w2v = w2->v;
      const double* vv = v->v;
      const double g = 1.0 / gamma;
      vdx::mork::vec_detail::for_ranges(n, [=](std::int64_t lo, std::int64_t hi) {
        for (std::int64_t j = lo; j < hi; ++j) {
          const double wj = (vv[j] - eps0 * w1v[j] - delta * w2v[j]) * g;
          wv[j] = wj;
          xv[j] += phi * wj;
        }
      });
    }
    gmax = std::max(gmax, gamma);
    gmin = std::min(gmin, gamma);
    // z, rhs1 and rhs2 serve only the estimate of the norm of x here; x itself is advanced by phi.
    const double z = rhs1 / gamma;
    ynorm2 += z * z;
    rhs1 = rhs2 - delta * z;
    rhs2 = -eps1 * z;
    anorm = std::sqrt(tnorm2);
    ynorm = std::sqrt(ynorm2);
    acond = gmax / gmin;
    relres = phibar / ynorm;
    if (code == -1) {
      _mork_print_stat_msg("[MINRES step %3d,  rel.res: %.3e,  rate: %2.3f]", iterations, relres, relres / prev);
      row = 0;
      break;
    }
    if (phibar <= rtol * ynorm)
      code = 1;
    else if (phibar <= anorm * ynorm * kEps)
      code = 2;
    else if (anorm * ynorm * kEps >= beta1)
      code = 3;
    else if (acond >= 0.1 / kEps)
      code = 4;
    else if (iterations >= maxiter)
      code = 5;
    _mork_print_stat_msg("[MINRES step %3d,  rel.res: %.3e,  rate: %2.3f]", iterations, relres, relres / prev);
    if (code != 0) {
      row = code + 1;
      break;
    }
    ++iterations;
    prev = relres;
    // v := y / beta_new; y := A v - (beta_new / beta) r1
    scaled_copy<double>(v, 1.0 / bnew, y);
    smat_vecmul(y, A, v);
    // After the swap r1 is the older Lanczos vector, and beta must still be the previous value, so
    // it is advanced last. The first pass had no older vector and skipped this term.
    axpy<double>(y, -bnew / beta, r1);
    beta = bnew;
  }
  return close_lanczos_run("MINRES", timer, iterations, relres, S, anorm, acond, phibar, ynorm, minres_msg[row]);
}

}  // namespace

int solve_symmlq_shift_row(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol, double shift,
                           int* row) {
  int local = -1;
  int& r = row ? *row : local;
  // Set before the run so that a failure which never reaches a termination row leaves -1 for the
  // caller.
  r = -1;
  return guarded_run(nullptr, [&](int&) { return symmlq(A, x, b, P, maxiter, S, rtol, shift, r); });
}

int solve_minres_row(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol, int* row) {
  int local = -1;
  int& r = row ? *row : local;
  r = -1;
  return guarded_run(nullptr, [&](int&) { return minres(A, x, b, P, maxiter, S, rtol, r); });
}

extern "C" {

int solve_symmlq_shift(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol, double shift) {
  return solve_symmlq_shift_row(A, x, b, P, maxiter, S, rtol, shift, nullptr);
}

int solve_symmlq(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon) {
  // epsilon is passed on as rtol, so it is measured against the norm of x, not of b.
  return solve_symmlq_shift(A, x, b, P, maxiter, S, epsilon, 0.0);
}

int solve_minres(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double rtol) {
  return solve_minres_row(A, x, b, P, maxiter, S, rtol, nullptr);
}

}  // extern "C"
