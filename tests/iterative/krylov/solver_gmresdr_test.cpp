// GMRES-DR(50, 20): against restarted GMRES(50) on an indefinite Laplacian with about 20
// eigenvalues near zero, the same solution from any start vector, a restart whose LAPACK
// calls fail, the number of harmonic Ritz vectors kept when a conjugate pair straddles the
// 20th place, the early ends and refusals, and method code 3 of the iterative path.
#include "iterative/krylov/solver_gmresdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "iterative/kinds/simple/precon_diag.h"
#include "iterative/krylov_fixture.h"
#include "iterative/linalg/dm.h"
#include "iterative/path/iterative_mork.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/generators.h"
#include "support/test_support.h"
#include "support/watchdog.h"
#include "vandrix.h"

namespace {

using vdx::mork::testing::fail_lapack_call;
using vdx::mork::testing::LapackRoutine;
using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

// The generator's matrix (general storage) as the tests' system.
void from_generator(System& s, const vdx::test::CsrMatrix& c) {
  s.n = c.n;
  s.sym = false;
  s.cpx = false;
  s.ia.clear();
  s.ja.clear();
  s.a.clear();
  for (int v : c.ia) s.ia.push_back(v - 1);
  for (int k = 0; k < c.nnz(); ++k) {
    s.ja.push_back(c.ja[static_cast<std::size_t>(k)] - 1);
    s.a.push_back(c.values[static_cast<std::size_t>(k)]);
  }
  s.finish();
}

// The 100 x 100 grid Laplacian minus 0.025 I: 20 of its eigenvalues lie below the shift, the
// nearest ones within 1e-3 of zero.
constexpr double kShift = 0.025;
// The tolerance as the public residual rechecks it: the run's estimate is below 1e-8, the
// recomputed residual agrees with it up to rounding.
constexpr double kRecheck = 1e-8 * (1.0 + 1e-6);

class Gmresdr : public vdx::test::MorkRecords {
 protected:
  void TearDown() override {
    for (LapackRoutine r : {LapackRoutine::dgeev, LapackRoutine::dgeqrf, LapackRoutine::dormqr}) fail_lapack_call(r, 0);
    vdx::test::MorkRecords::TearDown();
  }
};

// One run through the exported solver object: the steps, and x.
struct Outcome {
  int steps = 0;
  double estimate = 0.0;
};
Outcome solve_by_object(const char* method, const System& s, precon* P, vec* x, vec* b, int maxiter) {
  solver* S = solver_new(method);
  EXPECT_STREQ(S->name, method);
  solver_set_precon(S, P);
  solver_set_maxiter(S, maxiter);
  solver_set_epsilon(S, 1e-8);
  Outcome r;
  r.steps = solver_solve(S, s.A, x, b);
  if (r.steps >= 0) {  // -1: the row is not available
    EXPECT_EQ(S->iterations, r.steps);
  }
  r.estimate = S->rel_residual;
  solver_free(S);
  return r;
}

TEST_F(Gmresdr, DeflationBeatsRestartedGmresAndTheStartVectorDoesNotMatter) {
  vdx::test::under_watchdog(300, "gmresdr on the indefinite Laplacian", [&] {
    System s;
    from_generator(s, vdx::test::shifted_indefinite_laplacian_2d(100, 100, kShift, vdx::test::Storage::full));
    Vec b(s.n, false), x(s.n, false);
    vdx::test::krylov::fill_rhs(b, 3);
    precon* P = precon_diag_create();
    ASSERT_EQ(precon_setup(P, s.A), 1);
    mork_debug_set_level(0);  // no step lines (the log is read only below)

    const Outcome dr = solve_by_object("GMRESDR", s, P, x, b, 5000);
    ASSERT_GT(dr.steps, 0);
    EXPECT_LT(dr.steps, 5000);
    EXPECT_LT(dr.estimate, 1e-8);
    const double res = s.relative_residual(x, b);
    EXPECT_LT(res, kRecheck) << "steps " << dr.steps;

    // Restarted GMRES(50): the same run with every restart's eigenvalue problem failing,
    // which restarts from the true residual without deflation. Within twice the steps of
    // GMRES-DR it does not reach the tolerance.
    {
      Vec y(s.n, false);
      fail_lapack_call(LapackRoutine::dgeev, 1, /*and_later=*/true);
      const Outcome plain = solve_by_object("GMRESDR", s, P, y, b, std::min(5000, 2 * dr.steps - 1));
      fail_lapack_call(LapackRoutine::dgeev, 0);
      EXPECT_GT(plain.estimate, 1e-8) << "GMRES(50) reached the tolerance in " << plain.steps << " steps, GMRES-DR in "
                                      << dr.steps;
      EXPECT_GT(s.relative_residual(y, b), 1e-8);
    }
    // The method table's GMRES (restart 100), where the library provides it (the row answers
    // -1 until then): when it reaches the tolerance within twice the steps of GMRES-DR, it
    // took no fewer steps.
    {
      Vec y(s.n, false);
      const Outcome gmres = solve_by_object("GMRES", s, P, y, b, 2 * dr.steps);
      if (gmres.steps >= 0 && s.relative_residual(y, b) < 1e-8) {
        EXPECT_LE(dr.steps, gmres.steps);
      }
    }
    // Any start vector: the same solution within the tolerance.
    {
      Vec y(s.n, false);
      vdx::test::krylov::fill_rhs(y, 11);
      vec_scale(y, 100.0);
      const Outcome again = solve_by_object("GMRESDR", s, P, y, b, 5000);
      EXPECT_EQ(again.steps, dr.steps);
      EXPECT_LT(s.relative_residual(y, b), kRecheck);
      double diff = 0.0, norm = 0.0;
      for (int k = 0; k < s.n; ++k) {
        diff += (y->v[k] - x->v[k]) * (y->v[k] - x->v[k]);
        norm += x->v[k] * x->v[k];
      }
      EXPECT_LT(std::sqrt(diff / norm), 1e-6);
    }
    // A failed dgeev at the second restart, or a failed QR factorization of the kept vectors
    // at the first: that restart does not deflate, and the run still converges.
    mork_debug_set_level(1);  // the warning of the failed restart
    for (LapackRoutine r : {LapackRoutine::dgeev, LapackRoutine::dgeqrf}) {
      take_log();
      Vec y(s.n, false);
      fail_lapack_call(r, r == LapackRoutine::dgeev ? 2 : 1);
      const Outcome failed = solve_by_object("GMRESDR", s, P, y, b, 5000);
      fail_lapack_call(r, 0);
      EXPECT_LT(failed.steps, 5000);
      EXPECT_LT(s.relative_residual(y, b), kRecheck);
      const std::string log = take_log();
      const std::string what = r == LapackRoutine::dgeev ? "dgeev failed" : "dgeqrf failed";
      EXPECT_NE(log.find(what), std::string::npos) << what;
      EXPECT_EQ(log.find(what, log.find(what) + 1), std::string::npos) << "one failed restart only";
    }
    precon_free(P, -1);
  });
}

// The restart lines at debug level: the steps after which the run restarted and how many
// vectors each restart kept.
std::vector<std::pair<int, int>> restarts(const std::string& log) {
  std::vector<std::pair<int, int>> out;
  const std::string key = "Restart after step ";
  for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    int step = 0, kept = 0;
    if (std::sscanf(log.c_str() + at + key.size(), "%d: %d", &step, &kept) == 2) out.emplace_back(step, kept);
  }
  return out;
}

