// The incomplete LDL^T kinds of the left-looking column engine: ILDLT_BK (tridiagonal 2x2
// pivots, natural order) and ILDLT_PM (1x1 pivots under a permutation). Exact factors when
// nothing is dropped, the pivot choices and replacements, the drop tests, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildlt_bk.h"
#include "iterative/kinds/ildlt/precon_ildltpm.h"
#include "iterative/kinds/reorder/ordering.h"
#include "iterative/kinds/reorder/reorder_fixture.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/records_fixture.h"
#include "support/generators.h"

namespace {

using namespace vdx::test::reorder;
using Dense = std::vector<std::vector<double>>;

class IldltBk : public vdx::test::MorkRecords {};

struct PreconFree {
  void operator()(precon* P) const { precon_free(P, -1); }
};
using Precon = std::unique_ptr<precon, PreconFree>;

Dense zeros(int n) { return Dense(n, std::vector<double>(n, 0.0)); }

// The full dense form of a matrix (symmetric storage mirrored).
Dense full(const smat* A) {
  Dense d = zeros(static_cast<int>(A->m));
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (std::int32_t e = A->ia[i]; e < A->ia[i + 1]; ++e) {
      d[i][A->ja[e]] = A->a[e];
      if (A->sym) d[A->ja[e]][i] = A->a[e];
    }
  return d;
}

Dense multiply(const Dense& A, const Dense& B) {
  const std::size_t n = A.size();
  Dense C = zeros(static_cast<int>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < n; ++j) C[i][j] += A[i][k] * B[k][j];
  return C;
}

Dense transpose(const Dense& A) {
  Dense T = zeros(static_cast<int>(A.size()));
  for (std::size_t i = 0; i < A.size(); ++i)
    for (std::size_t j = 0; j < A.size(); ++j) T[j][i] = A[i][j];
  return T;
}

double max_difference(const Dense& A, const Dense& B) {
  double d = 0.0;
  for (std::size_t i = 0; i < A.size(); ++i)
    for (std::size_t j = 0; j < A.size(); ++j) d = std::max(d, std::fabs(A[i][j] - B[i][j]));
  return d;
}

// L D L^T of an ILDLT_BK record through its exported accessors (L by columns in rows).
Dense bk_product(const precon* P) {
  Smat Lc(precon_ildlt_bk_get_L(P)), D(precon_ildlt_bk_get_D(P));
  const Dense L = transpose(full(Lc.get()));
  return multiply(multiply(L, full(D.get())), transpose(L));
}

// L D L^T of an ILDLT_PM record from its factor.
Dense pm_product(const precon* P) {
  const auto* F = static_cast<const ildltpm_fact*>(P->M);
  const int n = F->D->n;
  Dense L = zeros(n), D = zeros(n);
  for (int j = 0; j < n; ++j) {
    L[j][j] = 1.0;
    D[j][j] = F->D->v[j];
    for (std::int32_t e = F->L->ia[j]; e < F->L->ia[j + 1]; ++e) L[F->L->ja[e]][j] = F->L->a[e];
  }
  return multiply(multiply(L, D), transpose(L));
}

// A symmetric tridiagonal matrix in upper storage.
Smat tridiagonal(const std::vector<double>& diag, const std::vector<double>& off) {
  std::vector<Entry> e;
  const int n = static_cast<int>(diag.size());
  for (int i = 0; i < n; ++i) {
    e.emplace_back(i, i, diag[i]);
    if (i + 1 < n) e.emplace_back(i, i + 1, off[i]);
  }
  return from_entries(n, n, e, 1);
}

// The 2x2 pivots exact block elimination of a dense matrix takes by the golden-ratio test,
// amax |d| < 0.6180339887498949 e^2 on the Schur complement's entries.
int golden_two_by_two_pivots(Dense S) {
  const int n = static_cast<int>(S.size());
  double amax = 0.0;
  for (const auto& row : S)
    for (double v : row) amax = std::max(amax, std::fabs(v));
  int count = 0;
  for (int k = 0; k < n;) {
    const double d = S[k][k], e = k + 1 < n ? S[k + 1][k] : 0.0;
    if (amax * std::fabs(d) >= 0.6180339887498949 * e * e) {
      for (int i = k + 1; i < n; ++i)
        for (int j = k + 1; j < n; ++j) S[i][j] -= S[i][k] * S[k][j] / d;
      k += 1;
    } else {
      const double d2 = S[k + 1][k + 1], det = d * d2 - e * e;
      for (int i = k + 2; i < n; ++i)
        for (int j = k + 2; j < n; ++j)
          S[i][j] -= (S[i][k] * (d2 * S[k][j] - e * S[k + 1][j]) + S[i][k + 1] * (d * S[k + 1][j] - e * S[k][j])) / det;
      ++count;
      k += 2;
    }
  }
  return count;
}

// With nothing dropped, nothing clipped and no pivot replaced, ILDLT_BK's factor of a
// tridiagonal matrix is exact, and the 2x2 pivots stand where the golden-ratio test asks.
TEST_F(IldltBk, ExactFactorOfTridiagonalMatricesWithTwoByTwoPivots) {
  struct Case {
    std::vector<double> diag, off;
  };
  const Case cases[] = {
      {{0, 2, 3, 1e-3, 5, 0, 1, 4}, {1, 1, 1, 1, 1, 1, 1}},
      {{4, 1, 4, 1, 4, 1}, {1, -2, 1, 0.5, 1}},
      {{1e-6, 1e-6, 2, 0.1, 0.2, 3, -1}, {2, 1, 1, 3, 1, 1}},
      {{0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}},
  };
  int all_pivots22 = 0;
  for (const Case& c : cases) {
    Smat A = tridiagonal(c.diag, c.off);
    Precon P(precon_ildlt_bk_create_param(0, 1, 1, 2, -1.0, 0.0, 0.0));
    ASSERT_EQ(precon_ildlt_bk_setup(P.get(), A.get()), 1);
    const int pivots22 = golden_two_by_two_pivots(full(A.get()));
    all_pivots22 += pivots22;
    EXPECT_EQ(P->ipar[9], pivots22);
    EXPECT_EQ(P->ipar[10], 0);
    EXPECT_LE(max_difference(bk_product(P.get()), full(A.get())), 1e-12);
  }
  EXPECT_GE(all_pivots22, 3);
}

// The 2x2 test at its tie takes a 1x1 pivot, just below it a 2x2 pivot; a zero diagonal is
// replaced by -t1x1 without 2x2 pivots and taken into a 2x2 pivot with them; an entry equal to
// the threshold stays in L; n = 0 leaves L empty with its warning.
TEST_F(IldltBk, PivotChoicesReplacementsAndTheDropThreshold) {
  const double g = 0.6180339887498949;
  struct Case {
    const char* what;
    std::vector<double> diag, off;
    int mode;
    double drop;
    int pivots22, perturbed, nnz_l;
    double d0;  // D[0] afterwards (NaN: not checked)
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"tie amax |d| = g e^2: 1x1", {g, 0.5, 1}, {1, 1}, 1, 0.0, 0, 0, 2, g},
      {"just below the tie: 2x2", {std::nextafter(g, 0.0), 0.5, 1}, {1, 1}, 1, 0.0, 1, 0, 2, nan},
      {"zero diagonal, 2x2 off: -t1x1", {0, 2}, {1}, 0, 0.0, 0, 1, 1, -1e-4},
      {"zero diagonal, 2x2 on: a 2x2 pivot", {0, 2}, {1}, 1, 0.0, 1, 0, 0, 0.0},
      {"small positive diagonal: +t1x1", {1e-5, 2}, {0}, 0, 0.0, 0, 1, 1, 1e-4},
      {"entry equal to the threshold is kept", {2, 3}, {0.5}, 0, 0.25, 0, 0, 1, 2.0},
      {"entry below the threshold is dropped", {2, 3}, {0.5}, 0, std::nextafter(0.25, 1.0), 0, 0, 0, 2.0},
  };
  for (const Case& c : cases) {
    Smat A = tridiagonal(c.diag, c.off);
    Precon P(precon_ildlt_bk_create_param(0, c.mode, 1, 2, -1.0, c.drop, 1e-4));
    ASSERT_EQ(precon_ildlt_bk_setup(P.get(), A.get()), 1) << c.what;
    EXPECT_EQ(P->ipar[9], c.pivots22) << c.what;
    EXPECT_EQ(P->ipar[10], c.perturbed) << c.what;
    EXPECT_EQ(P->ipar[7], c.nnz_l) << c.what;
    const auto* F = static_cast<const ildlt_bk_fact*>(P->M);
    if (!std::isnan(c.d0)) {
      EXPECT_EQ(F->D->v[0], c.d0) << c.what;
    }
  }
  take_log();
  Smat empty(smat_new_nnz(0, 0, 0, 1));
  Precon P(precon_ildlt_bk_create());
  ASSERT_EQ(precon_ildlt_bk_setup(P.get(), empty.get()), 1);
  EXPECT_EQ(P->ipar[7], 0);
  EXPECT_NE(take_log().find("Factor L is empty."), std::string::npos);
}

