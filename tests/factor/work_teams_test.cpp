// Teams that follow the work, through `vandrix`: a small problem on several threads factors on
// the sequential drivers (and solves and refines on the calling thread) to the same accuracy,
// and with every team at the call's thread count (the test program's own setting) the same
// problem runs the parallel drivers.
#include <gtest/gtest.h>
#include <omp.h>

#include <limits>
#include <string>
#include <vector>

#include "core/work_teams.h"
#include "factor/numeric_factor.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx;
using test::Storage;
using factor::FactorDriver;

constexpr double kBackwardFactor = 50.0;  // backward error below k n eps

// Restores the test program's setting (every team at the call's thread count).
struct FollowWork {
  explicit FollowWork(bool on) { core::testing::set_teams_follow_work(on); }
  ~FollowWork() { core::testing::set_teams_follow_work(false); }
};

TEST(WorkTeamsThreaded, ASmallProblemOnSeveralThreadsFactorsOnTheSequentialDrivers) {
  struct Case {
    std::string name;
    test::CsrMatrix m;
    int kind;
  };
  const std::vector<Case> cases = {
      {"3D Poisson 8^3 (kind 2)", test::laplacian_3d(8, 8, 8, Storage::upper), 2},
      {"shifted indefinite Laplacian 20x20 (kind -2)", test::shifted_indefinite_laplacian_2d(20, 20, 0.3, Storage::upper),
       -2},
      {"convection-diffusion 20x20 (kind 11)", test::convection_diffusion_2d(20, 20, 8.0), 11},
      {"random unsymmetric (kind 13)", test::random_unsymmetric(300, 4, 7, true), 13},
  };
  const int threads = omp_get_max_threads();
  for (const Case& c : cases)
    for (const bool follow : {true, false}) {
      const std::string what = c.name + (follow ? ", teams follow the work" : ", full teams");
      const FollowWork setting(follow);
      test::EntryHandle h(c.m, c.kind);
      h.iparm[2] = threads;
      ASSERT_EQ(h.run(11), 0) << what;
      ASSERT_EQ(h.run(22), 0) << what;
      ASSERT_NE(h.factor(), nullptr) << what;
      const FactorDriver want = follow || threads == 1 ? FactorDriver::sequential : FactorDriver::parallel;
      EXPECT_EQ(h.factor()->driver, want) << what;
      ASSERT_EQ(h.run(33), 0) << what;
      EXPECT_LT(h.backward_error(), kBackwardFactor * h.m.n * std::numeric_limits<double>::epsilon()) << what;
    }
}

}  // namespace
