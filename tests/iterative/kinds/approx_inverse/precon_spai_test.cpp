// The least-squares approximate inverses SPAIONE and SPAINDIAG and the kinds SAINV and BAINV,
// made by name and run through the dispatch and the exported solver object.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "iterative/kinds/approx_inverse/precon_spai.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "support/generators.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;
using cplx = std::complex<double>;

class Spai : public vdx::test::MorkRecords {};

// A kind made by name and set up for A; null record when the name is unknown.
struct Kind {
  precon* P = nullptr;
  int setup = -1;
  Kind(const char* name, smat* A) : P(precon_new_by_name(name)) {
    EXPECT_NE(P, nullptr) << name;
    if (P && A) setup = precon_setup(P, A);
  }
  ~Kind() { precon_free(P, -1); }
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;
};

// The dense operator x -> apply(x) column by column (apply_trans: the transposed solve).
std::vector<double> dense_of(precon* P, int n, bool trans) {
  std::vector<double> M(static_cast<std::size_t>(n) * n);
  Vec e(n, false), x(n, false);
  for (int j = 0; j < n; ++j) {
    e->v[j] = 1.0;
    vec* r = trans ? precon_solve_trans(x, P, e) : precon_solve(x, P, e);
    EXPECT_EQ(r, x.v);
    for (int i = 0; i < n; ++i) M[static_cast<std::size_t>(i) * n + j] = x->v[i];
    e->v[j] = 0.0;
  }
  return M;
}

void diagonal(System& s, const std::vector<double>& d, bool sym) {
  std::vector<cplx> rows(d.size() * d.size(), 0.0);
  for (std::size_t i = 0; i < d.size(); ++i) rows[i * d.size() + i] = d[i];
  vdx::test::krylov::dense_system(s, static_cast<int>(d.size()), sym, rows, false);
}

// The 3 x 3 diagonal with a negative entry: every form gives the inverse diagonal (the sparse
// SPAIONE gets its LSQR step, SPAINDIAG keeps the negative coefficient), in general and in
// one-triangle storage.
TEST_F(Spai, DiagonalWithBothSignsGivesTheInverseDiagonal) {
  const std::vector<double> d = {2.0, -4.0, 0.5};
  for (const bool sym : {false, true}) {
    System s;
    diagonal(s, d, sym);
    for (const char* form : {"SPAIONE", "SPAIONE dense", "SPAINDIAG"}) {
      const std::string what = std::string(form) + (sym ? ", one triangle" : ", general");
      const bool dense = std::string(form) == "SPAIONE dense";
      Kind k(dense ? "SPAIONE" : form, dense ? nullptr : s.A);
      if (dense) k.setup = precon_spaione_setup_dense(k.P, s.A);
      ASSERT_EQ(k.setup, 1) << what;
      const std::vector<double> M = dense_of(k.P, 3, false);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR(M[static_cast<std::size_t>(i) * 3 + j], i == j ? 1.0 / d[static_cast<std::size_t>(i)] : 0.0, 1e-14)
              << what << " (" << i << ", " << j << ")";
    }
  }
}

