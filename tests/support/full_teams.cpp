// The test program runs the numerical phases with the call's whole thread count on every
// problem: the tests' matrices are small, and with teams that follow the work the threaded tests
// would run the sequential drivers and solves on them, not the parallel ones they check. The
// tests of the work-sized teams turn it back on where they need it (WorkTeams below).
#include <gtest/gtest.h>

#include "core/work_teams.h"

namespace {

class FullTeams : public ::testing::Environment {
 public:
  void SetUp() override { vdx::core::testing::set_teams_follow_work(false); }
};

[[maybe_unused]] ::testing::Environment* const full_teams = ::testing::AddGlobalTestEnvironment(new FullTeams);

}  // namespace
