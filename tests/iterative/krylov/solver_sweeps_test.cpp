// The fused sweeps of SQMR and BiCGSTAB: the diagonal preconditioner applied within a
// method's own sweeps gives the iterates of the same preconditioner applied through its
// record, and a symmetric matrix whose entries stand below the diagonal (which the product
// accepts, each entry acting also as its mirror) still gets the right dot products.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "iterative/krylov_fixture.h"
#include "iterative/kinds/simple/precon_diag.h"
#include "iterative/records_fixture.h"
#include "iterative/krylov/solver_bicgstab.h"
#include "iterative/krylov/solver_sqmr.h"
#include "support/watchdog.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

class KrylovSweeps : public vdx::test::MorkRecords {};

// The diagonal kind's apply behind another function: a method cannot tell it is the diagonal
// and applies it through the record.
vec* diag_behind_a_wrapper(vec* x, precon* P, vec* b) { return precon_diag(x, P, b); }

struct Outcome {
  int steps = 0;
  int status = 0;
  std::vector<double> x;
  double rel = 0.0;
};

enum class Method { sqmr, bicgstab };

Outcome run(Method method, const System& s, smat* A, bool wrapped, int maxiter) {
  Vec b(s.n, s.cpx), x(s.n, s.cpx), best(s.n, s.cpx);
  vdx::test::krylov::fill_rhs(b, 7);
  precon* P = precon_diag_create();
  EXPECT_EQ(precon_setup(P, A), 1);
  if (wrapped) P->apply = diag_behind_a_wrapper;
  Outcome out;
  out.status = 1;
  out.steps = method == Method::sqmr
                  ? solve_sqmr_param(A, x, best, b, P, maxiter, 1e-9, 25, &out.status, 0, nullptr)
                  : solve_bicgstab_param_status(A, x, best, b, P, maxiter, 1e-9, maxiter, &out.status, 0, nullptr);
  out.x.assign(x->v, x->v + s.n * s.width());
  out.rel = s.relative_residual(x, b);
  precon_free(P, -1);
  return out;
}

double max_relative_difference(const std::vector<double>& u, const std::vector<double>& v) {
  double diff = 0.0, size = 0.0;
  for (std::size_t k = 0; k < u.size(); ++k) {
    diff = std::fmax(diff, std::fabs(u[k] - v[k]));
    size = std::fmax(size, std::fabs(u[k]));
  }
  return size > 0.0 ? diff / size : diff;
}

TEST_F(KrylovSweeps, DiagonalWithinTheSweepsMatchesTheAppliedPreconditioner) {
  vdx::test::under_watchdog(120, "fused diagonal", [&] {
    struct Case {
      const char* name;
      Method method;
      bool cpx;
    };
    for (const Case& c : {Case{"sqmr real", Method::sqmr, false}, Case{"sqmr complex", Method::sqmr, true},
                          Case{"bicgstab", Method::bicgstab, false}}) {
      System s;
      if (c.method == Method::sqmr)
        vdx::test::krylov::shifted_laplacian(s, 40, 0.05, c.cpx, c.cpx ? 0.02 : 0.0);
      else
        vdx::test::krylov::convection_diffusion(s, 40, 20.0);
      const Outcome fused = run(c.method, s, s.A, false, 2000);
      const Outcome applied = run(c.method, s, s.A, true, 2000);
      EXPECT_EQ(fused.status, 0) << c.name;
      EXPECT_EQ(applied.status, 0) << c.name;
      EXPECT_EQ(fused.steps, applied.steps) << c.name;
      EXPECT_LT(fused.rel, 1e-8) << c.name;
      EXPECT_LT(max_relative_difference(fused.x, applied.x), 1e3 * s.n * 2.2e-16) << c.name;
    }
  });
}

// The shifted Laplacian held as its lower triangle with the symmetric flag: every off-diagonal
// entry stands below the diagonal, so no row's product is final at the end of the row.
TEST_F(KrylovSweeps, SymmetricStorageBelowTheDiagonalKeepsTheDotProducts) {
  vdx::test::under_watchdog(120, "lower symmetric storage", [&] {
    for (bool cpx : {false, true}) {
      System upper;
      vdx::test::krylov::shifted_laplacian(upper, 40, 0.05, cpx, cpx ? 0.02 : 0.0);
      // The transpose of the upper triangle, row by row with increasing columns.
      const int n = upper.n, w = upper.width();
      std::vector<std::int32_t> count(n + 1, 0);
      for (int i = 0; i < n; ++i)
        for (std::int32_t k = upper.ia[i]; k < upper.ia[i + 1]; ++k) ++count[upper.ja[k] + 1];
      for (int i = 0; i < n; ++i) count[i + 1] += count[i];
      std::vector<std::int32_t> ia(count), ja(upper.ia[n] + 1, 0), next(count.begin(), count.end() - 1);
      std::vector<double> a(static_cast<std::size_t>(upper.ia[n] + 1) * w, 0.0);
      for (int i = 0; i < n; ++i)
        for (std::int32_t k = upper.ia[i]; k < upper.ia[i + 1]; ++k) {
          const std::int32_t at = next[upper.ja[k]]++;
          ja[at] = i;
          for (int c = 0; c < w; ++c)
            a[static_cast<std::size_t>(at) * w + c] = upper.a[static_cast<std::size_t>(k) * w + c];
        }
      smat* lower = cpx ? smat_new_from_cpx(n, n, ia.data(), ja.data(), a.data(), 1, 0)
                        : smat_new_from(n, n, ia.data(), ja.data(), a.data(), 1, 0);
      ASSERT_NE(lower, nullptr);
      const Outcome from_upper = run(Method::sqmr, upper, upper.A, false, 2000);
      const Outcome from_lower = run(Method::sqmr, upper, lower, false, 2000);
      EXPECT_EQ(from_upper.status, 0) << "complex " << cpx;
      EXPECT_EQ(from_lower.status, 0) << "complex " << cpx;
      EXPECT_LT(from_lower.rel, 1e-8) << "complex " << cpx;
      EXPECT_NEAR(from_lower.steps, from_upper.steps, 3) << "complex " << cpx;
      EXPECT_LT(max_relative_difference(from_lower.x, from_upper.x), 1e-6) << "complex " << cpx;
      _mork_free(lower);
    }
  });
}

}  // namespace
