// The reports a call prints at a nonzero message level, as a host sees them on standard
// output.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <string>

#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace vdx::test {
namespace {

// Phase 0 prints the clean summary naming the released factor slot; a refused phase 0 says
// that nothing was released.
TEST(ReleaseReport, PhaseZeroNamesTheReleasedSlot) {
  EntryHandle h(random_unsymmetric(40, 3, 4, true), 13);
  h.maxfct = 2;
  h.mnum = 2;
  h.iparm[2] = 1;
  ASSERT_EQ(h.run(12), 0);
  h.msglvl = 1;
  const std::string report = capture_fd(1, [&] { ASSERT_EQ(h.run(0), 0); });
  EXPECT_NE(report.find("================  VANDRIX: solving a  complex nonsym.  system  ================"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Summary VANDRIX 7.0: ( clean )"), std::string::npos) << report;
  EXPECT_NE(report.find(" L&U for matrix number 2 deleted"), std::string::npos) << report;
  EXPECT_EQ(h.factor(), nullptr);

  h.mnum = 3;  // outside 1..maxfct
  const std::string refused = capture_fd(1, [&] { EXPECT_EQ(h.run(0), -1); });
  EXPECT_EQ(refused.find("2147483647"), std::string::npos) << refused;
  EXPECT_NE(refused.find(" cleaned memory, deleted number of L&U-factorizations: 0"), std::string::npos)
      << refused;
  h.msglvl = 0;
  h.mnum = 1;
}

// The report's "Times:" section shows the stages the call ran: the factorization and the
// solve after phase 13 and 23, the solve alone after phase 33, and the CGS/CG iterations when
// they ran.
TEST(CallReport, TimesShowTheStagesOfTheCall) {
  EntryHandle h(laplacian_2d(10, 10, Storage::upper), 2);
  h.iparm[0] = 1;
  h.iparm[2] = 1;
  h.msglvl = 1;
  const std::string after13 = capture_fd(1, [&] { ASSERT_EQ(h.run(13), 0); });
  for (const char* stage : {"      Time fulladj: ", "      Time reorder: ", "      Time symbfct: ",
                            "      Time parlist: ", "      Time numfct : "})
    EXPECT_NE(after13.find(stage), std::string::npos) << stage << "\n" << after13;
  EXPECT_NE(after13.find("      Time solve  : "), std::string::npos) << after13;
  EXPECT_NE(after13.find("      Time total  : "), std::string::npos) << after13;
  const std::string after33 = capture_fd(1, [&] { ASSERT_EQ(h.run(33), 0); });
  EXPECT_EQ(after33.find("      Time numfct : "), std::string::npos) << after33;
  EXPECT_NE(after33.find("      Time solve  : "), std::string::npos) << after33;
  h.iparm[3] = 62;  // CG with tolerance 1e-6
  const std::string cg = capture_fd(1, [&] { ASSERT_EQ(h.run(23), 0); });
  EXPECT_NE(cg.find("      cgs    : "), std::string::npos) << cg;
  EXPECT_NE(cg.find(" s cgx iterations "), std::string::npos) << cg;
  h.msglvl = 0;
}

}  // namespace
}  // namespace vdx::test
