// The incomplete factorizations without pivoting: exact factors when nothing is dropped, the
// small pivots and fill limits of each kind, the factor triple's substitutions and
// conversions, and the set-ups each kind refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iterative/kinds/ilu/ilu_mps.h"
#include "iterative/kinds/ilu/ldu.h"
#include "iterative/kinds/ilu/precon_ichol.h"
#include "iterative/kinds/ilu/precon_ilu0.h"
#include "iterative/kinds/ilu/precon_iluc.h"
#include "iterative/kinds/ilu/precon_ilut.h"
#include "iterative/kinds/reorder/reorder_fixture.h"
#include "iterative/krylov_fixture.h"
#include "iterative/linalg/level_sets.h"
#include "iterative/precon/precon.h"
#include "iterative/records_fixture.h"
#include "iterative/runtime/mork_runtime.h"
#include "support/generators.h"

namespace {

using vdx::test::reorder::dense;
using vdx::test::reorder::Entry;
using vdx::test::reorder::from_csr;
using vdx::test::reorder::from_entries;
using vdx::test::reorder::Smat;
using vdx::test::reorder::Vec;
using Dense = std::vector<std::vector<double>>;

struct PreconFree {
  void operator()(precon* P) const { precon_free(P, -1); }
};
using Precon = std::unique_ptr<precon, PreconFree>;
struct LduOwner {
  void operator()(ldu* F) const { ldu_free(F); }
};
using Ldu = std::unique_ptr<ldu, LduOwner>;

class IluFamily : public vdx::test::MorkRecords {};

Dense product(const Dense& X, const Dense& Y) {
  const std::size_t n = X.size();
  Dense Z(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k)
      if (X[i][k] != 0.0)
        for (std::size_t j = 0; j < n; ++j) Z[i][j] += X[i][k] * Y[k][j];
  return Z;
}

double max_difference(const Dense& X, const Dense& Y) {
  double m = 0.0;
  for (std::size_t i = 0; i < X.size(); ++i)
    for (std::size_t j = 0; j < X.size(); ++j) m = std::max(m, std::fabs(X[i][j] - Y[i][j]));
  return m;
}

// L (unit, by columns) and D + U of a triple, dense.
Dense unit_lower(const ldu& F) {
  const std::size_t n = F.L->m;
  Dense L(n, std::vector<double>(n, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    L[j][j] = 1.0;
    for (std::int32_t k = F.L->ia[j]; k < F.L->ia[j + 1]; ++k) L[F.L->ja[k]][j] = F.L->a[k];
  }
  return L;
}
Dense diag_upper(const ldu& F) {
  const std::size_t n = F.L->m;
  Dense U(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    U[i][i] = F.D->v[i];
    if (F.U)
      for (std::int32_t k = F.U->ia[i]; k < F.U->ia[i + 1]; ++k) U[i][F.U->ja[k]] = F.U->a[k];
  }
  return U;
}
Dense transpose(const Dense& X) {
  Dense T(X.size(), std::vector<double>(X.size()));
  for (std::size_t i = 0; i < X.size(); ++i)
    for (std::size_t j = 0; j < X.size(); ++j) T[j][i] = X[i][j];
  return T;
}

Smat tridiagonal(int n) {
  std::vector<Entry> e;
  for (int i = 0; i < n; ++i) {
    e.emplace_back(i, i, 4.0 + 0.1 * i);
    if (i > 0) e.emplace_back(i, i - 1, -1.3);
    if (i + 1 < n) e.emplace_back(i, i + 1, -0.7);
  }
  return from_entries(n, n, e, 0);
}

Smat dense_matrix(int n) {
  std::vector<Entry> e;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) e.emplace_back(i, j, 1.0 / (i + j + 1) + 0.1 * (i - j) + (i == j ? n : 0.0));
  return from_entries(n, n, e, 0);
}

// Â for A, as the kinds preprocess it.
Dense preprocessed(const smat* A) {
  ilu_mps_info* info = vdx::mork::ilu::mps_info_new();
  Smat H(vdx::mork::ilu::mps_preprocess(A, *info));
  vdx::mork::ilu::mps_info_free(info);
  return dense(H.get());
}

// L and U of ILUT's row sets, dense (U with its pivots).
Dense ilut_lower(const ilut_factor& F) {
  Dense L(F.n, std::vector<double>(F.n, 0.0));
  for (int i = 0; i < F.n; ++i) {
    L[i][i] = 1.0;
    for (int k = 0; k < F.L->nnz[i]; ++k) L[i][F.L->ja[i][k]] = F.L->a[i][k];
  }
  return L;
}
Dense ilut_upper(const ilut_factor& F) {
  Dense U(F.n, std::vector<double>(F.n, 0.0));
  for (int i = 0; i < F.n; ++i) {
    U[i][i] = 1.0 / F.U->a[i][0];
    for (int k = 1; k < F.U->nnz[i]; ++k) U[i][F.U->ja[i][k]] = F.U->a[i][k];
  }
  return U;
}

// Nothing dropped: every kind reproduces its matrix (the preprocessed one for ILUC and ILUT).
TEST_F(IluFamily, ExactFactorsWhenNothingIsDropped) {
  struct Case {
    const char* what;
    Smat A;
    Precon P;
    Dense (*factored)(const precon&);  // the product of the factors
    bool preprocessed;
  };
  const auto ldu_product = [](const precon& P) {
    const ldu& F = *static_cast<const ldu*>(P.M);
    return product(unit_lower(F), diag_upper(F));
  };
  const auto ilut_product = [](const precon& P) {
    const ilut_factor& F = *static_cast<const ilut_factor*>(P.M);
    return product(ilut_lower(F), ilut_upper(F));
  };
  const auto ldlt_product = [](const precon& P) {
    const ldu& F = *static_cast<const ldu*>(P.M);
    const Dense L = unit_lower(F);
    return product(product(L, diag_upper(F)), transpose(L));
  };
  const auto llt_product = [](const precon& P) {
    const smat& G = *static_cast<const smat*>(P.M);
    Dense L(G.m, std::vector<double>(G.m, 0.0));
    for (std::uint32_t j = 0; j < G.m; ++j)
      for (std::int32_t k = G.ia[j]; k < G.ia[j + 1]; ++k) L[G.ja[k]][j] = G.a[k];
    return product(L, transpose(L));
  };
  std::vector<Case> cases;
  cases.push_back({"ILU0 tridiagonal", tridiagonal(30), Precon(precon_ilu0_create()), ldu_product, false});
  cases.push_back({"ILU0 dense", dense_matrix(8), Precon(precon_ilu0_create()), ldu_product, false});
  for (std::uint32_t seed : {3u, 11u}) {
    const auto m = vdx::test::random_unsymmetric(50, 4, seed, false);
    cases.push_back({"ILUC random", from_csr(m, 0), Precon(precon_iluc_create_param(0, 1, 0.0, 0.0, 1e-16)),
                     ldu_product, true});
    cases.push_back({"ILUT random", from_csr(m, 0), Precon(precon_ilut_create_param(50, 0.0)), ilut_product, true});
  }
  cases.push_back({"ILUC convection-diffusion", from_csr(vdx::test::convection_diffusion_2d(7, 7, 1.0), 0),
                   Precon(precon_iluc_create_param(2, 1, 0.0, 49.0, 1e-16)), ldu_product, true});
  cases.push_back({"ICHOL SPD", from_csr(vdx::test::laplacian_2d(6, 6, vdx::test::Storage::upper), 1),
                   Precon(precon_cholesky_create_param(0, 0.0)), llt_product, false});
  cases.push_back({"ICHOL SPD, style 2", from_csr(vdx::test::laplacian_3d(3, 3, 4, vdx::test::Storage::upper), 1),
                   Precon(precon_cholesky_create_param(2, 0.0)), llt_product, false});
  cases.push_back({"ILDLT SPD", from_csr(vdx::test::laplacian_2d(6, 6, vdx::test::Storage::upper), 1),
                   Precon(precon_ldlt_create_param(0, 0.0)), ldlt_product, false});
  cases.push_back(
      {"ILDLT indefinite",
       from_csr(vdx::test::shifted_indefinite_laplacian_2d(5, 5, 1.7, vdx::test::Storage::upper), 1),
       Precon(precon_ldlt_create_param(0, 0.0)), ldlt_product, false});
  for (Case& c : cases) {
    ASSERT_NE(c.P, nullptr) << c.what;
    ASSERT_EQ(precon_setup(c.P.get(), c.A.get()), 1) << c.what;
    const Dense want = c.preprocessed ? preprocessed(c.A.get()) : dense(c.A.get());
    EXPECT_LT(max_difference(c.factored(*c.P), want), 1e-12) << c.what;
    // The apply solves with the factors: A x = b back to b (ILUC and ILUT through the
    // preprocessing, so with A itself).
    const std::uint32_t n = c.A->m;
    Vec b(vec_new_zero(n, 0)), x(vec_new_zero(n, 0)), r(vec_new_zero(n, 0));
    for (std::uint32_t i = 0; i < n; ++i) b->v[i] = 1.0 + 0.01 * i;
    ASSERT_NE(precon_solve(x.get(), c.P.get(), b.get()), nullptr) << c.what;
    smat_vecmul(r.get(), c.A.get(), x.get());
    double err = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) err = std::max(err, std::fabs(r->v[i] - b->v[i]));
    EXPECT_LT(err, 1e-10) << c.what;
    // The same answer in place (x the right-hand side itself) and into a vector the apply makes.
    Vec y(vec_copy(nullptr, b.get()));
    ASSERT_EQ(precon_solve(y.get(), c.P.get(), y.get()), y.get()) << c.what;
    Vec z(precon_solve(nullptr, c.P.get(), b.get()));
    ASSERT_NE(z, nullptr) << c.what;
    const std::vector<double> want_x(x->v, x->v + n);
    EXPECT_EQ(std::vector<double>(y->v, y->v + n), want_x) << c.what;
    EXPECT_EQ(std::vector<double>(z->v, z->v + n), want_x) << c.what;
  }
}

