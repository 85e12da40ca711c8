// The solver object's verdict: the x it returns judged by its true residual ||b - A x|| / ||b||
// against the record's tolerance, whatever the method's own estimate said; -100 with the better
// of the final iterate and the start vector when that misses; a run the host's termination
// function ends is the host's test met.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/watchdog.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

class SolverVerdict : public vdx::test::MorkRecords {
 protected:
  void TearDown() override {
    SetIpoptCallbackFunction(nullptr);
    vdx::test::MorkRecords::TearDown();
  }
};

struct KindOwner {
  precon* P = nullptr;
  explicit KindOwner(const char* name, smat* A) : P(name ? precon_new_by_name(name) : nullptr) {
    if (P) {
      EXPECT_EQ(precon_setup(P, A), 1) << name;
    }
  }
  ~KindOwner() {
    if (P) precon_free(P, -1);
  }
  KindOwner(const KindOwner&) = delete;
  KindOwner& operator=(const KindOwner&) = delete;
};

// One solve through the exported solver object as a host calls it: the result and the
// record's results.
struct Outcome {
  int result;
  int iterations;
  double rel_residual;
};
Outcome solve_by_object(const char* method, precon* P, int maxiter, double epsilon, const System& s, vec* x, vec* b) {
  solver* S = solver_new(method);
  EXPECT_STREQ(S->name, method);
  solver_set_maxiter(S, maxiter);
  solver_set_epsilon(S, epsilon);
  solver_set_precon(S, P);
  const Outcome o{solver_solve(S, s.A, x, b), S->iterations, S->rel_residual};
  solver_free(S);
  return o;
}

enum class Verdict { met, missed, start_kept, refused };

struct Case {
  const char* what;
  const char* method;
  const char* kind;  // null: none
  int grid;
  double wind;  // 0: the Poisson matrix
  int maxiter;
  Verdict verdict;
};

// AMG's cycle smooths with GMRES runs, so it is no linear operator: GMRES's own estimate falls
// below the tolerance while x does not. Under ILU0 and ILUT of a strongly convective matrix the
// preconditioned system is so ill-conditioned that the iterates end worse than the start.
const Case kCases[] = {
    {"GMRES + AMG on Poisson: the estimate meets 1e-8, x does not", "GMRES", "AMG", 20, 0.0, 100, Verdict::missed},
    {"GMRES + AMG on convection-diffusion", "GMRES", "AMG", 20, 50.0, 100, Verdict::missed},
    {"BICGSTAB + AMG on Poisson", "BICGSTAB", "AMG", 20, 0.0, 100, Verdict::met},
    {"BICGSTAB + AMG on convection-diffusion", "BICGSTAB", "AMG", 20, 50.0, 100, Verdict::met},
    {"PCG + AMG on Poisson", "PCG", "AMG", 20, 0.0, 100, Verdict::met},
    {"SQMR + AMG on Poisson", "SQMR", "AMG", 20, 0.0, 100, Verdict::met},
    {"QMR + AMG: no transposed solve, refused", "QMR", "AMG", 20, 0.0, 100, Verdict::refused},
    {"GMRES + DIAG on Poisson", "GMRES", "DIAG", 20, 0.0, 100, Verdict::met},
    {"GMRES + DIAG, 5 steps", "GMRES", "DIAG", 20, 0.0, 5, Verdict::missed},
    {"PCG + DIAG on Poisson", "PCG", "DIAG", 20, 0.0, 100, Verdict::met},
    {"GMRESDR + DIAG on Poisson", "GMRESDR", "DIAG", 20, 0.0, 300, Verdict::met},
    {"GMRES + ILU0, wind 2000: the estimate meets 1e-8, x is worse than the start", "GMRES", "ILU0", 20, 2000.0, 100,
     Verdict::start_kept},
    {"GMRES + ILUT, wind 5000: the final iterate misses 1e-8", "GMRES", "ILUT", 20, 5000.0, 100, Verdict::missed},
    {"BICGSTAB + ILUT, wind 5000: diverges", "BICGSTAB", "ILUT", 20, 5000.0, 100, Verdict::start_kept},
};

class SolverVerdictTable : public SolverVerdict, public ::testing::WithParamInterface<Case> {};

