// Times the rurovADEZE saddle-point entry against the direct solver on the whole matrix:
//
//   vandrix_saddle_bench [--e E1,E2,...] [--k K1,K2,...] [--threads T]
//
// For every size e of the leading and the constraint block (default 2000,8000) and every
// size k of the dense middle block (default 5,10,20,50): the 3 x 3-block symmetric matrix
// [D 0 B^T; 0 H C^T; B C 0] of order 2e + k (D diagonal with entries of both signs, H dense
// and positive definite, B unsymmetric with five entries per row, C dense), b = A (1, ..., 1).
// One line each: rurovADEZE's phase 13 (set-up and solve) and a second solve by phase 33 on
// the kept set-up; the direct solver (vandrix, mtype -2, phase 13: analysis, factorization and
// solve, and a second phase 33); the relative residuals ||b - A x|| / ||b|| of both, rechecked
// by vandrix_residual. Times are wall-clock seconds on a shared machine: noisy, compare them
// side by side and not across runs.
#include <vandrix.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_options.h"
#include "iterative/multilevel/solver_vandrix.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Matrix {
  int n = 0, k = 0;
  std::vector<int> ia, ja;
  std::vector<double> a;
};

// The saddle-point matrix of blocks e, k, e, 1-based upper triangle (the constraint rows
// store their zero diagonal).
Matrix saddle(int e, int k) {
  Matrix m;
  m.n = 2 * e + k;
  m.k = k;
  std::vector<std::map<int, double>> rows(m.n);
  auto add = [&](int r, int c, double v) { rows[std::min(r, c)][std::max(r, c)] = v; };
  const int c0 = e + k;
  for (int i = 0; i < e; ++i) add(i, i, (i % 2 == 0 ? 2.0 : -3.0) + 1e-4 * i);
  for (int i = 0; i < k; ++i)
    for (int j = i; j < k; ++j) add(e + i, e + j, i == j ? 4.0 + k : 1.0 / (1.0 + j - i));
  for (int i = 0; i < e; ++i) {
    add(c0 + i, i, 5.0);
    if (i + 1 < e) add(c0 + i, i + 1, 1.0);
    if (i > 0) add(c0 + i, i - 1, -2.0);
    add(c0 + i, (i + e / 2) % e, 0.5);
    add(c0 + i, (i + e / 3) % e, -0.25);
    for (int j = 0; j < k; ++j) add(c0 + i, e + j, std::sin(1.0 + i + 2.0 * j));
    add(c0 + i, c0 + i, 0.0);
  }
  m.ia.push_back(1);
  for (const auto& row : rows) {
    for (const auto& [c, v] : row) {
      m.ja.push_back(c + 1);
      m.a.push_back(v);
    }
    m.ia.push_back(static_cast<int>(m.ja.size()) + 1);
  }
  return m;
}

double residual(const Matrix& m, const std::vector<double>& b, const std::vector<double>& x) {
  const int mtype = -2;
  std::vector<double> y(m.n);
  double normb = 0.0, normr = 0.0;
  vandrix_residual(&mtype, &m.n, m.a.data(), m.ia.data(), m.ja.data(), b.data(), x.data(), y.data(), &normb, &normr);
  return normr / normb;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> es{2000, 8000}, ks{5, 10, 20, 50};
  int threads = 1;
  const std::vector<vdx::bench::Option> options = {
      {"e", "E1,E2,...", "sizes of the leading and the constraint block (default 2000,8000)",
       vdx::bench::set_int_list(es)},
      {"k", "K1,K2,...", "sizes of the dense middle block (default 5,10,20,50)", vdx::bench::set_int_list(ks)},
      {"threads", "T", "threads (default 1)", vdx::bench::set_int(threads)},
  };
  if (!vdx::bench::parse_options(
          argc, argv, {"vandrix_saddle_bench", "the saddle-point solver against the direct solver on the whole matrix"},
          options))
    return 2;
  std::printf("%8s %4s %8s %9s | %12s %12s %10s | %12s %12s %10s\n", "n", "k", "e", "nnz", "rurov 13 s", "rurov 33 s",
              "rurov res", "direct 13 s", "direct 33 s", "direct res");
  for (int e : es)
    for (int k : ks) {
      const Matrix m = saddle(e, k);
      std::vector<double> ones(m.n, 1.0), b(m.n), x(m.n, 0.0);
      {
        const int mtype = -2;
        double nb = 0.0, nr = 0.0;
        std::vector<double> zero(m.n, 0.0);
        // b := A 1 through the residual entry: y = A x.
        vandrix_residual(&mtype, &m.n, m.a.data(), m.ia.data(), m.ja.data(), zero.data(), ones.data(), b.data(), &nb,
                         &nr);
      }
      int phase = 13;
      double t = now();
      int status = xxzaroxxvozerivuzov_(&phase, &m.n, &m.k, m.ia.data(), m.ja.data(), m.a.data(), b.data(), x.data());
      const double rurov13 = now() - t;
      const double rurov_res = status == 1 ? residual(m, b, x) : NAN;
      phase = 33;
      t = now();
      status = std::min(
          status, xxzaroxxvozerivuzov_(&phase, &m.n, &m.k, m.ia.data(), m.ja.data(), m.a.data(), b.data(), x.data()));
      const double rurov33 = now() - t;
      phase = -1;
      xxzaroxxvozerivuzov_(&phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

      void* pt[64] = {};
      int iparm[64] = {};
      double dparm[64] = {};
      int mtype = -2, solver = 0, error = 0;
      vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
      iparm[2] = threads;
      int maxfct = 1, mnum = 1, msglvl = 0, nrhs = 1, idum = 0;
      std::vector<double> y(m.n, 0.0);
      phase = 13;
      t = now();
      vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, const_cast<double*>(m.a.data()), m.ia.data(), m.ja.data(),
              &idum, &nrhs, iparm, &msglvl, b.data(), y.data(), &error, dparm);
      const double direct13 = now() - t;
      const int direct_error = error;
      const double direct_res = error == 0 ? residual(m, b, y) : NAN;
      phase = 33;
      t = now();
      vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, const_cast<double*>(m.a.data()), m.ia.data(), m.ja.data(),
              &idum, &nrhs, iparm, &msglvl, b.data(), y.data(), &error, dparm);
      const double direct33 = now() - t;
      phase = -1;
      vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, nullptr, nullptr, nullptr, &idum, &nrhs, iparm, &msglvl,
              nullptr, nullptr, &error, dparm);
      std::printf("%8d %4d %8d %9d | %12.4f %12.4f %10.2e | %12.4f %12.4f %10.2e%s%s\n", m.n, k, e, m.ia.back() - 1,
                  rurov13, rurov33, rurov_res, direct13, direct33, direct_res, status == 1 ? "" : "  rurov failed",
                  direct_error == 0 ? "" : "  direct failed");
      std::fflush(stdout);
    }
  return 0;
}
