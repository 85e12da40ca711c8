// Symmetric QMR: convergence on indefinite real and complex symmetric systems, checked by the
// public residual, and its statuses on crafted runs.
#include "iterative/krylov/solver_sqmr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "iterative/kinds/simple/precon_diag.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "support/watchdog.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;
using cplx = std::complex<double>;

class Sqmr : public vdx::test::MorkRecords {
 protected:
  void TearDown() override {
    SetIpoptCallbackFunction(nullptr);
    vdx::test::MorkRecords::TearDown();
  }
};

int count_of(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The mildly indefinite shifted Laplacian (a few negative eigenvalues) and its complex
// symmetric counterpart, with DIAG, to 1e-8 within 1,500 steps.
TEST_F(Sqmr, SolvesIndefiniteRealAndComplexSymmetricSystems) {
  vdx::test::under_watchdog(120, "sqmr convergence", [&] {
    for (bool cpx : {false, true}) {
      System s;
      vdx::test::krylov::shifted_laplacian(s, 50, 0.05, cpx, cpx ? 0.02 : 0.0);
      Vec b(s.n, cpx), x(s.n, cpx), best(s.n, cpx);
      vdx::test::krylov::fill_rhs(b, cpx ? 3 : 2);
      precon* P = precon_diag_create();
      ASSERT_EQ(precon_setup(P, s.A), 1);
      solver* S = solver_new("SQMR");
      int status = 1;
      const int steps = solve_sqmr_param(s.A, x, best, b, P, 1500, 1e-8, 25, &status, 0, S);
      EXPECT_EQ(status, 0) << "complex " << cpx;
      EXPECT_GT(steps, 10);
      EXPECT_LE(steps, 1500);
      EXPECT_EQ(S->iterations, steps);
      // The updated residual is an estimate: the true one may differ by rounding.
      const double rel = s.relative_residual(x, b);
      EXPECT_LT(rel, 1e-7) << "complex " << cpx;
      EXPECT_NEAR(S->rel_residual, rel, 1e-9);
      EXPECT_EQ(0, std::memcmp(best->v, x->v, sizeof(double) * s.n * (cpx ? 2 : 1)));
      solver_free(S);
      precon_free(P, -1);
    }
  });
}

int stop_at_three(int, double*, double*, int iter, double, double) { return iter >= 3; }

// Every status and the early exits, on crafted runs.
TEST_F(Sqmr, StatusesOnCraftedRuns) {
  vdx::test::under_watchdog(120, "sqmr statuses", [&] {
    // -100: the step limit on the Laplacian.
    {
      System s;
      vdx::test::krylov::shifted_laplacian(s, 30, 0.0, false);
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b);
      int status = 0;
      EXPECT_EQ(solve_sqmr_param(s.A, x, nullptr, b, nullptr, 5, 1e-12, 25, &status, 0, nullptr), 6);
      EXPECT_EQ(status, -100);
    }
    // -102: sigma = q.A q = 0 at the first step.
    {
      System s;
      vdx::test::krylov::dense_system(s, 2, true, {0.0, 1.0, 1.0, 0.0}, false);
      Vec b(2, false), x(2, false);
      b->v[0] = 1.0;
      int status = 0;
      EXPECT_EQ(solve_sqmr_param(s.A, x, nullptr, b, nullptr, 10, 1e-8, 25, &status, 0, nullptr), 1);
      EXPECT_EQ(status, -102);
    }
    // -103: rho = s.M^-1 s = 0 with an indefinite DIAG.
    {
      System s;
      vdx::test::krylov::dense_system(s, 2, true, {1.0, 2.0, 2.0, -1.0}, false);
      Vec b(2, false, 1.0), x(2, false);
      precon* P = precon_diag_create();
      precon_setup(P, s.A);
      int status = 0;
      EXPECT_EQ(solve_sqmr_param(s.A, x, nullptr, b, P, 10, 1e-8, 25, &status, 0, nullptr), 1);
      EXPECT_EQ(status, -103);
      precon_free(P, 11);
    }
    // -103 in complex arithmetic: s.s = 1 + i^2 = 0, never conjugated.
    {
      System s;
      vdx::test::krylov::dense_system(s, 2, true, {2.0, 1.0, 1.0, 2.0}, true);
      Vec b(2, true), x(2, true);
      b->v[0] = 1.0;
      b->v[3] = 1.0;
      int status = 0;
      solve_sqmr_param(s.A, x, nullptr, b, nullptr, 10, 1e-8, 25, &status, 0, nullptr);
      EXPECT_EQ(status, -103);
    }
    // 0: a run that converges at its last allowed step keeps the converged x.
    {
      System s;
      vdx::test::krylov::shifted_laplacian(s, 12, 0.0, false);
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b);
      int status = 1;
      const int steps = solve_sqmr_param(s.A, x, nullptr, b, nullptr, 500, 1e-10, 25, &status, 0, nullptr);
      ASSERT_EQ(status, 0);
      Vec y(s.n, false);
      EXPECT_EQ(solve_sqmr_param(s.A, y, nullptr, b, nullptr, steps, 1e-10, 25, &status, 0, nullptr), steps);
      EXPECT_EQ(status, 0);
      EXPECT_LT(s.relative_residual(y, b), 1e-9);
      Vec z(s.n, false);
      EXPECT_EQ(solve_sqmr_param(s.A, z, nullptr, b, nullptr, steps - 1, 1e-10, 25, &status, 0, nullptr), steps);
      EXPECT_EQ(status, -100);
    }
    // b = 0: x = 0, status 0, whatever the start.
    {
      System s;
      vdx::test::krylov::shifted_laplacian(s, 5, 0.0, false);
      Vec b(s.n, false), x(s.n, false, 4.0), best(s.n, false, -7.0);
      int status = 1;
      EXPECT_EQ(solve_sqmr_param(s.A, x, best, b, nullptr, 10, 1e-8, 25, &status, 0, nullptr), 0);
      EXPECT_EQ(status, 0);
      for (int k = 0; k < s.n; ++k) {
        EXPECT_EQ(x->v[k], 0.0);
        EXPECT_EQ(best->v[k], 0.0);
      }
    }
    // maxiter = 0: x = x_best = M^-1 b.
    {
      System s;
      vdx::test::krylov::shifted_laplacian(s, 5, 0.0, false);
      Vec b(s.n, false), x(s.n, false, 4.0), best(s.n, false);
      vdx::test::krylov::fill_rhs(b);
      precon* P = precon_diag_create();
      precon_setup(P, s.A);
      int status = 1;
      EXPECT_EQ(solve_sqmr_param(s.A, x, best, b, P, 0, 1e-8, 25, &status, 0, nullptr), 0);
      EXPECT_EQ(status, 0);
      for (int k = 0; k < s.n; ++k) {
        EXPECT_DOUBLE_EQ(x->v[k], b->v[k] / 4.0);
        EXPECT_EQ(best->v[k], x->v[k]);
      }
      precon_free(P, 11);
    }
    // A hook that stops at step 3: result 3, status 0.
    {
      System s;
      vdx::test::krylov::shifted_laplacian(s, 20, 0.0, false);
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b);
      SetIpoptCallbackFunction(stop_at_three);
      int status = 1;
      EXPECT_EQ(solve_sqmr_param(s.A, x, nullptr, b, nullptr, 100, 1e-8, 25, &status, 0, nullptr), 3);
      EXPECT_EQ(status, 0);
      SetIpoptCallbackFunction(nullptr);
    }
  });
}