TEST_P(SolverVerdictTable, TheTrueResidualDecides) {
  const Case& k = GetParam();
  vdx::test::under_watchdog(120, k.what, [&] {
    System s;
    vdx::test::krylov::convection_diffusion(s, k.grid, k.wind);
    const KindOwner P(k.kind, s.A);
    Vec b(s.n, false), x(s.n, false);
    vdx::test::krylov::fill_rhs(b, 3);
    const double eps = 1e-8;
    const Outcome o = solve_by_object(k.method, P.P, k.maxiter, eps, s, x, b);
    const int result = o.result;
    const double rel = s.relative_residual(x, b);
    switch (k.verdict) {
      case Verdict::met:
        EXPECT_EQ(result, o.iterations) << k.what;
        EXPECT_GE(result, 1) << k.what;
        EXPECT_LE(rel, eps) << k.what;
        break;
      case Verdict::missed:
        EXPECT_EQ(result, -100) << k.what;
        EXPECT_GT(rel, eps) << k.what;
        EXPECT_LT(rel, 1.0) << k.what << ": the final iterate, better than the start";
        break;
      case Verdict::start_kept:
        EXPECT_EQ(result, -100) << k.what;
        for (int i = 0; i < s.n; ++i) ASSERT_EQ(x->v[i], 0.0) << k.what << ": the start vector";
        break;
      case Verdict::refused:
        EXPECT_EQ(result, -1) << k.what;
        for (int i = 0; i < s.n; ++i) ASSERT_EQ(x->v[i], 0.0) << k.what;
        break;
    }
    if (k.verdict != Verdict::refused) {
      EXPECT_NEAR(o.rel_residual, rel, 1e-12 * std::max(1.0, rel)) << k.what;
      EXPECT_GE(o.iterations, 1) << k.what;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(MethodsAndKinds, SolverVerdictTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           const Case& k = info.param;
                           return std::string(k.method) + "_" + k.kind + "_" + std::to_string(info.index);
                         });

// SYMMLQ, MINRES and GMRESDR start from zero whatever x holds: when their run misses the
// tolerance and the caller's start vector is the better answer, x comes back as that vector,
// bit for bit, with its residual.
TEST_F(SolverVerdict, TheCallersStartVectorIsACandidate) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 12, 0.0, false);
  Vec b(s.n, false), good(s.n, false);
  vdx::test::krylov::fill_rhs(b, 5);
  ASSERT_GE(solve_by_object("PCG", nullptr, 500, 1e-10, s, good, b).result, 1);
  const double start_rel = s.relative_residual(good, b);
  ASSERT_LT(start_rel, 1e-9);
  for (const char* method : {"SYMMLQ", "MINRES", "GMRESDR"}) {
    Vec x(s.n, false);
    vec_copy(x, good);
    const Outcome o = solve_by_object(method, nullptr, 3, 1e-14, s, x, b);
    EXPECT_EQ(o.result, -100) << method;
    for (int i = 0; i < s.n; ++i) ASSERT_EQ(x->v[i], good->v[i]) << method << " " << i;
    // Both residuals of the same x, formed apart: they agree to rounding (n eps against ||b||).
    EXPECT_NEAR(o.rel_residual, start_rel, s.n * std::numeric_limits<double>::epsilon()) << method;
    EXPECT_GE(o.iterations, 1) << method;
  }
}

// SQMR on a complex symmetric system is judged by the same residual.
TEST_F(SolverVerdict, ComplexSystemsAreJudgedTheSameWay) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 10, 0.5, true, 0.3);
  Vec b(s.n, true);
  vdx::test::krylov::fill_rhs(b, 4);
  for (const int maxiter : {300, 3}) {
    Vec x(s.n, true);
    const Outcome o = solve_by_object("SQMR", nullptr, maxiter, 1e-8, s, x, b);
    const double rel = s.relative_residual(x, b);
    EXPECT_NEAR(o.rel_residual, rel, 1e-12 * std::max(1.0, rel)) << maxiter;
    if (rel <= 1e-8) {
      EXPECT_EQ(o.result, o.iterations) << maxiter;
    } else {
      EXPECT_EQ(o.result, -100) << maxiter;
    }
    EXPECT_EQ(rel <= 1e-8, maxiter == 300);
  }
}

