// Algebraic multigrid AMG through its exported entries and its kind: GMRES preconditioned by
// one V-cycle (by name and by parameters; restarted after every second step) and the stand-alone iteration on 2D Poisson
// matrices of two sizes (residuals rechecked by vandrix_residual, iteration growth bounded),
// block size 2 on two coupled Laplacians, the all-C level, the three interpolations, the
// refusals and failures (nothing left allocated).
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "driver/factorization.h"
#include "iterative/krylov/solver_gmres.h"
#include "iterative/multilevel/aml_norms.h"
#include "iterative/multilevel/amg_interpolation.h"
#include "iterative/multilevel/amg_setup.h"
#include "iterative/multilevel/amg_solution.h"
#include "iterative/multilevel/multilevel_fixture.h"
#include "iterative/kinds/wrapped/precon_amg.h"
#include "support/alloc_injection.h"
#include "support/temp_cwd.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;
using vdx::test::multilevel::dense;
using vdx::test::multilevel::Entry;
using vdx::test::multilevel::from_entries;
using vdx::test::multilevel::relative_residual;
using vdx::test::multilevel::SmatPtr;
using vdx::test::multilevel::to_smat;
using vdx::test::multilevel::VecPtr;

struct AmgFree {
  void operator()(amg* ml) const { amg_free(ml); }
  void operator()(precon* P) const { precon_free(P, -1); }
};
using AmgPtr = std::unique_ptr<amg, AmgFree>;
using PreconPtr = std::unique_ptr<precon, AmgFree>;

VecPtr vector_of(const std::vector<double>& v) {
  VecPtr x(vec_new(static_cast<std::uint32_t>(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i) x->v[i] = v[i];
  return x;
}

// A right-hand side with some structure (not an eigenvector of the grid operators).
std::vector<double> rhs(int n) {
  std::vector<double> b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[i] = 1.0 + std::sin(0.37 * i) + 0.5 * std::cos(0.011 * i);
  return b;
}

// Two Laplacians on an nx x nx grid coupled at every node: A = L (x) [[2, -1], [-1, 2]] with the
// two unknowns of a node consecutive.
CsrMatrix coupled_laplacians(int nx) {
  const CsrMatrix L = vdx::test::laplacian_2d(nx, nx, Storage::full);
  const double B[2][2] = {{2.0, -1.0}, {-1.0, 2.0}};
  std::vector<vdx::test::Triplet> t;
  for (int i = 0; i < L.n; ++i)
    for (int p = L.ia[i] - 1; p < L.ia[i + 1] - 1; ++p)
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) t.push_back({2 * i + r + 1, 2 * (L.ja[p] - 1) + c + 1, L.values[p] * B[r][c]});
  return vdx::test::csr_from_triplets(2 * L.n, false, t, Storage::full);
}

struct Outcome {
  int steps = 0;
  double residual = 0.0;
};

// GMRES(2) with the preconditioner P (set up here on m) from zero to the relative
// preconditioned residual 1e-10: the step count and the true relative residual. The cycle is
// not a linear operator (its smoothing is a GMRES run of its own), so the outer GMRES restarts
// after every second step, where it recomputes its residual; over a long cycle its estimate
// drifts from the true residual and can report a convergence the iterate does not have.
Outcome gmres_with(const CsrMatrix& m, precon* P) {
  SmatPtr A = to_smat(m);
  Outcome run;
  EXPECT_EQ(precon_setup(P, A.get()), 1);
  const std::vector<double> b = rhs(m.n);
  VecPtr x(vec_new_zero(static_cast<std::uint32_t>(m.n), 0)), bv = vector_of(b);
  run.steps = solve_gmres_param(A.get(), x.get(), nullptr, bv.get(), P, 60, 1e-10, 60, 0, 2, nullptr);
  run.residual = relative_residual(m, b.data(), x->v);
  return run;
}

// The stand-alone iteration from zero to 1e-9 ||b||.
Outcome iterate(const CsrMatrix& m, int max_levels, int min_size, int bs = 1) {
  SmatPtr A = to_smat(m);
  AmgPtr ml(amg_new());
  ml->max_levels = max_levels;
  ml->min_size = min_size;
  EXPECT_EQ(amg_setup_matrix(ml.get(), A.get(), bs), 1);
  const std::vector<double> b = rhs(m.n);
  VecPtr x(vec_new_zero(static_cast<std::uint32_t>(m.n), 0)), bv = vector_of(b);
  double nb = 0.0;
  for (double v : b) nb += v * v;
  Outcome run;
  run.steps = amg_solve(ml.get(), x.get(), bv.get(), nullptr, 60, 1e-9 * std::sqrt(nb));
  run.residual = relative_residual(m, b.data(), x->v);
  return run;
}

// AMG by name, by parameters and as the stand-alone iteration reaches 1e-8 (true residual)
// on 2D Poisson matrices; the iteration count grows by at most 1.5x from the smaller grid to
// the one with four times the unknowns.
TEST(Amg, ConvergesOnPoissonIndependentlyOfTheGrid) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const int sizes[2] = {50, 100};
  struct Way {
    std::string name;
    int kind;  // 0 by name, 1 by parameters, 2 stand-alone
  };
  for (const Way& way : {Way{"by name", 0}, Way{"by parameters", 1}, Way{"amg_solve", 2}}) {
    Outcome runs[2];
    for (int g = 0; g < 2; ++g) {
      const CsrMatrix m = vdx::test::laplacian_2d(sizes[g], sizes[g], Storage::full);
      if (way.kind == 2) {
        runs[g] = iterate(m, 4, 100);
      } else {
        PreconPtr P(way.kind == 0 ? precon_new_by_name("AMG") : precon_amg_create_param(4, 100, 1, 1, 1, 0.5));
        ASSERT_NE(P, nullptr);
        runs[g] = gmres_with(m, P.get());
      }
      EXPECT_GT(runs[g].steps, 0) << way.name << " " << sizes[g];
      EXPECT_LE(runs[g].steps, 60) << way.name << " " << sizes[g];
      EXPECT_LE(runs[g].residual, 1e-8) << way.name << " " << sizes[g];
    }
    EXPECT_LE(runs[1].steps, 1.5 * runs[0].steps) << way.name;
    RecordProperty(way.name + " steps", std::to_string(runs[0].steps) + " " + std::to_string(runs[1].steps));
  }
}