TEST_F(IluFamily, SmallPivotsFillLimitsAndSignChanges) {
  // ILUT: the second pivot of the all-ones 2 x 2 matrix vanishes and becomes the row's average
  // modulus times (1e-4 + tau).
  {
    Smat A(from_entries(2, 2, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}}, 0));
    for (double tau : {0.0, 0.5}) {
      Precon P(precon_ilut_create_param(3, tau));
      ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
      const auto& F = *static_cast<const ilut_factor*>(P->M);
      EXPECT_DOUBLE_EQ(1.0 / F.U->a[1][0], 1e-4 + tau) << tau;
    }
    // ILUC: the same zero pivot becomes -delta and is counted as the first perturbed one.
    Precon C(precon_iluc_create());
    ASSERT_EQ(precon_setup(C.get(), A.get()), 1);
    const auto& F = *static_cast<const ldu*>(C->M);
    EXPECT_EQ(F.D->v[1], -1e-8);
    EXPECT_EQ(C->ipar[10], 1);
    EXPECT_EQ(C->ipar[11], 1);
    EXPECT_EQ(C->ipar[7], F.L->ia[2] + F.U->ia[2] + 2);
  }
  // ILUC's fill bound: phi <= 0 means nnz(Â) per row, so a dense matrix is factored exactly;
  // phi = 0.5 keeps floor(100 0.5 / 10) = 5 entries per row of U and column of L.
  {
    Smat A(dense_matrix(10));
    Precon unlimited(precon_iluc_create_param(0, 1, 0.0, -1.0, 1e-16));
    ASSERT_EQ(precon_setup(unlimited.get(), A.get()), 1);
    EXPECT_EQ(unlimited->ipar[13], 0);
    EXPECT_EQ(unlimited->ipar[14], 0);
    EXPECT_EQ(unlimited->ipar[7], 100);
    Precon limited(precon_iluc_create_param(0, 1, 0.0, 0.5, 1e-16));
    ASSERT_EQ(precon_setup(limited.get(), A.get()), 1);
    const auto& F = *static_cast<const ldu*>(limited->M);
    for (int k = 0; k < 10; ++k) {
      EXPECT_LE(F.U->ia[k + 1] - F.U->ia[k], 5);
      EXPECT_LE(F.L->ia[k + 1] - F.L->ia[k], 5);
    }
    EXPECT_GT(limited->ipar[13], 0);
    EXPECT_GT(limited->ipar[14], 0);
    EXPECT_EQ(limited->ipar[12] + limited->ipar[13] + F.L->ia[10] + F.U->ia[10], 90);
  }
  // ILDLT: a zero pivot becomes -1e-15 and the signs +, -, + change twice; ICHOL makes it 1.
  {
    Smat A(from_entries(3, 3, {{0, 0, 1.0}, {1, 1, 0.0}, {2, 2, 1.0}}, 1));
    Precon P(precon_ldlt_create());
    ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
    const auto& F = *static_cast<const ldu*>(P->M);
    EXPECT_EQ(F.D->v[0], 1.0);
    EXPECT_EQ(F.D->v[1], -1e-15);
    EXPECT_EQ(F.D->v[2], 1.0);
    EXPECT_EQ(P->ipar[10], 2);
    EXPECT_EQ(P->ipar[7], 0);
    Precon G(precon_cholesky_create());
    ASSERT_EQ(precon_setup(G.get(), A.get()), 1);
    EXPECT_EQ(static_cast<const smat*>(G->M)->a[1], 1.0);
  }
  // A first stored value below zero starts with the sign -1: the pivots -1, 2 change once.
  {
    Smat A(from_entries(2, 2, {{0, 0, -1.0}, {1, 1, 2.0}}, 1));
    Precon P(precon_ldlt_create_param(0, 0.0));
    ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
    EXPECT_EQ(P->ipar[10], 1);
    EXPECT_EQ(P->dpar[11], 1.0);  // the smallest pivot modulus
    EXPECT_EQ(P->dpar[10], 2.0);  // ILDLT's largest threshold is the largest |d_k| for style 0
  }
  // A row of the upper triangle without its diagonal but with an entry to its right: the pivot
  // is 0 (made -1e-15 by ILDLT, 1 by ICHOL) and the entry stays in its column.
  {
    Smat A(from_entries(2, 2, {{0, 1, 1.0}, {1, 1, 2.0}}, 1));
    Precon P(precon_ldlt_create_param(0, 0.0));
    ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
    const auto& F = *static_cast<const ldu*>(P->M);
    EXPECT_EQ(F.D->v[0], -1e-15);
    ASSERT_EQ(F.L->ia[1], 1);
    EXPECT_EQ(F.L->ja[0], 1);
    EXPECT_DOUBLE_EQ(F.L->a[0], -1e15);
    Precon G(precon_cholesky_create_param(0, 0.0));
    ASSERT_EQ(precon_setup(G.get(), A.get()), 1);
    const smat& g = *static_cast<const smat*>(G->M);
    EXPECT_EQ(g.a[0], 1.0);  // (0, 1): the zero pivot made 1
    EXPECT_EQ(g.ja[1], 1);
    EXPECT_EQ(g.a[1], 1.0);  // the entry unscaled
    EXPECT_DOUBLE_EQ(g.a[2], 1.0);  // sqrt(2 - 1)
  }
  // ILU0: a zero diagonal of A starts its step from 1.
  {
    Smat A(from_entries(2, 2, {{0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 3.0}}, 0));
    Precon P(precon_ilu0_create());
    ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
    const auto& F = *static_cast<const ldu*>(P->M);
    EXPECT_EQ(F.D->v[0], 1.0);
    EXPECT_EQ(F.D->v[1], 2.0);
  }
}

