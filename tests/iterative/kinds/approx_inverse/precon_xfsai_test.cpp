// The factorized sparse approximate inverses XFSAI and MFSAI, made by name or by their
// exported constructors and run through the dispatch and the exported solver object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "iterative/kinds/approx_inverse/precon_xfsai.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;
using cplx = std::complex<double>;

class Xfsai : public vdx::test::MorkRecords {
 protected:
  // The integer after `label` in the log's last statistics block.
  int stat(const std::string& label) const {
    const std::string text = log();
    const std::size_t at = text.rfind(label);
    if (at == std::string::npos) return -1;
    return std::stoi(text.substr(at + label.size()));
  }
};

struct Owned {
  precon* P;
  explicit Owned(precon* p) : P(p) {}
  ~Owned() { precon_free(P, -1); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

precon* xfsai(int L, int pattern, int solution, double eps = 1e-4) {
  return precon_xfsai_create_param(0, 0, L, pattern, solution, 0.0, 1.0, 0.5, eps);
}

const smat* G_of(const precon* P) { return static_cast<const fsai_factors*>(P->M)->G; }
const smat* D_of(const precon* P) { return static_cast<const fsai_factors*>(P->M)->D; }

// Equal structure and values, bit for bit.
bool same_factors(const smat* A, const smat* B) {
  if (A->m != B->m || A->ia[A->m] != B->ia[B->m]) return false;
  for (std::uint32_t i = 0; i <= A->m; ++i)
    if (A->ia[i] != B->ia[i]) return false;
  for (std::int32_t q = 0; q < A->ia[A->m]; ++q)
    if (A->ja[q] != B->ja[q] || A->a[q] != B->a[q]) return false;
  return true;
}

// The dense n x n matrix of a general smat (row-major).
std::vector<double> dense(const smat* M) {
  const std::size_t n = M->n;
  std::vector<double> d(n * n, 0.0);
  for (std::size_t i = 0; i < M->m; ++i)
    for (std::int32_t q = M->ia[i]; q < M->ia[i + 1]; ++q) d[i * n + static_cast<std::size_t>(M->ja[q])] += M->a[q];
  return d;
}

// The operator x -> apply(x) column by column (row-major).
std::vector<double> operator_of(precon* P, int n) {
  std::vector<double> M(static_cast<std::size_t>(n) * n);
  Vec e(n, false), x(n, false);
  for (int j = 0; j < n; ++j) {
    e->v[j] = 1.0;
    EXPECT_EQ(precon_solve(x, P, e), x.v);
    for (int i = 0; i < n; ++i) M[static_cast<std::size_t>(i) * n + j] = x->v[i];
    e->v[j] = 0.0;
  }
  return M;
}

// ||M - A^-1||_F / ||A^-1||_F with A^-1 from a dense LU of the system's full matrix.
double inverse_error(const System& s, const std::vector<double>& M) {
  const int n = s.n;
  vdx::test::DenseMatrix<double> A(n, n);
  for (int i = 0; i < n; ++i)
    for (std::int32_t q = s.ia[i]; q < s.ia[i + 1]; ++q) A(i, s.ja[q]) = s.a[q];
  std::vector<double> I(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) I[static_cast<std::size_t>(i) * n + i] = 1.0;
  const std::vector<double> inv = vdx::test::lu_solve(vdx::test::lu_factor(A), I, n);  // column-major
  double num = 0.0, den = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double want = inv[static_cast<std::size_t>(j) * n + i];
      num += std::pow(M[static_cast<std::size_t>(i) * n + j] - want, 2);
      den += want * want;
    }
  return std::sqrt(num / den);
}

void from_rows(System& s, int n, const std::vector<double>& rows) {
  std::vector<cplx> z(rows.begin(), rows.end());
  vdx::test::krylov::dense_system(s, n, false, z, false);
}

// A dense-pattern SPD matrix of order n: entries 1 / (1 + |i - j|) + (i + j) % 3 / 10 off
// the diagonal, n on it.
void dense_spd(System& s, int n) {
  std::vector<double> rows(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      rows[static_cast<std::size_t>(i) * n + j] = i == j ? n : 1.0 / (1.0 + std::abs(i - j)) + ((i + j) % 3) / 10.0;
  from_rows(s, n, rows);
}

// With the full lower pattern (L = 0) and the dense QR, G^T D G is A^-1 up to rounding: on a
// dense SPD matrix of order 50 and on bcsstk01 (general storage).
TEST_F(Xfsai, FullPatternWithDenseQrIsTheExactInverse) {
  System spd;
  dense_spd(spd, 50);
  System bcs;
  vdx::test::krylov::from_generated(
      bcs, vdx::test::read_matrix_market(vdx::test::matrix_path("bcsstk01.mtx"), false), false);
  for (System* s : {&spd, &bcs}) {
    Owned k(xfsai(0, 0, 0));
    ASSERT_EQ(precon_setup(k.P, s->A), 1);
    EXPECT_LT(inverse_error(*s, operator_of(k.P, s->n)), 1e-10) << "n = " << s->n;
    EXPECT_EQ(stat("Number of 2x2 pivots:"), 0);
    // G's rows: every column below the diagonal, the diagonal 1 last.
    const smat* G = G_of(k.P);
    for (int i = 0; i < s->n; ++i) {
      ASSERT_EQ(G->ia[i + 1] - G->ia[i], i + 1) << i;
      EXPECT_EQ(G->ja[G->ia[i + 1] - 1], i);
      EXPECT_EQ(G->a[G->ia[i + 1] - 1], 1.0);
    }
  }
}

// PCG by the exported solver object to 1e-8, rechecked by the public residual; the steps.
int pcg_steps(const System& s, precon* P, const std::string& what) {
  Owned k(P);
  EXPECT_EQ(precon_setup(k.P, s.A), 1) << what;
  Vec b(s.n, false), x(s.n, false);
  vdx::test::krylov::fill_rhs(b, 5);
  solver* S = solver_new("PCG");
  solver_set_maxiter(S, 2000);
  solver_set_epsilon(S, 1e-8);
  solver_set_precon(S, k.P);
  const int steps = solver_solve(S, s.A, x, b);
  solver_free(S);
  EXPECT_LT(s.relative_residual(x, b), 1e-8) << what << ": " << steps << " steps";
  ::testing::Test::RecordProperty(what, steps);
  return steps;
}

// On the 2D Poisson matrix of 100 x 100 unknowns XFSAI with its defaults (made by name) needs
// at most half the PCG steps of DIAG; MFSAI with its defaults takes the same steps.
TEST_F(Xfsai, DefaultsHalveTheConjugateGradientSteps) {
  System s;
  vdx::test::krylov::convection_diffusion(s, 100, 0.0);
  const int diag = pcg_steps(s, precon_new_by_name("DIAG"), "DIAG");
  const int fsai = pcg_steps(s, precon_new_by_name("XFSAI"), "XFSAI");
  EXPECT_LE(2 * fsai, diag) << fsai << " against " << diag;
  EXPECT_EQ(pcg_steps(s, precon_new_by_name("MFSAI"), "MFSAI"), fsai);
}

// Every solution kind of the local systems under the matrix exponent preconditions PCG on the
// same matrix in fewer steps than DIAG; the direct solver (a factorization per row through
// the public entry) on a grid of 30 x 30.
TEST_F(Xfsai, EverySolutionKindPreconditions) {
  System s;
  vdx::test::krylov::convection_diffusion(s, 100, 0.0);
  const int diag = pcg_steps(s, precon_new_by_name("DIAG"), "DIAG");
  for (const int solution : {0, 1, 4})
    EXPECT_LT(pcg_steps(s, xfsai(2, 0, solution), "solution kind " + std::to_string(solution)), diag);
  System small;
  vdx::test::krylov::convection_diffusion(small, 30, 0.0);
  EXPECT_LT(pcg_steps(small, xfsai(2, 0, 5), "solution kind 5"), pcg_steps(small, precon_new_by_name("DIAG"), "DIAG 30"));
}

// The symbolic patterns (kinds 1 and 2) with LSQR on a smaller Poisson matrix (the symbolic
// inverse of the natural order is dense below the diagonal); the symbolic inverse with the
// dense QR is the exact inverse.
TEST_F(Xfsai, SymbolicPatternsPrecondition) {
  System s;
  vdx::test::krylov::convection_diffusion(s, 16, 0.0);
  const int diag = pcg_steps(s, precon_new_by_name("DIAG"), "DIAG 16");
  for (const int pattern : {1, 2})
    EXPECT_LT(pcg_steps(s, xfsai(2, pattern, 2), "pattern kind " + std::to_string(pattern)), diag);
  System small;
  vdx::test::krylov::convection_diffusion(small, 6, 0.0);
  Owned exact(xfsai(2, 1, 0));
  ASSERT_EQ(precon_setup(exact.P, small.A), 1);
  EXPECT_LT(inverse_error(small, operator_of(exact.P, small.n)), 1e-10);
}

// The 4 x 4 saddle-point matrix with a_00 = 0: rows 0 and 1 become a 2x2 pivot
// (d11 = 0, d12 = a_01, d22 = a_11), counted, not bad; with the full pattern the result is
// still A^-1.
TEST_F(Xfsai, ZeroFirstPivotTakesATwoByTwoPivot) {
  System s;
  from_rows(s, 4, {0, 2, 1, 0,  //
                   2, 1, 0, 1,  //
                   1, 0, 3, 1,  //
                   0, 1, 1, 4});
  Owned k(xfsai(0, 0, 0));
  ASSERT_EQ(precon_setup(k.P, s.A), 1);
  EXPECT_EQ(stat("Number of 2x2 pivots:"), 1);
  EXPECT_EQ(stat("Number of bad 2x2 pivots:"), 0);
  EXPECT_EQ(stat("Number of perturbed 1x1:"), 0);
  const std::vector<double> D = dense(D_of(k.P));
  // inverse of [[0, 2], [2, 1]] = [[-1/4, 1/2], [1/2, 0]]
  EXPECT_NEAR(D[0], -0.25, 1e-15);
  EXPECT_NEAR(D[1], 0.5, 1e-15);
  EXPECT_NEAR(D[4], 0.5, 1e-15);
  EXPECT_NEAR(D[5], 0.0, 1e-15);
  EXPECT_EQ(D_of(k.P)->ia[2], 4);  // both rows hold the block
  EXPECT_LT(inverse_error(s, operator_of(k.P, 4)), 1e-12);
  // With eps = 0 the pivot exactly 0 equals eps: the same 2x2 pivot.
  Owned zero(xfsai(0, 0, 0, 0.0));
  ASSERT_EQ(precon_setup(zero.P, s.A), 1);
  EXPECT_EQ(stat("Number of 2x2 pivots:"), 1);
  EXPECT_TRUE(same_factors(D_of(zero.P), D_of(k.P)));
}

// A singular 2x2 block with d12 = 0 and d11 = 0 != d22: d11 becomes -sqrt(eps) and the block
// diag(1/d11, 1/d22); a block of zeros perturbs both entries and stays finite; a zero last
// pivot stays a perturbed 1x1 pivot eps.
TEST_F(Xfsai, SingularBlocksArePerturbed) {
  System s;
  from_rows(s, 3, {0, 0, 1,  //
                   0, 3, 0,  //
                   1, 0, 2});
  Owned k(xfsai(1, 0, 0));
  ASSERT_EQ(precon_setup(k.P, s.A), 1);
  EXPECT_EQ(stat("Number of 2x2 pivots:"), 1);
  EXPECT_EQ(stat("Number of bad 2x2 pivots:"), 1);
  const std::vector<double> D = dense(D_of(k.P));
  EXPECT_DOUBLE_EQ(D[0], -100.0);  // 1 / -sqrt(1e-4)
  EXPECT_EQ(D[1], 0.0);
  EXPECT_EQ(D[3], 0.0);
  EXPECT_DOUBLE_EQ(D[4], 1.0 / 3.0);

  System zeros;
  from_rows(zeros, 3, {1, 0, 0,  //
                       0, 0, 0,  //
                       0, 0, 0});
  Owned z(xfsai(2, 0, 2));
  ASSERT_EQ(precon_setup(z.P, zeros.A), 1);
  EXPECT_EQ(stat("Number of bad 2x2 pivots:"), 1);
  for (const double v : dense(D_of(z.P))) EXPECT_TRUE(std::isfinite(v)) << v;
  EXPECT_DOUBLE_EQ(dense(D_of(z.P))[4], -100.0);

  System last;
  from_rows(last, 2, {2, 0,  //
                      0, 0});
  Owned l(xfsai(2, 0, 2));
  ASSERT_EQ(precon_setup(l.P, last.A), 1);
  EXPECT_EQ(stat("Number of perturbed 1x1:"), 1);
  EXPECT_EQ(stat("Number of 2x2 pivots:"), 0);
  EXPECT_DOUBLE_EQ(dense(D_of(l.P))[3], 1e4);
}

// With the default cap row i of G keeps trunc(sqrt(i)) entries besides its diagonal on a
// matrix whose every product is nonzero; a diagonal matrix gives G = I and D = its inverse
// for every pattern kind and exponent.
TEST_F(Xfsai, RowCapAndDiagonalMatrix) {
  System s;
  dense_spd(s, 40);
  Owned k(precon_new_by_name("XFSAI"));
  ASSERT_EQ(precon_setup(k.P, s.A), 1);
  const smat* G = G_of(k.P);
  for (int i = 0; i < s.n; ++i)
    EXPECT_EQ(G->ia[i + 1] - G->ia[i], static_cast<int>(std::sqrt(static_cast<double>(i))) + 1) << i;

  System d;
  const std::vector<double> diag = {2.0, -4.0, 0.5, 2e-4, -3.0};
  std::vector<double> rows(25, 0.0);
  for (int i = 0; i < 5; ++i) rows[static_cast<std::size_t>(i) * 6] = diag[static_cast<std::size_t>(i)];
  from_rows(d, 5, rows);
  for (const int pattern : {0, 1, 2})
    for (const int L : {1, 2, 3}) {
      Owned f(xfsai(L, pattern, 2));
      ASSERT_EQ(precon_setup(f.P, d.A), 1) << pattern << ", " << L;
      const smat* Gd = G_of(f.P);
      const smat* Dd = D_of(f.P);
      for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Gd->ia[i + 1] - Gd->ia[i], 1);
        EXPECT_EQ(Gd->a[Gd->ia[i]], 1.0);
        ASSERT_EQ(Dd->ia[i + 1] - Dd->ia[i], 1);
        EXPECT_EQ(Dd->a[Dd->ia[i]], 1.0 / diag[static_cast<std::size_t>(i)]) << i;
      }
    }
}

