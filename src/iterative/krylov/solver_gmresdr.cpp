// GMRES with deflated restarting and right preconditioning.
#include "iterative/krylov/solver_gmresdr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"
#include "iterative/linalg/dm.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using namespace vdx::mork::krylov;
using vdx::mork::criterion_met;
using vdx::mork::debug_line;
using vdx::mork::solve_precon;

constexpr char kUnit[] = "src/MORK/corelib/solver_gmresdr";
// The harmonic Ritz vectors kept at a restart.
constexpr int kKept = 20;
// The restart length of the exported forms.
constexpr int kRestart = 50;
// The rows of V one block of the change of basis takes (512 rows of the m+1 = 51 columns:
// about 200 KB, in cache while their product is formed).
constexpr std::int32_t kPanelRows = 512;

// A dm of the run, released however the run ends.
class Dense {
 public:
  Dense(std::int32_t m, std::int32_t n) : d_(dm_new(m, n)) {
    if (!d_)
      throw vdx::mork::Failure(vdx::mork::FailureKind::memory, vdx::mork::kStatusMemory,
                               "GMRESDR: no memory for a dense matrix");
  }
  ~Dense() { dm_free(&d_); }
  Dense(const Dense&) = delete;
  Dense& operator=(const Dense&) = delete;
  operator dm*() const { return d_; }
  dm* operator->() const { return d_; }

 private:
  dm* d_;
};

// D treated as its m x n top-left block for a while.
class Block {
 public:
  Block(dm* D, std::int32_t m, std::int32_t n) : D_(D), m_(D->m), n_(D->n) {
    D->m = m;
    D->n = n;
  }
  ~Block() {
    D_->m = m_;
    D_->n = n_;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

 private:
  dm* D_;
  std::int32_t m_, n_;
};

// A real view of `len` values.
vec view(double* values, std::int32_t len) {
  vec v;
  vec_init(&v, static_cast<std::uint32_t>(len));
  v.v = values;
  return v;
}

// The storage of one run.
struct Workspace {
  Workspace(std::int32_t n_, std::int32_t m_)
      : n(n_),
        m(m_),
        cs(m + 1, false),
        sn(m + 1, false),
        tau(m + 1, false),
        lwork(std::max(8 * (m + 1), n)),
        g(m + 1, false),
        work(lwork, false),
        u(n, false),
        z(n, false),
        V(n, m + 1),
        H(m + 1, m),
        R(m + 1, m),
        P(m + 1, kKept + 1),
        S(m, m) {
    work->n = n;  // the true residual at a restart; all lwork entries for LAPACK
  }
  double* lapack_work() const { return work->v; }