// A 52 x 52 block-diagonal matrix: the real eigenvalues 1 .. 19, then the pairs
// 20 + 2t +- 5i (t = 0 .. 15) and the real 100. Fifty steps nearly exhaust the space, so the
// harmonic Ritz values are its eigenvalues: the 20th smallest is the first of the pair
// 20 +- 5i, the restart keeps 19 vectors and the next cycle starts at column 19 (its restart
// comes 31 steps later). With the pairs made real (20 + 2t, 20 + 2t + 1) 20 are kept and the
// next restart comes 30 steps later.
TEST_F(Gmresdr, NineteenKeptWhenAPairStraddlesTheTwentiethPlace) {
  vdx::test::under_watchdog(60, "gmresdr restart count", [&] {
    for (bool pairs : {true, false}) {
      const int n = 52;
      std::vector<std::complex<double>> rows(static_cast<std::size_t>(n) * n);
      auto set = [&](int i, int j, double v) { rows[static_cast<std::size_t>(i) * n + j] = v; };
      for (int k = 0; k < 19; ++k) set(k, k, k + 1.0);
      for (int t = 0; t < 16; ++t) {
        const int i = 19 + 2 * t;
        const double re = 20.0 + 2 * t;
        if (pairs) {
          set(i, i, re);
          set(i + 1, i + 1, re);
          set(i, i + 1, 5.0);
          set(i + 1, i, -5.0);
        } else {
          set(i, i, re);
          set(i + 1, i + 1, re + 1.0);
        }
      }
      set(51, 51, 100.0);
      System s;
      vdx::test::krylov::dense_system(s, n, false, rows, false);
      Vec b(n, false), x(n, false);
      vdx::test::krylov::fill_rhs(b, 7);
      mork_debug_set_level(2);
      take_log();
      solver* S = solver_new("GMRESDR");
      solver_set_maxiter(S, 85);
      solver_set_epsilon(S, 1e-300);  // never met: the run takes its 85 steps and misses it
      EXPECT_EQ(solver_solve(S, s.A, x, b), -100);
      EXPECT_EQ(S->iterations, 85);
      solver_free(S);
      mork_debug_set_level(1);
      const auto seen = restarts(take_log());
      ASSERT_EQ(seen.size(), 2u) << (pairs ? "pairs" : "real");
      EXPECT_EQ(seen[0], std::make_pair(50, pairs ? 19 : 20));
      EXPECT_EQ(seen[1].first, pairs ? 81 : 80);
    }
  });
}

