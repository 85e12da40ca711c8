// Refinement control through `vandrix`: what the caller's iparm entries on entry to a solve
// make the refinement do.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <string>
#include <vector>

#include "support/dense_reference.h"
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

// The relative residual the test measures itself for x of the handle's call: the largest
// over the right-hand sides of ||b_j - A x_j||_2 / ||b_j||_2, and the rounding the computation
// of any such residual may carry, 2 (m + 1) eps || |A| |x_j| + |b_j| ||_2 / ||b_j||_2 for rows of
// at most m entries.
struct MeasuredResidual {
  double relative = 0.0;
  double rounding = 0.0;
};

template <class T>
MeasuredResidual measure_residual(const EntryHandle& h) {
  const CsrMatrix& m = h.m;
  const auto n = static_cast<std::size_t>(m.n);
  const std::span<const T> x(reinterpret_cast<const T*>(h.x.data()), n * h.nrhs);
  const std::span<const T> b(reinterpret_cast<const T*>(h.b.data()), n * h.nrhs);
  const Mirror mirror = mirror_of(h.mtype);
  const std::vector<T> ax = csr_multiply<T>(m, mirror, x, h.nrhs);
  // |A| |x|: the magnitudes as a real matrix.
  CsrMatrix magnitudes = m;
  magnitudes.is_complex = false;
  magnitudes.values.clear();
  for (const T& v : csr_values<T>(m)) magnitudes.values.push_back(std::abs(v));
  std::vector<double> abs_x;
  for (const T& v : x) abs_x.push_back(std::abs(v));
  const std::vector<double> ax_abs = csr_multiply<double>(
      magnitudes, mirror == Mirror::none ? Mirror::none : Mirror::symmetric, std::span<const double>(abs_x), h.nrhs);
  int row_entries = 0;
  for (std::size_t i = 0; i < n; ++i) row_entries = std::max(row_entries, m.ia[i + 1] - m.ia[i]);
  if (mirror != Mirror::none) row_entries *= 2;
  MeasuredResidual out;
  for (int j = 0; j < h.nrhs; ++j) {
    double rr = 0.0, bb = 0.0, cc = 0.0;
    for (std::size_t i = j * n; i < (j + 1) * n; ++i) {
      rr += std::norm(b[i] - ax[i]);
      bb += std::norm(b[i]);
      cc += std::pow(ax_abs[i] + std::abs(b[i]), 2);
    }
    out.relative = std::max(out.relative, std::sqrt(rr / bb));
    out.rounding = std::max(out.rounding, 2.0 * (row_entries + 1) * eps * std::sqrt(cc / bb));
  }
  return out;
}