// Block size 2 on a matrix with two unknowns per node: the hierarchy coarsens nodes and
// GMRES with the block AMG converges, and so does the stand-alone iteration.
TEST(Amg, BlockSizeTwoOnCoupledLaplacians) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = coupled_laplacians(30);
  PreconPtr P(precon_amg_create_param(3, 50, 1, 1, 2, 0.5));
  const Outcome run = gmres_with(m, P.get());
  EXPECT_GT(run.steps, 0);
  EXPECT_LE(run.steps, 60);
  EXPECT_LE(run.residual, 1e-8);
  const auto* ml = static_cast<const amg*>(P->M);
  ASSERT_GE(ml->nlevels, 2);
  for (int k = 0; k + 1 < ml->nlevels; ++k) EXPECT_EQ(ml->levels[k].nc % 2, 0u) << k;
  const Outcome alone = iterate(m, 3, 50, 2);
  EXPECT_LE(alone.residual, 1e-8);
}

// A level on which every variable is a C-point (a diagonal matrix) has an empty
// interpolation: P = R = I and the coarse matrix is the (identity-)permuted level matrix; the
// cycle then solves the system on the coarsest level.
TEST(Amg, AllCoarseLevel) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const std::vector<double> d{2.0, -1.0, 5.0, 0.5, 3.0, 7.0};
  std::vector<Entry> e;
  for (int i = 0; i < 6; ++i) e.push_back({i, i, d[i]});
  SmatPtr A = from_entries(6, e);
  AmgPtr ml(amg_new());
  ml->min_size = 0;
  ml->max_levels = 2;
  ASSERT_EQ(amg_setup_matrix(ml.get(), A.get(), 1), 1);
  ASSERT_EQ(ml->nlevels, 2);
  const amg_level& L = ml->levels[0];
  EXPECT_EQ(L.nc, 6u);
  EXPECT_EQ(L.A_ff->m, 0u);
  EXPECT_EQ(L.A_fc->ia[L.A_fc->m], 0);
  std::vector<double> I(36, 0.0);
  for (int i = 0; i < 6; ++i) I[i * 6 + i] = 1.0;
  EXPECT_EQ(dense(L.P), I);
  EXPECT_EQ(dense(L.R), I);
  SmatPtr permuted(smat_copy_permute(A.get(), L.perm));
  EXPECT_EQ(dense(ml->levels[1].A), dense(permuted.get()));
  VecPtr x(vec_new_zero(6, 0)), b = vector_of({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(amg_solve(ml.get(), x.get(), b.get(), nullptr, 5, 1e-12), 1);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x->v[i], (i + 1) / d[i], 1e-14) << i;
}