// The columns of row i of G besides its diagonal.
std::vector<std::int32_t> pattern_of(const smat* G, int i) {
  return {G->ja + G->ia[i], G->ja + G->ia[i + 1] - 1};
}

// The matrix exponent's patterns: L = 1 the column above the row, cut to the cap's entries of
// largest modulus; a threshold above every product leaves G = I; L = 0 every column from the
// row start on, without cap.
TEST_F(Xfsai, MatrixExponentPatterns) {
  System s;
  dense_spd(s, 12);
  Owned one(xfsai(1, 0, 2));
  ASSERT_EQ(precon_setup(one.P, s.A), 1);
  for (int i = 0; i < s.n; ++i) {
    std::vector<std::int32_t> want(static_cast<std::size_t>(i));
    for (int k = 0; k < i; ++k) want[static_cast<std::size_t>(k)] = k;
    auto at = [&](int k) { return std::fabs(s.a[static_cast<std::size_t>(s.ia[k] + i)]); };  // a_ki, dense rows
    std::stable_sort(want.begin(), want.end(), [&](int p, int q) { return at(p) > at(q); });
    want.resize(static_cast<std::size_t>(std::sqrt(static_cast<double>(i))));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(pattern_of(G_of(one.P), i), want) << i;
  }
  Owned high(precon_xfsai_create_param(0, 0, 2, 0, 2, 1e300, 1.0, 0.5, 1e-4));
  ASSERT_EQ(precon_setup(high.P, s.A), 1);
  EXPECT_EQ(G_of(high.P)->ia[s.n], s.n);
  perm* starts = perm_new(12);
  for (int i = 0; i < 12; ++i) starts->p[i] = std::max(0, i - 3);
  {
    Owned full(precon_mfsai_create_param(0, nullptr, starts, 0, 0, 0, 0.0, 1.0, 0.5, 1e-4));
    ASSERT_EQ(precon_setup(full.P, s.A), 1);
    for (int i = 0; i < s.n; ++i) {
      std::vector<std::int32_t> want;
      for (int k = std::max(0, i - 3); k < i; ++k) want.push_back(k);
      EXPECT_EQ(pattern_of(G_of(full.P), i), want) << i;
    }
  }
  perm_free(starts);
}


