// Refinement control through `vandrix`: what the caller's iparm entries on entry to a solve
// make the refinement do.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <string>

#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace vdx::test {
namespace {

constexpr double eps = 2.220446049250313e-16;

// A positive iparm(14) on entry to phase 33 counts as perturbed pivots: refinement runs on a
// kept factor that had none, and iparm(14) reports the count the solve used. A zero entry on
// an exact factor leaves the solve unrefined.
TEST(RefinementControl, PerturbedCountOnEntryToPhase33MakesRefinementRun) {
  struct Kind {
    int mtype;
    CsrMatrix m;
  };
  const Kind kinds[] = {{2, laplacian_2d(8, 8, Storage::upper)},
                        {11, convection_diffusion_2d(8, 8, 0.5)},
                        {13, random_unsymmetric(60, 3, 9, true)}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE("kind " + std::to_string(k.mtype));
    EntryHandle h(k.m, k.mtype);
    h.iparm[0] = 1;
    h.iparm[2] = 2;
    h.iparm[7] = 0;  // no refinement asked for
    ASSERT_EQ(h.run(13), 0);
    ASSERT_EQ(h.iparm[13], 0) << "the fixture's factor must be exact";
    EXPECT_EQ(h.iparm[6], 0);

    std::fill(h.x.begin(), h.x.end(), 0.0);
    ASSERT_EQ(h.run(33), 0);
    EXPECT_EQ(h.iparm[6], 0) << "an exact factor and iparm(14) = 0: no refinement";

    h.iparm[13] = 3;
    std::fill(h.x.begin(), h.x.end(), 0.0);
    ASSERT_EQ(h.run(33), 0);
    EXPECT_GT(h.iparm[6], 0) << "iparm(14) = 3 on entry: refinement runs";
    EXPECT_EQ(h.iparm[13], 3);
    EXPECT_LT(h.backward_error(), 50 * k.m.n * eps);
  }
}

// A negative iparm(18) on entry to a factorization receives the factor's entry count again,
// as after the analysis.
TEST(FactorStatistics, FactorEntriesAreReportedAgainAfterAFactorization) {
  EntryHandle h(convection_diffusion_2d(9, 9, 0.5), 11);
  h.iparm[2] = 1;
  ASSERT_EQ(h.run(11), 0);
  const int entries = h.iparm[17];
  ASSERT_GT(entries, h.m.n);
  h.iparm[17] = -1;
  ASSERT_EQ(h.run(22), 0);
  EXPECT_EQ(h.iparm[17], entries);
  h.iparm[17] = 7;  // a non-negative entry is left as the caller set it
  ASSERT_EQ(h.run(22), 0);
  EXPECT_EQ(h.iparm[17], 7);
}

// After a factorization iparm(17) holds the memory of the factor values the call made (the
// analysis's estimate with iparm(9) < 0); iparm(15) and iparm(16) keep the analysis's figures.
TEST(FactorStatistics, MemoryAfterAFactorizationIsTheFactors) {
  EntryHandle h(laplacian_3d(12, 12, 12, Storage::upper), 2);
  h.iparm[2] = 1;
  ASSERT_EQ(h.run(11), 0);
  const int peak = h.iparm[14], kept = h.iparm[15], estimate = h.iparm[16];
  const long long entries = h.iparm[17];
  ASSERT_GT(entries, 0);
  ASSERT_EQ(h.run(22), 0);
  EXPECT_EQ(h.iparm[14], peak);
  EXPECT_EQ(h.iparm[15], kept);
  const double factor_kb = static_cast<double>(entries) * 8.0 / 1024.0;
  EXPECT_GE(h.iparm[16], factor_kb * 0.9);
  EXPECT_LE(h.iparm[16], factor_kb * 2.0 + 8);
  h.iparm[8] = -1;
  ASSERT_EQ(h.run(11), 0);
  ASSERT_EQ(h.run(22), 0);
  EXPECT_EQ(h.iparm[16], estimate);
}

}  // namespace
}  // namespace vdx::test