// SPAINDIAG(1) on an unsymmetric tridiagonal matrix: column j of M is the least-squares
// solution of min ||A[:, j-1..j+1] m - e_j||, negative coefficients included (computed here by
// the normal equations, well conditioned for this matrix).
TEST_F(Spai, BandOfThreeEqualsTheColumnwiseLeastSquaresSolution) {
  const int n = 12;
  std::vector<cplx> rows(static_cast<std::size_t>(n) * n, 0.0);
  auto at = [&](int i, int j) -> cplx& { return rows[static_cast<std::size_t>(i) * n + j]; };
  for (int i = 0; i < n; ++i) {
    at(i, i) = 4.0 + 0.1 * i;
    if (i > 0) at(i, i - 1) = 1.3 - 0.05 * i;
    if (i + 1 < n) at(i, i + 1) = 0.7;
  }
  System s;
  vdx::test::krylov::dense_system(s, n, false, rows, false);
  Kind k("SPAINDIAG", s.A);
  ASSERT_EQ(k.setup, 1);
  EXPECT_EQ(k.P->ipar[0], 1);
  const std::vector<double> M = dense_of(k.P, n, false);
  int negative = 0;
  for (int j = 0; j < n; ++j) {
    std::vector<int> J;
    for (int c = std::max(0, j - 1); c <= std::min(n - 1, j + 1); ++c) J.push_back(c);
    const auto w = J.size();
    // Normal equations G m = A[:, J]^T e_j.
    std::vector<double> G(w * w, 0.0), r(w, 0.0);
    for (std::size_t p = 0; p < w; ++p) {
      for (std::size_t q = 0; q < w; ++q)
        for (int i = 0; i < n; ++i) G[p * w + q] += at(i, J[p]).real() * at(i, J[q]).real();
      r[p] = at(j, J[p]).real();
    }
    for (std::size_t p = 0; p < w; ++p)  // Gaussian elimination, SPD
      for (std::size_t q = p + 1; q < w; ++q) {
        const double f = G[q * w + p] / G[p * w + p];
        for (std::size_t c = p; c < w; ++c) G[q * w + c] -= f * G[p * w + c];
        r[q] -= f * r[p];
      }
    std::vector<double> m(w);
    for (std::size_t p = w; p-- > 0;) {
      double t = r[p];
      for (std::size_t c = p + 1; c < w; ++c) t -= G[p * w + c] * m[c];
      m[p] = t / G[p * w + p];
    }
    for (int i = 0; i < n; ++i) {
      double want = 0.0;
      for (std::size_t p = 0; p < w; ++p)
        if (J[p] == i) want = m[p];
      EXPECT_NEAR(M[static_cast<std::size_t>(i) * n + j], want, 1e-12) << i << ", " << j;
      if (want < 0.0) ++negative;
    }
  }
  EXPECT_GT(negative, 0);
}

// The transposed solve of SPAIONE applies M^T; SPAINDIAG has none.
TEST_F(Spai, TransposedSolveAppliesTheTranspose) {
  System s;
  vdx::test::krylov::from_generated(s, vdx::test::convection_diffusion_2d(6, 5, 1.5), false);
  Kind k("SPAIONE", s.A);
  ASSERT_EQ(k.setup, 1);
  const std::vector<double> M = dense_of(k.P, s.n, false), Mt = dense_of(k.P, s.n, true);
  double asym = 0.0;
  for (int i = 0; i < s.n; ++i)
    for (int j = 0; j < s.n; ++j) {
      EXPECT_EQ(Mt[static_cast<std::size_t>(i) * s.n + j], M[static_cast<std::size_t>(j) * s.n + i]);
      asym = std::max(asym, std::fabs(M[static_cast<std::size_t>(i) * s.n + j] - M[static_cast<std::size_t>(j) * s.n + i]));
    }
  EXPECT_GT(asym, 1e-6);  // M itself is not symmetric: the test tells M from M^T
  Kind band("SPAINDIAG", s.A);
  Vec b(s.n, false, 1.0), x(s.n, false, 3.0);
  EXPECT_EQ(precon_solve_trans(x, band.P, b), nullptr);
  EXPECT_EQ(x->v[0], 3.0);
}

// The dense form when a column's own row lies outside the rows its pattern touches (a
// structurally unsymmetric A): that column keeps zero coefficients, with a warning.
TEST_F(Spai, DenseFormLeavesAColumnWithoutItsRowZero) {
  System s;
  // Rows {0, 2}, {0, 1}, {1}: column 2 holds row 0 only, and column 0 rows 0 and 1.
  s.n = 3;
  s.ia = {0, 2, 4, 5};
  s.ja = {0, 2, 0, 1, 1};
  s.a = {1.0, 1.0, 1.0, 1.0, 1.0};
  s.finish();
  Kind k("SPAIONE", nullptr);
  ASSERT_EQ(precon_spaione_setup_dense(k.P, s.A), 1);
  const std::vector<double> M = dense_of(k.P, 3, false);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(M[static_cast<std::size_t>(i) * 3 + 2], 0.0) << i;
  EXPECT_NE(log().find("column 2"), std::string::npos) << log();
}

