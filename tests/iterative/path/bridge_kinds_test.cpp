// Bridge codes 2 (ILDLT_BK), 3 (ILDLT_PM), 6 (AUGBLOCK) and 11 (MPS_DIAG) through the path's
// entry IterativeMorkScalar as a host calls it: convergence with the residual rechecked by the
// public vandrix_residual, the memory terms and results of the kinds, the repeated phase-23
// set-up, and the refusals that leave x untouched.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildlt_bk.h"
#include "iterative/kinds/ildlt/precon_ildltpm.h"
#include "iterative/kinds/reorder/ordering.h"
#include "iterative/kinds/reorder/reorder_fixture.h"
#include "iterative/krylov/solver_sqmr.h"
#include "iterative/path/iterative_mork.h"
#include "iterative/path/mork_pars.h"
#include "iterative/precon/precon.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"
#include "vandrix.h"

namespace {

using vdx::test::CsrMatrix;

// Calls of the entry on one 1-based system (upper storage for mtype -2, full for 11).
struct Bridge {
  MorkPars pars{};
  MorkInfo info{};
  CsrMatrix A;
  int mtype, is_complex = 0;
  std::vector<double> b, x;
  int iterations = -1;
  double rel_residual = -1;

  Bridge(const CsrMatrix& m, int mtype_, int precon_code, int method, int max_iter) : A(m), mtype(mtype_) {
    InitMorkPars(0, &pars);
    pars.precon_type = precon_code;
    pars.method = method;
    pars.tolerance = 1e-8;
    pars.max_iter = max_iter;
    pars.max_iters_no_improvement = max_iter;
    pars.drop = 1e-3;
    pars.fill = 10.0;
    pars.verbosity = 0;
    b.assign(static_cast<std::size_t>(A.n), 0.0);
    for (int i = 0; i < A.n; ++i) b[i] = 1.0 + 0.001 * (i % 17);
    x.assign(static_cast<std::size_t>(A.n), 0.0);
  }
  ~Bridge() { call(-1); }
  int call(int phase) {
    int expected_neg = 0, n_perturbed = 0, n_pos = 0, n_neg = 0, factor_nnz = 0;
    double log_det = 0;
    return IterativeMorkScalar(3, &pars, A.n, is_complex, mtype, A.ia.data(), A.ja.data(), A.values.data(), b.data(), phase,
                               0, x.data(), &info, &expected_neg, &n_perturbed, &n_pos, &n_neg, &log_det, &factor_nnz,
                               &rel_residual, &iterations);
  }
  // b := A t for t_i = 1 + 0.001 (i mod 17) (full storage): a right-hand side whose size
  // follows the rows' scales.
  void rhs_from_solution() {
    for (int i = 0; i < A.n; ++i) {
      double s = 0.0;
      for (int k = A.ia[i] - 1; k < A.ia[i + 1] - 1; ++k) s += A.values[k] * (1.0 + 0.001 * ((A.ja[k] - 1) % 17));
      b[i] = s;
    }
  }
  // ||b - A x|| / ||b|| by the public residual.
  double public_residual() {
    std::vector<double> y(x.size());
    double normb = -1.0, normr = -1.0;
    int kind = mtype, order = A.n;
    vandrix_residual(&kind, &order, A.values.data(), A.ia.data(), A.ja.data(), b.data(), x.data(), y.data(), &normb,
                     &normr);
    return normr / normb;
  }
};

// The memory estimate of a call with SQMR (bytes) before the preconditioner's term.
double sqmr_memory(int n) { return 32.0 * (n + 3.0) + 64.0 * n + 368.0; }

// Code 2: SQMR with ILDLT_BK on an indefinite 2D Laplacian of 100 x 100 unknowns converges in at
// most a third of DIAG's steps; the estimate carries the factor's memory.
TEST(BridgeKinds, IldltBkCodeTwoPreconditionsSqmrOnAnIndefiniteLaplacian) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::shifted_indefinite_laplacian_2d(100, 100, 0.01, vdx::test::Storage::upper);
  Bridge diag(m, -2, 1, 5, 1500);
  diag.call(13);
  const int diag_steps = diag.iterations;
  Bridge bk(m, -2, 2, 5, 1500);
  ASSERT_EQ(bk.call(13), 0);
  EXPECT_LE(bk.public_residual(), 1e-8);
  EXPECT_LE(3 * bk.iterations, diag_steps) << bk.iterations << " against " << diag_steps;

  const precon* P = vdx::mork::current_preconditioner();
  ASSERT_NE(P, nullptr);
  EXPECT_STREQ(P->name, "ILDLT_BK");
  EXPECT_DOUBLE_EQ(bk.info.memory_kb * 1024.0, sqmr_memory(m.n) + precon_ildlt_bk_get_mem(P));
}