// The all-C level under block size 2: the Poisson matrix of a 100 x 100 grid with the
// hierarchy's defaults (4 levels, min size 200) and block size 2 reaches a level on which every
// node is coarse. Its interpolation is empty (P = R = I), the coarse matrix is the permuted
// level matrix, and the stand-alone iteration and GMRES with the kind converge.
TEST(Amg, AllCoarseLevelWithBlocks) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_2d(100, 100, Storage::full);
  SmatPtr A = to_smat(m);
  AmgPtr ml(amg_new());
  ASSERT_EQ(amg_setup_matrix(ml.get(), A.get(), 2), 1);
  bool all_coarse = false;
  for (int k = 0; k + 1 < ml->nlevels; ++k) {
    const amg_level& L = ml->levels[k];
    if (L.nc != L.A->m) continue;
    all_coarse = true;
    EXPECT_EQ(L.A_ff->m, 0u) << k;
    EXPECT_EQ(L.P->ia[L.P->m], static_cast<std::int32_t>(L.nc)) << k;
    EXPECT_EQ(L.R->ia[L.R->m], static_cast<std::int32_t>(L.nc)) << k;
    SmatPtr permuted(smat_copy_permute(L.A, L.perm));
    EXPECT_EQ(dense(ml->levels[k + 1].A), dense(permuted.get())) << k;
  }
  EXPECT_TRUE(all_coarse);
  ml.reset();
  EXPECT_LE(iterate(m, 4, 200, 2).residual, 1e-8);
  PreconPtr P(precon_amg_create_param(4, 200, 1, 1, 2, 0.5));
  const Outcome run = gmres_with(m, P.get());
  EXPECT_GT(run.steps, 0);
  EXPECT_LE(run.steps, 60);
  EXPECT_LE(run.residual, 1e-8);
}

