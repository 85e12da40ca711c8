// Restarted GMRES with left preconditioning.
#include "iterative/krylov/solver_gmres.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"
#include "iterative/linalg/vec_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using namespace vdx::mork::krylov;
using vdx::mork::criterion_met;
using vdx::mork::debug_line;
using vdx::mork::vec_detail::assign_and_dot;
using vdx::mork::vec_detail::dot4;
using vdx::mork::vec_detail::subtract_and_dot;

constexpr char kUnit[] = "src/MORK/corelib/solver_gmres";

// The basis vectors of one run: each made by the first step that needs it and reused by the
// later cycles; released however the run ends.
class Basis {
 public:
  Basis(std::int32_t n, int count) : n_(n), v_(static_cast<std::size_t>(count), nullptr) {}
  Basis(const Basis&) = delete;
  Basis& operator=(const Basis&) = delete;
  ~Basis() {
    for (vec* v : v_) vec_release(v);
  }
  vec* at(int k) {
    vec*& v = v_[static_cast<std::size_t>(k)];
    if (!v) v = vec_new_zero(static_cast<std::uint32_t>(n_), 0);
    return v;
  }
  const double* values(int k) const { return v_[static_cast<std::size_t>(k)]->v; }

 private:
  std::int32_t n_;
  std::vector<vec*> v_;
};

// The small problem of one run: the Hessenberg matrix by rows ((cols + 1) x cols, entry
// (k, j) at k cols + j), the right-hand side s, the rotations and the solution y.
struct LeastSquares {
  int cols;
  std::vector<double> H, s, cs, sn, y;
  explicit LeastSquares(int c)
      : cols(c),
        H(static_cast<std::size_t>(c + 1) * static_cast<std::size_t>(c), 0.0),
        s(static_cast<std::size_t>(c) + 1),
        cs(static_cast<std::size_t>(c) + 1),
        sn(static_cast<std::size_t>(c) + 1),
        y(static_cast<std::size_t>(c) + 1) {}
  double& h(int k, int j) { return H[static_cast<std::size_t>(k) * cols + j]; }

  // (a, b) := (c a + s b, -s a + c b) with rotation k.
  void rotate(int k, double& a, double& b) const {
    const double t = cs[k] * a + sn[k] * b;
    b = -sn[k] * a + cs[k] * b;
    a = t;
  }
  // Column j: the earlier rotations, then rotation j generated from (H(j, j), H(j+1, j)) and
  // applied to the column and to s. Returns the residual estimate |s[j+1]|.
  double rotate_column(int j) {
    for (int k = 0; k < j; ++k) rotate(k, h(k, j), h(k + 1, j));
    const double dx = h(j, j), dy = h(j + 1, j);
    if (dy == 0.0) {
      cs[j] = 1.0;
      sn[j] = 0.0;
    } else if (std::fabs(dy) > std::fabs(dx)) {
      const double t = dx / dy;
      sn[j] = 1.0 / std::sqrt(1.0 + t * t);
      cs[j] = t * sn[j];
    } else {
      const double t = dy / dx;
      cs[j] = 1.0 / std::sqrt(1.0 + t * t);
      sn[j] = t * cs[j];
    }
    rotate(j, h(j, j), h(j + 1, j));
    rotate(j, s[j], s[j + 1]);
    return std::fabs(s[j + 1]);
  }
  // y := the solution of the upper triangle H(0..count-1, 0..count-1) y = s[0..count-1].
  void back_substitute(int count) {
    std::copy(s.begin(), s.begin() + count, y.begin());
    for (int k = count - 1; k >= 0; --k) {
      y[k] /= h(k, k);
      for (int l = k - 1; l >= 0; --l) y[l] -= h(l, k) * y[k];
    }
  }
};