// A start vector worse than zero is replaced by zero once, and only once.
TEST_F(Sqmr, RestartsFromZeroOnce) {
  vdx::test::under_watchdog(60, "sqmr restart", [&] {
    mork_debug_set_level(2);
    System s;
    vdx::test::krylov::shifted_laplacian(s, 10, 0.0, false);
    Vec b(s.n, false), x(s.n, false), y(s.n, false);
    vdx::test::krylov::fill_rhs(b);
    for (int k = 0; k < s.n; ++k) x->v[k] = 100.0 * (k % 2 ? 1.0 : -1.0);
    int status = 1;
    const int steps = solve_sqmr_param(s.A, x, nullptr, b, nullptr, 300, 1e-10, 25, &status, 0, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count_of(take_log(), "[SQMR restart)...]"), 1);
    // The run after the restart is the run from zero.
    int status0 = 1;
    EXPECT_EQ(solve_sqmr_param(s.A, y, nullptr, b, nullptr, 300, 1e-10, 25, &status0, 0, nullptr), steps);
    EXPECT_EQ(0, std::memcmp(x->v, y->v, sizeof(double) * s.n));
    EXPECT_EQ(count_of(take_log(), "[SQMR restart)...]"), 0);
  });
}

// Stagnation: with the method-table form (noimp 5), a run whose rates stay near 1 stops
// with -101 after step 25.
TEST_F(Sqmr, StagnationEndsTheRun) {
  vdx::test::under_watchdog(60, "sqmr stagnation", [&] {
    // A diagonal matrix of eigenvalues spread over [1e-6, 1] converges very slowly in its
    // residual norm, without preconditioner.
    const int n = 400;
    System s;
    s.n = n;
    s.sym = true;
    s.ia.assign(1, 0);
    for (int i = 0; i < n; ++i) {
      s.ja.push_back(i);
      s.a.push_back(std::pow(10.0, -6.0 * i / (n - 1)));
      s.ia.push_back(i + 1);
    }
    s.finish();
    Vec b(n, false, 1.0), x(n, false);
    int status = 0;
    const int steps = solve_sqmr_param(s.A, x, nullptr, b, nullptr, 2000, 1e-12, 5, &status, 0, nullptr);
    EXPECT_EQ(status, -101);
    EXPECT_GE(steps, 26);
    EXPECT_LT(steps, 2000);
    EXPECT_GT(s.relative_residual(x, b), 1e-12);
  });
}

