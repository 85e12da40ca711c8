// LSQR on a whole matrix and on a restricted submatrix: one iteration, two operator pairs.
#include "iterative/krylov/solver_lsqr.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "iterative/runtime/mork_runtime.h"

// Solves min ||Op x - b||, optionally damped, by LSQR, where Op is a matrix, its transpose, or
// either of these on a restricted submatrix. The two entry points check shapes and records, pack
// the choice into an Operator and hand it to run, which touches the matrix only through forward
// and adjoint. Each step of run extends a bidiagonalization, removes the new entries by plane
// rotations, updates x and cheap norm estimates, and lets stop_reason decide. The resulting istop
// is also the index into these messages, so their order must match its codes. Settings and results
// travel in two records that lsqr_init allocates and lsqr_free releases.
const char* const lsqr_msg[kLsqrStops] = {
    "The exact solution is x = x0",
    "The residual Ax - b is small enough, given ATOL and BTOL",
    "The least squares error is small enough, given ATOL",
    "The estimated condition number has exceeded CONLIM",
    "The residual Ax - b is small enough, given machine precision",
    "The least squares error is small enough, given machine precision",
    "The estimated condition number has exceeded machine precision",
    "The iteration limit has been reached",
};

lsqr_param* mork_lsqr_param = nullptr;
lsqr_output* mork_lsqr_output = nullptr;

// Both records are allocated before either caller pointer is written, so a failure leaves *param
// and *output as they were. The output record is all zero, hence var starts null and no variances
// are computed unless the caller asks for them.
void lsqr_init(lsqr_param** param, lsqr_output** output) {
  VANDRIX_MORK_CHECK(param != nullptr);
  VANDRIX_MORK_CHECK(output != nullptr);
  auto* o = static_cast<lsqr_output*>(_mork_calloc(1, sizeof(lsqr_output)));
  lsqr_param* p = nullptr;
  try {
    p = static_cast<lsqr_param*>(_mork_calloc(1, sizeof(lsqr_param)));
  } catch (...) {
    // The second allocation failed: the first record has no other owner yet, so it is released
    // before the error goes on.
    _mork_free(o);
    throw;
  }
  p->damp = 0.0;
  p->atol = 1e-8;
  p->btol = 1e-8;
  // 0 turns the condition limit off: run then uses a threshold of 0 for 1 / acond.
  p->conlim = 0.0;
  p->itnlim = 50;
  p->print = 1;
  *param = p;
  *output = o;
}

void lsqr_free(lsqr_param* param, lsqr_output* output) {
  // var belongs to the output record once run has allocated it, so it goes before the record that
  // holds its pointer.
  if (output) vec_release(output->var);
  _mork_free(output);
  _mork_free(param);
}

namespace {

using Owned = std::unique_ptr<vec, decltype(&vec_release)>;

// A zeroed real work vector, released also when a later allocation or product throws out of run.
Owned owned(std::int32_t n) { return Owned(vec_new_zero(static_cast<std::uint32_t>(n), 0), &vec_release); }

double norm2(const vec* v) {
  double s = 0.0;
  for (std::int32_t i = 0; i < v->n; ++i) s += v->v[i] * v->v[i];
  return std::sqrt(s);
}

void scale(vec* v, double s) {
  for (std::int32_t i = 0; i < v->n; ++i) v->v[i] *= s;
}

// An empty x has no entry to show, so the log prints 0 for it.
double first(const vec* x) { return x->n > 0 ? x->v[0] : 0.0; }

// The operator of one run: forward(v, u, beta) makes u := Op v + beta u and adjoint(u, v,
// beta) v := Op^T u + beta v (beta 0: the target is not read).
struct Operator {
  // run builds u with rows entries and v, w and dk with cols entries. The two entry points fill
  // the members by position, so their order here matters.
  std::int32_t rows, cols;  // Op's shape: b has rows entries, x cols
  std::uint32_t full_m, full_n;  // the whole matrix, for the report
  bool transposed;
  const smat* A;
  const rs_info* rs;  // null: the whole matrix

