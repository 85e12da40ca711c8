// The fixed order (iparm(34) = 1) with several right-hand sides, through the solver entry:
// for one analysis, the solution of eight right-hand sides is the same bit for bit whatever
// the thread count of phases 22 and 33, and over repeated runs. The column groups of the
// block solves must not follow the thread count for that.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <string>
#include <vector>

#include "driver/solve_runner.h"
#include "support/bitwise.h"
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
  const char* file;
  int kind;
  bool symmetric_storage;
  // The factorization of the kind is fixed-order too: phase 22 runs again at every thread
  // count; otherwise one factor is solved at every thread count.
  bool refactor;
};

// Phase 33 (after phase 22 when refactor) on `threads` threads; the solution.
std::vector<double> solve_on(SolveRunner<double>& r, int threads, bool refactor, const std::vector<double>& b0) {
  r.ip(3) = threads;
  if (refactor) {
    EXPECT_EQ(r.phase(22), 0) << "phase 22 on " << threads << " threads";
  }
  std::vector<double> b = b0, x;
  EXPECT_EQ(r.solve(33, kRhs, b, x), 0) << "phase 33 on " << threads << " threads";
  return x;
}

TEST(FixedOrderSolveThreaded, SeveralRightHandSidesGiveTheSameBitsOnEveryThreadCount) {
  const Case cases[] = {
      {"sqd_ksip_2x2_it0.mtx", -2, true, true},
      {"watt_2.mtx", 11, false, true},
      {"bcsstk16.mtx", 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " kind " + std::to_string(c.kind));
    const CsrMatrix m = vdx::test::read_matrix_market(vdx::test::matrix_path(c.file), c.symmetric_storage);
    SolveRunner<double> r(m, c.kind);
    r.ip(34) = 1;
    r.ip(3) = kAnalysisThreads;
    ASSERT_EQ(r.phase(c.refactor ? 11 : 12), 0);
    const std::vector<double> b0 = vdx::test::random_block<double>(m.n, kRhs, 23);
    const std::vector<double> x1 = solve_on(r, 1, c.refactor, b0);
    ASSERT_EQ(x1.size(), b0.size());
    EXPECT_LT(r.backward_error(x1, b0, kRhs), kBackward * m.n * kEps);
    for (int t : {2, 4, 7})
      EXPECT_TRUE(vdx::test::bitwise_equal(solve_on(r, t, c.refactor, b0), x1)) << "threads " << t;
    int differing = 0;
    for (int k = 0; k < kRepeats; ++k)
      if (!vdx::test::bitwise_equal(solve_on(r, 7, c.refactor, b0), x1)) ++differing;
    EXPECT_EQ(differing, 0) << "of " << kRepeats << " runs on 7 threads";
  }
}

}  // namespace
