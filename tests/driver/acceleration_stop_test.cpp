// The stop test of the CGS/CG acceleration through `vandrix`: with iparm(4) = 10 L + K the
// call succeeds only when the returned solution's relative residual ||b - A x|| / ||b|| is
// below 10^-L (the largest over the right-hand sides), whatever the factor it is
// preconditioned with: an exact one, a stale one of other values, or none that can reach the
// tolerance, which is a failure (-4) with iparm(20) = result - 10 iterations.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/entry_handle.h"
#include "support/generators.h"

namespace vdx::test {
namespace {

// The largest over the columns of ||b_j - A x_j|| / ||b_j||, from the public residual
// routine (0 for a zero column solved by zero, infinite for a zero column with a residual).
double relative_residual(EntryHandle& h) {
  double worst = 0.0;
  const int n = h.m.n;
  const std::size_t width = static_cast<std::size_t>(n) * (h.m.is_complex ? 2 : 1);
  std::vector<double> y(width);
  for (int j = 0; j < h.nrhs; ++j) {
    double normb = -1.0, normr = -1.0;
    int code = h.mtype, nn = n;
    vandrix_residual(&code, &nn, h.m.values.data(), h.m.ia.data(), h.m.ja.data(), h.b.data() + j * width,
                     h.x.data() + j * width, y.data(), &normb, &normr);
    const double q = normb > 0.0 ? normr / normb : (normr > 0.0 ? std::numeric_limits<double>::infinity() : 0.0);
    worst = std::max(worst, std::isnan(normr) ? std::numeric_limits<double>::infinity() : q);
  }
  return worst;
}

// Scales diagonal entry i by 1 + f ((37 i) mod 11) / 10: values the kept factor no longer
// matches (the real and imaginary parts alike).
void perturb_diagonal(CsrMatrix& m, double f) {
  const int vpe = m.is_complex ? 2 : 1;
  for (int i = 0; i < m.n; ++i)
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k)
      if (m.ja[k] - 1 == i)
        for (int c = 0; c < vpe; ++c) m.values[static_cast<std::size_t>(vpe) * k + c] *= 1.0 + f * ((i * 37) % 11) / 10.0;
}

enum class Factor {
  exact,  // phase 13: the factor of the matrix solved
  stale,  // phase 12, new values, phase 33: the kept factor of the old values
};

struct Case {
  std::string name;
  int kind;     // 11 runs CGS (K = 1), 2 runs CG (K = 2), 13 complex CGS
  int iparm4;   // 10 L + K, negative: the fixed cap of 150 iterations, check at 76
  Factor factor;
  double f;     // perturbation of the stale values
  bool zero_b;  // b = 0
  bool succeeds;
  int iparm20;  // expected iparm(20) when not 0 (std::numeric_limits<int>::min(): any)
};

constexpr int any = std::numeric_limits<int>::min();

CsrMatrix matrix_of(int kind) {
  switch (kind) {
    case 2: return laplacian_2d(30, 30, Storage::upper);
    case 13: return complex_convection_diffusion_2d(20, 20, 1.5, 0.5, 0.2);
    default: return convection_diffusion_2d(30, 30, 1.5);
  }
}

TEST(AccelerationStopThreaded, SuccessMeansTheRelativeResidualIsBelowTheTolerance) {
  const std::vector<Case> cases = {
      // An exact factor: the solve's own solution meets the tolerance, no step is made.
      {"cgs_exact_1e-6", 11, 61, Factor::exact, 0.0, false, true, 0},
      {"cg_exact_1e-6", 2, 62, Factor::exact, 0.0, false, true, 0},
      {"cgs_exact_1e-12", 11, -121, Factor::exact, 0.0, false, true, 0},
      {"cg_exact_1e-12", 2, -122, Factor::exact, 0.0, false, true, 0},
      // A stale factor: steps until the relative residual of the iterate is below 10^-L.
      {"cgs_stale_1e-6", 11, -61, Factor::stale, 1.0, false, true, any},
      {"cg_stale_1e-6", 2, -62, Factor::stale, 1.0, false, true, any},
      {"cgs_stale_1e-10", 11, -101, Factor::stale, 1.0, false, true, any},
      {"cg_stale_1e-10", 2, -102, Factor::stale, 1.0, false, true, any},
      {"cg_stale_1e-10_mild", 2, -102, Factor::stale, 0.05, false, true, any},
      {"cg_stale_1e-12", 2, -122, Factor::stale, 1.0, false, true, any},
      {"cgs_stale_default", 11, -1, Factor::stale, 1.0, false, true, any},
      {"complex_cgs_stale_1e-10", 13, -101, Factor::stale, 1.0, false, true, any},
      // 10^-99 cannot be reached in double precision: a failure, reported in iparm(20).
      {"cgs_exact_1e-99", 11, 991, Factor::exact, 0.0, false, false, any},
      {"cg_exact_1e-99", 2, 992, Factor::exact, 0.0, false, false, any},
      {"cg_exact_1e-99_fixed_cap", 2, -992, Factor::exact, 0.0, false, false, -2 - 10 * 76},
      {"cgs_stale_1e-99", 11, -991, Factor::stale, 0.05, false, false, any},
      {"cg_stale_1e-99", 2, -992, Factor::stale, 0.05, false, false, -2 - 10 * 76},
      // b = 0: the zero solution has a zero residual.
      {"cgs_zero_b", 11, 61, Factor::exact, 0.0, true, true, 0},
      {"cg_zero_b", 2, 62, Factor::exact, 0.0, true, true, 0},
      {"cgs_zero_b_stale", 11, -61, Factor::stale, 1.0, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryHandle h(matrix_of(c.kind), c.kind);
    h.iparm[0] = 1;
    h.iparm[3] = c.iparm4;
    if (c.zero_b) std::fill(h.b.begin(), h.b.end(), 0.0);
    int error = 0;
    if (c.factor == Factor::exact) {
      error = h.run(13);
    } else {
      ASSERT_EQ(h.run(12), 0);
      perturb_diagonal(h.m, c.f);
      error = h.run(33);
    }
    const double tolerance = std::pow(10.0, -static_cast<double>(std::abs(c.iparm4) / 10 > 0 ? std::abs(c.iparm4) / 10 : 12));
    const double relres = relative_residual(h);
    for (double v : h.x) ASSERT_TRUE(std::isfinite(v));
    if (c.succeeds) {
      EXPECT_EQ(error, 0);
      EXPECT_GE(h.iparm[19], 0);
      EXPECT_LT(relres, tolerance) << "iterations " << h.iparm[19];
      if (c.factor == Factor::stale && !c.zero_b) {
        EXPECT_GT(h.iparm[19], 0) << "the stale factor needs steps";
      }
    } else {
      EXPECT_EQ(error, VANDRIX_ERROR_ZERO_PIVOT);
      EXPECT_LT(h.iparm[19], 0);
      // x is the best iterate: at the level of the exact factor's solution.
      EXPECT_LT(relres, 1e-12);
    }
    if (c.iparm20 != any) {
      EXPECT_EQ(h.iparm[19], c.iparm20);
    }
    if (c.zero_b) {
      for (double v : h.x) EXPECT_EQ(v, 0.0);
    }
  }
}

// Several right-hand sides of different sizes and shapes: the largest relative residual over
// the columns is measured, so every column meets the tolerance, the small one too.
TEST(AccelerationStopThreaded, EveryRightHandSideMeetsTheTolerance) {
  for (const int kind : {11, 2}) {
    SCOPED_TRACE(kind);
    EntryHandle h(matrix_of(kind), kind, 3);
    h.iparm[0] = 1;
    h.iparm[3] = kind == 2 ? -102 : -101;
    const int n = h.m.n;
    for (int i = 0; i < n; ++i) {
      h.b[i] = 1.0;                               // smooth
      h.b[n + i] = (i % 2) ? 1.0 : -1.0;          // oscillating
      h.b[2 * n + i] = 1e-6 * std::sin(0.1 * i);  // small
    }
    ASSERT_EQ(h.run(12), 0);
    perturb_diagonal(h.m, 1.0);
    ASSERT_EQ(h.run(33), 0);
    EXPECT_GT(h.iparm[19], 0);
    EXPECT_LT(relative_residual(h), 1e-10);
  }
}

}  // namespace
}  // namespace vdx::test