// target := x + sum_{k < count} y_k V[k] (target may be x), the terms added in the order of k
// into each entry, block by block of entries so that the block of target stays in cache while
// the basis vectors stream past (the entries split over the library's threads).
void add_combination(vec* target, const vec* x, const Basis& V, const LeastSquares& ls, int count) {
  if (target != x) vec_copy(target, x);
  constexpr std::int64_t kBlock = 2048;
  double* t = target->v;
  vdx::mork::vec_detail::for_ranges(target->n, [t, &V, &ls, count](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i0 = lo; i0 < hi; i0 += kBlock) {
      const std::int64_t i1 = std::min(hi, i0 + kBlock);
      for (int k = 0; k < count; ++k) {
        const double yk = ls.y[k];
        const double* vk = V.values(k);
        for (std::int64_t i = i0; i < i1; ++i) t[i] += yk * vk[i];
      }
    }
  });
}

// Column j of the Arnoldi process: w := M^-1 A V[j] (a diagonal M applied within the sweep of
// the first dot product), orthogonalised against V[0..j] by modified Gram-Schmidt into
// H(0..j+1, j), and V[j+1] := w / H(j+1, j).
void arnoldi_column(smat* A, precon* P, const double* mdiag, Basis& V, LeastSquares& ls, vec* t, vec* w, int j) {
  const std::int32_t n = w->n;
  double* wv = w->v;
  const double* tv = t->v;
  // w := M^-1 A V[j], and h := <w, V[0]>.
  smat_vecmul(t, A, V.at(j));
  const double* v0 = V.values(0);
  double h = 0.0;
  if (mdiag) {
    // The apply within the sweep of the first dot product, its sum split as dot4 splits it.
    vdx::mork::diag_apply_note();
    const auto apply = [mdiag, tv](std::int64_t k) { return vdx::mork::diag_times(mdiag[k], tv[k]); };
    h = assign_and_dot(wv, apply, v0, n);
  } else {
    apply_precon(w, P, t);
    h = dot4(wv, v0, n);
  }
  // Modified Gram-Schmidt: H(k, j) := <w, V[k]>, w := w - H(k, j) V[k], each update within
  // the sweep that forms the next dot product (the last: the norm).
  for (int k = 0; k <= j; ++k) {
    ls.h(k, j) = h;
    h = subtract_and_dot(wv, V.values(k), h, k < j ? V.values(k + 1) : nullptr, n);
  }
  const double hn = std::sqrt(h);
  ls.h(j + 1, j) = hn;
  // A zero norm: the Krylov space holds the solution and the estimate below is 0; the
  // next basis vector (never used then) stays finite.
  if (hn != 0.0)
    scaled_copy<double>(V.at(j + 1), 1.0 / hn, w);
  else
    set_zero<double>(V.at(j + 1));
}