// The standard interpolation: row 0 has no strong negative coupling (alpha 1) and gives an
// explicit zero for its strong positive coupling only; row 1 interpolates from its two strong
// negative couplings with alpha = all negative couplings (the F-F one too) / the strong ones.
TEST(Amg, StandardInterpolationRows) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  SmatPtr A_ff = from_entries(2, {{0, 0, 4.0}, {1, 0, -0.5}, {1, 1, 4.0}});
  SmatPtr A_fc(smat_new_nnz(2, 3, 6, 0));
  const int ia[3] = {0, 3, 6}, ja[6] = {0, 1, 2, 0, 1, 2};
  const double a[6] = {2.0, 0.2, -0.1, -1.0, -1.0, -0.1};
  for (int i = 0; i < 3; ++i) A_fc->ia[i] = ia[i];
  for (int k = 0; k < 6; ++k) {
    A_fc->ja[k] = ja[k];
    A_fc->a[k] = a[k];
  }
  VecPtr w = vector_of({1.0, 1.0});
  SmatPtr W(rs_standard_interpolation(A_ff.get(), A_fc.get(), w.get(), 0.25, 0.5));
  ASSERT_EQ(W->m, 2u);
  ASSERT_EQ(W->n, 3u);
  ASSERT_EQ(W->ia[1], 1);
  EXPECT_EQ(W->ja[0], 0);
  EXPECT_EQ(W->a[0], 0.0);
  ASSERT_EQ(W->ia[2], 3);
  const double alpha = (-0.5 - 1.0 - 1.0 - 0.1) / -2.0;
  EXPECT_EQ(W->ja[1], 0);
  EXPECT_EQ(W->ja[2], 1);
  EXPECT_DOUBLE_EQ(W->a[1], alpha / 4.0);
  EXPECT_DOUBLE_EQ(W->a[2], alpha / 4.0);
  // Only positive couplings (w = 0): every one of them is strong and gets an explicit 0.
  SmatPtr pos_ff = from_entries(1, {{0, 0, 3.0}});
  SmatPtr pos_fc = from_entries(1, {{0, 0, 0.7}});
  VecPtr zero = vector_of({0.0});
  SmatPtr Z(rs_standard_interpolation(pos_ff.get(), pos_fc.get(), zero.get(), 0.25, 0.5));
  ASSERT_EQ(Z->ia[1], 1);
  EXPECT_EQ(Z->a[0], 0.0);
}

// The interpolation exact for constants, on the first level of a convection-diffusion
// matrix: every row with a strong coupling sums to 1.
TEST(Amg, ExactConstantRowsSumToOne) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::convection_diffusion_2d(12, 12, 0.8);
  SmatPtr A = to_smat(m);
  AmgPtr ml(amg_new());
  ml->min_size = 10;
  ml->max_levels = 2;
  ASSERT_EQ(amg_setup_matrix(ml.get(), A.get(), 1), 1);
  const amg_level& L = ml->levels[0];
  SmatPtr Ap(smat_copy_permute(A.get(), L.perm));
  VecPtr w(neg_row_inf_norms(Ap.get()));
  SmatPtr W(exact_constant_interpolation(L.A_ff, L.A_fc, w.get(), 0.25));
  ASSERT_EQ(W->m, L.A_ff->m);
  int rows = 0;
  for (std::uint32_t j = 0; j < W->m; ++j) {
    if (W->ia[j] == W->ia[j + 1]) continue;
    double s = 0.0;
    for (std::int32_t k = W->ia[j]; k < W->ia[j + 1]; ++k) s += W->a[k];
    EXPECT_NEAR(s, 1.0, 1e-14) << j;
    ++rows;
  }
  EXPECT_GT(rows, 0);
}