// SAINV and BAINV fail their set-up with their line; SPAINDIAG refuses a matrix of order
// below 2 n_diag + 1. The records stay as they were and can be freed.
TEST_F(Spai, UnavailableKindsAndTooSmallBandsAreRefused) {
  System s;
  diagonal(s, {1.0, 2.0}, false);
  for (const char* name : {"SAINV", "BAINV"}) {
    take_log();
    Kind k(name, s.A);
    EXPECT_EQ(k.setup, 0) << name;
    EXPECT_NE(log().find(std::string(name) + " is not available!"), std::string::npos) << log();
    EXPECT_EQ(k.P->M, nullptr);
    // An apply still called returns a zero vector when given none.
    Vec b(2, false, 1.0);
    vec* x = nullptr;
    const std::string out = vdx::test::capture_fd(1, [&] { x = k.P->apply(nullptr, k.P, b); });
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->n, 2);
    EXPECT_EQ(x->v[0], 0.0);
    EXPECT_EQ(x->v[1], 0.0);
    if (std::string(name) == "BAINV") {
      EXPECT_EQ(out, "n: 2, nbl: 0, mformat: 0, prtyp: 290, pformat: 0 \n");
    }
    vec_release(x);
  }
  Kind k("SPAINDIAG", s.A);
  EXPECT_EQ(k.setup, 0);
  EXPECT_EQ(k.P->M, nullptr);
  precon* wide = precon_spaindiag_create_param(3);
  System seven;
  diagonal(seven, {1, 2, 3, 4, 5, 6}, false);
  EXPECT_EQ(precon_setup(wide, seven.A), 0);
  precon_free(wide, -1);
}

// The solver object's GMRES on the 2D convection-diffusion matrix of 100 x 100 unknowns:
// with SPAIONE and SPAINDIAG it reaches 1e-8 in fewer steps than with DIAG; QMR with SPAIONE
// (its M^T through the transposed solve) converges too. Residuals by the public entry.
TEST_F(Spai, KrylovMethodsConvergeFasterThanWithTheDiagonal) {
  vdx::test::under_watchdog(60, "SPAI with GMRES and QMR", [&] {
    System s;
    vdx::test::krylov::from_generated(s, vdx::test::convection_diffusion_2d(100, 100, 1.0), false);
    Vec b(s.n, false);
    vdx::test::krylov::fill_rhs(b, 3);
    auto run = [&](const char* method, const char* kind) {
      Kind k(kind, s.A);
      EXPECT_EQ(k.setup, 1) << kind;
      Vec x(s.n, false);
      solver* S = solver_new(method);
      solver_set_maxiter(S, 1000);
      solver_set_epsilon(S, 1e-8);
      solver_set_precon(S, k.P);
      const int steps = solver_solve(S, s.A, x, b);
      solver_free(S);
      EXPECT_LT(s.relative_residual(x, b), 1e-8) << method << " with " << kind << ": " << steps << " steps";
      EXPECT_GE(steps, 1);
      ::testing::Test::RecordProperty(std::string(method) + "_" + kind, steps);
      return steps;
    };
    const int diag = run("GMRES", "DIAG");
    const int one = run("GMRES", "SPAIONE");
    const int band = run("GMRES", "SPAINDIAG");
    EXPECT_LT(one, diag);
    EXPECT_LT(band, diag);
    run("QMR", "SPAIONE");
  });
}

}  // namespace