TEST_F(IluFamily, TheTripleSubstitutesAndConverts) {
  // A general matrix with sorted rows, one row without a diagonal entry.
  Smat A(from_entries(5, 5,
                      {{0, 0, 2.0},
                       {0, 3, 1.0},
                       {1, 0, -1.0},
                       {1, 1, 3.0},
                       {2, 1, 0.5},
                       {2, 4, 2.0},
                       {3, 0, 1.5},
                       {3, 2, -2.0},
                       {3, 3, 4.0},
                       {4, 2, 1.0},
                       {4, 4, 5.0}},
                      0));
  Ldu F(smat_to_ldu(A.get(), 0));
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->D->v[2], 0.0);
  EXPECT_EQ(F->U->nnz, static_cast<std::uint32_t>(F->U->ia[5]));  // sized exactly
  Smat back(ldu_to_smat(F.get(), 7));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->ia[5], A->ia[5] + 1);  // with the zero diagonal of row 2
  F->D->v[2] = 1.0;
  Smat whole(ldu_to_smat(F.get(), 7));
  const Dense a = dense(A.get());
  Dense want = a;
  want[2][2] = 1.0;
  EXPECT_EQ(dense(whole.get()), want);
  for (std::uint32_t i = 0; i < 5; ++i)
    for (std::int32_t k = whole->ia[i] + 1; k < whole->ia[i + 1]; ++k) EXPECT_LT(whole->ja[k - 1], whole->ja[k]);
  Smat diagonal(ldu_to_smat(F.get(), 2));
  ASSERT_EQ(diagonal->ia[5], 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(diagonal->ja[i], i);
    EXPECT_EQ(diagonal->a[i], F->D->v[i]);
  }
  // lower_only: L alone, empty columns where rows hold no lower entries.
  Ldu lower(smat_to_ldu(A.get(), 1));
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(lower->U, nullptr);
  EXPECT_EQ(lower->D, nullptr);
  EXPECT_EQ(lower->L->ia[5], 5);
  EXPECT_EQ(lower->L->ia[4] - lower->L->ia[3], 0);
  // The symmetric substitutions agree when every d_i = 1; ldu solves L (D + U).
  for (int i = 0; i < 5; ++i) F->D->v[i] = 1.0;
  Vec b(vec_new_zero(5, 0)), x1(vec_new_zero(5, 0)), x2(vec_new_zero(5, 0)), x3(vec_new_zero(5, 0));
  for (int i = 0; i < 5; ++i) b->v[i] = i - 1.5;
  ASSERT_NE(ldu_fw_bw_solve_ldlt(F.get(), x1.get(), b.get()), nullptr);
  ASSERT_NE(ldu_fw_bw_solve_udut(F.get(), x2.get(), b.get()), nullptr);
  ASSERT_NE(ldu_fw_bw_solve_ldlt_V1(F.get(), x3.get(), b.get()), nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(x1->v[i], x2->v[i], 1e-14);
    EXPECT_EQ(x1->v[i], x3->v[i]);
  }
  // L D L^T x = b checked densely.
  const Dense L = unit_lower(*F);
  const Dense M = product(L, transpose(L));
  for (int i = 0; i < 5; ++i) {
    double s = 0.0;
    for (int j = 0; j < 5; ++j) s += M[i][j] * x1->v[j];
    EXPECT_NEAR(s, b->v[i], 1e-13);
  }
  Vec y(vec_new_zero(5, 0));
  ASSERT_NE(ldu_fw_bw_solve_ldu(F.get(), y.get(), b.get()), nullptr);
  const Dense LU = product(L, diag_upper(*F));
  for (int i = 0; i < 5; ++i) {
    double s = 0.0;
    for (int j = 0; j < 5; ++j) s += LU[i][j] * y->v[j];
    EXPECT_NEAR(s, b->v[i], 1e-13);
  }
  // A triple of the wrong order is refused, the vector left alone.
  Vec wrong(vec_new_zero(4, 0));
  EXPECT_EQ(ldu_fw_bw_solve_ldu(F.get(), wrong.get(), b.get()), nullptr);
  // ldu_print of a 12 x 12 triple: two blocks (10 and 2 columns) of 12 lines each.
  Ldu big(smat_to_ldu(tridiagonal(12).get(), 0));
  const std::string out = vdx::test::capture_fd(1, [&] { ldu_print(big.get()); });
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 26);
  EXPECT_EQ(std::count(out.begin(), out.end(), ']'), 12);
}

