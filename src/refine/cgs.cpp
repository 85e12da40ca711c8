#include "refine/cgs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/scalar_traits.h"
#include "core/vector_kernels.h"

namespace vdx::refine {

long cgs_work_length(int n, int nrhs, int nproc) noexcept {
  const long m = nrhs < 1 ? 1 : nrhs;
  const long t = nproc < 1 ? 1 : nproc;
  return 7L * (n < 0 ? 0 : n) * m + 9L * m + 2L * t * m;
}

// ---------------------------------------------------------------------------------------
// Trace records.

std::string format_count(int count) {
  if (count < -99 || count > 999) return "****";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3d.", count);
  return buf;
}

std::string format_exponent(double value, int width) {
  std::string s;
  if (std::isnan(value)) {
    s = "NaN";
  } else if (std::isinf(value)) {
    s = value < 0 ? "-Infinity" : "Infinity";
  } else if (value == 0.0) {
    s = std::signbit(value) ? "-0.000E+00" : "0.000E+00";
  } else {
    // value = d.dd x 10^e (rounded to three digits) = 0.ddd x 10^(e + 1)
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2e", std::fabs(value));
    const int e = std::atoi(buf + 5) + 1;
    s = value < 0 ? "-0." : "0.";
    s += buf[0];
    s += buf[2];
    s += buf[3];
    char ex[24];
    if (e >= -99 && e <= 99)
      std::snprintf(ex, sizeof ex, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
    else
      std::snprintf(ex, sizeof ex, "%c%03d", e < 0 ? '-' : '+', std::abs(e));
    s += ex;
  }
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

void wr_test_cgs_(TraceRecord record, const char* text, int count, const double* values, int level) {
  if (level < 1) return;
  std::string line = text;
  switch (record) {
    case TraceRecord::init:
      line += format_count(count) + format_exponent(values[0]) + format_exponent(values[1]);
      break;
    case TraceRecord::iteration:
      line += format_count(count) + format_exponent(values[0]);
      break;
    case TraceRecord::header:
      line += format_exponent(values[0]) + format_exponent(values[1]);
      break;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

namespace {

using core::Count;

template <class T>
bool finite(T v) noexcept {
  if constexpr (core::is_complex_v<T>)
    return std::isfinite(v.real()) && std::isfinite(v.imag());
  else
    return std::isfinite(v);
}

// ||r_j||^2 / ||b_j||^2: 0 for a zero residual, infinite for a residual of a zero b_j.
double relative(double num, double den) noexcept {
  if (num == 0.0) return 0.0;
  if (den > 0.0) return num / den;
  return std::isnan(num) ? num : std::numeric_limits<double>::infinity();
}

// The iteration's state: the blocks of the work array and the call's constants.
//   block 0  r, the preconditioned residual (CG: the recurred residual)
//   block 1  products A p, A d and the residual b - A x of the iterate (CG: z = M^-1 r, then A p)
//   block 2  first b - A x, then the direction p
//   block 3  q (CG: the residual b - A x of the iterate)
//   block 4  v = M^-1 A p, then the correction d, then M^-1 A d
//   block 5  the shadow residual r~ (a copy of z0)
//   block 6  the best iterate
//   then 7 scalars per right-hand side (rho, rho_old, beta, alpha, beta and alpha after the
//   step, sigma), the squared norms of the right-hand sides, and the product's accumulators.
template <class T>
struct Krylov {
  using R = core::real_type_t<T>;
  const CsrView<T>& A;
  int n, nrhs, nproc;
  Count Y;
  T* work;
  T* acc;
  int threads[2];
  // Right-hand sides that take no more steps: those whose residual is below the tolerance
  // already (their x stays as it is), and in CGS those whose starting correction z0 is
  // exactly 0 (their rho and sigma vanish).
  std::vector<char> idle;
  std::vector<double> column_measure;  // ||r_j||^2 / ||b_j||^2 of the last residual

  Krylov(const CsrView<T>& a, int nrhs_, int nproc_, T* w)
      : A(a), n(a.n), nrhs(nrhs_), nproc(nproc_), Y(static_cast<Count>(a.n) * nrhs_), work(w) {
    acc = w + 7 * Y + 8L * nrhs;
    threads[0] = nproc;
    threads[1] = 100 * nproc;
    idle.assign(static_cast<std::size_t>(nrhs), 0);
    column_measure.assign(static_cast<std::size_t>(nrhs), 0.0);
  }
  T* block(int k) const noexcept { return work + k * Y; }
  T* column(T* v, int j) const noexcept { return v + static_cast<Count>(j) * n; }
  T& scalar(int slot, int j) const noexcept { return work[7 * Y + slot * nrhs + j]; }
  double& bnorm(int j) const noexcept { return reinterpret_cast<double*>(work + 7 * Y + 7L * nrhs)[j]; }

  void product(const T* v, T* out) const noexcept {
    matvec<T>(A.transposed, n, nrhs, storage_of(A.kind), threads, A.ia, A.ja, A.a, v, out, acc);
  }
  T dot(const T* u, const T* w) const noexcept { return core::vector_dot<T>(n, u, w, nproc); }
  double norm2(const T* u) const noexcept { return static_cast<double>(core::vector_norm2_squared<T>(n, u, nproc)); }
  // The relative residual of x: out := b - A x, then sqrt( max_j ||out_j||^2 / ||b_j||^2 );
  // NaN as soon as one column gives NaN.
  double residual_measure(const T* b, const T* x, T* out) noexcept {
    product(x, out);
    core::for_each_block(Y, nproc, core::grain_of<T>, [=](Count lo, Count hi) {
      for (Count i = lo; i < hi; ++i) out[i] = b[i] - out[i];
    });
    double m = 0.0;
    for (int j = 0; j < nrhs; ++j) {
      const double q = relative(norm2(column(out, j)), bnorm(j));
      column_measure[static_cast<std::size_t>(j)] = q;
      if (std::isnan(q)) return q;
      m = std::max(m, q);
    }
    return std::sqrt(m);
  }
  // Right-hand sides whose residual is below tol take no more steps.
  void settle(double tol) noexcept {
    for (int j = 0; j < nrhs; ++j)
      if (std::sqrt(column_measure[static_cast<std::size_t>(j)]) < tol) idle[static_cast<std::size_t>(j)] = 1;
  }
  // body(begin, end) over the entries of one column.
  template <class Body>
  void each(Body&& body) const noexcept {
    core::for_each_block(n, nproc, core::grain_of<T>, body);
  }
};

// Start of CGS: count = 0, q := 0, p := 0, rho_old := 1.
template <class T>
void cgs_i_(Krylov<T>& k, int& count) {
  count = 0;
  core::vector_clear<T>(k.Y, k.block(3), k.nproc);
  core::vector_clear<T>(k.Y, k.block(2), k.nproc);
  for (int j = 0; j < k.nrhs; ++j) k.scalar(1, j) = T(1);
}

// First half of a CGS step: rho = (r, r~), beta = rho / rho_old and the new direction
//   p := r + beta (2 q + beta p)          (p := r in the first step)
template <class T>
int cgs_a_(Krylov<T>& k, int& count) {
  ++count;
  T* r = k.block(0);
  T* p = k.block(2);
  T* q = k.block(3);
  T* rt = k.block(5);
  for (int j = 0; j < k.nrhs; ++j) k.scalar(0, j) = k.dot(k.column(r, j), k.column(rt, j));
  if (count == 1) {
    core::vector_copy<T>(k.Y, r, p, k.nproc);
    for (int j = 0; j < k.nrhs; ++j) k.scalar(2, j) = k.scalar(0, j);
    return 0;
  }
  for (int j = 0; j < k.nrhs; ++j) {
    if (k.idle[j]) {
      k.scalar(2, j) = T(0);
      continue;
    }
    const T rho = k.scalar(0, j), rho_old = k.scalar(1, j);
    if (std::abs(rho) > 1e15 * std::abs(rho_old)) return 1;
    const T beta = rho / rho_old;
    if (std::abs(beta) < 1e-45) return 2;
    k.scalar(2, j) = beta;
  }
  for (int j = 0; j < k.nrhs; ++j) {
    if (k.idle[j]) continue;
    const T beta = k.scalar(2, j);
    T* pj = k.column(p, j);
    const T* rj = k.column(r, j);
    const T* qj = k.column(q, j);
    k.each([=](Count b, Count e) {
      for (Count i = b; i < e; ++i) pj[i] = rj[i] + beta * (T(2) * qj[i] + beta * pj[i]);
    });
  }
  return 0;
}

// Second half: sigma = (v, r~), alpha = rho / sigma, then for every entry
//   u = r + beta q;  q := u - alpha v;  d := alpha (u + q) (over v);  x := x + d
template <class T>
int cgs_b_(Krylov<T>& k, int count, T* x) {
  T* r = k.block(0);
  T* q = k.block(3);
  T* v = k.block(4);
  T* rt = k.block(5);
  for (int j = 0; j < k.nrhs; ++j) {
    if (k.idle[j]) {
      k.scalar(3, j) = T(0);
      continue;
    }
    const T rho = k.scalar(0, j);
    const T sigma = k.dot(k.column(v, j), k.column(rt, j));
    k.scalar(6, j) = sigma;
    if (count > 1) {
      if (std::abs(rho) > 1e15 * std::abs(sigma)) return 3;
      const T alpha = rho / sigma;
      if (std::abs(alpha) < 1e-10) return 4;
      k.scalar(3, j) = alpha;
    } else {
      // The first step has no growth tests, but a vanishing sigma must not put NaN into x.
      if (sigma == T(0)) return 3;
      const T alpha = rho / sigma;
      if (!finite(alpha)) return 3;
      k.scalar(3, j) = alpha;
    }
  }
  for (int j = 0; j < k.nrhs; ++j) {
    if (k.idle[j]) {
      core::vector_clear<T>(k.n, k.column(v, j), k.nproc);
      continue;
    }
    const T alpha = k.scalar(3, j), beta = k.scalar(2, j);
    k.scalar(1, j) = k.scalar(0, j);
    const T* rj = k.column(r, j);
    T* qj = k.column(q, j);
    T* vj = k.column(v, j);
    T* xj = k.column(x, j);
    k.each([=](Count b, Count e) {
      for (Count i = b; i < e; ++i) {
        const T u = rj[i] + beta * qj[i];
        qj[i] = u - alpha * vj[i];
        vj[i] = alpha * (u + qj[i]);
        xj[i] += vj[i];
      }
    });
    k.scalar(4, j) = beta;
    k.scalar(5, j) = alpha;
  }
  return 0;
}

// CG, first step routine: rho_new = (z, r), beta = rho_new / rho (1 while rho is 0),
//   p := beta p + z
template <class T>
void cgstep1_(Krylov<T>& k) {
  T* r = k.block(0);
  T* z = k.block(1);
  T* p = k.block(2);
  for (int j = 0; j < k.nrhs; ++j) {
    if (k.idle[static_cast<std::size_t>(j)]) continue;
    const T rho_new = k.dot(k.column(z, j), k.column(r, j));
    const T rho = k.scalar(0, j);
    const T beta = rho != T(0) ? rho_new / rho : T(1);
    k.scalar(0, j) = rho_new;
    T* pj = k.column(p, j);
    const T* zj = k.column(z, j);
    k.each([=](Count b, Count e) {
      for (Count i = b; i < e; ++i) pj[i] = beta * pj[i] + zj[i];
    });
  }
}

// CG, second step routine: alpha = rho / (p, A p);  x := x + alpha p;  r := r - alpha A p.
// A column whose (p, A p) is negligible against rho != 0 has broken down (returns true; the
// column is left as it is). A column with rho = 0 has a zero residual and stays, and so does
// a column that has reached the tolerance.
template <class T>
bool cgstep2_(Krylov<T>& k, T* x) {
  const double eps = std::ldexp(1.0, -52);
  T* r = k.block(0);
  T* ap = k.block(1);
  T* p = k.block(2);
  bool broken = false;
  for (int j = 0; j < k.nrhs; ++j) {
    if (k.idle[static_cast<std::size_t>(j)]) continue;
    const T rho = k.scalar(0, j);
    if (rho == T(0)) continue;
    const T pq = k.dot(k.column(p, j), k.column(ap, j));
    if (100.0 * eps * std::abs(rho) >= std::abs(pq)) {
      broken = true;
      continue;
    }
    const T alpha = rho / pq;
    T* xj = k.column(x, j);
    T* rj = k.column(r, j);
    const T* pj = k.column(p, j);
    const T* apj = k.column(ap, j);
    k.each([=](Count b, Count e) {
      for (Count i = b; i < e; ++i) {
        xj[i] += alpha * pj[i];
        rj[i] -= alpha * apj[i];
      }
    });
  }
  return broken;
}

template <class T>
AccelerationResult accelerate(const CsrView<T>& A, int nrhs, T* b, T* x, std::span<T> work,
                              const AccelerationOptions& o, const Preconditioner<T>& solve) {
  constexpr bool is_complex = core::is_complex_v<T>;
  AccelerationResult res;
  const bool cg = std::abs(o.method) == 2;
  if (cg && is_complex) {
    res.result = cgs_result_cg_complex;
    res.refactor_needed = true;
    return res;
  }
  if (A.n <= 0 || nrhs <= 0) return res;
  const int nproc = std::max(1, o.nproc);
  if (static_cast<long>(work.size()) < cgs_work_length(A.n, nrhs, nproc) || !solve) {
    res.result = -4;
    res.internal_error = -2;
    res.refactor_needed = true;
    return res;
  }
  Krylov<T> k(A, nrhs, nproc, work.data());
  const Count Y = k.Y;
  const double tol = o.tolerance;
  const double sqrt_tol = std::sqrt(tol);
  double best_check = 1e30;  // smallest rel of the steps, for the half-way check
  double best_rel = std::numeric_limits<double>::infinity();  // measure of the kept iterate
  T* best = k.block(6);

  int count = 0;
  auto keep = [&](double rel) {
    if (rel < best_rel) {
      best_rel = rel;
      core::vector_copy<T>(Y, x, best, nproc);
    }
  };
  auto success = [&]() {
    res.result = 0;
    res.iterations = count;
    if (o.copy_solution_to_b) core::vector_copy<T>(Y, x, b, nproc);
    return res;
  };
  auto failure = [&](int code) {
    res.result = code;
    res.iterations = count;
    res.refactor_needed = true;
    if (best_rel < std::numeric_limits<double>::infinity()) core::vector_copy<T>(Y, best, x, nproc);
    return res;
  };
  auto solve_failure = [&]() {
    AccelerationResult f = failure(-6);
    f.internal_error = -3;
    return f;
  };

  // Clear everything after the first block; the norms of the right-hand sides.
  core::vector_clear<T>(static_cast<Count>(work.size()) - Y, work.data() + Y, nproc);
  for (int j = 0; j < nrhs; ++j) k.bnorm(j) = k.norm2(k.column(b, j));

  if (cg) {
    // r := b - A x, the residual of the starting solution and the start of the recurrence.
    T* r = k.block(0);
    T* z = k.block(1);
    T* res_x = k.block(3);
    const double rel0 = k.residual_measure(b, x, r);
    double bmax = 0.0;
    for (int j = 0; j < nrhs; ++j) bmax = std::max(bmax, k.bnorm(j));
    const double head[2] = {tol, std::sqrt(bmax)};
    wr_test_cgs_(TraceRecord::header, "[VANDRIX] cg-iteration:", 0, head, o.msglvl);
    if (!std::isfinite(rel0)) return failure(-1);
    keep(rel0);
    if (rel0 < tol) return success();
    k.settle(tol);
    for (int j = 0; j < nrhs; ++j) k.scalar(0, j) = T(0);
    for (;;) {
      // One step: z := M^-1 r, the direction, x and r; then the residual of the new x.
      if (!solve(r, z)) return solve_failure();
      cgstep1_(k);
      k.product(k.block(2), z);
      const bool broken = cgstep2_(k, x);
      ++count;
      const double rel = k.residual_measure(b, x, res_x);
      wr_test_cgs_(TraceRecord::iteration, "[VANDRIX] cg-iteration:", count, &rel, o.msglvl);
      if (!std::isfinite(rel)) return failure(-1);
      keep(rel);
      if (rel < tol) return success();
      if (broken) return failure(5);
      if (rel > o.divergence_bound) return failure(-1);
      k.settle(tol);
      best_check = std::min(best_check, rel);
      if (count >= o.check_iter && best_check > sqrt_tol) return failure(-2);
      if (count >= o.max_iter) return failure(-3);
    }
  }

  // CGS. Block 2 := b - A x, the residual of the starting solution; r := z0 = M^-1 (b - A x).
  T* r = k.block(0);
  T* s = k.block(1);
  T* p = k.block(2);
  T* v = k.block(4);
  const double rel0 = k.residual_measure(b, x, p);
  const double init[2] = {rel0, tol};
  wr_test_cgs_(TraceRecord::init, " cgs-init:", 0, init, o.msglvl);
  if (!std::isfinite(rel0)) return failure(-1);
  keep(rel0);
  if (rel0 < tol) return success();
  if (!solve(p, r)) return solve_failure();
  core::vector_copy<T>(Y, r, k.block(5), nproc);
  for (int j = 0; j < nrhs; ++j) k.idle[static_cast<std::size_t>(j)] = k.norm2(k.column(r, j)) == 0.0;
  k.settle(tol);
  cgs_i_(k, count);
  const char* step_text = is_complex ? " cgs-iteration:" : "[VANDRIX] cgs-iteration:";
  for (;;) {
    if (int code = cgs_a_(k, count); code != 0) return failure(code);
    k.product(p, s);
    if (!solve(s, v)) return solve_failure();
    if (int code = cgs_b_(k, count, x); code != 0) return failure(code);
    // The residual of the new x (block 1 is free until the product with d).
    const double rel = k.residual_measure(b, x, s);
    wr_test_cgs_(TraceRecord::iteration, step_text, count, &rel, o.msglvl);
    if (!std::isfinite(rel)) return failure(-1);
    keep(rel);
    if (rel < tol) return success();
    // r := r - M^-1 A d
    k.product(v, s);
    if (!solve(s, v)) return solve_failure();
    core::vector_subtract<T>(Y, v, r, nproc);
    if (rel > o.divergence_bound) return failure(-1);
    k.settle(tol);
    best_check = std::min(best_check, rel);
    if (count == o.check_iter && best_check > sqrt_tol) return failure(-2);
    if (count >= o.max_iter) return failure(-3);
  }
}

}  // namespace

AccelerationResult pre_cgs_vandrix_(const CsrView<double>& A, int nrhs, double* b, double* x,
                                    std::span<double> work, const AccelerationOptions& options,
                                    const Preconditioner<double>& solve) {
  return accelerate<double>(A, nrhs, b, x, work, options, solve);
}

AccelerationResult c_pre_cgs_vandrix_(const CsrView<std::complex<double>>& A, int nrhs, std::complex<double>* b,
                                      std::complex<double>* x, std::span<std::complex<double>> work,
                                      const AccelerationOptions& options,
                                      const Preconditioner<std::complex<double>>& solve) {
  return accelerate<std::complex<double>>(A, nrhs, b, x, work, options, solve);
}

}  // namespace vdx::refine
