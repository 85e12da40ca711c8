// The memory statistics iparm(15..17) through `vandrix`: the analysis peak, what the analysis
// keeps, what the numerical phases hold, and what a failed call reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vandrix.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace vdx::test {
namespace {

// iparm(15), iparm(16), iparm(17).
struct Memory {
  int peak, kept, numerical;
};
Memory memory(const EntryHandle& h) { return {h.iparm[14], h.iparm[15], h.iparm[16]}; }

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"), -1 when it cannot be read.
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Starts a new peak of the resident memory at the present resident size.
bool reset_resident_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return done;
}

// The analysis reports its peak, which holds the work areas it freed on top of what it keeps.
TEST(MemoryStatistics, AnalysisPeakHoldsMoreThanTheAnalysisKeeps) {
  const struct {
    int mtype;
    CsrMatrix m;
  } cases[] = {{2, laplacian_3d(10, 10, 10, Storage::upper)}, {11, convection_diffusion_2d(20, 20, 0.5)}};
  for (const auto& k : cases) {
    SCOPED_TRACE("kind " + std::to_string(k.mtype));
    EntryHandle h(k.m, k.mtype);
    h.iparm[2] = 2;
    ASSERT_EQ(h.run(11), 0);
    const Memory a = memory(h);
    EXPECT_GT(a.kept, 0);
    EXPECT_GT(a.peak, a.kept) << "the peak of the analysis repeats what it keeps";
    EXPECT_GT(a.numerical, 0);
  }
}

// After phase 22 the figures are the factorization's: the peak of the process's resident
// memory over the analysis and the factorization is within a factor of 2 of the larger of the
// analysis peak and what the handle holds after the factorization. Returns what is wrong, or
// an empty text.
[[maybe_unused]] std::string resident_peak_mismatch() {
  const CsrMatrix m = laplacian_3d(32, 32, 32, Storage::upper);
  EntryHandle h(m, 2);
  h.iparm[2] = 2;
  // Where the kernel lets the peak be reset, the pages freed before count no more.
  reset_resident_peak();
  const long before = status_kb("VmRSS");
  if (before <= 0) return "the resident size cannot be read";
  if (h.run(11) != 0) return "the analysis failed";
  const Memory analysed = memory(h);
  if (h.run(22) != 0) return "the factorization failed";
  const long grown = status_kb("VmHWM") - before;
  const Memory factored = memory(h);
  if (factored.peak != analysed.peak || factored.kept != analysed.kept)
    return "the factorization changed the analysis figures";
  const double held = std::max<double>(factored.peak, static_cast<double>(factored.kept) + factored.numerical);
  const std::string figures =
      "reported " + std::to_string(held) + " KB, resident peak grew by " + std::to_string(grown) + " KB";
  if (held < 0.5 * grown || held > 2.0 * grown) return figures;
  // The factor values alone are part of the third figure.
  const double factor_kb = static_cast<double>(h.slot().stored_values) * 8.0 / 1024.0;
  if (factored.numerical < factor_kb) return "the third figure holds less than the factor values";
  return {};
}

// The resident peak is measured in a process of its own, started afresh: in this one the
// tests before may have left the heap with freed pages to reuse, or set a peak that the
// kernel does not let a process reset.
TEST(MemoryStatistics, FiguresAfterAFactorizationFollowTheResidentPeak) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks and shadow pages resident";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string wrong = resident_peak_mismatch();
        if (!wrong.empty()) std::fprintf(stderr, "%s\n", wrong.c_str());
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

