// The single-precision factor (iparm(29) = 1) of kinds -2, 1 and 11 through the solver entry:
// the factor is held in floats, the solves substitute in single and refine in double to a
// backward error of double precision, and a value beyond the single range fails the
// factorization instead of giving a wrong answer.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/factorization.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;
using vdx::test::CsrMatrix;
using vdx::test::Storage;

struct Solver : vdx::test::EntryHandle {
  Solver(const CsrMatrix& matrix, int kind, bool single, int rhs = 1) : EntryHandle(matrix, kind, rhs) {
    b.resize(static_cast<size_t>(m.n) * nrhs);
    for (size_t k = 0; k < b.size(); ++k) b[k] = std::sin(0.37 * static_cast<double>(k) + 1.0);
    x.assign(b.size(), 0.0);
    iparm[0] = 1;
    iparm[2] = 1;
    iparm[32] = 1;
    iparm[28] = single ? 1 : 0;
  }
};

struct Case {
  std::string name;
  CsrMatrix m;
  int mtype;
};

std::vector<Case> cases() {
  return {
      {"indefinite_m2", vdx::test::shifted_indefinite_laplacian_2d(12, 11, 0.9, Storage::upper), -2},
      // Regularized (2,2) block: with an exactly zero block the perturbed pivots of a single
      // factor spoil too many digits for plain refinement (the solve then reports -4).
      {"kkt_m2", vdx::test::kkt_saddle_point(60, 25, 3, 0.1, Storage::upper), -2},
      {"structsym_1", vdx::test::convection_diffusion_2d(12, 11, 0.8), 1},
      {"unsym_11", vdx::test::random_unsymmetric(150, 4, 21, false), 11},
  };
}

constexpr double kBackwardErrorFactor = 10.0;

TEST(SinglePrecisionFactor, RefinesToDoublePrecisionBackwardError) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  for (const Case& k : cases()) {
    for (int nrhs : {1, 8}) {
      SCOPED_TRACE(k.name + " nrhs " + std::to_string(nrhs));
      Solver s(k.m, k.mtype, true, nrhs);
      ASSERT_EQ(0, s.run(13));
      const NumericFactor* f = s.factor();
      ASSERT_NE(f, nullptr);
      EXPECT_TRUE(f->single_precision);
      EXPECT_TRUE(f->lnz.empty());
      EXPECT_FALSE(f->lnz32.empty());
      EXPECT_GE(s.iparm[6], 1) << "refinement steps";
      const double berr = vdx::test::backward_error<double>(s.m, vdx::test::mirror_of(k.mtype), s.x, s.b, nrhs);
      EXPECT_LT(berr, kBackwardErrorFactor * k.m.n * eps);
    }
  }
}

TEST(SinglePrecisionFactor, InertiaAndLogDeterminantAgreeWithTheDoubleFactor) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    Solver one(k.m, k.mtype, true), two(k.m, k.mtype, false);
    ASSERT_EQ(0, one.run(12));
    ASSERT_EQ(0, two.run(12));
    EXPECT_EQ(one.iparm[21], two.iparm[21]);
    EXPECT_EQ(one.iparm[22], two.iparm[22]);
    EXPECT_NEAR(one.dparm[32], two.dparm[32], 1e-4 * std::max(1.0, std::fabs(two.dparm[32])));
    EXPECT_FALSE(two.factor()->single_precision);
  }
}

TEST(SinglePrecisionFactor, AValueBeyondTheSingleRangeFailsTheFactorization) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    Solver s(k.m, k.mtype, true);
    // Scale a whole row out of range (kind 11 scales rows and columns: a single entry could
    // be scaled back), keeping the matrix nonsingular in double.
    ASSERT_EQ(0, s.run(11));
    for (int e = s.m.ia[0] - 1; e < s.m.ia[1] - 1; ++e) s.m.values[static_cast<size_t>(e)] *= 1e39;
    s.iparm[10] = 0;  // no scaling of kind 11 at the numerical phase either
    EXPECT_EQ(VANDRIX_ERROR_ZERO_PIVOT, s.run(23));
    EXPECT_EQ(nullptr, s.factor());
  }
}

TEST(SinglePrecisionFactor, TheOtherKindsIgnoreTheRequest) {
  Solver s(vdx::test::laplacian_2d(8, 8, Storage::upper), 2, true);
  ASSERT_EQ(0, s.run(13));
  EXPECT_FALSE(s.factor()->single_precision);
}

}  // namespace