// A refused allocation anywhere in the solve (the start's copy, the method, the residual) is
// -2 with x back at the start vector; the run without a refusal meets the tolerance.
TEST_F(SolverVerdict, RefusedAllocationsRestoreTheStart) {
  vdx::test::under_watchdog(60, "solver object allocation failures", [&] {
    System s;
    vdx::test::krylov::shifted_laplacian(s, 8, 0.0, false);
    Vec b(s.n, false);
    vdx::test::krylov::fill_rhs(b, 6);
    mork_debug_set_level(0);
    for (const char* method : {"GMRES", "BICGSTAB", "SQMR"}) {
      bool solved = false;
      for (int k = 1; k < 200 && !solved; ++k) {
        Vec x(s.n, false, 0.5);
        solver* S = solver_new(method);
        solver_set_maxiter(S, 200);
        int result = 0;
        std::int64_t failures = 0;
        {
          vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
          result = solver_solve(S, s.A, x, b);
          failures = fail.failures();
        }
        if (failures == 0) {
          solved = true;
          EXPECT_EQ(result, S->iterations) << method;
          EXPECT_LE(s.relative_residual(x, b), 1e-8) << method;
        } else {
          EXPECT_EQ(result, -2) << method << ", allocation " << k;
          for (int i = 0; i < s.n; ++i) ASSERT_EQ(x->v[i], 0.5) << method << ", allocation " << k;
        }
        solver_free(S);
      }
      EXPECT_TRUE(solved) << method;
    }
  });
}

// A NaN tolerance is refused before the run: -1, x as it was, a message.
TEST_F(SolverVerdict, NanToleranceIsRefused) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 4, 0.0, false);
  Vec b(s.n, false, 1.0), x(s.n, false, 0.5);
  solver* S = solver_new("GMRES");
  solver_set_epsilon(S, std::numeric_limits<double>::quiet_NaN());
  take_log();
  EXPECT_EQ(solver_solve(S, s.A, x, b), -1);
  for (int i = 0; i < s.n; ++i) ASSERT_EQ(x->v[i], 0.5);
  EXPECT_NE(take_log().find("solver_solve: the tolerance is NaN."), std::string::npos);
  EXPECT_EQ(solver_solve(S, nullptr, x, b), -1);
  solver_free(S);
}

// The host's termination function, as a host registers it.
int stop_from_two(int, double*, double*, int iter, double, double) { return iter >= 2 ? 1 : 0; }
int stop_at_once(int, double*, double*, int, double, double) { return 1; }
int never_stop(int, double*, double*, int, double, double) { return 0; }

// A run the host's function ends met the host's own test: the method's step count, not -100,
// with the true residual of x in rel_residual. A run the function lets go on to the step limit,
// and a method that does not ask the function, are judged by the tolerance as always.
TEST_F(SolverVerdict, ARunTheHostsHookEndsIsTheHostsTestMet) {
  System s;
  vdx::test::krylov::convection_diffusion(s, 12, 0.0);
  const KindOwner P("DIAG", s.A);
  struct HookCase {
    const char* what;
    const char* method;
    ipopt_function_fn hook;
    int maxiter;
    bool ended_by_hook;
  };
  const HookCase cases[] = {
      {"BICGSTAB, ended at step 2", "BICGSTAB", stop_from_two, 50, true},
      {"SQMR, ended at step 2", "SQMR", stop_from_two, 50, true},
      {"SQMR, its first solution accepted", "SQMR", stop_at_once, 50, true},
      {"BICGSTAB, never ended: the step limit", "BICGSTAB", never_stop, 3, false},
      {"SQMR, never ended: the step limit", "SQMR", never_stop, 3, false},
      {"GMRES does not ask the function", "GMRES", stop_at_once, 3, false},
  };
  for (const HookCase& c : cases) {
    Vec b(s.n, false), x(s.n, false);
    vdx::test::krylov::fill_rhs(b, 2);
    SetIpoptCallbackFunction(c.hook);
    const Outcome o = solve_by_object(c.method, P.P, c.maxiter, 1e-12, s, x, b);
    SetIpoptCallbackFunction(nullptr);
    const double rel = s.relative_residual(x, b);
    EXPECT_GT(rel, 1e-12) << c.what;
    EXPECT_NEAR(o.rel_residual, rel, 1e-12 * std::max(1.0, rel)) << c.what;
    if (c.ended_by_hook) {
      EXPECT_EQ(o.result, o.iterations) << c.what;
      EXPECT_LE(o.result, 2) << c.what;
    } else {
      EXPECT_EQ(o.result, -100) << c.what;
    }
  }
  // The run the hook ended at step 2, once more without the function: the tolerance decides.
  Vec b(s.n, false), x(s.n, false);
  vdx::test::krylov::fill_rhs(b, 2);
  EXPECT_EQ(solve_by_object("BICGSTAB", P.P, 2, 1e-12, s, x, b).result, -100);
}

}  // namespace