// Code 3: SQMR with ILDLT_PM on the SPD 2D Poisson matrix; the kind's ipar[8] is reported as
// pm_pivot_count, and the estimate carries the factor's memory.
TEST(BridgeKinds, IldltPmCodeThreePreconditionsSqmrOnPoisson) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_2d(100, 100, vdx::test::Storage::upper);
  Bridge pm(m, -2, 3, 5, 1000);
  pm.info.pm_pivot_count = -5;
  ASSERT_EQ(pm.call(13), 0);
  EXPECT_LE(pm.public_residual(), 1e-8);
  const precon* P = vdx::mork::current_preconditioner();
  ASSERT_NE(P, nullptr);
  EXPECT_STREQ(P->name, "ILDLT_PM");
  EXPECT_EQ(pm.info.pm_pivot_count, P->ipar[8]);
  EXPECT_DOUBLE_EQ(pm.info.memory_kb * 1024.0, sqmr_memory(m.n) + precon_ildltpm_get_mem(P));
  Bridge diag(m, -2, 1, 5, 1000);
  diag.call(13);
  EXPECT_LE(3 * pm.iterations, diag.iterations);
}

// ILDLT_PM made with a nested-dissection permutation preconditions SQMR on the same matrix.
TEST(BridgeKinds, IldltPmUnderANestedDissectionOrderPreconditionsSqmr) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  using namespace vdx::test::reorder;
  Smat A(from_csr(vdx::test::laplacian_2d(100, 100, vdx::test::Storage::upper), 1));
  const std::uint32_t n = A->m;
  Perm p(perm_new(n));
  smat_reordering_metis(A.get(), p.get());
  precon* P = precon_ildltpm_create_param(0, 1, p.get(), 1e-3, 10.0);
  ASSERT_EQ(precon_setup(P, A.get()), 1);
  Vec b(vec_new_zero(n, 0)), x(vec_new_zero(n, 0)), best(vec_new_zero(n, 0)), r(vec_new_zero(n, 0));
  for (std::uint32_t i = 0; i < n; ++i) b->v[i] = 1.0 + 0.01 * (i % 13);
  int status = 12345;
  const int steps = solve_sqmr_param(A.get(), x.get(), best.get(), b.get(), P, 1000, 1e-8, 25, &status, 0, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_LT(steps, 200);
  smat_calc_residual(r.get(), A.get(), best.get(), b.get());
  EXPECT_LE(vec_euclid_norm(r.get()) / vec_euclid_norm(b.get()), 1e-8);
  precon_free(P, -1);
  EXPECT_TRUE(is_permutation(p.get()));  // the caller's, still there
}

// Code 6: SQMR with AUGBLOCK on saddle-point matrices with a zero (2,2) block.
TEST(BridgeKinds, AugblockCodeSixPreconditionsSqmrOnSaddlePointMatrices) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix kkt = vdx::test::kkt_saddle_point(400, 150, 3, 0.0, vdx::test::Storage::upper);
  const CsrMatrix sqd =
      vdx::test::read_matrix_market(vdx::test::matrix_path("sqd_cvxqp1_s_2x2_it0.mtx"), true);
  for (const CsrMatrix* m : {&kkt, &sqd}) {
    Bridge aug(*m, -2, 6, 5, 500);
    ASSERT_EQ(aug.call(13), 0) << m->n;
    EXPECT_LE(aug.public_residual(), 1e-8) << m->n;
    const precon* P = vdx::mork::current_preconditioner();
    ASSERT_NE(P, nullptr);
    EXPECT_STREQ(P->name, "AUGBLOCK");
    EXPECT_GT(aug.info.memory_kb * 1024.0, sqmr_memory(m->n));
  }
}

// A diagonally dominant unsymmetric matrix whose rows are shuffled and scaled by factors between
// 1e-6 and 1e6, so that its large entries lie off the diagonal.
CsrMatrix scrambled(int n, std::uint32_t seed) {
  const CsrMatrix m = vdx::test::random_unsymmetric(n, 5, seed, false);
  std::mt19937 gen(seed);
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), gen);
  std::uniform_real_distribution<double> exponent(-6.0, 6.0);
  CsrMatrix s;
  s.n = n;
  s.ia.push_back(1);
  for (int i = 0; i < n; ++i) {
    const int r = order[i];
    const double f = std::pow(10.0, exponent(gen));
    for (int k = m.ia[r] - 1; k < m.ia[r + 1] - 1; ++k) {
      s.ja.push_back(m.ja[k]);
      s.values.push_back(f * m.values[k]);
    }
    s.ia.push_back(static_cast<int>(s.ja.size()) + 1);
  }
  return s;
}

// Code 11: BiCGSTAB with MPS_DIAG reaches 1e-8 within 50 steps where DIAG does not.
TEST(BridgeKinds, MpsDiagCodeElevenRecoversTheLargeEntries) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  for (std::uint32_t seed : {1u, 2u}) {
    const CsrMatrix m = scrambled(2000, seed);
    Bridge mps(m, 11, 11, 1, 50);
    mps.rhs_from_solution();
    ASSERT_EQ(mps.call(13), 0) << seed;
    EXPECT_LE(mps.public_residual(), 1e-8) << seed;
    EXPECT_LE(mps.iterations, 50) << seed;
    Bridge diag(m, 11, 1, 1, 50);
    diag.rhs_from_solution();
    EXPECT_NE(diag.call(13), 0) << seed;
    EXPECT_GT(diag.public_residual(), 1e-8) << seed;
  }
}