// MFSAI with XFSAI's parameters gives the same G and D bit for bit, for every pivot
// strategy, on an indefinite matrix that switches pivots; prescribed marks with bits i and
// i+1 clear make them a 2x2 pivot from the start, and row starts at the row itself empty
// every pattern. The prescribed objects are not changed.
TEST_F(Xfsai, PivotingKindMatchesAndHonoursPrescribedObjects) {
  System s;
  vdx::test::krylov::from_generated(
      s, vdx::test::shifted_indefinite_laplacian_2d(8, 8, 1.5, vdx::test::Storage::full), false);
  // Zero diagonal entries (kept stored) in a few rows, the first among them.
  for (const int r : {0, 9, 30, 47})
    for (std::int32_t q = s.ia[r]; q < s.ia[r + 1]; ++q)
      if (s.ja[q] == r) s.a[q] = 0.0;
  for (const int L : {1, 2, 3}) {
    Owned x(precon_xfsai_create_param(0, 0, L, 0, 2, 0.0, 1.5, 0.6, 1e-2));
    ASSERT_EQ(precon_setup(x.P, s.A), 1);
    const int switched = stat("Number of 2x2 pivots:");
    if (L == 2) {
      EXPECT_GT(switched, 0);
    }
    for (int strategy = 0; strategy < 5; ++strategy) {
      Owned m(precon_mfsai_create_param(L, nullptr, nullptr, strategy, 0, 0, 0.0, 1.5, 0.6, 1e-2));
      ASSERT_EQ(precon_setup(m.P, s.A), 1) << strategy;
      EXPECT_TRUE(same_factors(G_of(x.P), G_of(m.P))) << L << ", " << strategy;
      EXPECT_TRUE(same_factors(D_of(x.P), D_of(m.P))) << L << ", " << strategy;
    }
  }
  System spd;
  dense_spd(spd, 10);
  bitvec* marks = bitvec_new(10);
  bitvec_invert(marks);
  bitvec_unset(marks, 4);
  bitvec_unset(marks, 5);
  perm* starts = perm_new(10);
  for (int i = 0; i < 10; ++i) starts->p[i] = i;
  {
    Owned m(precon_mfsai_create_param(2, marks, nullptr, 0, 0, 0, 0.0, 1.0, 0.5, 1e-4));
    ASSERT_EQ(precon_setup(m.P, spd.A), 1);
    EXPECT_EQ(stat("Number of 2x2 pivots:"), 1);
    EXPECT_NE(log().find("    Using prescribed 2x2 blocks."), std::string::npos);
    const smat* D = D_of(m.P);
    EXPECT_EQ(D->ia[5] - D->ia[4], 2);
    EXPECT_EQ(D->ia[6] - D->ia[5], 2);
    EXPECT_EQ(D->ia[4] - D->ia[3], 1);
    EXPECT_LT(inverse_error(spd, operator_of(m.P, 10)), 10.0);  // a usable operator
    Owned r(precon_mfsai_create_param(2, nullptr, starts, 0, 0, 0, 0.0, 1.0, 0.5, 1e-4));
    ASSERT_EQ(precon_setup(r.P, spd.A), 1);
    EXPECT_EQ(G_of(r.P)->ia[10], 10);  // G = I
  }
  EXPECT_FALSE(bitvec_is_set(marks, 4));
  EXPECT_TRUE(bitvec_is_set(marks, 3));
  EXPECT_EQ(starts->p[7], 7);
  bitvec_release(marks);
  perm_free(starts);
}