// Phase 33 keeps the analysis figures and adds the work array of its refinement or CGS/CG
// iterations to the third; iparm(9) < 0 keeps the analysis's estimate in every numerical phase.
TEST(MemoryStatistics, SolveAddsItsWorkArrayUnlessTheEstimateIsKept) {
  const CsrMatrix m = laplacian_3d(10, 10, 10, Storage::upper);
  for (const int iparm4 : {0, 61}) {
    SCOPED_TRACE("iparm(4) = " + std::to_string(iparm4));
    EntryHandle h(m, 2);
    h.iparm[0] = 1;
    h.iparm[2] = 2;
    h.iparm[3] = iparm4;
    h.iparm[7] = 2;  // refinement steps (ignored with CGS/CG)
    ASSERT_EQ(h.run(11), 0);
    const Memory analysed = memory(h);
    ASSERT_EQ(h.run(22), 0);
    const Memory factored = memory(h);
    ASSERT_EQ(h.run(33), 0);
    const Memory solved = memory(h);
    EXPECT_EQ(solved.peak, analysed.peak);
    EXPECT_EQ(solved.kept, analysed.kept);
    // The vectors of the solve: at least two of n doubles.
    EXPECT_GE(solved.numerical, factored.numerical + 2 * m.n * 8 / 1024);
    // The work array lives for the call only: a second solve reports the same figure.
    ASSERT_EQ(h.run(33), 0);
    EXPECT_EQ(memory(h).numerical, solved.numerical);
    EXPECT_LT(h.backward_error(), 100 * m.n * 2.220446049250313e-16);

    h.iparm[8] = -1;  // iparm(9): keep the analysis's estimate
    ASSERT_EQ(h.run(11), 0);
    const int estimate = memory(h).numerical;
    ASSERT_EQ(h.run(22), 0);
    EXPECT_EQ(memory(h).numerical, estimate);
    ASSERT_EQ(h.run(33), 0);
    EXPECT_EQ(memory(h).numerical, estimate);
  }
}

// A failed call writes the figures as far as it counted them: a failed factorization or
// solve keeps the analysis figures, and an input error holds nothing of the numerical phases.
TEST(MemoryStatistics, FailedCallWritesTheFiguresItCounted) {
  const CsrMatrix m = laplacian_3d(8, 8, 8, Storage::upper);
  EntryHandle h(m, 2);
  h.iparm[2] = 2;
  ASSERT_EQ(h.run(11), 0);
  const Memory analysed = memory(h);
  ASSERT_EQ(h.run(22), 0);
  const Memory factored = memory(h);

  // A value that is not a number: the factorization fails with -4.
  const double kept_value = h.m.values[3];
  h.m.values[3] = std::numeric_limits<double>::quiet_NaN();
  h.iparm[14] = h.iparm[15] = h.iparm[16] = -7;
  EXPECT_EQ(h.run(22), VANDRIX_ERROR_ZERO_PIVOT);
  EXPECT_EQ(h.iparm[14], analysed.peak);
  EXPECT_EQ(h.iparm[15], analysed.kept);
  EXPECT_GE(h.iparm[16], 0);
  h.m.values[3] = kept_value;

  // A changed pattern: an input error.
  ASSERT_EQ(h.run(22), 0);
  EXPECT_EQ(memory(h).numerical, factored.numerical);
  const int column = h.m.ja[1];
  h.m.ja[1] = column + 1;
  h.iparm[14] = h.iparm[15] = h.iparm[16] = -7;
  EXPECT_EQ(h.run(22), VANDRIX_ERROR_INPUT);
  EXPECT_EQ(h.iparm[14], analysed.peak);
  EXPECT_EQ(h.iparm[15], analysed.kept);
  EXPECT_EQ(h.iparm[16], 0);
  h.m.ja[1] = column;

  // A right-hand side that is not a number: the solve refuses it as input.
  h.b[5] = std::numeric_limits<double>::infinity();
  h.iparm[14] = h.iparm[15] = h.iparm[16] = -7;
  EXPECT_EQ(h.run(33), VANDRIX_ERROR_INPUT);
  EXPECT_EQ(h.iparm[14], analysed.peak);
  EXPECT_EQ(h.iparm[15], analysed.kept);
  EXPECT_EQ(h.iparm[16], 0);
}

}  // namespace
}  // namespace vdx::test
