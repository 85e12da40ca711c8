// The "Times:" section of the statistics report through `vandrix`: every stage a phase runs
// has its line, and no other stage.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace vdx::test {
namespace {

// The stage names of the "Times:" lines in the text of one report.
std::set<std::string> timed_stages(const std::string& report) {
  static const char* const names[] = {"fulladj:", "reorder:", "symbfct:", "parlist:", "A to LU:",
                                      "numfct :", "solve  :", "cgs    :", "malloc :", "total  :"};
  std::set<std::string> found;
  std::istringstream in(report);
  std::string line;
  bool in_times = false;
  while (std::getline(in, line)) {
    if (line.rfind("Times:", 0) == 0) in_times = true;
    if (line.rfind("Statistics:", 0) == 0) in_times = false;
    if (!in_times) continue;
    for (const char* name : names)
      if (line.find(name) != std::string::npos && line.find(" s") != std::string::npos) found.insert(name);
  }
  return found;
}

// The stages of each phase on a 3D Poisson problem with refinement asked for (iparm(8) = 2):
// the analysis times its graph, ordering, symbolic factorization and tables, the
// factorization its loading of A and its numerical part, the solve its substitutions and the
// refinement; every call has the time between its stages and its total.
TEST(StageTimes, ReportShowsEveryStageOfThePhase) {
  const std::set<std::string> analysis = {"fulladj:", "reorder:", "symbfct:", "parlist:"};
  const std::set<std::string> factorization = {"A to LU:", "numfct :"};
  const std::set<std::string> solve = {"solve  :", "cgs    :"};
  const std::set<std::string> frame = {"malloc :", "total  :"};
  auto join = [](std::initializer_list<std::set<std::string>> parts) {
    std::set<std::string> all;
    for (const auto& p : parts) all.insert(p.begin(), p.end());
    return all;
  };
  const struct {
    std::vector<int> before;  // phases run first, silently
    int phase;
    std::set<std::string> stages;
  } cases[] = {
      {{}, 11, join({analysis, frame})},
      {{}, 12, join({analysis, factorization, frame})},
      {{}, 13, join({analysis, factorization, solve, frame})},
      {{11}, 22, join({factorization, frame})},
      {{11}, 23, join({factorization, solve, frame})},
      {{12}, 33, join({solve, frame})},
  };
  const CsrMatrix m = laplacian_3d(10, 10, 10, Storage::upper);
  for (const auto& c : cases) {
    SCOPED_TRACE("phase " + std::to_string(c.phase));
    EntryHandle h(m, 2);
    h.iparm[0] = 1;
    h.iparm[2] = 2;
    h.iparm[7] = 2;  // refinement steps
    for (int p : c.before) ASSERT_EQ(h.run(p), 0);
    h.msglvl = 1;
    const std::string report = capture_fd(1, [&] { ASSERT_EQ(h.run(c.phase), 0); });
    EXPECT_EQ(timed_stages(report), c.stages) << report;
    if (c.phase % 10 == 3) {
      EXPECT_LT(h.backward_error(), 100 * m.n * 2.220446049250313e-16);
    }
  }
}

}  // namespace
}  // namespace vdx::test
