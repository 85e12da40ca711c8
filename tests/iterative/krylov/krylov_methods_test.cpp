// Every method of the method table on the problems it is made for, through the exported solver
// object, each checked by the public residual; and the outcomes on problems a method is not
// made for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "iterative/krylov/solver.h"
#include "iterative/krylov/solver_gmres.h"
#include "iterative/krylov/solver_minres.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "support/generators.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

using vdx::test::Storage;
using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

enum class Problem {
  poisson,       // 2D Poisson 100 x 100, SPD, upper storage
  poisson_full,  // the same in general storage (for the sweeping preconditioner)
  indefinite,    // 2D Laplacian 50 x 50 shifted by -0.05, symmetric indefinite, upper storage
  convection,    // 2D convection-diffusion 100 x 100, wind 1, general storage
  dominant,      // random unsymmetric pattern, 2000 rows, diagonally dominant, general storage
};

void make(System& s, Problem p) {
  switch (p) {
    case Problem::poisson:
      vdx::test::krylov::from_generated(s, vdx::test::laplacian_2d(100, 100, Storage::upper), true);
      break;
    case Problem::poisson_full:
      vdx::test::krylov::from_generated(s, vdx::test::laplacian_2d(100, 100, Storage::full), false);
      break;
    case Problem::indefinite:
      vdx::test::krylov::from_generated(s, vdx::test::shifted_indefinite_laplacian_2d(50, 50, 0.05, Storage::upper),
                                        true);
      break;
    case Problem::convection:
      vdx::test::krylov::from_generated(s, vdx::test::convection_diffusion_2d(100, 100, 1.0), false);
      break;
    case Problem::dominant:
      vdx::test::krylov::from_generated(s, vdx::test::random_unsymmetric(2000, 6, 11, false), false);
      break;
  }
}

const char* name_of(Problem p) {
  switch (p) {
    case Problem::poisson:
      return "Poisson";
    case Problem::poisson_full:
      return "Poisson (general storage)";
    case Problem::indefinite:
      return "indefinite Laplacian";
    case Problem::convection:
      return "convection-diffusion";
    case Problem::dominant:
      return "diagonally dominant";
  }
  return "";
}

// The preconditioner of a kind by name (null: none), set up for A.
struct Preconditioner {
  precon* P = nullptr;
  Preconditioner(const char* kind, smat* A) {
    if (!kind) return;
    P = precon_new_by_name(kind);
    EXPECT_NE(P, nullptr) << kind;
    if (P) {
      EXPECT_EQ(precon_setup(P, A), 1) << kind;
    }
  }
  ~Preconditioner() { precon_free(P, -1); }
  Preconditioner(const Preconditioner&) = delete;
  Preconditioner& operator=(const Preconditioner&) = delete;
};

// A run of a method on a problem with a preconditioner.
struct Case {
  const char* method;
  Problem problem;
  const char* precon;  // kind name, null: none
  int maxiter;
  double epsilon;
  int restart;  // GMRES through solve_gmres_param with this restart length (0: the solver object)
};