// Failure is never reported as success: a strongly unsymmetric matrix in 50 steps, and a
// NaN entry.
TEST_F(Sqmr, HonestFailure) {
  vdx::test::under_watchdog(60, "sqmr failure", [&] {
    {
      System s;
      vdx::test::krylov::convection_diffusion(s, 50, 90.0);
      // Run as if symmetric: SQMR sees the general matrix through its products.
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b);
      precon* P = precon_diag_create();
      precon_setup(P, s.A);
      int status = 0;
      solve_sqmr_param(s.A, x, nullptr, b, P, 50, 1e-8, 25, &status, 0, nullptr);
      EXPECT_NE(status, 0);
      const double rel = s.relative_residual(x, b);
      EXPECT_TRUE(std::isnan(rel) || rel > 1e-8);
      precon_free(P, 11);
    }
    for (bool cpx : {false, true}) {
      System s;
      vdx::test::krylov::shifted_laplacian(s, 10, 0.0, cpx);
      s.a[3 * s.width()] = std::numeric_limits<double>::quiet_NaN();
      Vec b(s.n, cpx), x(s.n, cpx);
      vdx::test::krylov::fill_rhs(b);
      int status = 0;
      solve_sqmr_param(s.A, x, nullptr, b, nullptr, 200, 1e-8, 25, &status, 0, nullptr);
      EXPECT_NE(status, 0);
    }
  });
}

// The log level changes what is written, never what is computed.
TEST_F(Sqmr, ResultsDoNotDependOnTheLogLevel) {
  vdx::test::under_watchdog(60, "sqmr log levels", [&] {
    System s;
    vdx::test::krylov::shifted_laplacian(s, 20, 0.05, true, 0.02);
    Vec b(s.n, true);
    vdx::test::krylov::fill_rhs(b, 9);
    precon* P = precon_diag_create();
    precon_setup(P, s.A);
    take_log();
    std::vector<double> first;
    int steps_first = 0, status_first = 0;
    for (int level : {0, 2}) {
      mork_debug_set_level(level);
      Vec x(s.n, true), best(s.n, true);
      int status = 1;
      const int steps = solve_sqmr_param(s.A, x, best, b, P, 1000, 1e-10, 25, &status, 0, nullptr);
      if (level == 0) {
        first.assign(x->v, x->v + 2 * s.n);
        steps_first = steps;
        status_first = status;
        EXPECT_TRUE(take_log().empty());
      } else {
        EXPECT_EQ(steps, steps_first);
        EXPECT_EQ(status, status_first);
        EXPECT_EQ(0, std::memcmp(first.data(), x->v, sizeof(double) * 2 * s.n));
        EXPECT_NE(take_log().find("[SQMR step"), std::string::npos);
      }
    }
    precon_free(P, 11);
  });
}

// The variants without a caller in the library: each solves a definite system, and the
// plainer formulation takes no step for maxiter = 1.
TEST_F(Sqmr, VariantsSolveADefiniteSystem) {
  vdx::test::under_watchdog(60, "sqmr variants", [&] {
    System s;
    vdx::test::krylov::shifted_laplacian(s, 15, -0.5, false);
    Vec b(s.n, false);
    vdx::test::krylov::fill_rhs(b, 4);
    precon* P = precon_diag_create();
    precon_setup(P, s.A);
    {
      Vec x(s.n, false);
      solver* S = solver_new("SQMR");
      EXPECT_LE(solve_sqmr_right_param(s.A, x, nullptr, b, P, 500, 1e-9, 500, 0, S), 500);
      EXPECT_LT(s.relative_residual(x, b), 1e-8);
      EXPECT_GT(S->iterations, 1);
      solver_free(S);
    }
    {
      Vec x(s.n, false);
      EXPECT_LE(solve_sqmr_lo_param(&s.A->linop, x, nullptr, b, P, 500, 1e-9, 500, 0, nullptr), 500);
      EXPECT_LT(s.relative_residual(x, b), 1e-8);
    }
    {
      Vec x(s.n, false);
      int status = -1;
      EXPECT_EQ(solve_sqmr_param_drave(s.A, x, nullptr, b, P, 1, 1e-9, 500, &status, 0, nullptr), 1);
      EXPECT_EQ(status, 1);
    }
    precon_free(P, 11);
  });
}

// A violated precondition of a direct call is an error return, not a crash.
TEST_F(Sqmr, MismatchedOperandsAreRefused) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 3, 0.0, false);
  Vec b(s.n, false, 1.0), x(s.n + 1, false), xc(s.n, true);
  int status = 0;
  EXPECT_EQ(solve_sqmr_param(s.A, x, nullptr, b, nullptr, 10, 1e-8, 25, &status, 0, nullptr), -1);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(solve_sqmr_param(s.A, xc, nullptr, b, nullptr, 10, 1e-8, 25, &status, 0, nullptr), -1);
  EXPECT_EQ(solve_sqmr_param(nullptr, x, nullptr, b, nullptr, 10, 1e-8, 25, &status, 0, nullptr), -1);
}

}  // namespace