// The block interpolation's value: W_ek = -D_e^-1 A_ek for a strong block, D_e the diagonal
// block with the weak blocks lumped in, a zero block for a weak one; a block row without
// coarse couplings gets one zero block in block column 0.
TEST(Amg, BlockInterpolationValue) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  // Block row 0: diagonal [[4, 1], [1, 3]], a weak F-F block diag(0.02, 0.02) to block row 1,
  // strong C block -I, weak C block diag(-0.01, -0.01). Block row 1: 2 I, no C blocks.
  SmatPtr A_ff = from_entries(4, {{0, 0, 4.0},
                                  {0, 1, 1.0},
                                  {1, 0, 1.0},
                                  {1, 1, 3.0},
                                  {0, 2, 0.02},
                                  {1, 3, 0.02},
                                  {2, 2, 2.0},
                                  {3, 3, 2.0}});
  SmatPtr A_fc(smat_new_nnz(4, 4, 4, 0));
  const int ia[5] = {0, 2, 4, 4, 4}, ja[4] = {0, 2, 1, 3};
  const double a[4] = {-1.0, -0.01, -1.0, -0.01};
  for (int i = 0; i < 5; ++i) A_fc->ia[i] = ia[i];
  for (int k = 0; k < 4; ++k) {
    A_fc->ja[k] = ja[k];
    A_fc->a[k] = a[k];
  }
  VecPtr w = vector_of({1.0, 1.0});
  SmatPtr W(amg_block_interpolation(A_ff.get(), A_fc.get(), w.get(), 2, w.get(), 0.25));
  ASSERT_EQ(W->m, 4u);
  ASSERT_EQ(W->n, 4u);
  // D = [[4 + 0.02 - 0.01, 1], [1, 3 + 0.02 - 0.01]]; -D^-1 (-I) = D^-1.
  const double d00 = 4.01, d11 = 3.01, det = d00 * d11 - 1.0;
  const double inv[2][2] = {{d11 / det, -1.0 / det}, {-1.0 / det, d00 / det}};
  const std::vector<double> Wd = dense(W.get());
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) EXPECT_NEAR(Wd[r * 4 + c], inv[r][c], 1e-15) << r << c;
    for (int c = 2; c < 4; ++c) EXPECT_EQ(Wd[r * 4 + c], 0.0) << r << c;
  }
  // Every block of A_fc gives a block (the weak one explicit zeros); block row 1 one zero
  // block in block column 0.
  EXPECT_EQ(W->ia[1] - W->ia[0], 4);
  EXPECT_EQ(W->ia[3] - W->ia[2], 2);
  EXPECT_EQ(W->ja[W->ia[2]], 0);
  EXPECT_EQ(W->ja[W->ia[2] + 1], 1);
  for (int r = 2; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Wd[r * 4 + c], 0.0);
}

// The upper triangle of a symmetric matrix gives the hierarchy and the iterates of the full
// matrix (the set-up works on its full copy, the caller's storage untouched).
TEST(Amg, UpperTriangleStorageEqualsFullStorage) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix full = vdx::test::laplacian_2d(20, 20, Storage::full);
  const CsrMatrix upper = vdx::test::laplacian_2d(20, 20, Storage::upper);
  SmatPtr F = to_smat(full), U = to_smat(upper, 1);
  AmgPtr f(amg_new()), u(amg_new());
  f->min_size = u->min_size = 20;
  ASSERT_EQ(amg_setup_matrix(f.get(), F.get(), 1), 1);
  ASSERT_EQ(amg_setup_matrix(u.get(), U.get(), 1), 1);
  ASSERT_EQ(u->nlevels, f->nlevels);
  EXPECT_EQ(U->sym, 1);
  for (int k = 0; k < f->nlevels; ++k) EXPECT_EQ(dense(u->levels[k].A), dense(f->levels[k].A)) << k;
  const std::vector<double> b = rhs(full.n);
  VecPtr xf(vec_new_zero(static_cast<std::uint32_t>(full.n), 0)), xu(vec_new_zero(static_cast<std::uint32_t>(full.n), 0));
  VecPtr bf = vector_of(b), bu = vector_of(b);
  const int cycles = amg_solve(f.get(), xf.get(), bf.get(), nullptr, 30, 1e-9);
  EXPECT_EQ(amg_solve(u.get(), xu.get(), bu.get(), nullptr, 30, 1e-9), cycles);
  EXPECT_LE(relative_residual(full, b.data(), xu->v), 1e-9);
}

// The kind starts its cycle from y's content: from the exact solution the cycle stays there;
// from zero it is the pure preconditioner precon_solve applies to a new vector.
TEST(Amg, KindStartsFromTheResultVector) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_2d(20, 20, Storage::full);
  SmatPtr A = to_smat(m);
  PreconPtr P(precon_amg_create_param(3, 20, 1, 1, 1, 0.5));
  ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
  std::vector<double> xs(static_cast<std::size_t>(m.n));
  for (int i = 0; i < m.n; ++i) xs[i] = std::cos(0.1 * i);
  VecPtr xsol = vector_of(xs);
  VecPtr b(smat_vecmul(nullptr, A.get(), xsol.get()));
  VecPtr y = vector_of(xs);
  ASSERT_EQ(precon_amg(y.get(), P.get(), b.get()), y.get());
  for (int i = 0; i < m.n; ++i) EXPECT_NEAR(y->v[i], xs[i], 1e-12) << i;
  VecPtr z(vec_new_zero(static_cast<std::uint32_t>(m.n), 0));
  ASSERT_EQ(precon_amg(z.get(), P.get(), b.get()), z.get());
  VecPtr fresh(precon_solve(nullptr, P.get(), b.get()));
  ASSERT_NE(fresh, nullptr);
  for (int i = 0; i < m.n; ++i) EXPECT_EQ(fresh->v[i], z->v[i]) << i;
  // No transposed solve.
  EXPECT_EQ(precon_solve_trans(nullptr, P.get(), b.get()), nullptr);
}

