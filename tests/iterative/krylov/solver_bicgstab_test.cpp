// BiCGSTAB: convergence on a convection-diffusion matrix checked by the public residual, its
// honest outcome when it does not converge, and its early exits.
#include "iterative/krylov/solver_bicgstab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "iterative/kinds/simple/precon_diag.h"
#include "iterative/kinds/simple/precon_sor.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "support/watchdog.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

class Bicgstab : public vdx::test::MorkRecords {
 protected:
  void TearDown() override {
    SetIpoptCallbackFunction(nullptr);
    vdx::test::MorkRecords::TearDown();
  }
};

TEST_F(Bicgstab, SolvesConvectionDiffusion) {
  vdx::test::under_watchdog(120, "bicgstab convergence", [&] {
    for (double wind : {1.0, 60.0}) {
      System s;
      vdx::test::krylov::convection_diffusion(s, 50, wind);
      Vec b(s.n, false), x(s.n, false), best(s.n, false);
      vdx::test::krylov::fill_rhs(b, 5);
      precon* P = precon_diag_create();
      ASSERT_EQ(precon_setup(P, s.A), 1);
      solver* S = solver_new("bicgstab");
      int status = 1;
      const int steps =
          solve_bicgstab_param_status(s.A, x, best, b, P, 2000, 1e-8, 20000, &status, 0, S);
      EXPECT_EQ(status, 0) << "wind " << wind;
      EXPECT_LE(steps, 2000);
      EXPECT_EQ(S->iterations, steps);
      EXPECT_LT(S->rel_residual, 1e-8);
      // The converged iterate is x and x_best alike; the half-step residual the method
      // tested is the true one up to rounding.
      EXPECT_EQ(0, std::memcmp(best->v, x->v, sizeof(double) * s.n));
      EXPECT_LT(s.relative_residual(x, b), 1e-7) << "wind " << wind;
      solver_free(S);
      precon_free(P, -1);
    }
  });
}

