// Solves with a single-precision factor (iparm(29) = 1, kinds 1, 11, -2) through the solver
// entry: split solves (iparm(26)) and partial solves (iparm(31)) give the result of the
// double factor to single-precision accuracy, and one right-hand side runs the one-column
// single-precision substitutions.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/solve_runner.h"
#include "factor/numeric_factor.h"
#include "solve/gather_scatter.h"
#include "solve/ldlt_solve.h"
#include "solve/lu_solve.h"
#include "support/bitwise.h"
#include "support/entry_handle.h"
#include "support/generators.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::SolveRunner;
using vdx::test::Storage;

// Agreement of a single-factor result with the double-factor one on these well-conditioned
// matrices (single precision has about 6e-8 per rounding).
constexpr double kSingleAgreement = 1e-4;
// A single-factor result that is not refined differs from the double one by more than this.
constexpr double kDoubleAgreement = 1e-12;

// Largest column-wise relative difference in the max norm.
double column_difference(const std::vector<double>& got, const std::vector<double>& want, int rows, int nrhs) {
  if (got.size() != want.size() || got.size() != static_cast<std::size_t>(rows) * nrhs) return 1.0;
  double worst = 0.0;
  for (int k = 0; k < nrhs; ++k) {
    double d = 0.0, s = 0.0;
    for (std::size_t i = static_cast<std::size_t>(k) * rows; i < static_cast<std::size_t>(k + 1) * rows; ++i)
      d = std::max(d, std::abs(got[i] - want[i])), s = std::max(s, std::abs(want[i]));
    worst = std::max(worst, s > 0 ? d / s : d);
  }
  return worst;
}

struct Case {
  std::string name;
  CsrMatrix m;
  int kind;
};

std::vector<Case> cases() {
  return {
      {"convection-diffusion", vdx::test::convection_diffusion_2d(20, 20, 0.8), 1},
      {"random unsymmetric", vdx::test::random_unsymmetric(600, 4, 7, false), 11},
      {"sqd_dual1_2x2_it0", vdx::test::read_matrix_market(vdx::test::matrix_path("sqd_dual1_2x2_it0.mtx"), true), -2},
      // Positive pivots: the square-root step of the symmetric split exists.
      {"laplacian", vdx::test::laplacian_2d(20, 20, Storage::upper), -2},
  };
}

// A handle with the factor of the case, single (iparm(29) = 1) or double.
struct Factored {
  SolveRunner<double> r;
  int error = 0;
  Factored(const Case& c, bool single, int target) : r(c.m, c.kind) {
    r.ip(29) = single ? 1 : 0;
    r.ip(3) = 2;
    r.ip(6) = target;
    error = r.phase(12);
  }
  // The calls of a split sequence, each reading what the one before left (in b with
  // iparm(6) = 1, in x otherwise); the last result.
  std::vector<double> run(const std::vector<int>& codes, const std::vector<double>& b0, int nrhs) {
    std::vector<double> b = b0, x;
    for (int code : codes) {
      r.ip(26) = code;
      error = r.solve(33, nrhs, b, x);
      if (error != 0) return {};
      if (r.ip(6) == 0) b = x;
    }
    r.ip(26) = 0;
    return b;
  }
};

TEST(SinglePrecisionSolveThreaded, SplitSolvesGiveTheDoubleFactorsResult) {
  struct Sequence {
    std::vector<int> codes;
    bool ldlt_only;
  };
  const Sequence sequences[] = {
      {{1, 2}, false}, {{-1, -2, -3}, false}, {{-12, -23}, true}, {{0}, false}};
  for (const Case& c : cases()) {
    // One factor of each precision for all the sequences.
    Factored d(c, false, 0), f(c, true, 0);
    ASSERT_EQ(d.error, 0);
    ASSERT_EQ(f.error, 0);
    for (const Sequence& s : sequences) {
      if (s.ldlt_only && c.kind != -2) continue;
      for (int target : {0, 1}) {
        d.r.ip(6) = f.r.ip(6) = target;
        for (int nrhs : {1, 3}) {
          std::string what = c.name + " kind " + std::to_string(c.kind) + " codes";
          for (int code : s.codes) what += " " + std::to_string(code);
          what += " iparm(6) " + std::to_string(target) + " nrhs " + std::to_string(nrhs);
          SCOPED_TRACE(what);
          // The square root of the sqd matrix's negative pivots does not exist: refused by both.
          const bool refused = s.codes[0] == -12 && c.name != "laplacian";
          const std::vector<double> b0 = vdx::test::random_block<double>(c.m.n, nrhs, 5);
          const std::vector<double> want = d.run(s.codes, b0, nrhs);
          const std::vector<double> got = f.run(s.codes, b0, nrhs);
          if (refused) {
            EXPECT_EQ(d.error, VANDRIX_ERROR_INPUT);
            EXPECT_EQ(f.error, VANDRIX_ERROR_INPUT);
            continue;
          }
          ASSERT_EQ(d.error, 0);
          ASSERT_EQ(f.error, 0);
          const double diff = column_difference(got, want, c.m.n, nrhs);
          if (s.codes[0] == 0) {
            // The complete solve is refined to double precision.
            EXPECT_LT(f.r.backward_error(got, b0, nrhs), 1e3 * c.m.n * 2.2e-16);
            EXPECT_GE(f.r.ip(7), 1);
          } else {
            EXPECT_LT(diff, kSingleAgreement);
            // Not refined: the single factor's digits (not those of a double solve).
            EXPECT_GT(diff, kDoubleAgreement);
            EXPECT_EQ(f.r.ip(7), 0);
          }
        }
      }
    }
  }
}