// One run (real vectors). Returns the step counter; met := whether the stopping test ended it.
int gmres(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp, int criterion,
          int restart, bool& met, solver* S) {
  met = false;
  const int m = restart < 1 ? 1 : restart;
  char title[48];
  std::snprintf(title, sizeof title, "GMRES (%d)", m);
  char start[64];
  std::snprintf(start, sizeof start, "[%s solving...]", title);
  timeval timer;
  open_run_line(kUnit, start, A, x, x_best, b, criterion, timer, /*real_only=*/true);
  if (noimp < maxiter) debug_line(kUnit, "     - Max %d iters w/out improvement.", noimp);
  const std::int32_t n = x->n;

  // A cycle never takes more steps than maxiter: the storage is for the columns a run fills.
  const int cols = std::max(1, std::min(m, maxiter));
  LeastSquares ls(cols);
  Basis V(n, cols + 1);
  Work r(n, false), w(n, false), t(n, false);

  _mork_print_stat_msg("Norm of RHS:                %e", norm2<double>(b));
  apply_precon(r, P, b);
  double beta_b = norm2<double>(r);
  _mork_print_stat_msg("Preconditioned norm of RHS: %e", beta_b);
  if (beta_b == 0.0) beta_b = 1.0;
  // r := M^-1 (b - A x); its norm.
  auto residual = [&] {
    smat_calc_residual(t, A, x, b);
    apply_precon(r, P, t);
    return norm2<double>(r);
  };
  const double beta0 = residual();
  double prev = beta0 / beta_b;
  double relres = prev;
  _mork_print_stat_msg("Preconditioned residual:    %e", beta0);

  int i = 1;
  if (beta0 == 0.0) {
    // The start is the solution: no basis can be made from a zero residual.
    met = true;
  } else if (maxiter < 1) {
    met = criterion_met(criterion, tol, beta0, beta_b, beta0);
  } else {
    const double* mdiag = diag_inverse_as<double>(P, b);
    double best = 1e32;
    RateRing<5> rates;
    double beta = beta0;
    for (;;) {
      // V[0] := r / beta; s := beta e_1.
      scaled_copy<double>(V.at(0), 1.0 / beta, r);
      std::fill(ls.s.begin(), ls.s.end(), 0.0);
      ls.s[0] = beta;
      bool left = false;  // the run left the cycle at a step
      int j = 0;
      for (; j < cols; ++j) {
        arnoldi_column(A, P, mdiag, V, ls, t, w, j);

        const double e = ls.rotate_column(j);
        relres = e / beta_b;
        vdx::mork::monitor_step(b, i, relres);
        if (!std::isfinite(e)) {
          // An estimate that is no longer finite cannot recover: x stays as the cycle began,
          // x_best as the best estimate left it.
          j = -1;
          left = true;
          break;
        }
        if (e == 0.0 || criterion_met(criterion, tol, e, beta_b, beta0)) {
          met = true;
          left = true;
          break;
        }
        const bool last = i >= maxiter;
        if (e < best) {
          best = e;
          if (x_best) {
            ls.back_substitute(j + 1);
            add_combination(x_best, x, V, ls, j + 1);
          }
        }
        if (last) {
          left = true;
          break;
        }
        if (i == 1) best = e;
        const double rate = relres / prev;
        if (int count = 0; rates.stalled(i, rate, relres, noimp, count)) {
          debug_line(kUnit, " No improvement in %d steps.  Exitus.", count);
          left = true;
          break;
        }
        _mork_print_stat_msg("[GMRES step %3d,  rel.res.: %.3e,  rate: %2.3f]", i, relres, rate);
        ++i;
        prev = relres;
      }
      if (left) {
        // x := the current iterate x + V_j y_j.
        if (j >= 0) {
          ls.back_substitute(j + 1);
          add_combination(x, x, V, ls, j + 1);
          if (x_best) vec_copy(x_best, x);
        }
        break;
      }
      // A complete cycle: x := x + V y, and the residual recomputed.
      ls.back_substitute(cols);
      add_combination(x, x, V, ls, cols);
      beta = residual();
      prev = beta / beta_b;
      relres = prev;
      if (beta == 0.0 || criterion_met(criterion, tol, beta, beta_b, beta0)) {
        _mork_print_stat_msg("GMRES exit, rel.-res.: %e.", relres);
        if (x_best) vec_copy(x_best, x);
        met = true;
        break;
      }
      if (!std::isfinite(beta) || i > maxiter) break;
    }
  }
  return close_run(title, timer, i, relres, S);
}

}  // namespace

int solve_gmres_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                             int* status, int criterion, int restart, solver* S) {
  return status_run(
      status, [&](bool& met) { return gmres(A, x, x_best, b, P, maxiter, tol, noimp, criterion, restart, met, S); });
}

extern "C" {

int solve_gmres_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                      int criterion, int restart, solver* S) {
  int status = 0;
  return solve_gmres_param_status(A, x, x_best, b, P, maxiter, tol, noimp, &status, criterion, restart, S);
}

int solve_gmres(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon) {
  return solve_gmres_param(A, x, nullptr, b, P, maxiter, epsilon, maxiter, 0, 100, S);
}

}  // extern "C"