// SOR sweeps from the content of its output vector; every apply of a method starts it from
// zero, so that it is one linear operator at every step and BiCGSTAB converges with it.
TEST_F(Bicgstab, ConvergesWithTheSweepingPreconditioner) {
  vdx::test::under_watchdog(60, "bicgstab with SOR", [&] {
    System s;
    vdx::test::krylov::convection_diffusion(s, 40, 20.0);
    Vec b(s.n, false), x(s.n, false);
    vdx::test::krylov::fill_rhs(b, 5);
    precon* P = precon_sor_create();
    ASSERT_EQ(precon_setup(P, s.A), 1);
    int status = 1;
    const int steps = solve_bicgstab_param_status(s.A, x, nullptr, b, P, 500, 1e-9, 20000, &status, 0, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_LT(steps, 500);
    EXPECT_LT(s.relative_residual(x, b), 1e-8);
    precon_free(P, -1);
  });
}

int stop_at_two(int, double*, double*, int iter, double, double) { return iter >= 2; }

TEST_F(Bicgstab, OutcomesAndEarlyExits) {
  vdx::test::under_watchdog(60, "bicgstab outcomes", [&] {
    System s;
    vdx::test::krylov::shifted_laplacian(s, 20, 0.0, false);
    // Three steps on the Laplacian do not converge: -100, never 0.
    {
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b);
      int status = 0;
      EXPECT_EQ(solve_bicgstab_param_status(s.A, x, nullptr, b, nullptr, 3, 1e-8, 20000, &status, 0, nullptr), 4);
      EXPECT_EQ(status, -100);
      EXPECT_GT(s.relative_residual(x, b), 1e-8);
    }
    // maxiter = 0: result 1, x unchanged and x_best its copy (a sentinel start comes back).
    {
      Vec b(s.n, false), x(s.n, false, 12345.0), best(s.n, false, -1.0);
      vdx::test::krylov::fill_rhs(b);
      int status = 0;
      EXPECT_EQ(solve_bicgstab_param_status(s.A, x, best, b, nullptr, 0, 1e-8, 20000, &status, 0, nullptr), 1);
      EXPECT_EQ(status, -100);
      for (int k = 0; k < s.n; ++k) {
        ASSERT_EQ(x->v[k], 12345.0);
        ASSERT_EQ(best->v[k], 12345.0);
      }
    }
    // b = 0 from a zero start: the residual is 0 and the run converges at step 1 (nb taken
    // as 1).
    {
      Vec b(s.n, false), x(s.n, false);
      int status = 1;
      EXPECT_EQ(solve_bicgstab_param_status(s.A, x, nullptr, b, nullptr, 10, 1e-8, 20000, &status, 1, nullptr), 1);
      EXPECT_EQ(status, 0);
    }
    // An exact start meets its criterion at step 1; x_best equals x.
    {
      Vec b(s.n, false), x(s.n, false, 1.0), best(s.n, false);
      smat_vecmul(b, s.A, x);
      int status = 1;
      EXPECT_EQ(solve_bicgstab_param_status(s.A, x, best, b, nullptr, 10, 1e-8, 20000, &status, 0, nullptr), 1);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(0, std::memcmp(best->v, x->v, sizeof(double) * s.n));
    }
    // Criterion 1 stops on the absolute residual.
    {
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b);
      vec_scale(b, 1e6);
      int status = 1;
      solver* S = solver_new("BICGSTAB");
      solve_bicgstab_param_status(s.A, x, nullptr, b, nullptr, 2000, 1e-3, 20000, &status, 1, S);
      EXPECT_EQ(status, 0);
      EXPECT_LT(S->rel_residual * vec_euclid_norm(b), 1e-3);
      solver_free(S);
    }
    // A hook that answers nonzero at step 2: result 2.
    {
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b);
      SetIpoptCallbackFunction(stop_at_two);
      int status = 1;
      EXPECT_EQ(solve_bicgstab_param_status(s.A, x, nullptr, b, nullptr, 100, 1e-8, 20000, &status, 0, nullptr), 2);
      EXPECT_EQ(status, 0);
      SetIpoptCallbackFunction(nullptr);
    }
    // The non-improvement limit ends a run that stops improving.
    {
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b);
      int status = 1;
      mork_debug_set_level(2);
      const int steps = solve_bicgstab_param_status(s.A, x, nullptr, b, nullptr, 2000, 1e-300, 2, &status, 0, nullptr);
      EXPECT_EQ(status, -100);
      EXPECT_LT(steps, 2000);
      EXPECT_NE(take_log().find("No improvement in 3 steps.  Exitus."), std::string::npos);
    }
  });
}

// A NaN entry, a complex system and mismatched operands never give success.
TEST_F(Bicgstab, RefusesWhatItCannotSolve) {
  vdx::test::under_watchdog(60, "bicgstab refusals", [&] {
    System s;
    vdx::test::krylov::convection_diffusion(s, 10, 1.0);
    s.a[7] = std::numeric_limits<double>::quiet_NaN();
    Vec b(s.n, false), x(s.n, false);
    vdx::test::krylov::fill_rhs(b);
    int status = 0;
    solve_bicgstab_param_status(s.A, x, nullptr, b, nullptr, 200, 1e-8, 20000, &status, 0, nullptr);
    EXPECT_NE(status, 0);

    System c;
    vdx::test::krylov::shifted_laplacian(c, 4, 0.0, true);
    Vec bc(c.n, true, 1.0), xc(c.n, true);
    EXPECT_EQ(solve_bicgstab_param_status(c.A, xc, nullptr, bc, nullptr, 10, 1e-8, 20000, &status, 0, nullptr), -1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(solve_bicgstab_param(c.A, xc, nullptr, bc, nullptr, 10, 1e-8, 20000, 0, nullptr), -1);
    for (int k = 0; k < 2 * c.n; ++k) ASSERT_EQ(xc->v[k], 0.0);
  });
}

}  // namespace