// Each refusal fails the set-up with nothing kept; the apply then refuses too.
TEST_F(IluFamily, RefusedSetUpsKeepNothing) {
  const auto tri = [] { return tridiagonal(6); };
  const auto upper = [] { return from_csr(vdx::test::laplacian_2d(3, 3, vdx::test::Storage::upper), 1); };
  const auto complex = [] {
    Smat A(smat_new_nnz(2, 2, 2, 2));
    A->ia[0] = 0;
    A->ia[1] = 1;
    A->ia[2] = 2;
    A->ja[0] = 0;
    A->ja[1] = 1;
    for (int k = 0; k < 4; ++k) A->a[k] = 1.0 + k;
    return A;
  };
  struct Case {
    const char* what;
    precon* (*make)();
    std::function<Smat()> matrix;
    const char* line;  // in the log, or null
  };
  const Case cases[] = {
      {"ILUC, symmetric storage", [] { return precon_iluc_create(); }, upper, "ILUC needs full matrix structure!"},
      {"ILUC, complex", [] { return precon_iluc_create(); }, complex, nullptr},
      {"ILUC, inverse-based dropping", [] { return precon_iluc_create_param(1, 1, 0.01, 10, 1e-8); }, tri, nullptr},
      {"ILUC, fill strategy 2", [] { return precon_iluc_create_param(0, 2, 0.01, 10, 1e-8); }, tri,
       "Max fill strategy 2 unknown."},
      {"ILUT, lfil 0", [] { return precon_ilut_create_param(0, 0.01); }, tri, nullptr},
      {"ILUT, symmetric storage", [] { return precon_ilut_create(); }, upper, nullptr},
      {"ILUT, complex", [] { return precon_ilut_create(); }, complex, nullptr},
      {"ILUT, an empty row", [] { return precon_ilut_create(); },
       [] {
         return from_entries(4, 4, {{0, 0, 2.0}, {0, 1, 1.0}, {1, 1, 3.0}, {3, 2, 1.0}, {3, 3, 1.0}}, 0);
       },
       nullptr},
      {"ILUT, a zero row", [] { return precon_ilut_create(); },
       [] {
         return from_entries(3, 3, {{0, 0, 2.0}, {1, 0, 0.0}, {1, 1, 0.0}, {2, 2, 1.0}}, 0);
       },
       nullptr},
      {"ICHOL, negative pivot", [] { return precon_cholesky_create(); },
       [] { return from_entries(2, 2, {{0, 0, 1.0}, {0, 1, 2.0}, {1, 1, 1.0}}, 1); }, "Diagonal element negative:"},
      {"ICHOL, complex", [] { return precon_cholesky_create(); }, complex, nullptr},
      {"ICHOL, inverse-based dropping", [] { return precon_cholesky_create_param(1, 0.01); }, upper, nullptr},
      {"ILDLT, inverse-based dropping", [] { return precon_ldlt_create_param(1, 0.01); }, upper, nullptr},
      {"ILDLT, a row with nothing at or right of its diagonal", [] { return precon_ldlt_create(); },
       [] { return from_entries(2, 2, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}}, 0); }, nullptr},
      {"ILU0, an updated pivot that vanishes", [] { return precon_ilu0_create(); },
       [] {
         std::vector<Entry> e;
         for (int i = 0; i < 3; ++i)
           for (int j = 0; j < 3; ++j) e.emplace_back(i, j, i == 2 && j == 2 ? 2.0 : 1.0);
         return from_entries(3, 3, e, 0);
       },
       nullptr},
      {"ILU0, symmetric storage", [] { return precon_ilu0_create(); }, upper, nullptr},
  };
  for (const Case& c : cases) {
    take_log();
    Precon P(c.make());
    ASSERT_NE(P, nullptr) << c.what;
    Smat A = c.matrix();
    EXPECT_EQ(precon_setup(P.get(), A.get()), 0) << c.what;
    EXPECT_EQ(P->M, nullptr) << c.what;
    if (P->aux) {
      EXPECT_EQ(static_cast<ilu_mps_info*>(P->aux)->p, nullptr) << c.what;
      EXPECT_EQ(static_cast<ilu_mps_info*>(P->aux)->q, nullptr) << c.what;
    }
    const std::string text = take_log();
    if (c.line) {
      EXPECT_NE(text.find(c.line), std::string::npos) << c.what << "\n" << text;
    }
    Vec b(vec_new_zero(A->m, A->is_complex)), x(vec_new_zero(A->m, A->is_complex));
    EXPECT_EQ(P->apply(x.get(), P.get(), b.get()), nullptr) << c.what;
  }
}