// Every refusal: set-up 0 with its error line, the record as it was (a record set up before
// keeps its factors), never applied.
TEST_F(Xfsai, RefusedSetUpsKeepTheRecord) {
  System s, upper, cpx;
  vdx::test::krylov::convection_diffusion(s, 4, 0.0);
  vdx::test::krylov::shifted_laplacian(upper, 4, 0.0, false);
  vdx::test::krylov::from_generated(cpx, vdx::test::complex_convection_diffusion_2d(4, 4, 0.0, 0.5, 1.0), false);
  bitvec* last_clear = bitvec_new(16);
  perm* beyond = perm_new(16);
  for (int i = 0; i < 16; ++i) beyond->p[i] = i + 1;
  struct Case {
    const char* what;
    precon* P;
    smat* A;
    const char* line;
  };
  const Case cases[] = {
      {"one triangle", precon_new_by_name("XFSAI"), upper.A, "A->sym == 0"},
      {"complex", precon_new_by_name("XFSAI"), cpx.A, "is_complex == 0"},
      {"complex, symbolic", xfsai(2, 1, 2), cpx.A, "is_complex == 0"},
      {"solution kind 6", xfsai(2, 0, 6), s.A, "solution kind 6"},
      {"solution kind -1", xfsai(2, 0, -1), s.A, "solution kind -1"},
      {"pattern kind 3", xfsai(2, 3, 2), s.A, "pattern kind 3"},
      {"normal equations", xfsai(2, 0, 3), s.A, "XFSAI_NE not implemented."},
      {"prescribed marks", precon_xfsai_create_param(1, 0, 2, 0, 2, 0.0, 1.0, 0.5, 1e-4), s.A, "prescribed"},
      {"prescribed starts", precon_xfsai_create_param(0, 7, 2, 0, 2, 0.0, 1.0, 0.5, 1e-4), s.A, "prescribed"},
      {"negative L", xfsai(-1, 0, 2), s.A, "L = -1"},
      {"MFSAI solution kind", precon_mfsai_create_param(2, nullptr, nullptr, 0, 0, 1, 0.0, 1.0, 0.5, 1e-4), s.A,
       "solution kind 1"},
      {"MFSAI pattern kind", precon_mfsai_create_param(2, nullptr, nullptr, 0, 1, 0, 0.0, 1.0, 0.5, 1e-4), s.A,
       "pattern kind 1"},
      {"MFSAI strategy", precon_mfsai_create_param(2, nullptr, nullptr, 5, 0, 0, 0.0, 1.0, 0.5, 1e-4), s.A,
       "strategy 5"},
      {"MFSAI complex", precon_new_by_name("MFSAI"), cpx.A, "is_complex == 0"},
      {"MFSAI one triangle", precon_new_by_name("MFSAI"), upper.A, "A->sym == 0"},
      {"MFSAI last mark clear", precon_mfsai_create_param(2, last_clear, nullptr, 0, 0, 0, 0.0, 1.0, 0.5, 1e-4), s.A,
       "last one set"},
      {"MFSAI starts beyond the row", precon_mfsai_create_param(2, nullptr, beyond, 0, 0, 0, 0.0, 1.0, 0.5, 1e-4),
       s.A, "row_start[i] <= i"},
      {"no matrix", precon_new_by_name("XFSAI"), nullptr, "no matrix"},
  };
  for (const Case& c : cases) {
    Owned k(c.P);
    ASSERT_NE(k.P, nullptr) << c.what;
    take_log();
    EXPECT_EQ(precon_setup(k.P, c.A), 0) << c.what;
    EXPECT_NE(log().find(c.line), std::string::npos) << c.what << ": " << log();
    EXPECT_EQ(G_of(k.P), nullptr) << c.what;
    Vec b(16, false, 1.0);
    EXPECT_EQ(precon_solve(nullptr, k.P, b), nullptr) << c.what;
  }
  EXPECT_TRUE(bitvec_is_zero(last_clear));
  EXPECT_EQ(beyond->p[0], 1);
  bitvec_release(last_clear);
  perm_free(beyond);
  // A record set up before keeps its factors through a refused set-up.
  Owned k(precon_new_by_name("XFSAI"));
  ASSERT_EQ(precon_setup(k.P, s.A), 1);
  const smat* G = G_of(k.P);
  EXPECT_EQ(precon_setup(k.P, upper.A), 0);
  EXPECT_EQ(G_of(k.P), G);
  Vec b(16, false, 1.0), x(16, false);
  EXPECT_EQ(precon_solve(x, k.P, b), x.v);
}

// Refused allocations anywhere in the set-up give 0 with nothing kept (the sanitized build's
// leak check sees the rest), for a kind of every local solver family.
TEST_F(Xfsai, RefusedAllocationsLeaveNothing) {
  System s;
  vdx::test::krylov::convection_diffusion(s, 5, 0.0);
  for (const int solution : {0, 1, 2, 4}) {
    std::int64_t total = 0;
    {
      Owned k(xfsai(2, solution == 2 ? 1 : 0, solution));
      total = vdx::test::count_allocations([&] { EXPECT_EQ(precon_setup(k.P, s.A), 1); });
    }
    ASSERT_GT(total, 0);
    const std::int64_t step = std::max<std::int64_t>(1, total / 40);
    int refused = 0;
    for (std::int64_t at = 1; at <= total; at += step) {
      Owned k(xfsai(2, solution == 2 ? 1 : 0, solution));
      int result = -1;
      {
        vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, at);
        result = precon_setup(k.P, s.A);
      }
      if (result == 0) {
        ++refused;
        EXPECT_EQ(G_of(k.P), nullptr) << solution << " at " << at;
      }
    }
    EXPECT_GT(refused, 0) << solution;
  }
}

}  // namespace
