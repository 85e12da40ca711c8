// The fixed order (iparm(34) = 1) with several right-hand sides, through the solver entry:
// for one analysis, the solution of eight right-hand sides is the same bit for bit whatever
// the thread count of phases 22 and 33, and over repeated runs, for the LDL^T, LU and
// Cholesky kinds (real and complex). The column groups of the block solves must not follow
// the thread count for that.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <complex>
#include <string>
#include <vector>

#include "driver/solve_runner.h"
#include "support/bitwise.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::SolveRunner;

constexpr int kRhs = 8;
constexpr int kAnalysisThreads = 4;
constexpr int kRepeats = 100;
constexpr double kEps = 2.220446049250313e-16;
constexpr double kBackward = 100.0;

struct Case {
  std::string name;
  CsrMatrix m;
  int kind;
  // The factorization of the kind is fixed-order too: phase 22 runs again at every thread
  // count; otherwise one factor is solved at every thread count.
  bool refactor;
  int repeats;  // runs at 7 threads after the thread counts
};

CsrMatrix file(const char* name, bool symmetric_storage) {
  return vdx::test::read_matrix_market(vdx::test::matrix_path(name), symmetric_storage);
}

// Phase 33 (after phase 22 when refactor) on `threads` threads; the solution.
template <class T>
std::vector<T> solve_on(SolveRunner<T>& r, int threads, bool refactor, const std::vector<T>& b0) {
  r.ip(3) = threads;
  if (refactor) {
    EXPECT_EQ(r.phase(22), 0) << "phase 22 on " << threads << " threads";
  }
  std::vector<T> b = b0, x;
  EXPECT_EQ(r.solve(33, kRhs, b, x), 0) << "phase 33 on " << threads << " threads";
  return x;
}

template <class T>
void check_case(const Case& c) {
  SolveRunner<T> r(c.m, c.kind);
  r.ip(34) = 1;
  r.ip(3) = kAnalysisThreads;
  ASSERT_EQ(r.phase(c.refactor ? 11 : 12), 0);
  const std::vector<T> b0 = vdx::test::random_block<T>(c.m.n, kRhs, 23);
  const std::vector<T> x1 = solve_on(r, 1, c.refactor, b0);
  ASSERT_EQ(x1.size(), b0.size());
  EXPECT_LT(r.backward_error(x1, b0, kRhs), kBackward * c.m.n * kEps);
  for (int t : {2, 4, 7})
    EXPECT_TRUE(vdx::test::bitwise_equal(solve_on(r, t, c.refactor, b0), x1)) << "threads " << t;
  int differing = 0;
  for (int k = 0; k < c.repeats; ++k)
    if (!vdx::test::bitwise_equal(solve_on(r, 7, c.refactor, b0), x1)) ++differing;
  EXPECT_EQ(differing, 0) << "of " << c.repeats << " runs on 7 threads";
}

TEST(FixedOrderSolveThreaded, SeveralRightHandSidesGiveTheSameBitsOnEveryThreadCount) {
  const Case cases[] = {
      {"sqd_ksip -2", file("sqd_ksip_2x2_it0.mtx", true), -2, true, kRepeats},
      {"watt_2 11", file("watt_2.mtx", false), 11, true, kRepeats},
      {"bcsstk16 2", file("bcsstk16.mtx", true), 2, false, kRepeats},
      // The Cholesky kinds factor in the fixed order as well: phases 22 and 33 on every
      // thread count (the complex kind with fewer repeats, to keep the suite quick).
      {"1138_bus 2", file("1138_bus.mtx", true), 2, true, kRepeats},
      {"Hermitian 24x24 4", vdx::test::hermitian_positive_definite_2d(24, 24, vdx::test::Storage::upper), 4, true,
       kRepeats / 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.m.is_complex)
      check_case<std::complex<double>>(c);
    else
      check_case<double>(c);
  }
}

}  // namespace