// A set-up again replaces the factor, and a record set up once applies many times.
TEST_F(IluFamily, SetUpAgainReplacesTheFactor) {
  Smat A(from_csr(vdx::test::convection_diffusion_2d(6, 6, 1.0), 0));
  for (precon* (*make)() : {precon_ilu0_create, precon_iluc_create, precon_ilut_create}) {
    Precon P(make());
    ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
    ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
    Vec b(vec_new_zero(36, 0));
    vec_set(b.get(), 1.0);
    Vec x(precon_solve(nullptr, P.get(), b.get()));
    ASSERT_NE(x, nullptr);
    Vec y(precon_solve(nullptr, P.get(), b.get()));
    EXPECT_EQ(std::vector<double>(x->v, x->v + 36), std::vector<double>(y->v, y->v + 36)) << P->name;
  }
}

// ILUT ranks the multipliers of a row after weighting by the average size of their U rows: a
// pivot-only row of U weighs |u_ii| / 2, a row with one further entry (|u_ii| + |u_ij|) / 3.
// With lfil = 1 row 2 keeps the multiplier of larger weighted size.
TEST_F(IluFamily, IlutKeepsTheLargestWeightedMultipliers) {
  struct Case {
    const char* what;
    double c, a, b;  // row 1 = (0, 1, c), row 2 = (a, b, 1)
    int kept;        // the column row 2 of L keeps
  };
  // Weights: omega_0 = 2/2 = 1, omega_1 = (1 + |c|) / (2 + [c != 0]).
  const Case cases[] = {
      // l = (0.5, 0.8), weighted (0.5, 0.4): the smaller multiplier wins.
      {"pivot-only rows", 0.0, 1.0, 0.8, 0},
      // l = (0.5, 1.6), omega_1 = 0.5: weighted (0.5, 0.8).
      {"a row with one entry", 0.5, 1.0, 1.6, 1},
      // l = (0.5, 0.9), omega_1 = 0.5: weighted (0.5, 0.45).
      {"a row with one entry, smaller", 0.5, 1.0, 0.9, 0},
  };
  for (const Case& k : cases) {
    std::vector<Entry> e = {{0, 0, 2.0}, {1, 1, 1.0}, {2, 0, k.a}, {2, 1, k.b}, {2, 2, 1.0}};
    if (k.c != 0.0) e.emplace_back(1, 2, k.c);
    Smat H(from_entries(3, 3, e, 0));
    std::unique_ptr<ilut_factor, void (*)(ilut_factor*)> F(vdx::mork::ilu::ilut_factorize(*H, 1, 0.0),
                                                          [](ilut_factor* f) { vdx::mork::ilu::ilut_factor_free(f); });
    ASSERT_NE(F, nullptr) << k.what;
    ASSERT_EQ(F->L->nnz[2], 1) << k.what;
    EXPECT_EQ(F->L->ja[2][0], k.kept) << k.what;
    EXPECT_DOUBLE_EQ(F->L->a[2][0], k.kept == 0 ? k.a / 2.0 : k.b) << k.what;
    EXPECT_EQ(F->U->nnz[0], 1) << k.what;  // lfil = 1: the pivot alone
    EXPECT_EQ(F->U->nnz[1], 1) << k.what;
  }
  // An empty row stops the factorization: no factor.
  Smat E(from_entries(3, 3, {{0, 0, 1.0}, {2, 2, 1.0}}, 0));
  EXPECT_EQ(vdx::mork::ilu::ilut_factorize(*E, 2, 0.0), nullptr);
}