// Refusals are failed set-ups (0) after their message; failures inside (the splitting's
// priority check, reached by a structurally unsymmetric pattern) are failed set-ups too
// (-1). Either way the record keeps no hierarchy, and the kind's set-up answers 0.
TEST(Amg, RefusedInput) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  SmatPtr good = from_entries(4, {{0, 0, 4.0},
                                  {0, 1, -1.0},
                                  {1, 0, -1.0},
                                  {1, 1, 4.0},
                                  {1, 2, -1.0},
                                  {2, 1, -1.0},
                                  {2, 2, 4.0},
                                  {2, 3, -1.0},
                                  {3, 2, -1.0},
                                  {3, 3, 4.0}});
  // Two nodes of two variables whose diagonal blocks [[1, 1], [1, 1]] are singular, strongly
  // coupled by -I: the F node's block cannot be inverted.
  SmatPtr singular = from_entries(4, {{0, 0, 1.0},
                                      {0, 1, 1.0},
                                      {1, 0, 1.0},
                                      {1, 1, 1.0},
                                      {0, 2, -1.0},
                                      {1, 3, -1.0},
                                      {2, 0, -1.0},
                                      {3, 1, -1.0},
                                      {2, 2, 1.0},
                                      {2, 3, 1.0},
                                      {3, 2, 1.0},
                                      {3, 3, 1.0}});
  // The F row stores no diagonal: the interpolation cannot divide by it.
  SmatPtr nodiag = from_entries(2, {{0, 1, -1.0}, {1, 0, -1.0}});
  // Rows 0 and 2 (without diagonals) both couple to row 1, which stores only its diagonal:
  // the first C-point lowers row 1's priority to -1 and the second one lowers it again.
  SmatPtr unsym = from_entries(
      5, {{0, 1, -1.0}, {0, 3, -1.0}, {1, 1, 2.0}, {2, 1, -1.0}, {2, 4, -1.0}, {3, 3, 2.0}, {4, 4, 2.0}});
  SmatPtr nan = from_entries(2, {{0, 0, 1.0}, {0, 1, std::nan("")}, {1, 0, 1.0}, {1, 1, 3.0}});
  SmatPtr wide(smat_new_nnz(2, 3, 1, 0));
  wide->ia[1] = wide->ia[2] = 1;
  wide->ja[0] = 0;
  wide->a[0] = 1.0;
  struct Case {
    std::string name;
    smat* A;
    int bs, max_levels, result;
  };
  const std::vector<Case> cases{{"block size 3 of order 4", good.get(), 3, 4, 0},
                                {"block size 0", good.get(), 0, 4, 0},
                                {"not square", wide.get(), 1, 4, 0},
                                {"non-finite value", nan.get(), 1, 4, 0},
                                {"max_levels 0", good.get(), 1, 0, 0},
                                {"max_levels 65", good.get(), 1, 65, 0},
                                {"singular diagonal block", singular.get(), 2, 4, 0},
                                {"F row without diagonal", nodiag.get(), 1, 4, 0},
                                {"unsymmetric pattern", unsym.get(), 1, 4, -1}};
  for (const Case& c : cases) {
    AmgPtr ml(amg_new());
    ml->min_size = 0;
    ml->max_levels = c.max_levels;
    EXPECT_EQ(amg_setup_matrix(ml.get(), c.A, c.bs), c.result) << c.name;
    EXPECT_EQ(ml->nlevels, 0) << c.name;
    for (const amg_level& L : ml->levels) EXPECT_EQ(L.A, nullptr) << c.name;
    PreconPtr P(precon_amg_create_param(c.max_levels, 0, 1, 1, c.bs, 0.5));
    EXPECT_EQ(precon_setup(P.get(), c.A), 0) << c.name;
  }
  AmgPtr ml(amg_new());
  EXPECT_EQ(amg_setup_matrix(ml.get(), nullptr, 1), 0);
  EXPECT_EQ(amg_setup_matrix(nullptr, good.get(), 1), 0);
  // A cycle on a record without a hierarchy, or on vectors of another order, is the library's
  // failure (-1), the process alive; so is the kind's apply before a set-up.
  VecPtr x(vec_new_zero(4, 0)), b = vector_of({1, 1, 1, 1}), y(vec_new_zero(3, 0));
  EXPECT_EQ(amg_solve(ml.get(), x.get(), b.get(), nullptr, 5, 0.0), -1);
  EXPECT_EQ(amg_solve_rec(ml.get(), 0, x.get(), b.get(), 0), -1.0);
  PreconPtr P(precon_new_by_name("AMG"));
  EXPECT_EQ(precon_solve(x.get(), P.get(), b.get()), nullptr);
  ml->min_size = 0;
  ASSERT_EQ(amg_setup_matrix(ml.get(), good.get(), 1), 1);
  EXPECT_EQ(amg_solve(ml.get(), y.get(), b.get(), nullptr, 5, 0.0), -1);
}