TEST(SinglePrecisionSolveThreaded, PartialSolvesGiveTheDoubleFactorsMarkedEntries) {
  for (const Case& c : cases()) {
    const int n = c.m.n;
    std::vector<int> marks(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; i += std::max(1, n / 7)) marks[static_cast<std::size_t>(i)] = 1;
    marks[static_cast<std::size_t>(n - 1)] = 1;
    const int f = static_cast<int>(std::count(marks.begin(), marks.end(), 1));
    for (int mode : {1, 2}) {
      for (int nrhs : {1, 3}) {
        SCOPED_TRACE(c.name + " kind " + std::to_string(c.kind) + " iparm(31) " + std::to_string(mode) + " nrhs " +
                     std::to_string(nrhs));
        // The right-hand sides on the marked rows; compact vectors hold those rows alone.
        std::vector<double> b0 = vdx::test::random_block<double>(n, nrhs, 11), compact;
        for (int k = 0; k < nrhs; ++k)
          for (int i = 0; i < n; ++i) {
            double& v = b0[static_cast<std::size_t>(k) * n + i];
            if (!marks[static_cast<std::size_t>(i)]) v = 0.0;
            else compact.push_back(v);
          }
        const std::vector<double>& b_in = mode == 1 ? b0 : compact;
        std::vector<double> results[2];
        for (int single : {0, 1}) {
          SolveRunner<double> r(c.m, c.kind);
          r.ip(3) = 2;
          r.ip(29) = single;
          r.ip(31) = mode;
          r.perm = marks;
          ASSERT_EQ(r.phase(12), 0);
          std::vector<double> b = b_in, x;
          ASSERT_EQ(r.solve(33, nrhs, b, x), 0);
          // The marked entries.
          std::vector<double>& out = results[single];
          for (int k = 0; k < nrhs; ++k)
            for (int i = 0; i < n; ++i)
              if (marks[static_cast<std::size_t>(i)])
                out.push_back(mode == 1 ? x[static_cast<std::size_t>(k) * n + i] : x[out.size()]);
        }
        const double diff = column_difference(results[1], results[0], f, nrhs);
        EXPECT_LT(diff, kSingleAgreement);
        EXPECT_GT(diff, kDoubleAgreement);
      }
    }
  }
}

// The one-column form of the single factor, run by hand on the handle's factor: gather in
// double, rounded to floats, the one-column substitution on the calling thread, widened and
// scattered.
std::vector<double> one_column_reference(const vdx::test::EntryHandle& h, const std::vector<double>& b) {
  const vdx::driver::AnalysisStore& store = h.store();
  const vdx::driver::control_block& cb = h.cb();
  const vdx::driver::NumericFactor& f = *h.factor();
  const vdx::core::MatrixKind kind = vdx::core::MatrixKind::decode(h.mtype).value();
  const int n = h.m.n;
  vdx::solve::VectorMaps maps;
  maps.n = n;
  maps.kind = kind;
  maps.perm = std::span<const int>(store.symbolic.perm);
  if (!store.matching_perm.empty()) maps.matching_perm = std::span<const int>(store.matching_perm);
  if (cb.scaling == 1 && !store.scaling_factors.empty()) maps.scaling = std::span<const double>(store.scaling_factors);
  maps.matching = store.matching_perm.empty() ? 0 : cb.matching;
  std::vector<double> x(static_cast<std::size_t>(n));
  EXPECT_EQ(vdx::solve::gather<double>(maps, 1, x.data(), b.data()), 0);
  std::vector<float> y(x.begin(), x.end());
  vdx::solve::SubstitutionContext<float> ctx;
  ctx.factor = vdx::factor::factor_view<float>(store, f, kind, cb.bk_pivoting != 0, n);
  ctx.symbolic = store.symbolic.view();
  int f1 = 0, f2 = 0;
  ctx.settings.f1 = &f1;
  ctx.settings.f2 = &f2;
  ctx.settings.ldw = n;
  std::vector<float> work(static_cast<std::size_t>(n));
  int rc = 0;
  if (kind.is_ldlt())
    rc = vdx::solve::blkldlslvs1_32_vandrix_(ctx, y.data(), work);
  else if (kind.general_pattern())
    rc = vdx::solve::blkslv1_32_unsym_vandrix_(ctx, y.data(), work);
  else
    rc = vdx::solve::blkslv1_32_vandrix_(ctx, y.data(), work);
  EXPECT_EQ(rc, 0);
  std::copy(y.begin(), y.end(), x.begin());
  std::vector<double> buffer(static_cast<std::size_t>(n));
  EXPECT_EQ(vdx::solve::scatter<double>(maps, 1, x.data(), nullptr, buffer.data(), 1), 0);
  return x;
}

TEST(SinglePrecisionSolveThreaded, OneRightHandSideRunsTheOneColumnForm) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name + " kind " + std::to_string(c.kind));
    vdx::test::EntryHandle h(c.m, c.kind);
    h.iparm[28] = 1;   // single-precision factor
    h.iparm[24] = 0;   // the one-column form on the calling thread
    h.iparm[7] = -99;  // no refinement: the substitutions' own result
    h.b = vdx::test::random_block<double>(c.m.n, 1, 3);
    ASSERT_EQ(h.run(13), 0);
    ASSERT_NE(h.factor(), nullptr);
    ASSERT_TRUE(h.factor()->single_precision);
    EXPECT_EQ(h.iparm[6], 0);
    EXPECT_TRUE(vdx::test::bitwise_equal(h.x, one_column_reference(h, h.b)));
  }
}

}  // namespace