  // The transposed flag swaps the product that is called, so run never needs to know which way
  // round the matrix is used. Any change here needs its mirror in adjoint: the recurrences hold
  // only while the two are exact transposes.
  void forward(const vec* v, vec* u, double beta) const {
    if (rs) {
      if (transposed) smat_gemv_trans_rs(A, v, u, rs, 1.0, beta);
      else smat_gemv_rs(A, v, u, rs, 1.0, beta);
    } else {
      if (transposed) smat_gemv_trans(A, v, u, 1.0, beta);
      else smat_gemv(A, v, u, 1.0, beta);
    }
  }
  void adjoint(const vec* u, vec* v, double beta) const {
    if (rs) {
      if (transposed) smat_gemv_rs(A, u, v, rs, 1.0, beta);
      else smat_gemv_trans_rs(A, u, v, rs, 1.0, beta);
    } else {
      if (transposed) smat_gemv(A, u, v, 1.0, beta);
      else smat_gemv_trans(A, u, v, 1.0, beta);
    }
  }
};

void print_line(int itn, const vec* x, double r1norm, double r2norm, double c1, double c2) {
  std::printf("%6d %12.5e", itn, first(x));
  std::printf(" %10.3e %10.3e", r1norm, r2norm);
  std::printf("  %8.1e %8.1e \n", c1, c2);
}

// The run's settings, as the banner of the printed log.
void print_banner(const Operator& op, const lsqr_param* param, bool wantvar) {
  std::printf(op.transposed ? "LSQR            Least-squares solution of A'x = b\n"
                            : "LSQR            Least-squares solution of  Ax = b\n");
  std::printf("The matrix A has %8d rows  and %8d cols\n", static_cast<int>(op.full_m), static_cast<int>(op.full_n));
  std::printf("damp = %20.14e    wantvar = %8d\n", param->damp, wantvar ? 1 : 0);
  std::printf("atol = %8.2e                 conlim = %8.2e\n", param->atol, param->conlim);
  std::printf("btol = %8.2e                 itnlim = %8d\n", param->btol, param->itnlim);
}

// The stopping reason of a step, 0 to go on: the first that holds of 1 (b within rtol),
// 2 (the least-squares test within atol), 3 (the condition estimate reaches conlim), 4 to 6
// (the same three tests at machine precision) and 7 (the step limit).
int stop_reason(bool at_limit, double test1, double test2, double test3, double tt, double rtol, double ctol,
                double atol) {
  // Later assignments override earlier ones, so the tests run from weakest to strongest reason. If
  // the last permitted step has test1 = 1e-9 and rtol = 1e-8, istop goes from 7 to 1 and the run
  // counts as converged. A NaN test value fails its comparison and leaves istop alone.
  int istop = 0;
  if (at_limit) istop = 7;
  // True once test3 is too small to change 1.0 in double arithmetic, about 1.1e-16, so the run
  // ends even with zero tolerances.
  if (1.0 + test3 <= 1.0) istop = 6;
  if (1.0 + test2 <= 1.0) istop = 5;
  if (1.0 + tt <= 1.0) istop = 4;
  if (test3 <= ctol) istop = 3;
  if (test2 <= atol) istop = 2;
  if (test1 <= rtol) istop = 1;
  return istop;
}

// The closing lines of the printed log: the reason, the estimates and the solution.
void print_summary(const vec* x, const lsqr_output* out) {
  std::printf("LSQR finished\n");
  std::printf("%s\n\n", lsqr_msg[out->istop]);
  std::printf("istop =%8d   r1norm =%8.1e    anorm =%8.1e   arnorm =%8.1e\n", out->istop, out->r1norm, out->anorm,
              out->arnorm);
  std::printf("itn   =%8d   r2norm =%8.1e    acond =%8.1e   xnorm  =%8.1e\n", out->itn, out->r2norm, out->acond,
              out->xnorm);
  std::printf("\nSolution: ");
  std::fflush(stdout);
  vec_print(x);
}

// Overwrites x, starting from zero whatever it held, and fills out. A non-null out->var on entry
// is a request for variances: a new zero vector of x's length takes its place and gathers the
// squares of dk. The caller must have checked the lengths, since the copies below use b->n and
// x->n on vectors sized by op.
void run(const Operator& op, vec* x, const vec* b, const lsqr_param* param, lsqr_output* out) {
  const bool print = param->print == 1;
  const bool wantvar = out->var != nullptr;
  if (wantvar) out->var = vec_new_zero(static_cast<std::uint32_t>(x->n), 0);
  const double damp = param->damp;
  if (print) print_banner(op, param, wantvar);
  const double ctol = param->conlim > 0.0 ? 1.0 / param->conlim : 0.0;
  out->istop = 0;
  out->itn = 0;
  out->anorm = 0.0;
  out->acond = 0.0;
  out->xnorm = 0.0;
  Owned u = owned(op.rows);
  for (std::int32_t i = 0; i < b->n; ++i) u->v[i] = b->v[i];
  for (std::int32_t i = 0; i < x->n; ++i) x->v[i] = 0.0;
  double beta = norm2(u.get());
  double alpha = 0.0;
  Owned v = owned(op.cols);
  if (beta > 0.0) {
    scale(u.get(), 1.0 / beta);
    op.adjoint(u.get(), v.get(), 0.0);
    alpha = norm2(v.get());
  }
  out->arnorm = alpha * beta;
  // Either b = 0 or Op^T b = 0. In both cases x = 0 already solves the least-squares problem, and
  // going on would divide by zero.
  if (alpha * beta == 0.0) {
    if (print) std::printf("%s\n", lsqr_msg[0]);
    return;
  }
  if (alpha > 0.0) scale(v.get(), 1.0 / alpha);
  Owned w = owned(op.cols);
  for (std::int32_t i = 0; i < w->n; ++i) w->v[i] = v->v[i];
  Owned dk = owned(op.cols);

  // With x = 0 the residual is b itself, so both norms start at beta.
  out->r1norm = out->r2norm = beta;
  double rhobar = alpha, phibar = beta;
  const double bnorm = beta, dampsq = damp * damp;
  // cs2 = -1 and sn2 = 0 make the first step give delta = 0 and gambar = rho, hence xnorm = |phi /
  // rho|, which is exactly the length of the first x because w is then a unit vector.
  double ddnorm = 0.0, res2 = 0.0, xxnorm = 0.0, z = 0.0, cs2 = -1.0, sn2 = 0.0;
  double anorm = 0.0, acond = 0.0, xnorm = 0.0, arnorm = out->arnorm, r1norm = beta, r2norm = beta;
  const std::int32_t nprint = op.transposed ? static_cast<std::int32_t>(op.full_m) : static_cast<std::int32_t>(op.full_n);
  if (print) {
    std::printf("   Itn      x(1)       r1norm     r2norm  Compatible   LS      Norm A   Cond A \n");
    print_line(0, x, r1norm, r2norm, 1.0, alpha / beta);
  }
  int istop = 0, itn = 0;
  const int itnlim = param->itnlim;
  while (itn < itnlim) {
    ++itn;
    // The next beta u and alpha v of the bidiagonalization.
    op.forward(v.get(), u.get(), -alpha);
    beta = norm2(u.get());
    // beta = 0 means the bidiagonalization has ended; v and alpha keep their values. For the
    // identity and b = e1, step 1 gives beta = 0, rho = 1, phi = 1 and phibar = 0, so x = e1 and
    // test1 = 0 stops with reason 1.
    if (beta > 0.0) {
      scale(u.get(), 1.0 / beta);
      // Must come before alpha is replaced below: the sum needs the alpha paired with this beta.
      // From anorm = 0, alpha = 2, beta = 1 and damp = 2 it becomes sqrt(4 + 1 + 4) = 3.
      anorm = std::sqrt(anorm * anorm + alpha * alpha + beta * beta + dampsq);
      op.adjoint(u.get(), v.get(), -beta);
      alpha = norm2(v.get());
      if (alpha > 0.0) scale(v.get(), 1.0 / alpha);
    }
    // The damping, then beta, eliminated by plane rotations.
    const double rhobar1 = std::sqrt(rhobar * rhobar + dampsq);
    // With rhobar = 3, damp = 4 and phibar = 10: rhobar1 = 5, cs1 = 0.6, sn1 = 0.8, psi = 8 and
    // the new phibar = 6. The rotation keeps 36 + 64 = 100; psi is the part later steps cannot
    // reduce, so res2 collects it.
    const double cs1 = rhobar / rhobar1, sn1 = damp / rhobar1;
    const double psi = sn1 * phibar;
    phibar = cs1 * phibar;
    const double rho = std::sqrt(rhobar1 * rhobar1 + beta * beta);
    const double cs = rhobar1 / rho, sn = beta / rho;
    const double theta = sn * alpha;
    rhobar = -cs * alpha;
    const double phi = cs * phibar;
    phibar = sn * phibar;
    const double tau = sn * phi;
    // x and w.
    const double t1 = phi / rho, t2 = -theta / rho;
    double dd = 0.0;
    // One pass, but the order inside matters: dk and x need the old w, and only then is w replaced
    // using the v of this step.
    for (std::int32_t i = 0; i < w->n; ++i) {
      const double d = w->v[i] / rho;
      dk->v[i] = d;
      dd += d * d;
      x->v[i] += t1 * w->v[i];
      w->v[i] = v->v[i] + t2 * w->v[i];
    }
    ddnorm += dd;
    if (wantvar)
      for (std::int32_t i = 0; i < dk->n; ++i) out->var->v[i] += dk->v[i] * dk->v[i];
    // ||x|| from the lower bidiagonal system.
    const double delta = sn2 * rho, gambar = -cs2 * rho;
    const double rhs = phi - delta * z;
    const double zbar = rhs / gambar;
    // zbar is a provisional last component, valid for this step only. The final z comes after the
    // next rotation and is what xxnorm accumulates, so xnorm has to be taken before that update.
    xnorm = std::sqrt(xxnorm + zbar * zbar);
    const double gamma = std::sqrt(gambar * gambar + theta * theta);
    cs2 = gambar / gamma;
    sn2 = theta / gamma;
    z = rhs / gamma;
    xxnorm += z * z;
    // The estimates and the tests.
    acond = anorm * std::sqrt(ddnorm);
    res2 += psi * psi;
    r2norm = std::sqrt(phibar * phibar + res2);
    arnorm = alpha * std::fabs(tau);
    // r2norm includes the damping term and r1norm is ||b - Op x|| alone: r2norm = 5, damp = 2 and
    // xxnorm = 4 give sqrt(25 - 16) = 3. Rounding can push the difference below zero; the negative
    // sign of r1norm then reports it.
    const double r1sq = r2norm * r2norm - dampsq * xxnorm;
    r1norm = std::sqrt(std::fabs(r1sq));
    if (r1sq < 0.0) r1norm = -r1norm;
    const double test1 = r2norm / bnorm;
    const double test2 = arnorm / (anorm * r2norm);
    const double test3 = 1.0 / acond;
    const double tt = test1 / (1.0 + anorm * xnorm / bnorm);
    // The tolerance on test1 grows with the solution: atol = btol = 1e-8, anorm = 10, xnorm = 2
    // and bnorm = 4 give 1e-8 + 5e-8 = 6e-8.
    const double rtol = param->btol + param->atol * anorm * xnorm / bnorm;
    istop = stop_reason(itn >= itnlim, test1, test2, test3, tt, rtol, ctol, param->atol);
    // Small problems log every step. Larger ones log the first ten, those near the limit, every
    // tenth, and steps close to or at a stop.
    if (print && (nprint <= 40 || itn <= 10 || itn >= itnlim - 10 || itn % 10 == 0 || test3 <= 2.0 * ctol ||
                  test2 <= 10.0 * param->atol || test1 <= 10.0 * rtol || istop != 0)) {
      std::printf("%6d %12.5e", itn, first(x));
      std::printf(" %10.3e %10.3e", r1norm, r2norm);
      std::printf("  %8.1e %8.1e", test1, test2);
      std::printf(" %8.1e %8.1e \n", anorm, acond);
    }
    if (istop > 0) break;
  }
  out->istop = istop;
  out->itn = itn;
  out->r1norm = r1norm;
  out->r2norm = r2norm;
  out->anorm = anorm;
  out->acond = acond;
  out->arnorm = arnorm;
  out->xnorm = xnorm;
  if (print) print_summary(x, out);
}

void check_records(const vec* x, const vec* b, const lsqr_param* param, const lsqr_output* output) {
  VANDRIX_MORK_CHECK(x != nullptr);
  VANDRIX_MORK_CHECK(b != nullptr);
  VANDRIX_MORK_CHECK(param != nullptr);
  VANDRIX_MORK_CHECK(output != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == 0 && b->is_complex == 0);
  // run writes x, so sharing storage would destroy the caller's b. Empty vectors may share a
  // pointer.
  VANDRIX_MORK_CHECK(x->v != b->v || x->n == 0);
}

}  // namespace

