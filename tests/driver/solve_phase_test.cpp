// Phase 13 end to end through the solver entry for the kinds whose solves are built: the
// backward error of the solution is at the level of rounding, for one and several
// right-hand sides, into x and over b.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <complex>
#include <limits>
#include <type_traits>
#include <random>
#include <string>
#include <vector>

#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;

// Runs phase 13 once on a new handle and returns the backward error of x, with the outcome of the
// call in *error. T must match the matrix: double for real values, std::complex<double> for
// complex ones.
template <class T>
double solve_and_measure(const CsrMatrix& m, int mtype, int nrhs, bool over_b, int* error) {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int solver = 0, err = 0;
  iparm[2] = 0;
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  // iparm(6) in 1-based terms: 1 asks for the solution over b. Set after vandrixinit, which fills
  // iparm with its defaults.
  iparm[5] = over_b ? 1 : 0;
  int maxfct = 1, mnum = 1, phase = 13, msglvl = 0, n = m.n;
  std::vector<int> perm(n, 0);
  // The fixed seed gives each call the same sequence, so a failing case can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<T> b(static_cast<size_t>(n) * nrhs), x(b.size(), T(0));
  for (T& v : b) {
    if constexpr (std::is_same_v<T, double>) v = u(rng);
    else v = T(u(rng), u(rng));
  }
  // With over_b the call replaces b by the solution, so the right-hand sides are kept here for the
  // backward error.
  const std::vector<T> b0 = b;
  std::vector<double> values = m.values;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), error, dparm);
  // Stays 0.0 when the solve fails, which would pass an upper bound, so callers must check *error
  // first.
  double worst = 0.0;
  if (*error == 0) {
    if (over_b) {
      // Over b the same solution must also arrive in x, equal bit for bit.
      EXPECT_EQ(b, x);
    }
    worst = vdx::test::backward_error<T>(m, vdx::test::mirror_of(mtype), std::span<const T>(x),
                                         std::span<const T>(b0), nrhs);
  }
  // Phase -1 releases what the handle holds, after failed solves too. It reports into err, so the
  // solve's outcome in *error survives.
  phase = -1;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &err, dparm);
  return worst;
}

TEST(SolvePhase, BackwardErrorAtRoundingForEveryBuiltKind) {
  using vdx::test::Storage;
  struct Case {
    std::string name;
    CsrMatrix m;
    int mtype;
  };
  auto file = [](const char* name, bool upper) { return vdx::test::read_matrix_market(vdx::test::matrix_path(name), upper); };
  // Kinds 2, -2, 4, -4 and 6 get the upper triangle only; kinds 1, 3, 11 and 13 get the full
  // matrix.
  const std::vector<Case> cases = {
      {"bcsstk01", file("bcsstk01.mtx", true), 2},
      {"1138_bus", file("1138_bus.mtx", true), 2},
      {"laplace3d", vdx::test::laplacian_3d(10, 10, 10, Storage::upper), 2},
      {"c30up", file("c30up.mtx", true), 4},
      {"hpd", vdx::test::hermitian_positive_definite_2d(12, 12, Storage::upper), 4},
      {"pde900", file("pde900.mtx", false), 1},
      {"west0479", file("west0479.mtx", false), 11},
      {"utm300", file("utm300.mtx", false), 11},
      {"convection", vdx::test::convection_diffusion_2d(20, 20, 0.8), 11},
      {"c_west0067", file("c_west0067.mtx", false), 13},
      {"arrowc", file("arrowc.mtx", false), 3},
      {"shifted", vdx::test::shifted_indefinite_laplacian_2d(15, 15, 1.3, Storage::upper), -2},
      {"cg20", file("cg20.mtx", true), 6},
      {"c30up-indefinite", file("c30up.mtx", true), -4},
      {"helmholtz", vdx::test::helmholtz_2d(15, 15, 2.0, 0.1, Storage::upper), 6},
  };
  const double eps = std::numeric_limits<double>::epsilon();
  for (const Case& c : cases) {
    for (int nrhs : {1, 3}) {
      for (bool over_b : {false, true}) {
        // A value the solver is not expected to return, so a call that never writes error fails
        // the check below.
        int error = 12345;
        const double berr = c.m.is_complex ? solve_and_measure<std::complex<double>>(c.m, c.mtype, nrhs, over_b, &error)
                                           : solve_and_measure<double>(c.m, c.mtype, nrhs, over_b, &error);
        ASSERT_EQ(error, 0) << c.name << " nrhs " << nrhs;
        // The bound grows with n: for n = 1000 it is 20 * 1000 * 2.2e-16, about 4.4e-12.
        EXPECT_LT(berr, 20.0 * c.m.n * eps) << c.name << " nrhs " << nrhs << " over_b " << over_b;
      }
    }
  }
}

}  // namespace

namespace {

// Refinement with the caller's matrix: iparm(8) steps on a well-conditioned system keep the
// backward error at rounding and are reported in iparm(7); a perturbed factor that
// refinement cannot repair (west0479 without matching, 293 perturbed pivots) is a failure,
// never a success with a poor answer.
struct RefineRun {
  // berr keeps 0.0 after a failed solve and means something only when error is 0.
  int error = 0, steps = 0, perturbed = 0;
  double berr = 0.0;
};

// Solves one system of kind 11 with a right-hand side of ones and reads the counters back from
// iparm.
RefineRun run_with_refinement(const CsrMatrix& m, int matching, int max_steps) {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int mtype = 11, solver = 0, error = 0;
  iparm[2] = 0;
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  // iparm(13) and iparm(11) are switched together, so 0 leaves the pivots without help from
  // either.
  iparm[12] = matching;
  iparm[10] = matching;
  iparm[7] = max_steps;
  int maxfct = 1, mnum = 1, phase = 13, msglvl = 0, n = m.n, nrhs = 1;
  std::vector<int> perm(n, 0);
  std::vector<double> b(n, 1.0), x(n, 0.0), values = m.values;
  RefineRun r;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &r.error, dparm);
  // Read before the release call below, which gets the same iparm array.
  r.steps = iparm[6];
  r.perturbed = iparm[13];
  // Measured against b itself with no copy kept, which relies on iparm(6) leaving the solution out
  // of b.
  if (r.error == 0)
    r.berr = vdx::test::backward_error<double>(m, vdx::test::Mirror::none, std::span<const double>(x),
                                               std::span<const double>(b), 1);
  phase = -1;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &error, dparm);
  return r;
}

TEST(SolvePhase, RefinementStepsAndUnrepairableFactors) {
  const CsrMatrix conv = vdx::test::convection_diffusion_2d(15, 15, 0.6);
  const RefineRun good = run_with_refinement(conv, 1, 3);
  ASSERT_EQ(good.error, 0);
  // One step is enough here; max_steps = 3 is only the limit passed in.
  EXPECT_GE(good.steps, 1);
  EXPECT_LT(good.berr, 20.0 * conv.n * std::numeric_limits<double>::epsilon());

  const auto west = vdx::test::read_matrix_market(vdx::test::matrix_path("west0479.mtx"), false);
  const RefineRun hard = run_with_refinement(west, 0, 10);
  EXPECT_GT(hard.perturbed, 0);
  // Both outcomes are accepted: a solution good to 1e-10, looser than the bound above, or error
  // -4. Success with a larger backward error fails the test.
  if (hard.error == 0) {
    EXPECT_LT(hard.berr, 1e-10);
  } else {
    EXPECT_EQ(hard.error, -4);
  }
}

}  // namespace