// The coarsest level goes through the direct solver: a failure injected there is a failed
// set-up with the direct solver's memory code, nothing kept; the next set-up succeeds.
TEST(Amg, FailedCoarsestFactorization) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_2d(20, 20, Storage::full);
  SmatPtr A = to_smat(m);
  AmgPtr ml(amg_new());
  ml->min_size = 50;
  vdx::driver::testing::fail_next_factor_allocation();
  EXPECT_EQ(amg_setup_matrix(ml.get(), A.get(), 1), -2);
  EXPECT_EQ(ml->nlevels, 0);
  ASSERT_EQ(amg_setup_matrix(ml.get(), A.get(), 1), 1);
  EXPECT_GE(ml->nlevels, 2);
  PreconPtr P(precon_amg_create_param(3, 50, 1, 1, 1, 0.5));
  vdx::driver::testing::fail_next_factor_allocation();
  EXPECT_EQ(precon_setup(P.get(), A.get()), 0);
}

// A refused allocation anywhere in the set-up (scalar and block) is a failed set-up (-2, or
// the direct solver's code for its own allocations) that keeps nothing.
TEST(Amg, RefusedAllocationsLeaveNothing) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix scalar = vdx::test::laplacian_2d(7, 7, Storage::full);
  const CsrMatrix block = coupled_laplacians(4);
  for (const auto& [m, bs] : {std::pair{&scalar, 1}, std::pair{&block, 2}}) {
    SmatPtr A = to_smat(*m);
    AmgPtr ml(amg_new());
    ml->min_size = 4;
    const std::int64_t total =
        vdx::test::count_allocations([&] { ASSERT_EQ(amg_setup_matrix(ml.get(), A.get(), bs), 1); });
    ASSERT_GT(total, 0);
    int failed = 0;
    for (std::int64_t k = 1; k <= total; ++k) {
      int result = 0;
      {
        vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
        result = amg_setup_matrix(ml.get(), A.get(), bs);
      }
      if (result != 1) {
        ++failed;
        EXPECT_LT(result, 0) << bs << " " << k;
        EXPECT_EQ(ml->nlevels, 0) << bs << " " << k;
      }
    }
    EXPECT_GT(failed, 0) << bs;
  }
}

}  // namespace
