// A handle driven phase by phase through the solver entry, for the solve tests: set up with
// the defaults of vandrixinit, options written into iparm (1-based indices), and the right-
// hand sides and solutions as vectors of the kind's element type.
#pragma once

#include <gtest/gtest.h>
#include <vandrix.h>

#include <complex>
#include <random>
#include <type_traits>
#include <vector>

#include "support/dense_reference.h"
#include "support/test_support.h"

namespace vdx::test {

template <class T>
struct SolveRunner {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype = 0, msglvl = 0, n = 0;
  CsrMatrix m;
  std::vector<double> values;
  std::vector<int> perm;

  SolveRunner(const CsrMatrix& matrix, int kind) : mtype(kind), n(matrix.n), m(matrix), values(matrix.values) {
    int solver = 0, error = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
    perm.assign(static_cast<std::size_t>(n), 0);
  }
  SolveRunner(const SolveRunner&) = delete;
  SolveRunner& operator=(const SolveRunner&) = delete;
  ~SolveRunner() {
    std::vector<T> dummy(1);
    int nrhs = 1;
    call(-1, nrhs, dummy.data(), dummy.data());
  }
  int& ip(int k) { return iparm[k - 1]; }

  int call(int phase, int nrhs, T* b, T* x) {
    int error = 12345;
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, b, x, &error, dparm);
    return error;
  }
  int phase(int p, int nrhs = 1) {
    std::vector<T> b(static_cast<std::size_t>(n) * nrhs, T(1)), x(b.size());
    return call(p, nrhs, b.data(), x.data());
  }
  // Solves with phase p into x for the right-hand sides b (b is left as the call leaves it).
  int solve(int p, int nrhs, std::vector<T>& b, std::vector<T>& x) {
    x.assign(b.size(), T(0));
    return call(p, nrhs, b.data(), x.data());
  }
  // Phase 33 with one right-hand side on `threads` threads (iparm(3)); the solution.
  std::vector<T> solve_on_threads(int threads, const std::vector<T>& b0) {
    ip(3) = threads;
    std::vector<T> b = b0, x;
    EXPECT_EQ(solve(33, 1, b, x), 0) << threads;
    return x;
  }
  double backward_error(const std::vector<T>& x, const std::vector<T>& b, int nrhs) const {
    return vdx::test::backward_error<T>(m, mirror_of(mtype), std::span<const T>(x), std::span<const T>(b), nrhs);
  }
};

template <class T>
std::vector<T> random_block(int n, int nrhs, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<T> v(static_cast<std::size_t>(n) * nrhs);
  for (T& e : v) {
    if constexpr (std::is_same_v<T, double>)
      e = u(rng);
    else
      e = T(u(rng), u(rng));
  }
  return v;
}

}  // namespace vdx::test