// The apply solves with L D L^T (2x2 pivots included), as apply and as transposed apply.
TEST_F(IldltBk, ApplySolvesWithTheFactor) {
  Smat A = tridiagonal({0, 2, 3, 1e-3, 5, 0, 1, 4}, {1, 1, 1, 1, 1, 1, 1});
  Precon P(precon_ildlt_bk_create_param(0, 1, 2, 2, -1.0, 0.0, 0.0));
  ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
  const std::uint32_t n = A->m;
  Vec b(vec_new_zero(n, 0)), x(vec_new_zero(n, 0)), r(vec_new_zero(n, 0));
  for (std::uint32_t i = 0; i < n; ++i) b->v[i] = 1.0 + i;
  for (auto solve : {precon_solve, precon_solve_trans}) {
    ASSERT_NE(solve(x.get(), P.get(), b.get()), nullptr);
    smat_calc_residual(r.get(), A.get(), x.get(), b.get());
    EXPECT_LE(vec_euclid_norm(r.get()) / vec_euclid_norm(b.get()), 1e-12);
  }
}

// The fill limits: strategy 1 from the average row length, strategy 2 from the row's entries at
// and right of the diagonal; a limit of 0 clips every column and leaves L empty with its
// warning. Marker mode 3 writes its line at every column and changes nothing in the factor.
TEST_F(IldltBk, FillLimitsAndMarkerModes) {
  Smat A(from_csr(vdx::test::laplacian_2d(6, 5, vdx::test::Storage::upper), 1));
  const std::uint32_t n = A->m;
  // Average full row length 4.6: fill 0.5 keeps 2 per column, fill 0.1 none.
  struct Case {
    int strategy;
    double fill;
    int most_per_column;
  };
  const Case cases[] = {{1, 0.5, 2}, {1, 0.1, 0}, {2, 0.5, 1}, {2, -1.0, static_cast<int>(n)}};
  for (const Case& c : cases) {
    take_log();
    Precon P(precon_ildlt_bk_create_param(0, 1, c.strategy, 2, c.fill, 0.0, 1e-4));
    ASSERT_EQ(precon_ildlt_bk_setup(P.get(), A.get()), 1);
    const auto* F = static_cast<const ildlt_bk_fact*>(P->M);
    int most = 0;
    for (std::uint32_t k = 0; k < n; ++k) most = std::max(most, F->L->ia[k + 1] - F->L->ia[k]);
    EXPECT_LE(most, c.most_per_column) << c.strategy << " " << c.fill;
    if (c.most_per_column == 0) {
      EXPECT_NE(take_log().find("Factor L is empty."), std::string::npos);
    }
  }
  Precon quiet(precon_ildlt_bk_create_param(0, 1, 1, 2, 10.0, 1e-2, 1e-4));
  Precon loud(precon_ildlt_bk_create_param(0, 1, 1, 3, 10.0, 1e-2, 1e-4));
  ASSERT_EQ(precon_ildlt_bk_setup(quiet.get(), A.get()), 1);
  take_log();
  ASSERT_EQ(precon_ildlt_bk_setup(loud.get(), A.get()), 1);
  const std::string text = take_log();
  std::size_t lines = 0;
  for (std::size_t at = text.find("Precious marker is NULL."); at != std::string::npos;
       at = text.find("Precious marker is NULL.", at + 1))
    ++lines;
  EXPECT_EQ(lines, n);
  const auto* Fq = static_cast<const ildlt_bk_fact*>(quiet->M);
  const auto* Fl = static_cast<const ildlt_bk_fact*>(loud->M);
  ASSERT_EQ(Fq->L->ia[n], Fl->L->ia[n]);
  for (std::int32_t e = 0; e < Fq->L->ia[n]; ++e) EXPECT_EQ(Fq->L->a[e], Fl->L->a[e]);
  for (std::uint32_t k = 0; k < n; ++k) EXPECT_EQ(Fq->D->v[k], Fl->D->v[k]);
}