  std::int32_t n, m;
  Work cs, sn;  // the rotations; at a restart the real and imaginary parts of the eigenvalues
  Work tau;     // the Householder scalars
  std::int32_t lwork;
  Work g;     // the rotated right-hand side of the least-squares problem
  Work work;  // LAPACK's work array; the true residual at a restart
  Work u;     // u = M x, accumulated over the cycles (x itself is written at the end)
  Work z;     // M^-1 of a basis vector, of u
  Dense V;    // the basis, n x (m+1)
  Dense H;    // the projected matrix of the cycle, (m+1) x m
  Dense R;    // H's columns rotated (and, after a restart, the QR factors of the kept block)
  Dense P;    // the kept harmonic Ritz vectors and the residual direction, (m+1) x 21
  Dense S;    // LU factors for the harmonic problem, then its eigenvectors; y in column 0
};

// r := b - A M^-1 u into the work vector.
void true_residual(Workspace& ws, smat* A, precon* P, const vec* b) {
  solve_precon(ws.z, P, ws.u);
  smat_vecmul(ws.work, A, ws.z);
  vec_axpy(ws.work, ws.work, b, -1.0);
}

// The plain restart from the current iterate: V's column 0 := r / |r|, g := |r| e_0, H := 0.
// Returns |r|.
double plain_restart(Workspace& ws, smat* A, precon* P, const vec* b) {
  true_residual(ws, A, P, b);
  const double beta = vec_euclid_norm(ws.work);
  double* v0 = ws.V->values;
  std::copy_n(ws.work->v, ws.n, v0);
  if (beta > 0.0)
    for (std::int32_t i = 0; i < ws.n; ++i) v0[i] /= beta;
  vec_set(ws.g, 0.0);
  ws.g->v[0] = beta;
  dm_set(ws.H, 0.0);
  return beta;
}

// A failed LAPACK call of a restart: its warning, then the plain restart.
double fall_back(Workspace& ws, smat* A, precon* P, const vec* b, const char* routine, int info, int steps) {
  _mork_print_warn_msg("GMRESDR: %s failed (info %d) at the restart after step %d; restarting without deflation.",
                       routine, info, steps);
  return plain_restart(ws, A, P, b);
}

// The restart after a full cycle: u += V_m y, then deflation. Returns the number of vectors
// kept (the column the next cycle starts at), 0 after a plain restart; *beta := the residual
// norm of a plain restart (untouched otherwise).
int restart(Workspace& ws, smat* A, precon* Pc, const vec* b, int steps, double* beta) {
  const std::int32_t n = ws.n, m = ws.m, ldh = m + 1;
  dm* V = ws.V;
  dm* H = ws.H;
  dm* R = ws.R;
  dm* P = ws.P;
  dm* S = ws.S;
  double* g = ws.g->v;
  double* work = ws.lapack_work();

  // 1. y := R_m^-1 g[0..m-1], u := u + V[:, 0..m-1] y.
  double* y = S->values;
  std::copy_n(g, m, y);
  c_dtrsv('U', 'N', 'N', m, R->values, ldh, y, 1);
  {
    const Block cols(V, n, m);
    const vec yv = view(y, m);
    dm_gemv('N', V, &yv, ws.u, 1.0, 1.0);
  }

  // 2. The harmonic problem H_m + eta^2 H_m^-T e_m e_m^T, with f = (H_m^-T e_m, -1/eta) in
  //    column 20 of P.
  dm_copy_sub_matrix(H, R, m, m, 0, 0);
  const double eta = H->values[static_cast<std::int64_t>(m - 1) * ldh + m];
  double* f = P->values + static_cast<std::int64_t>(kKept) * ldh;
  std::fill_n(f, m, 0.0);
  f[m - 1] = 1.0;
  f[m] = -1.0 / eta;
  {
    const Block square(R, m, m);
    dm_copy(R, S);
  }
  vec fv = view(f, m);
  dm_solve_vec(S, &fv, 'T');  // a singular H_m: its warning, f stays e_m
  double* last = R->values + static_cast<std::int64_t>(m - 1) * ldh;
  for (std::int32_t i = 0; i < m; ++i) last[i] += eta * eta * f[i];

  // 3. Its eigenvalues (into the rotations' storage) and right eigenvectors (into S).
  double unused = 0.0;
  int info = c_dgeev('N', 'V', m, R->values, ldh, ws.cs->v, ws.sn->v, &unused, 1, S->values, m, work, ws.lwork);
  S->factored = 0;
  if (info != 0) {
    *beta = fall_back(ws, A, Pc, b, "dgeev", info, steps);
    return 0;
  }
  const double* wi = ws.sn->v;

  // 4., 5. By increasing modulus; 19 kept when the 20th opens a complex pair, f then in
  //    column 19.
  std::int32_t* idx = S->pivots;
  ils_sort_eigenvalues(ws.cs->v, wi, work, idx, m);
  int kept = kKept;
  if (wi[idx[kKept - 1]] > 0.0) {
    kept = kKept - 1;
    std::copy_n(f, m + 1, P->values + static_cast<std::int64_t>(kept) * ldh);
  }

  // 6. The eigenvector columns (a pair as its real and imaginary parts), last row 0,
  //    orthonormalised as an m x kept matrix.
  dm_set_sub_matrix(P, 1, kept, m, 0, 0.0);
  {
    const Block rows(P, m, kept);
    dm_copy_from_columns(P, S, idx, kept);
    dm_orthonormalise(P);
  }
  // 7. f against the kept columns (one pass), of unit norm.
  {
    const Block cols(P, m + 1, kept + 1);
    dm_orthogonalise_column(P, kept, nullptr, 1);
  }
  vec fk = view(P->values + static_cast<std::int64_t>(kept) * ldh, m + 1);
  vec_scale(&fk, 1.0 / vec_euclid_norm(&fk));

  // 8. The new projected matrix: R := H P_kept, H := P^T R on its (kept+1) x kept block.
  {
    const Block r(R, m + 1, kept);
    const Block p(P, m, kept);
    dm_gemm('N', 'N', H, P, R, 1.0, 0.0);
  }
  dm_set(H, 0.0);
  {
    const Block h(H, kept + 1, kept);
    const Block p(P, m + 1, kept + 1);
    const Block r(R, m + 1, kept);
    dm_gemm('T', 'N', P, R, H, 1.0, 0.0);
  }

  // 9. The new basis V[:, 0..kept] := V P, as V Q times R with P = QR. The next cycle
  //    overwrites V's columns after kept, so only V's first kept+1 columns times Q are made:
  //    Q's first kept+1 columns (Q applied to the identity's), times R, into R's storage (free
  //    until step 11), then V's rows block by block times that small matrix, each block's
  //    product (level 3) formed in the work array and copied back into the block.
  info = c_dgeqrf(m + 1, kept + 1, P->values, ldh, ws.tau->v, work, ws.lwork);
  if (info != 0) {
    *beta = fall_back(ws, A, Pc, b, "dgeqrf", info, steps);
    return 0;
  }
  double* QR = R->values;
  std::fill_n(QR, static_cast<std::int64_t>(ldh) * (kept + 1), 0.0);
  for (int k = 0; k <= kept; ++k) QR[static_cast<std::int64_t>(k) * ldh + k] = 1.0;
  info = c_dormqr('L', 'N', m + 1, kept + 1, kept + 1, P->values, ldh, ws.tau->v, QR, ldh, work, ws.lwork);
  if (info != 0) {
    *beta = fall_back(ws, A, Pc, b, "dormqr", info, steps);
    return 0;
  }
  c_dtrmm('R', 'U', 'N', 'N', m + 1, kept + 1, 1.0, P->values, ldh, QR, ldh);
  R->factored = 0;
  const std::int32_t panel = std::max<std::int32_t>(1, std::min<std::int32_t>(kPanelRows, ws.lwork / (kept + 1)));
  for (std::int32_t i0 = 0; i0 < n; i0 += panel) {
    const std::int32_t rows = std::min(panel, n - i0);
    c_dgemm('N', 'N', rows, kept + 1, m + 1, 1.0, V->values + i0, n, QR, ldh, 0.0, work, rows);
    for (int k = 0; k <= kept; ++k)
      std::copy_n(work + static_cast<std::int64_t>(k) * rows, rows, V->values + static_cast<std::int64_t>(k) * n + i0);
  }
  V->factored = 0;

  // 10. The true residual as the new right-hand side: g[0..kept] := V[:, 0..kept]^T r.
  true_residual(ws, A, Pc, b);
  {
    const Block cols(V, n, kept + 1);
    dm_gemv('T', V, ws.work, ws.g, 1.0, 0.0);
  }
  // 11. R := H, QR-factored on its (kept+1) x kept block; g := Q^T g.
  dm_copy(H, R);
  info = c_dgeqrf(kept + 1, kept, R->values, ldh, ws.tau->v, work, ws.lwork);
  if (info == 0) info = c_dormqr('L', 'T', kept + 1, 1, kept, R->values, ldh, ws.tau->v, g, ldh, work, ws.lwork);
  if (info != 0) {
    *beta = fall_back(ws, A, Pc, b, "dgeqrf", info, steps);
    return 0;
  }
  debug_line(kUnit, "     - Restart after step %d: %d harmonic Ritz vectors kept.", steps, kept);
  return kept;
}

}  // namespace