// After refinement steps dparm(34) is the relative residual of the x returned, the largest
// over the right-hand sides, and a value above 1e-6 prints one warning line when messages are
// on; error 0 and the default steps stay. The matrix at static pivoting's limit: rajat19
// without the matching that keeps its zero diagonal off the pivots (86 perturbed pivots, a
// residual far above 1e-6 after the default two steps); the ordinary ones: steps forced by a
// few perturbed pivots, and steps asked for with iparm(8) on exact factors (real and complex,
// one and two right-hand sides). A call that runs no refinement step leaves dparm(34) alone.
TEST(RefinementControl, RefinementStepsReportTheRelativeResidualOfTheSolution) {
  struct Row {
    std::string name;
    CsrMatrix m;
    int mtype, nrhs;
    std::vector<std::pair<int, int>> settings;  // 1-based iparm entries
    bool at_the_limit;
  };
  const auto file = [](const char* name, bool upper) { return read_matrix_market(matrix_path(name), upper); };
  const std::vector<Row> rows = {
      {"rajat19 without matching", file("rajat19.mtx", false), 11, 1, {{11, 0}, {13, 0}}, true},
      {"rajat19 without matching, 2 right-hand sides", file("rajat19.mtx", false), 11, 2, {{11, 0}, {13, 0}}, true},
      {"tumorAntiAngiogenesis_2", file("tumorAntiAngiogenesis_2.mtx", true), -2, 1, {}, false},
      {"utm300, 5 steps", file("utm300.mtx", false), 11, 2, {{8, 5}}, false},
      {"cg20, 3 steps", file("cg20.mtx", true), 6, 1, {{8, 3}}, false},
      {"convection-diffusion, 3 steps", convection_diffusion_2d(12, 12, 0.5), 11, 1, {{8, 3}}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EntryHandle h(r.m, r.mtype, r.nrhs);
    h.iparm[0] = 1;
    h.iparm[2] = 2;
    for (const auto& [k, v] : r.settings) h.iparm[k - 1] = v;
    // A second right-hand side of other sizes: the largest relative residual is reported.
    const std::size_t width = r.m.is_complex ? 2 : 1, column = static_cast<std::size_t>(r.m.n) * width;
    for (std::size_t i = column; i < h.b.size(); ++i) h.b[i] = 1e3 * (1.0 + static_cast<double>(i % 5));
    h.msglvl = 1;
    h.dparm[VANDRIX_DPARM_RESIDUAL - 1] = -7.0;
    const std::string printed = capture_fd(1, [&] { h.run(13); });
    ASSERT_EQ(h.error, 0);
    ASSERT_GT(h.iparm[VANDRIX_IPARM_REFINE_STEPS - 1], 0);
    const double reported = h.dparm[VANDRIX_DPARM_RESIDUAL - 1];
    const MeasuredResidual measured = r.m.is_complex ? measure_residual<std::complex<double>>(h)
                                                     : measure_residual<double>(h);
    EXPECT_NEAR(reported, measured.relative, measured.rounding + 1e-9 * measured.relative);
    const bool warned = printed.find("*** warning: relative residual") != std::string::npos;
    if (r.at_the_limit) {
      EXPECT_GT(h.iparm[VANDRIX_IPARM_PERTURBED - 1], 0);
      EXPECT_EQ(h.iparm[VANDRIX_IPARM_REFINE_STEPS - 1], 2) << "the default steps";
      EXPECT_GT(reported, 1e-6);
      EXPECT_TRUE(warned) << printed;
    } else {
      EXPECT_LT(reported, 1e-10);
      EXPECT_FALSE(warned) << printed;
    }
    // Without messages nothing is printed; the solve alone (phase 33) reports it as well.
    h.msglvl = 0;
    h.dparm[VANDRIX_DPARM_RESIDUAL - 1] = -7.0;
    const std::string silent = capture_fd(1, [&] { h.run(33); });
    ASSERT_EQ(h.error, 0);
    EXPECT_EQ(silent, "");
    ASSERT_GT(h.iparm[VANDRIX_IPARM_REFINE_STEPS - 1], 0);
    const MeasuredResidual again = r.m.is_complex ? measure_residual<std::complex<double>>(h)
                                                  : measure_residual<double>(h);
    EXPECT_NEAR(h.dparm[VANDRIX_DPARM_RESIDUAL - 1], again.relative, again.rounding + 1e-9 * again.relative);
    // No step: dparm(34) is left as it was.
    if (h.iparm[VANDRIX_IPARM_PERTURBED - 1] == 0) {
      h.iparm[7] = 0;
      h.dparm[VANDRIX_DPARM_RESIDUAL - 1] = -7.0;
      ASSERT_EQ(h.run(33), 0);
      EXPECT_EQ(h.iparm[VANDRIX_IPARM_REFINE_STEPS - 1], 0);
      EXPECT_EQ(h.dparm[VANDRIX_DPARM_RESIDUAL - 1], -7.0);
    }
  }
}

// Refinement steps that end in a failure (error -4: no contraction with a large last
// correction) report dparm(34) as well, the relative residual of the x the call leaves: the
// single-precision factor of rajat19 on one thread, whose steps stall far from the solution,
// with one and with two right-hand sides.
TEST(RefinementControl, FailedRefinementReportsTheResidualOfTheSolutionItLeaves) {
  const CsrMatrix m = read_matrix_market(matrix_path("rajat19.mtx"), false);
  for (int nrhs : {1, 2}) {
    SCOPED_TRACE(std::to_string(nrhs) + " right-hand sides");
    EntryHandle h(m, 11, nrhs);
    h.iparm[0] = 1;
    h.iparm[2] = 1;
    h.iparm[28] = 1;  // single-precision factor
    // b = A t for t of entries near 1 (the second column 1e3 times larger).
    std::vector<double> t(static_cast<std::size_t>(m.n) * nrhs);
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = (i < static_cast<std::size_t>(m.n) ? 1.0 : 1e3) * (1.0 + 0.001 * static_cast<double>(i % 7));
    h.b = csr_multiply<double>(m, Mirror::none, std::span<const double>(t), nrhs);
    h.dparm[VANDRIX_DPARM_RESIDUAL - 1] = -7.0;
    h.run(13);
    ASSERT_EQ(h.error, VANDRIX_ERROR_ZERO_PIVOT) << "the fixture's refinement must fail";
    ASSERT_GT(h.iparm[VANDRIX_IPARM_REFINE_STEPS - 1], 0);
    const MeasuredResidual measured = measure_residual<double>(h);
    EXPECT_GT(measured.relative, 1e-6);
    EXPECT_NEAR(h.dparm[VANDRIX_DPARM_RESIDUAL - 1], measured.relative, measured.rounding + 1e-9 * measured.relative);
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