// SYMMLQ and MINRES test their residual against rtol ||x||, and GS its absolute residual against
// epsilon: their epsilon is chosen so that 1e-8 of ||b|| is reached.
const Case kCases[] = {
    // Symmetric positive definite.
    {"PCG", Problem::poisson, nullptr, 1000, 1e-8, 0},
    {"PCG", Problem::poisson, "DIAG", 1000, 1e-8, 0},
    {"PCG", Problem::poisson_full, "SOR", 1000, 1e-8, 0},
    {"PCG2", Problem::poisson, nullptr, 1000, 1e-8, 0},
    {"PCG2", Problem::poisson, "DIAG", 1000, 1e-8, 0},
    {"GMRES", Problem::poisson, nullptr, 1000, 1e-8, 0},
    {"GMRES", Problem::poisson, "DIAG", 1000, 1e-8, 0},
    {"SYMMLQ", Problem::poisson, nullptr, 1000, 1e-10, 0},
    {"SYMMLQ", Problem::poisson, "DIAG", 1000, 1e-10, 0},
    {"MINRES", Problem::poisson, nullptr, 1000, 1e-10, 0},
    {"MINRES", Problem::poisson, "DIAG", 1000, 1e-10, 0},
    {"QMR", Problem::poisson, nullptr, 1000, 1e-8, 0},
    {"QMR", Problem::poisson, "DUMMY", 1000, 1e-8, 0},
    {"SQMR", Problem::poisson, "DIAG", 1000, 1e-8, 0},
    {"BICGSTAB", Problem::poisson, "DIAG", 1000, 1e-8, 0},
    // Symmetric indefinite.
    {"SYMMLQ", Problem::indefinite, nullptr, 1000, 1e-10, 0},
    {"SYMMLQ", Problem::indefinite, "DIAG", 1000, 1e-10, 0},
    {"MINRES", Problem::indefinite, nullptr, 1000, 1e-10, 0},
    {"MINRES", Problem::indefinite, "DIAG", 1000, 1e-10, 0},
    {"QMR", Problem::indefinite, nullptr, 1000, 1e-8, 0},
    // Unsymmetric.
    {"GMRES", Problem::convection, nullptr, 1000, 1e-8, 0},
    {"GMRES", Problem::convection, "DIAG", 1000, 1e-8, 0},
    {"GMRES", Problem::convection, "SOR", 1000, 1e-8, 0},
    {"GMRES", Problem::convection, nullptr, 600, 1e-8, 50},
    {"QMR", Problem::convection, nullptr, 1000, 1e-8, 0},
    {"QMR", Problem::convection, "DUMMY", 1000, 1e-8, 0},
    {"BICGSTAB", Problem::convection, "DIAG", 1000, 1e-8, 0},
    {"BICGSTAB", Problem::convection, "SOR", 1000, 1e-8, 0},
    {"GS", Problem::dominant, nullptr, 1000, 1e-8, 0},
    {"GMRES", Problem::dominant, "SOR", 1000, 1e-8, 0},
    {"QMR", Problem::dominant, nullptr, 1000, 1e-8, 0},
};

class EachMethod : public vdx::test::MorkRecords, public ::testing::WithParamInterface<Case> {};

// The method reaches a relative residual of 1e-8 (by the public residual) within its step limit.
TEST_P(EachMethod, SolvesAProblemItIsMadeFor) {
  const Case& k = GetParam();
  vdx::test::under_watchdog(60, k.method, [&] {
    System s;
    make(s, k.problem);
    const std::string what = std::string(k.method) + " on " + name_of(k.problem) + " with " +
                             (k.precon ? k.precon : "none") + (k.restart ? ", restart 50" : "");
    Preconditioner P(k.precon, s.A);
    Vec b(s.n, false), x(s.n, false);
    vdx::test::krylov::fill_rhs(b, 3);
    solver* S = solver_new(k.method);
    ASSERT_STREQ(S->name, k.method);
    solver_set_maxiter(S, k.maxiter);
    solver_set_epsilon(S, k.epsilon);
    solver_set_precon(S, P.P);
    int steps = 0;
    const std::string out = vdx::test::capture_fd(1, [&] {
      steps = k.restart ? solve_gmres_param(s.A, x, nullptr, b, P.P, k.maxiter, k.epsilon, k.maxiter, 0, k.restart, S)
                        : solver_solve(S, s.A, x, b);
    });
    const double rel = s.relative_residual(x, b);
    if (!k.restart) {
      // The solver object judges x by its true residual: -100 when that misses the tolerance
      // (SYMMLQ's own test is scaled by its estimates of ||A|| and ||x||).
      EXPECT_NEAR(S->rel_residual, rel, 1e-12) << what;
      EXPECT_EQ(steps == -100, !(S->rel_residual <= k.epsilon)) << what;
      if (steps == -100) steps = S->iterations;
    }
    EXPECT_LT(rel, 1e-8) << what << ": " << steps << " steps";
    EXPECT_GE(steps, 1) << what;
    EXPECT_LE(steps, k.maxiter) << what;
    EXPECT_EQ(S->iterations, steps) << what;
    // GS writes its step lines on standard output, the others nothing there.
    EXPECT_EQ(out.empty(), std::string(k.method) != "GS") << what;
    solver_free(S);
  });
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Case& k = info.param;
  static const char* const tags[] = {"Poisson", "PoissonGeneral", "Indefinite", "Convection", "Dominant"};
  std::string name = std::string(k.method) + "_" + tags[static_cast<int>(k.problem)] + "_" +
                     (k.precon ? k.precon : "none") + (k.restart ? "_restart" + std::to_string(k.restart) : "");
  return name;
}

INSTANTIATE_TEST_SUITE_P(KrylovMethods, EachMethod, ::testing::ValuesIn(kCases), case_name);

}  // namespace