int do_gmresdr(smat* A, precon* P, vec* b, vec* x, vec* x_best, int maxiter, double tol, int noimp, int criterion,
               int m, solver* S, bool* met) {
  if (met) *met = false;
  check_operands(A, x, x_best, b, /*real_only=*/true);
  VANDRIX_MORK_CHECK(m > kKept);
  char label[32];
  std::snprintf(label, sizeof label, "GMRESDR (%d)", m);
  _mork_print_stat_msg("[GMRESRD (%d) solving...]", m);
  debug_line(kUnit, "     - Using %s stopping criterion.", vdx::mork::criterion_name(criterion));
  if (noimp < maxiter) debug_line(kUnit, "     - Max %d iters w/out improvement.", noimp);
  timeval timer;
  start_timing(&timer);

  const std::int32_t n = x->n, ldh = m + 1;
  Workspace ws(n, m);
  dm* V = ws.V;
  dm* H = ws.H;
  dm* R = ws.R;
  double* g = ws.g->v;
  double* cs = ws.cs->v;
  double* sn = ws.sn->v;

  const double beta0 = vec_euclid_norm(b);
  _mork_print_stat_msg("Preconditioned residual:    %e", beta0);
  _mork_print_stat_msg("Norm of RHS:                %e", beta0);
  const double nb = beta0 == 0.0 ? 1.0 : beta0;

  int steps = 0;
  int last = -1;  // the last column of the solution's combination; -1: none
  double relres = 1.0;
  bool converged = false;
  if (beta0 == 0.0) {
    // x = 0 solves it; the first basis vector b / 0 does not exist.
    relres = 0.0;
    converged = true;
  } else if (maxiter >= 0) {
    double* v0 = V->values;
    for (std::int32_t i = 0; i < n; ++i) v0[i] = b->v[i] / beta0;
    g[0] = beta0;
    dm_set(H, 0.0);
    int j = 0, kc = 0;
    double prev = 1.0;
    for (;;) {
      // The Arnoldi step of column j: w := A M^-1 v_j straight into column j+1.
      vec v, w, h;
      dm_assign_vector(V, &v, j);
      dm_assign_vector(V, &w, j + 1);
      solve_precon(ws.z, P, &v);
      smat_vecmul(&w, A, ws.z);
      // Two passes of Gram-Schmidt, both passes' coefficients into column j of R.
      dm_assign_vector(R, &h, j);
      std::fill_n(h.v, j + 1, 0.0);
      dm_orthogonalise_column(V, j + 1, &h, 2);
      h.v[j + 1] = vec_euclid_norm(&w);
      vec_scale(&w, 1.0 / h.v[j + 1]);
      // The unrotated column into H.
      std::copy_n(h.v, j + 2, H->values + static_cast<std::int64_t>(j) * ldh);
      H->factored = 0;
      // The transposed orthogonal factor of the last restart, then this cycle's rotations.
      if (kc > 0) {
        const int info =
            c_dormqr('L', 'T', kc + 1, 1, kc, R->values, ldh, ws.tau->v, h.v, ldh, ws.lapack_work(), ws.lwork);
        VANDRIX_MORK_CHECK(info == 0);
      }
      for (int i = kc; i < j; ++i) c_dlartv(1, &h.v[i], 1, &h.v[i + 1], 1, &cs[i], &sn[i], 1);
      double r = 0.0;
      c_dlartg(h.v[j], h.v[j + 1], &cs[j], &sn[j], &r);
      h.v[j] = r;
      h.v[j + 1] = 0.0;
      R->factored = 0;
      g[j + 1] = 0.0;
      c_dlartv(1, &g[j], 1, &g[j + 1], 1, &cs[j], &sn[j], 1);

      ++steps;
      const double e = std::fabs(g[j + 1]);
      relres = e / nb;
      vdx::mork::monitor_step(b, steps, relres);
      converged = criterion_met(criterion, tol, e, nb, beta0);
      if (converged || steps >= maxiter) {
        last = j;
        break;
      }
      _mork_print_stat_msg("[GMRESDR step %3d,  rel.res.: %.3e,  rate: %2.3f]", steps, relres, relres / prev);
      prev = relres;
      if (j + 1 < m) {
        ++j;
        continue;
      }
      double beta = -1.0;
      kc = restart(ws, A, P, b, steps, &beta);
      if (beta == 0.0) {
        // The plain restart found the current iterate exact.
        relres = 0.0;
        converged = criterion_met(criterion, tol, 0.0, nb, beta0);
        break;
      }
      j = kc;
    }
  }

  // The end: u := u + V[:, 0..last] y, x := M^-1 u.
  if (last >= 0) {
    double* y = ws.S->values;
    std::copy_n(g, last + 1, y);
    c_dtrsv('U', 'N', 'N', last + 1, R->values, ldh, y, 1);
    const Block cols(V, n, last + 1);
    const vec yv = view(y, last + 1);
    dm_gemv('N', V, &yv, ws.u, 1.0, 1.0);
  }
  if (beta0 == 0.0)
    vec_set(ws.z, 0.0);
  else
    solve_precon(ws.z, P, ws.u);
  vec_copy(x, ws.z);
  if (x_best) vec_copy(x_best, x);
  if (met) *met = converged;
  return close_run(label, timer, steps, relres, S);
}

int solve_gmresdr_param_status(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                               int* status, int criterion, int restart, solver* S) {
  (void)noimp;
  (void)criterion;
  (void)restart;
  return guarded_run(status, [&](int& st) {
    st = 0;
    bool met = false;
    const int steps = do_gmresdr(A, P, b, x, x_best, maxiter, tol, maxiter, 0, kRestart, S, &met);
    st = met ? 0 : -100;
    return steps;
  });
}

extern "C" {

int solve_gmresdr_param(smat* A, vec* x, vec* x_best, vec* b, precon* P, int maxiter, double tol, int noimp,
                        int criterion, int restart, solver* S) {
  int status = 0;
  return solve_gmresdr_param_status(A, x, x_best, b, P, maxiter, tol, noimp, &status, criterion, restart, S);
}

int solve_gmresdr(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon) {
  int status = 0;
  return guarded_run(&status,
                     [&](int&) { return do_gmresdr(A, P, b, x, nullptr, maxiter, epsilon, maxiter, 0, kRestart, S); });
}

}  // extern "C"