// Refusals: a complex matrix, a 2x2 strategy other than 0 and 1, a fill strategy other than 1
// and 2 fail the set-up with nothing kept; an apply before the set-up leaves x untouched.
TEST_F(IldltBk, RefusalsKeepNothingAndLeaveTheVectorAlone) {
  Smat A = tridiagonal({4, 4, 4}, {1, 1});
  struct Case {
    const char* what;
    int mode, fill_strategy;
    const char* line;
  };
  const Case cases[] = {
      {"2x2 strategy 2", 2, 1, "Unknown 2x2 pivoting strategy: 2"},
      {"fill strategy 0", 1, 0, "Max fill strategy 0 unknown."},
      {"fill strategy 3", 0, 3, "Max fill strategy 3 unknown."},
  };
  for (const Case& c : cases) {
    take_log();
    Precon P(precon_ildlt_bk_create_param(0, c.mode, c.fill_strategy, 2, 10.0, 1e-3, 1e-4));
    EXPECT_EQ(precon_ildlt_bk_setup(P.get(), A.get()), 0) << c.what;
    EXPECT_EQ(P->M, nullptr) << c.what;
    EXPECT_NE(take_log().find(c.line), std::string::npos) << c.what;
  }
  Smat C(smat_new_cpx(3, 3, 1));
  Precon P(precon_ildlt_bk_create());
  // A failed set-up again leaves no earlier factor behind.
  ASSERT_EQ(precon_ildlt_bk_setup(P.get(), A.get()), 1);
  EXPECT_EQ(precon_ildlt_bk_setup(P.get(), C.get()), 0);
  EXPECT_EQ(P->M, nullptr);
  Vec b(vec_new_zero(3, 0)), x(vec_new_zero(3, 0));
  vec_set(b.get(), 1.0);
  vec_set(x.get(), 7.0);
  EXPECT_EQ(precon_ildlt_bk_apply(x.get(), P.get(), b.get()), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(x->v[i], 7.0);
  EXPECT_EQ(precon_ildlt_bk_get_mem(P.get()), 0.0);
}

// A random symmetric permutation of a small matrix.
std::vector<std::int32_t> shuffled(int n, unsigned seed) {
  std::vector<std::int32_t> p(n);
  for (int i = 0; i < n; ++i) p[i] = i;
  for (int i = n - 1; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(p[i], p[(seed >> 8) % static_cast<unsigned>(i + 1)]);
  }
  return p;
}

// P A P^T of a dense form (new index = p[old]).
Dense permuted(const Dense& A, const std::int32_t* p) {
  Dense B = zeros(static_cast<int>(A.size()));
  for (std::size_t i = 0; i < A.size(); ++i)
    for (std::size_t j = 0; j < A.size(); ++j) B[p[i]][p[j]] = A[i][j];
  return B;
}

// ILDLT_PM with drop 0 and unlimited fill factors P A P^T exactly, under the identity, a random
// permutation and a nested-dissection order, in symmetric and in full storage; the caller's
// permutation is used as is and not released.
TEST_F(IldltBk, PermutedFactorIsExactWithNothingDropped) {
  const vdx::test::CsrMatrix lap = vdx::test::laplacian_2d(5, 4, vdx::test::Storage::upper);
  const vdx::test::CsrMatrix kkt = vdx::test::kkt_saddle_point(8, 3, 5, 0.5, vdx::test::Storage::upper);
  for (const vdx::test::CsrMatrix* m : {&lap, &kkt}) {
    Smat A(from_csr(*m, 1));
    Smat G(smat_copy_full_structure(A.get(), 1, nullptr));
    const std::uint32_t n = A->m;
    for (int order = 0; order < 3; ++order) {
      Perm p;
      if (order == 1) {
        const std::vector<std::int32_t> s = shuffled(static_cast<int>(n), 7);
        p.reset(perm_new_copy_from(n, s.data()));
      } else if (order == 2) {
        p.reset(perm_new(n));
        smat_reordering_metis(A.get(), p.get());
      }
      for (const smat* M : {A.get(), G.get()}) {
        Precon P(precon_ildltpm_create_param(0, 1, p.get(), 0.0, -1.0));
        ASSERT_EQ(precon_ildltpm_setup(P.get(), const_cast<smat*>(M)), 1);
        EXPECT_EQ(P->ipar[8], 0);
        const auto* F = static_cast<const ildltpm_fact*>(P->M);
        const Dense want = permuted(full(A.get()), F->perm->p);
        EXPECT_LE(max_difference(pm_product(P.get()), want), 1e-12) << "order " << order;
      }
      if (p) {
        EXPECT_TRUE(is_permutation(p.get()));
      }
    }
  }
}

// The pivot replacement by +-1e-8 with the column scaled, the strict drop test, and a row
// whose diagonal is not stored accumulating its updates into D[k].
TEST_F(IldltBk, PermutedFactorPivotsAndDropTest) {
  {
    Smat A(from_entries(3, 3, {{0, 0, 1e-9}, {0, 1, 1e-9}, {1, 1, -1e-9}, {2, 2, 0.0}}, 1));
    Precon P(precon_ildltpm_create_param(0, 1, nullptr, 0.0, -1.0));
    ASSERT_EQ(precon_ildltpm_setup(P.get(), A.get()), 1);
    const auto* F = static_cast<const ildltpm_fact*>(P->M);
    EXPECT_EQ(F->D->v[0], 1e-8);
    EXPECT_EQ(F->D->v[1], -1e-8);
    EXPECT_EQ(F->D->v[2], -1e-8);
    EXPECT_EQ(P->ipar[8], 3);
    ASSERT_EQ(P->ipar[7], 1);
    EXPECT_DOUBLE_EQ(F->L->a[0], 1e-9 * 1e8);
  }
  {
    // d = 2, |l| = 0.5 = 0.25 |d|: dropped at 0.25 (strict), kept just below.
    Smat A(from_entries(2, 2, {{0, 0, 2.0}, {0, 1, 0.5}, {1, 1, 3.0}}, 1));
    for (const auto& [drop, kept] : {std::pair{0.25, 0}, std::pair{std::nextafter(0.25, 0.0), 1}}) {
      Precon P(precon_ildltpm_create_param(0, 1, nullptr, drop, -1.0));
      ASSERT_EQ(precon_ildltpm_setup(P.get(), A.get()), 1);
      EXPECT_EQ(P->ipar[7], kept) << drop;
    }
  }
  {
    // Row 1 stores no diagonal: D[1] = 0 - 2 * 2 / 4.
    Smat A(from_entries(3, 3, {{0, 0, 4.0}, {0, 1, 2.0}, {1, 2, 1.0}, {2, 2, 3.0}}, 1));
    Precon P(precon_ildltpm_create_param(0, 2, nullptr, 0.0, -1.0));
    ASSERT_EQ(precon_ildltpm_setup(P.get(), A.get()), 1);
    const auto* F = static_cast<const ildltpm_fact*>(P->M);
    EXPECT_DOUBLE_EQ(F->D->v[1], -1.0);
    EXPECT_LE(max_difference(pm_product(P.get()), full(A.get())), 1e-12);
  }
}

// ILDLT_PM refuses a complex matrix, a drop style outside 0..2 and a fill strategy other than 1
// and 2, keeping nothing; it has no row in the kind table.
TEST_F(IldltBk, PermutedFactorRefusals) {
  EXPECT_EQ(precon_new_by_name("ILDLT_PM"), nullptr);
  Smat A = tridiagonal({4, 4, 4}, {1, 1});
  Smat C(smat_new_cpx(3, 3, 1));
  struct Case {
    const char* what;
    int style, fill_strategy;
    smat* M;
  };
  const Case cases[] = {{"complex", 0, 1, C.get()},
                        {"drop style 3", 3, 1, A.get()},
                        {"drop style -1", -1, 1, A.get()},
                        {"fill strategy 0", 0, 0, A.get()}};
  for (const Case& c : cases) {
    Precon P(precon_ildltpm_create_param(c.style, c.fill_strategy, nullptr, 1e-3, 10.0));
    EXPECT_EQ(precon_ildltpm_setup(P.get(), c.M), 0) << c.what;
    const auto* F = static_cast<const ildltpm_fact*>(P->M);
    EXPECT_EQ(F->L, nullptr) << c.what;
    EXPECT_EQ(F->perm, nullptr) << c.what;
    Vec b(vec_new_zero(3, 0)), x(vec_new_zero(3, 0));
    vec_set(x.get(), 5.0);
    EXPECT_EQ(precon_ildltpm_apply(x.get(), P.get(), b.get()), nullptr) << c.what;
    EXPECT_EQ(x->v[0], 5.0) << c.what;
  }
  // Drop style 2 on a diagonal matrix: empty columns, no error.
  Smat Dg(from_entries(3, 3, {{0, 0, 1.0}, {1, 1, 2.0}, {2, 2, 3.0}}, 1));
  Precon P2(precon_ildltpm_create_param(2, 2, nullptr, 0.1, 10.0));
  ASSERT_EQ(precon_ildltpm_setup(P2.get(), Dg.get()), 1);
  EXPECT_EQ(P2->ipar[7], 0);
  // Drop style 1 is accepted and drops only exact zeros.
  Precon P(precon_ildltpm_create_param(1, 1, nullptr, 0.5, -1.0));
  ASSERT_EQ(precon_ildltpm_setup(P.get(), A.get()), 1);
  EXPECT_EQ(P->ipar[7], 2);
}

}  // namespace