// The early ends, and calls that are refused with x untouched.
TEST_F(Gmresdr, EarlyEndsAndRefusals) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 6, 0.0, false);
  const int n = s.n;
  struct Case {
    const char* what;
    int maxiter;
    bool zero_rhs;
    int steps;
    double estimate;  // < 0: not checked
  };
  const Case cases[] = {
      {"a zero right-hand side: x = 0 at once", 100, true, 0, 0.0},
      {"maxiter -1: no step, x = 0", -1, false, 0, 1.0},
      {"maxiter 0: one step", 0, false, 1, -1.0},
  };
  for (const Case& k : cases) {
    Vec b(n, false), x(n, false, 5.0), best(n, false, -3.0);
    if (!k.zero_rhs) vdx::test::krylov::fill_rhs(b, 2);
    solver* S = solver_new("GMRESDR");
    const int steps = solve_gmresdr_param(s.A, x, best, b, nullptr, k.maxiter, 1e-8, 0, 2, 7, S);
    EXPECT_EQ(steps, k.steps) << k.what;
    EXPECT_EQ(S->iterations, k.steps) << k.what;
    if (k.estimate >= 0.0) {
      EXPECT_EQ(S->rel_residual, k.estimate) << k.what;
    }
    for (int i = 0; i < n; ++i) {
      if (k.steps == 0) {
        ASSERT_EQ(x->v[i], 0.0) << k.what;
      }
      ASSERT_EQ(best->v[i], x->v[i]) << k.what;
    }
    solver_free(S);
  }
  // Refused: x (and x_best) as they were, -1.
  Vec b(n, false, 1.0), x(n, false, 5.0), shorter(n - 1, false, 5.0), cx(n, true, 5.0), cb(n, true, 1.0);
  EXPECT_EQ(solve_gmresdr_param(s.A, shorter, nullptr, b, nullptr, 10, 1e-8, 0, 0, 50, nullptr), -1);
  EXPECT_EQ(solve_gmresdr(s.A, cx, cb, nullptr, 10, nullptr, 1e-8), -1);
  EXPECT_EQ(solve_gmresdr_param(s.A, x, shorter, b, nullptr, 10, 1e-8, 0, 0, 50, nullptr), -1);
  for (int i = 0; i < n - 1; ++i) ASSERT_EQ(shorter->v[i], 5.0);
  for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(cx->v[i], 5.0);
  for (int i = 0; i < n; ++i) ASSERT_EQ(x->v[i], 5.0);
  // A restart length of 20 or less cannot keep 20 vectors.
  vdx::test::expect_failure([&] { do_gmresdr(s.A, nullptr, b, x, nullptr, 10, 1e-8, 10, 0, 20, nullptr); });
  for (int i = 0; i < n; ++i) ASSERT_EQ(x->v[i], 5.0);
}

// Every allocation of a run that restarts, refused in turn: -2, x and x_best as they were
// (nothing leaks: the sanitized build checks it); once nothing is refused the run solves.
TEST_F(Gmresdr, RefusedAllocationsLeaveXUntouched) {
  vdx::test::under_watchdog(60, "gmresdr allocation failures", [&] {
    System s;
    vdx::test::krylov::shifted_laplacian(s, 15, 0.3, false);
    precon* P = precon_diag_create();
    ASSERT_EQ(precon_setup(P, s.A), 1);
    mork_debug_set_level(0);
    bool solved = false;
    for (int k = 1; k < 400 && !solved; ++k) {
      Vec b(s.n, false), x(s.n, false, 2.0), best(s.n, false, 3.0);
      vdx::test::krylov::fill_rhs(b, 9);
      int steps = 0;
      std::int64_t failures = 0;
      {
        vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
        steps = solve_gmresdr_param(s.A, x, best, b, P, 400, 1e-10, 0, 0, 50, nullptr);
        failures = fail.failures();
      }
      if (failures == 0) {
        solved = true;
        EXPECT_GT(steps, 50) << "the run restarts";
        EXPECT_LT(s.relative_residual(x, b), 1e-9);
        continue;
      }
      EXPECT_EQ(steps, -2) << "allocation " << k;
      for (int i = 0; i < s.n; ++i) {
        ASSERT_EQ(x->v[i], 2.0) << "allocation " << k;
        ASSERT_EQ(best->v[i], 3.0) << "allocation " << k;
      }
    }
    EXPECT_TRUE(solved);
    precon_free(P, -1);
  });
}