// n = 0: every kind sets up (no step runs, no entries) and applies to the empty vector.
TEST_F(IluFamily, AnEmptyMatrixSetsUp) {
  for (precon* (*make)() : {precon_ilu0_create, precon_iluc_create, precon_ilut_create, precon_cholesky_create,
                            precon_ldlt_create}) {
    Precon P(make());
    Smat A(smat_new_nnz(0, 0, 0, std::string(P->name) == "CHOLESKY" || std::string(P->name) == "LDLT" ? 1 : 0));
    A->ia[0] = 0;
    ASSERT_EQ(precon_setup(P.get(), A.get()), 1) << P->name;
    EXPECT_EQ(P->ipar[7], 0) << P->name;
    Vec b(vec_new_zero(0, 0));
    Vec x(precon_solve(nullptr, P.get(), b.get()));
    ASSERT_NE(x, nullptr) << P->name;
    EXPECT_EQ(x->n, 0);
  }
}

// ILUC's apply on 1, 2, 3 and 7 threads gives the same bits: on more than one thread its
// substitutions run by level sets (the width bound lowered so that this system takes them),
// the forward solve by rows; the schedules are made at the first apply on more than one thread
// and dropped by the next set-up.
TEST_F(IluFamily, IlucApplyIsTheSameOnEveryThreadCount) {
  vdx::test::krylov::System s;
  vdx::test::krylov::from_generated(s, vdx::test::convection_diffusion_2d(200, 200, 1.0), false);
  std::int64_t& width = vdx::mork::level_sets_min_width();
  const std::int64_t saved_width = width;
  width = 0;
  Precon P(precon_new_by_name("ILUC"));
  ASSERT_NE(P, nullptr);
  ASSERT_EQ(precon_setup(P.get(), s.A), 1);
  const auto* info = static_cast<const ilu_mps_info*>(P->aux);
  vdx::test::krylov::Vec b(s.n, false);
  vdx::test::krylov::fill_rhs(b, 3);
  std::vector<double> first;
  for (const int t : {1, 2, 3, 7}) {
    vdx::test::krylov::Vec x(s.n, false);
    {
      const vdx::mork::ThreadCount threads(t);
      ASSERT_NE(precon_solve(x, P.get(), b), nullptr) << t << " threads";
    }
    EXPECT_EQ(info->sweeps != nullptr, t > 1) << t << " threads";
    const std::vector<double> got(x->v, x->v + s.n);
    if (first.empty())
      first = got;
    else
      EXPECT_EQ(std::memcmp(got.data(), first.data(), sizeof(double) * first.size()), 0)
          << "the apply on " << t << " threads differs";
  }
  ASSERT_EQ(precon_setup(P.get(), s.A), 1);
  EXPECT_EQ(info->sweeps, nullptr);
  width = saved_width;
}

TEST(IluQsplit, TheLargestModuliComeFirst) {
  std::vector<double> a = {0.5, -3.0, 2.0, 0.1, -7.0, 1.0};
  std::vector<std::int32_t> ind = {0, 1, 2, 3, 4, 5};
  vdx::mork::ilu::qsplit_C(a.data(), ind.data(), 6, 3);
  std::vector<double> front(a.begin(), a.begin() + 3);
  std::sort(front.begin(), front.end());
  EXPECT_EQ(front, (std::vector<double>{-7.0, -3.0, 2.0}));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(a[k], (std::vector<double>{0.5, -3.0, 2.0, 0.1, -7.0, 1.0})[ind[k]]);
  const std::vector<double> before = a;
  vdx::mork::ilu::qsplit_C(a.data(), ind.data(), 6, 6);
  vdx::mork::ilu::qsplit_C(a.data(), ind.data(), 6, -1);
  EXPECT_EQ(a, before);
}

}  // namespace