void lsqr(const smat* A, int transposed, vec* x, const vec* b, const lsqr_param* param, lsqr_output* output) {
  VANDRIX_MORK_CHECK(A != nullptr);
  check_records(x, b, param, output);
  VANDRIX_MORK_CHECK(A->is_complex == 0);
  VANDRIX_MORK_CHECK(A->a != nullptr);
  const bool t = transposed != 0;
  const auto rows = static_cast<std::int32_t>(t ? A->n : A->m), cols = static_cast<std::int32_t>(t ? A->m : A->n);
  // b lies in the range of Op and x in its domain, so a transposed 5 x 3 matrix needs b of length
  // 3 and x of length 5.
  VANDRIX_MORK_CHECK(b->n == rows);
  VANDRIX_MORK_CHECK(x->n == cols);
  run(Operator{rows, cols, A->m, A->n, t, A, nullptr}, x, b, param, output);
}

void lsqr_rs(const smat* A, int transposed, vec* x, const vec* b, const lsqr_param* param, lsqr_output* output,
             const rs_info* rs) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(rs != nullptr);
  check_records(x, b, param, output);
  VANDRIX_MORK_CHECK(! A->sym);
  VANDRIX_MORK_CHECK(A->is_complex == 0);
  // Has to precede the lines below, which read the row list and column count of rs.
  rs_info_check(A, rs);
  VANDRIX_MORK_CHECK(rs->row_lst->n == static_cast<std::uint32_t>(b->n));
  VANDRIX_MORK_CHECK(rs->col_cnt == x->n);
  const bool t = transposed != 0;
  const auto nrows = static_cast<std::int32_t>(rs->row_lst->n);
  // transposed: Ahat^T maps the row space to the column space, so b and x exchange roles.
  // Both lengths are tested as for the plain form; the tested lengths then fit only a square
  // submatrix.
  if (t) VANDRIX_MORK_CHECK(nrows == rs->col_cnt);
  run(Operator{t ? rs->col_cnt : nrows, t ? nrows : rs->col_cnt, A->m, A->n, t, A, rs}, x, b, param, output);
}