// Method code 3 of the iterative path, a host's direct call: GMRES-DR with DIAG on a
// convection-diffusion matrix of 100 x 100 unknowns converges with status 0; b = 0 gives
// x = 0 with status 0; a complex system is refused with -1.
TEST_F(Gmresdr, MethodCodeThreeOfTheIterativePath) {
  vdx::test::under_watchdog(120, "gmresdr through the path", [&] {
    const vdx::test::CsrMatrix c = vdx::test::convection_diffusion_2d(100, 100, 1.0);
    for (bool zero_rhs : {false, true}) {
      std::vector<int> ia = c.ia, ja = c.ja;
      std::vector<double> a = c.values, b(static_cast<std::size_t>(c.n), 0.0), x(b.size(), 0.5);
      if (!zero_rhs) {
        vec* w = vec_new_from(static_cast<std::uint32_t>(c.n), b.data());
        vdx::test::krylov::fill_rhs(w, 4);
        _mork_free(w);
      }
      const std::vector<double> rhs = b;
      MorkPars pars;
      InitMorkPars(0, &pars);
      SetMorkPars(&pars, 3, 2000, 25, 100, 1e-8, 0, 0, 0, 1, 0.01, 4, 0, 1);
      MorkInfo info{};
      int neg = 0, pert = -7, pos = -7, nneg = -7, nnz = -7, its = -7;
      double logdet = -7, rel = -7;
      const int status = IterativeMorkScalar(3, &pars, c.n, 0, 11, ia.data(), ja.data(), a.data(), b.data(), 13, 0,
                                             x.data(), &info, &neg, &pert, &pos, &nneg, &logdet, &nnz, &rel, &its);
      EXPECT_EQ(status, 0) << (zero_rhs ? "b = 0" : "b random");
      EXPECT_EQ(ia, c.ia);
      EXPECT_EQ(ja, c.ja);
      if (zero_rhs) {
        EXPECT_EQ(its, 0);
        for (double v : x) ASSERT_EQ(v, 0.0);
      } else {
        EXPECT_GT(its, 0);
        EXPECT_LE(rel, 1e-8);
        std::vector<double> y(x.size());
        double normb = -1, normr = -1;
        int kind = 11, order = c.n;
        vandrix_residual(&kind, &order, a.data(), ia.data(), ja.data(), rhs.data(), x.data(), y.data(), &normb, &normr);
        EXPECT_LE(normr / normb, 1e-8);
        // The memory estimate: the base and GMRES's term for the record's restart length 100.
        const double nn = c.n, r = 100;
        EXPECT_DOUBLE_EQ(info.memory_kb,
                         (32.0 * (nn + 3) + 8.0 * ((nn + 3) * (r + 1) + r * (r + 1) + 5 * nn + 29)) / 1024);
      }
      // Release the preconditioner the call built.
      pars.verbosity = 0;
      IterativeMorkScalar(3, &pars, 0, 0, -2, nullptr, nullptr, nullptr, nullptr, -1, 0, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // A complex symmetric system with method code 3: refused, nothing written.
    std::vector<int> ia{1, 3, 5, 6}, ja{1, 2, 2, 3, 3};
    std::vector<double> a{2, 0.5, -1, 0, 2, 0.5, -1, 0, 2, 0.5}, b(6, 1.0), x(6, 0.25);
    MorkPars pars;
    InitMorkPars(0, &pars);
    SetMorkPars(&pars, 3, 100, 25, 100, 1e-8, 0, 0, 0, 1, 0.01, 4, 0, 0);
    int neg = 0, pert = -7, pos = -7, nneg = -7, nnz = -7, its = -7;
    double logdet = -7, rel = -7;
    std::string out = vdx::test::capture_fd(1, [&] {
      EXPECT_EQ(IterativeMorkScalar(3, &pars, 3, 1, 6, ia.data(), ja.data(), a.data(), b.data(), 13, 0, x.data(),
                                    nullptr, &neg, &pert, &pos, &nneg, &logdet, &nnz, &rel, &its),
                -1);
    });
    for (double v : x) EXPECT_EQ(v, 0.25);
    EXPECT_EQ(its, -7);
  });
}

}  // namespace