// Phase 23 on new values of the same pattern sets MPS_DIAG up again in the same record and
// releases the earlier data: 100 calls keep the heap in use where it was.
TEST(BridgeKinds, MpsDiagPhaseTwentyThreeSetsUpAgainWithoutGrowth) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = scrambled(500, 4);
  Bridge mps(m, 11, 11, 1, 50);
  mps.rhs_from_solution();
  ASSERT_EQ(mps.call(13), 0);
  const precon* first = vdx::mork::current_preconditioner();
  const std::vector<double> original = mps.A.values;
  std::size_t settled = 0;
  for (int round = 1; round <= 100; ++round) {
    for (std::size_t k = 0; k < original.size(); ++k) mps.A.values[k] = original[k] * (1.0 + 0.01 * (round % 7));
    std::fill(mps.x.begin(), mps.x.end(), 0.0);
    ASSERT_EQ(mps.call(23), 0) << round;
    EXPECT_LE(mps.public_residual(), 1e-8) << round;
    EXPECT_EQ(vdx::mork::current_preconditioner(), first) << round;
    if (round == 10) settled = mallinfo2().uordblks;
  }
  EXPECT_LE(mallinfo2().uordblks, settled + 4096);
}

// Refused set-ups through the bridge are -4 with x untouched, refused calls -1; the process
// goes on and nothing stays built.
TEST(BridgeKinds, RefusalsLeaveXUntouched) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix lap = vdx::test::laplacian_2d(6, 6, vdx::test::Storage::upper);
  const CsrMatrix cpx = vdx::test::complex_shifted_laplacian_2d(4, 4, {0.5, 0.1}, vdx::test::Storage::upper);
  struct Case {
    const char* what;
    const CsrMatrix* m;
    int mtype, code;
    void (*edit)(MorkPars&);
    int expected;
  };
  const Case cases[] = {
      {"ILDLT_BK with 2x2 mode 2", &lap, -2, 2, [](MorkPars& p) { p.bk_2x2_mode = 2.0; }, -4},
      {"ILDLT_BK with a NaN drop", &lap, -2, 2, [](MorkPars& p) { p.drop = std::nan(""); }, -4},
      {"ILDLT_PM with a NaN fill", &lap, -2, 3, [](MorkPars& p) { p.fill = std::nan(""); }, -4},
      {"ILDLT_BK on a complex kind", &cpx, 6, 2, [](MorkPars&) {}, -1},
      {"AUGBLOCK on a complex kind", &cpx, 6, 6, [](MorkPars&) {}, -1},
      {"MPS_DIAG on a complex kind", &cpx, 6, 11, [](MorkPars&) {}, -1},
  };
  for (const Case& c : cases) {
    Bridge call(*c.m, c.mtype, c.code, 5, 100);
    if (c.m->is_complex) {
      call.b.assign(2 * static_cast<std::size_t>(c.m->n), 1.0);
      call.x.assign(2 * static_cast<std::size_t>(c.m->n), 7.0);
    } else {
      std::fill(call.x.begin(), call.x.end(), 7.0);
    }
    c.edit(call.pars);
    call.is_complex = c.m->is_complex ? 1 : 0;
    const int status = call.call(13);
    EXPECT_EQ(status, c.expected) << c.what;
    for (double v : call.x) ASSERT_EQ(v, 7.0) << c.what;
    EXPECT_EQ(vdx::mork::current_preconditioner(), nullptr) << c.what;
  }
}

}  // namespace

namespace {

// A run of any of the four codes that ends above its tolerance never answers 0.
TEST(BridgeKinds, AShortRunAboveTheToleranceIsNotASuccess) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix lap = vdx::test::laplacian_2d(30, 30, vdx::test::Storage::upper);
  const CsrMatrix kkt = vdx::test::kkt_saddle_point(200, 60, 3, 0.0, vdx::test::Storage::upper);
  const CsrMatrix uns = scrambled(600, 9);
  struct Case {
    const CsrMatrix* m;
    int mtype, code, method;
  };
  const Case cases[] = {{&lap, -2, 2, 5}, {&lap, -2, 3, 5}, {&kkt, -2, 6, 5}, {&uns, 11, 11, 1}};
  for (const Case& c : cases) {
    Bridge run(*c.m, c.mtype, c.code, c.method, 2);
    if (c.mtype == 11) run.rhs_from_solution();
    run.pars.drop = 0.5;
    run.pars.fill = 1.0;
    const int status = run.call(13);
    const double r = run.public_residual();
    if (r > 1e-8) {
      EXPECT_LT(status, 0) << c.code;
    }
    EXPECT_NE(status, 0) << c.code << ": two steps are not expected to reach 1e-8";
  }
}

}  // namespace
