// The factor-reuse rule of CGS/CG through `vandrix`: a numerical phase after a worthwhile
// CGS/CG run keeps the factor, a failed run makes the next phase factorize, and a CGS/CG
// failure on a kept factor retries once with a fresh one.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace vdx::test {
namespace {

constexpr double eps = 2.220446049250313e-16;

// The seconds of the "numfct :" line of a statistics report, -1 when there is none.
double factorization_seconds(const std::string& report) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find("numfct :");
    if (at != std::string::npos) return std::atof(line.c_str() + at + 8);
  }
  return -1.0;
}

// Runs a phase at message level 1; returns the factorization seconds of its report.
double run_reporting(EntryHandle& h, int phase, int expected = 0) {
  h.msglvl = 1;
  const std::string report = capture_fd(1, [&] { EXPECT_EQ(h.run(phase), expected); });
  h.msglvl = 0;
  return factorization_seconds(report);
}

// The relative residual ||b - A x|| / ||b|| of the handle's solution (the upper triangle
// completed as the symmetric kind says).
double relative_residual(const EntryHandle& h) {
  const CsrMatrix& m = h.m;
  std::vector<double> r(h.b.begin(), h.b.begin() + m.n);
  for (int i = 0; i < m.n; ++i)
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) {
      const int j = m.ja[k] - 1;
      r[i] -= m.values[k] * h.x[j];
      if (j != i) r[j] -= m.values[k] * h.x[i];
    }
  double rr = 0.0, bb = 0.0;
  for (int i = 0; i < m.n; ++i) rr += r[i] * r[i], bb += h.b[i] * h.b[i];
  return std::sqrt(rr / bb);
}

// The cap a CGS run leaves comes from the ratio of the measured factorization and solve
// times, which follows the machine's load, not the code. The tests of the reuse rule fix it
// at a value a quiet machine measures for this fixture (about 20), so that they test the
// rule rather than the clock. The reuse rule reads the cap from the state the last call carried
// over; the control word is its copy for the reports.
void stand_for_a_worthwhile_cap(EntryHandle& h) {
  h.cb().carried.cgs_max_iter = 20;
  h.cb().cgs_max_iter = 20;
}

// After a successful CGS phase 23 whose measured cap is above 4, phase 22 keeps the factor
// (its report shows a factorization of no time) and phase 33 solves with it to the
// tolerance; a negative iparm(20) makes the next phase 22 factorize.
TEST(FactorReuse, Phase22AfterAWorthwhileCgsRunKeepsTheFactor) {
  EntryHandle h(laplacian_3d(14, 14, 14, Storage::upper), 2);
  h.iparm[0] = 1;
  h.iparm[2] = 2;
  h.iparm[3] = 63;  // CGS, tolerance 10^-6
  ASSERT_EQ(h.run(11), 0);
  EXPECT_GT(run_reporting(h, 23), 0.0);
  ASSERT_GE(h.iparm[19], 0) << "the fixture's CGS run must succeed";
  ASSERT_GT(h.cb().carried.cgs_max_iter, 0) << "the CGS run sets the cap";
  stand_for_a_worthwhile_cap(h);
  const auto* kept = h.factor();

  EXPECT_EQ(run_reporting(h, 22), 0.0) << "the factor is kept";
  EXPECT_EQ(h.factor(), kept);
  std::fill(h.x.begin(), h.x.end(), 0.0);
  ASSERT_EQ(h.run(33), 0);
  EXPECT_LT(relative_residual(h), 1e-6);
  EXPECT_LT(h.backward_error(), 1e-6);

  // A negative iparm(20), as a failed or skipped run leaves it: the next phase factorizes.
  h.iparm[19] = -23;
  EXPECT_GT(run_reporting(h, 22), 0.0);
  // Every factorization leaves a cap of 4, so the next phase 22 factorizes again until a
  // solve measures the cap.
  EXPECT_GT(run_reporting(h, 22), 0.0);
  // Without CGS/CG phase 22 always factorizes.
  ASSERT_EQ(h.run(33), 0);
  h.iparm[3] = 0;
  EXPECT_GT(run_reporting(h, 22), 0.0);
}

// CGS on a kept factor of other values fails; phase 23 then factorizes once more and CGS
// succeeds with the fresh factor.
TEST(FactorReuse, CgsFailureOnAKeptFactorRetriesWithAFreshOne) {
  EntryHandle h(laplacian_3d(14, 14, 14, Storage::upper), 2);
  h.iparm[0] = 1;
  h.iparm[2] = 2;
  h.iparm[3] = 123;  // CGS, tolerance 10^-12
  ASSERT_EQ(h.run(11), 0);
  ASSERT_EQ(h.run(23), 0);
  ASSERT_GE(h.iparm[19], 0);
  ASSERT_GT(h.cb().carried.cgs_max_iter, 0);
  stand_for_a_worthwhile_cap(h);
  // The same values: phase 23 keeps the factor.
  EXPECT_EQ(run_reporting(h, 23), 0.0);
  EXPECT_LT(relative_residual(h), 1e-10);
  // New values: the off-diagonal entries change sign and the diagonal grows, so the kept
  // factor is a poor preconditioner.
  for (int i = 0; i < h.m.n; ++i)
    for (int k = h.m.ia[i] - 1; k < h.m.ia[i + 1] - 1; ++k)
      h.m.values[k] = h.m.ja[k] - 1 == i ? 6.0 + 0.01 * (i % 97) * (i % 97) : 1.0;
  std::fill(h.x.begin(), h.x.end(), 0.0);
  EXPECT_GT(run_reporting(h, 23), 0.0) << "the retry factorizes";
  EXPECT_GE(h.iparm[19], 0) << "CGS succeeds with the fresh factor";
  EXPECT_LT(relative_residual(h), 1e-10);
}

// CGS that fails on a kept factor in phase 33 is a failure (-4); the negative iparm(20) it
// leaves makes the next phase 22 factorize, and the solve then meets the tolerance.
TEST(FactorReuse, FailedCgsRunMakesTheNextPhaseFactorize) {
  EntryHandle h(laplacian_3d(14, 14, 14, Storage::upper), 2);
  h.iparm[0] = 1;
  h.iparm[2] = 2;
  h.iparm[3] = 123;  // CGS, tolerance 10^-12
  ASSERT_EQ(h.run(11), 0);
  ASSERT_EQ(h.run(23), 0);
  for (int i = 0; i < h.m.n; ++i)
    for (int k = h.m.ia[i] - 1; k < h.m.ia[i + 1] - 1; ++k)
      h.m.values[k] = h.m.ja[k] - 1 == i ? 6.0 + 0.01 * (i % 97) * (i % 97) : 1.0;
  ASSERT_EQ(h.run(33), VANDRIX_ERROR_ZERO_PIVOT) << "CGS on the factor of other values must fail";
  EXPECT_LT(h.iparm[19], 0);
  EXPECT_GT(run_reporting(h, 22), 0.0);
  std::fill(h.x.begin(), h.x.end(), 0.0);
  ASSERT_EQ(h.run(33), 0);
  EXPECT_LT(relative_residual(h), 1e-10);
}

}  // namespace
}  // namespace vdx::test
