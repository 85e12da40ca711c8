// The algebraic multilevel method AML: the block LU identity of one two-level cycle, the
// correction methods, the one-level direct solve, AML as the preconditioner of GMRES(30), the
// refusals and failures of the set-up, and the one-shot solve_aml.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iterative/krylov/solver_gmres.h"
#include "iterative/krylov_fixture.h"
#include "iterative/multilevel/aml_fixture.h"
#include "iterative/multilevel/solver_aml.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/generators.h"
#include "support/one_thread.h"

namespace {

using vdx::test::multilevel::Csr;
using vdx::test::multilevel::laplace_1d;
using vdx::test::multilevel::laplace_2d;
using vdx::test::multilevel::laplace_3d;

struct AmlFree {
  void operator()(aml* ml) const noexcept { aml_free(ml); }
};
using AmlOwner = std::unique_ptr<aml, AmlFree>;

class Aml : public vdx::test::MorkRecords {
 protected:
  void TearDown() override {
    vdx::mork::aml_testing::set_coarse_factorize(nullptr);
    MorkRecords::TearDown();
  }
};

// The caller's vector as a view.
vec view(std::vector<double>& v) { return vec{static_cast<std::int32_t>(v.size()), v.data(), 0, 0}; }

std::vector<double> multiply(const Csr& c, const std::vector<double>& x) {
  std::vector<double> y(c.n, 0.0);
  for (int i = 0; i < c.n; ++i)
    for (int k = c.ia[i]; k < c.ia[i + 1]; ++k) y[i] += c.a[k] * x[c.ja[k]];
  return y;
}

// ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf).
double backward_error(const Csr& c, const std::vector<double>& x, const std::vector<double>& b) {
  const std::vector<double> y = multiply(c, x);
  double r = 0, na = 0, nx = 0, nb = 0;
  for (int i = 0; i < c.n; ++i) {
    r = std::max(r, std::fabs(b[i] - y[i]));
    nx = std::max(nx, std::fabs(x[i]));
    nb = std::max(nb, std::fabs(b[i]));
    double s = 0;
    for (int k = c.ia[i]; k < c.ia[i + 1]; ++k) s += std::fabs(c.a[k]);
    na = std::max(na, s);
  }
  return r / (na * nx + nb);
}

std::vector<double> rhs(int n) {
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = 1.0 + std::sin(0.37 * i) + (i % 7) * 0.1;
  return b;
}

// Dense solve of the m x m row-major system by Gaussian elimination with partial pivoting.
std::vector<double> dense_solve(std::vector<double> M, std::vector<double> y, int m) {
  for (int k = 0; k < m; ++k) {
    int piv = k;
    for (int i = k + 1; i < m; ++i)
      if (std::fabs(M[i * m + k]) > std::fabs(M[piv * m + k])) piv = i;
    for (int j = 0; j < m; ++j) std::swap(M[k * m + j], M[piv * m + j]);
    std::swap(y[k], y[piv]);
    for (int i = k + 1; i < m; ++i) {
      const double l = M[i * m + k] / M[k * m + k];
      for (int j = k; j < m; ++j) M[i * m + j] -= l * M[k * m + j];
      y[i] -= l * y[k];
    }
  }
  for (int k = m - 1; k >= 0; --k) {
    for (int j = k + 1; j < m; ++j) y[k] -= M[k * m + j] * y[j];
    y[k] /= M[k * m + k];
  }
  return y;
}

std::vector<double> dense_of(const smat* A) {
  std::vector<double> D(static_cast<std::size_t>(A->m) * A->n, 0.0);
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (int k = A->ia[i]; k < A->ia[i + 1]; ++k) D[i * A->n + A->ja[k]] += A->a[k];
  return D;
}

aml* new_aml(int max_levels, int min_size, int projection, int smoothing, int pre, int pst) {
  aml* ml = aml_new();
  ml->max_levels = max_levels;
  ml->min_size = min_size;
  ml->param->projection_method = projection;
  ml->param->smoothing_method = smoothing;
  ml->param->pre_smooth = pre;
  ml->param->pst_smooth = pst;
  ml->param->sparsify_fact = 0.005;
  ml->param->ilut_fill = 10;
  ml->param->ilut_thresh = 1e-3;
  return ml;
}

// With no smoothing, the left Schur projection and a zero start, one two-level cycle is the
// block LU solve x_C = S^-1 (b_C - A_cf D^-1 b_F), x_F = D^-1 (b_F - A_fc x_C), with S the
// (thinned) coarse matrix; the level's blocks come from the permuted matrix. An unsymmetric
// matrix keeps A_cf and A_fc apart.
// The greedy set makes A_ff diagonal; the block independent set (blocks of 3) does not, and D
// is then A_ff's diagonal alone.
TEST_F(Aml, TwoLevelCycleIsTheBlockLuSolve) {
  for (int coarsening : {0, 1}) {
    SCOPED_TRACE(coarsening);
    Csr c;
    laplace_2d(c, 12, 0.5, 0.3);
    AmlOwner ml(new_aml(2, 10, 1, 2, 0, 0));
    ml->param->coarsening_method = coarsening;
    ml->param->coarsening_bis_bsize = 3;
    ASSERT_EQ(aml_setup(ml.get(), c.A), 1) << take_log();
    ASSERT_EQ(ml->nlevels, 2);
    const aml_level* L = ml->levels[0];
    const int n = c.n, nc = static_cast<int>(L->nc), nf = n - nc;
    ASSERT_GT(nf, 0);
    // The permuted b, its F and C parts.
    const std::vector<double> b = rhs(n);
    std::vector<double> pb(n);
    for (int i = 0; i < n; ++i) pb[L->perm->p[i]] = b[i];
    const std::vector<double> Ap = dense_of(L->A), S = dense_of(ml->levels[1]->A);
    std::vector<double> d(nf), yC(nc);
    for (int i = 0; i < nf; ++i) d[i] = Ap[i * n + i];
    for (int i = 0; i < nc; ++i) {
      yC[i] = pb[nf + i];
      for (int j = 0; j < nf; ++j) yC[i] -= Ap[(nf + i) * n + j] * pb[j] / d[j];
    }
    const std::vector<double> xC = dense_solve(S, yC, nc);
    std::vector<double> ref(n);
    for (int i = 0; i < nf; ++i) {
      double s = pb[i];
      for (int j = 0; j < nc; ++j) s -= Ap[i * n + nf + j] * xC[j];
      ref[i] = s / d[i];
    }
    for (int i = 0; i < nc; ++i) ref[nf + i] = xC[i];

    std::vector<double> x(n, 0.0), bb = b;
    vec xv = view(x), bv = view(bb);
    aml_solve(ml.get(), &xv, &bv);
    EXPECT_EQ(bb, b) << "b is restored";
    double err = 0, scale = 0;
    for (int i = 0; i < n; ++i) {
      err = std::max(err, std::fabs(x[i] - ref[L->perm->p[i]]));
      scale = std::max(scale, std::fabs(ref[i]));
    }
    EXPECT_LT(err, 1e-12 * scale);
  }
}

// The two correction methods are one formula; with an unknown one x stays as smoothed. (On one
// thread: the coarsest level's direct factorization may vary its update order between runs on
// several.)
TEST_F(Aml, CorrectionMethodsZeroAndOneAgree) {
  const vdx::test::OneThread one;
  Csr c;
  laplace_2d(c, 16);
  const std::vector<double> b = rhs(c.n);
  for (int smoother : {1, 2}) {
    SCOPED_TRACE(smoother);
    std::vector<std::vector<double>> results;
    for (int method : {0, 1}) {
      AmlOwner ml(new_aml(4, 20, 0, smoother, 1, 1));
      ml->param->correction_method = method;
      ASSERT_EQ(aml_setup(ml.get(), c.A), 1);
      EXPECT_GE(ml->nlevels, 3);
      std::vector<double> x(c.n, 0.0), bb = b;
      vec xv = view(x), bv = view(bb);
      aml_solve(ml.get(), &xv, &bv);
      results.push_back(x);
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

// No coarsening (min_size >= n, or max_levels 1, or no independent set to eliminate): one
// level, solved by the direct solver; the summary has one line.
TEST_F(Aml, OneLevelIsTheDirectSolve) {
  struct Case {
    const char* name;
    int max_levels, min_size;
  };
  for (const Case& k : {Case{"min_size >= n", 5, 400}, Case{"max_levels 1", 1, 1}}) {
    SCOPED_TRACE(k.name);
    Csr c;
    laplace_2d(c, 15, 0.0, 0.2);
    AmlOwner ml(new_aml(k.max_levels, k.min_size, 0, 1, 1, 1));
    take_log();
    ASSERT_EQ(aml_setup(ml.get(), c.A), 1);
    EXPECT_EQ(ml->nlevels, 1);
    EXPECT_EQ(ml->levels[0]->A, c.A) << "the caller's matrix is the coarsest";
    const std::string text = take_log();
    EXPECT_NE(text.find(" Level 0:    225 x   225 (100%),  nnz:    1065 (2.10e+00%)."), std::string::npos) << text;
    EXPECT_EQ(text.find(" Level 1:"), std::string::npos);
    const std::vector<double> b = rhs(c.n);
    std::vector<double> x(c.n, 7.0), bb = b;
    vec xv = view(x), bv = view(bb);
    aml_solve(ml.get(), &xv, &bv);
    EXPECT_LT(backward_error(c, x, b), 1e-12);
  }
  // A diagonal matrix: the independent set is every variable and no coarse variable is left;
  // the level is the coarsest and solved directly.
  Csr d;
  for (int i = 0; i < 300; ++i) {
    d.add(i, 2.0 + i % 5);
    d.end_row();
  }
  d.finish();
  AmlOwner ml(new_aml(5, 100, 0, 2, 1, 1));
  ASSERT_EQ(aml_setup(ml.get(), d.A), 1);
  EXPECT_EQ(ml->nlevels, 1);
  const std::vector<double> b = rhs(d.n);
  std::vector<double> x(d.n, 0.0), bb = b;
  vec xv = view(x), bv = view(bb);
  aml_solve(ml.get(), &xv, &bv);
  EXPECT_LT(backward_error(d, x, b), 1e-15);

  // An empty matrix: one level, nothing to factorize, a cycle that does nothing.
  Csr empty;
  empty.finish();
  AmlOwner none(new_aml(5, 100, 0, 2, 1, 1));
  ASSERT_EQ(aml_setup(none.get(), empty.A), 1);
  EXPECT_EQ(none->nlevels, 1);
  vec e{0, nullptr, 0, 0};
  aml_solve(none.get(), &e, &e);
}

// The Level Summary and the parameters, once.
TEST_F(Aml, SummaryAndParameterLines) {
  Csr c;
  laplace_2d(c, 20);
  AmlOwner ml(new_aml(3, 50, 0, 1, 1, 1));
  take_log();
  ASSERT_EQ(aml_setup(ml.get(), c.A), 1);
  ASSERT_EQ(ml->nlevels, 3);
  aml_param_print(ml.get());
  const std::string text = take_log();
  for (const char* line :
       {"Setting up level hierarchy; (400x400) nnz: 1920 (1.200000%)...", "Setting up level 1 (200x200) ...",
        " Level Summary:", " Level 0:    400 x   400 (100%)", " Level 1:    200 x   200 ( 50%)",
        "\tprojection_method:\tPROJECTION_GALERKIN", "\tsmoothing_method:\tSMOOTHING_ILUT",
        "\tcorrection_method:\tCORRECTION_ML_LU", "\tilut_fill:\t\t10", "\tsparsify_fact:\t\t5.00e-03"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // Every level but the coarsest is F first with a diagonal D^-1 and the prolongation's shape.
  for (int k = 0; k + 1 < ml->nlevels; ++k) {
    const aml_level* L = ml->levels[k];
    const std::uint32_t m = L->A->m, nf = m - L->nc;
    EXPECT_EQ(L->inv->m, nf);
    EXPECT_EQ(L->R->m, L->nc);
    EXPECT_EQ(L->R->n, m);
    EXPECT_EQ(L->P->m, m);
    EXPECT_EQ(L->P->n, L->nc);
    EXPECT_EQ(L->Pf->m, nf);
    EXPECT_EQ(ml->levels[k + 1]->A->m, L->nc);
    EXPECT_NE(L->smoother, nullptr);
  }
  EXPECT_NE(ml->levels[ml->nlevels - 1]->direct, nullptr);
}

// A matrix in symmetric storage (the upper triangle) is coarsened in its full form: the same
// hierarchy and the same cycle as from the full storage.
TEST_F(Aml, SymmetricStorageGivesTheFullStorageCycle) {
  const vdx::test::OneThread one;  // the coarsest level's factorization, as above
  vdx::test::krylov::System upper, full;
  vdx::test::krylov::shifted_laplacian(upper, 20, 0.0, false);
  vdx::test::krylov::from_generated(full, vdx::test::laplacian_2d(20, 20, vdx::test::Storage::full), false);
  std::vector<std::vector<double>> results;
  for (smat* A : {upper.A, full.A}) {
    AmlOwner ml(new_aml(4, 30, 0, 2, 1, 1));
    ASSERT_EQ(aml_setup(ml.get(), A), 1);
    EXPECT_EQ(ml->nlevels, 4);
    std::vector<double> x(400, 0.0), b = rhs(400);
    vec xv = view(x), bv = view(b);
    aml_solve(ml.get(), &xv, &bv);
    results.push_back(x);
  }
  EXPECT_EQ(results[0], results[1]);
}

// AML's cycle (zero start) as a preconditioner record.
struct AmlPrecon {
  precon P{};
  explicit AmlPrecon(aml* ml) {
    std::strcpy(P.name, "AML-TEST");
    P.apply = apply;
    P.M = ml;
  }
  static vec* apply(vec* x, precon* P, vec* b) {
    vec_set(x, 0.0);
    std::unique_ptr<vec, void (*)(vec*)> t(vec_copy(nullptr, b), vec_free);
    aml_solve(static_cast<aml*>(P->M), x, t.get());
    return x;
  }
};

struct GmresCase {
  const char* name;
  int grid, dim;
};

// GMRES(30) preconditioned by the AML cycle reaches 1e-8 (the true residual, rechecked by the
// public vandrix_residual) within 100 steps on a 2D Poisson matrix of 200 x 200 with at least
// three levels.
TEST_F(Aml, PreconditionsGmresOnPoisson) {
  for (const GmresCase& k : {GmresCase{"2D 200 x 200", 200, 2}}) {
    SCOPED_TRACE(k.name);
    // The Poisson matrix in general storage, kept also in the public interface's form.
    vdx::test::krylov::System s;
    {
      Csr c;
      if (k.dim == 2)
        laplace_2d(c, k.grid);
      else
        laplace_3d(c, k.grid);
      s.n = c.n;
      s.ia = c.ia;
      s.ja = c.ja;
      s.a = c.a;
      s.finish();
    }
    // Four levels, the left Schur projection lightly thinned, a Gauss-Seidel sweep on each
    // side of the correction.
    AmlOwner ml(new_aml(4, 100, 1, 2, 1, 1));
    ml->param->sparsify_fact = 1e-4;
    mork_debug_set_level(0);
    ASSERT_EQ(aml_setup(ml.get(), s.A), 1);
    EXPECT_GE(ml->nlevels, 3);
    AmlPrecon M(ml.get());
    std::vector<double> b = rhs(s.n), x(s.n, 0.0);
    vec xv = view(x), bv = view(b);
    const int steps = solve_gmres_param(s.A, &xv, nullptr, &bv, &M.P, 100, 1e-9, 100, 0, 30, nullptr);
    mork_debug_set_level(1);
    EXPECT_GT(steps, 0);
    EXPECT_LE(steps, 100);
    EXPECT_LT(s.relative_residual(&xv, &bv), 1e-8) << steps;
    RecordProperty("gmres_steps", steps);
  }
}

// Every coarsest level is factorized through the direct solver: an injected failure there is
// a failed set-up with nothing of the hierarchy left.
TEST_F(Aml, FailedCoarsestFactorizationFailsTheSetUp) {
  vdx::mork::aml_testing::set_coarse_factorize([](smat*) -> direct_factorization* { return nullptr; });
  Csr c;
  laplace_2d(c, 12);
  AmlOwner ml(new_aml(3, 10, 0, 1, 1, 1));
  EXPECT_EQ(aml_setup(ml.get(), c.A), 0);
  EXPECT_EQ(ml->nlevels, 0);
  for (int k = 0; k < ml->levels_made; ++k) {
    EXPECT_EQ(ml->levels[k]->A, nullptr);
    EXPECT_EQ(ml->levels[k]->perm, nullptr);
    EXPECT_EQ(ml->levels[k]->smoother, nullptr);
  }
  EXPECT_NE(log().find("could not be factorized"), std::string::npos);
  // Through the one-shot entry: 0 and x unchanged.
  std::vector<double> x(c.n, 3.0), b = rhs(c.n);
  vec xv = view(x), bv = view(b);
  EXPECT_EQ(solve_aml(c.A, &xv, &bv), 0);
  EXPECT_EQ(x, std::vector<double>(c.n, 3.0));
}

// The refusals: a failed set-up (0, its message), nothing left allocated.
TEST_F(Aml, RefusedSetUps) {
  // 4 x 4 fixture whose row 2 stores no diagonal entry.
  Csr nodiag;
  const double rows[4][4] = {{4, -1, 0, 0}, {-1, 4, -1, 0}, {0, -1, 0, -1}, {0, 0, -1, 4}};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j)
      if (rows[i][j] != 0.0 || (i == j && i != 2)) nodiag.add(j, rows[i][j]);
    nodiag.end_row();
  }
  nodiag.finish();
  // A zero pivot in the fine block.
  Csr zero;
  laplace_1d(zero, 6);
  zero.a[0] = 0.0;

  Csr lap;
  laplace_2d(lap, 6);
  struct Case {
    const char* name;
    smat* A;
    std::function<void(aml*)> set;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"row without a diagonal", nodiag.A, [](aml*) {}, "row 2 stores no diagonal entry"},
      {"zero diagonal of A_ff", zero.A, [](aml*) {}, "a zero or non-finite diagonal entry"},
      {"projection 2", lap.A, [](aml* ml) { ml->param->projection_method = 2; }, "Projection method unknown: 2"},
      {"projection -1", lap.A, [](aml* ml) { ml->param->projection_method = -1; }, "Projection method unknown: -1"},
      {"aff_inversion 1", lap.A, [](aml* ml) { ml->param->aff_inversion_method = 1; }, "Inversion method unknown: 1"},
      {"block size 101", lap.A,
       [](aml* ml) {
         ml->param->coarsening_method = 1;
         ml->param->coarsening_bis_bsize = 101;
       },
       "Block size of the block independent set outside 1..100: 101"},
      {"ILUT smoother refused (fill 0)", lap.A, [](aml* ml) { ml->param->ilut_fill = 0; },
       "the ILUT smoother could not be set up"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AmlOwner ml(new_aml(3, 1, 0, 1, 1, 1));
    k.set(ml.get());
    take_log();
    EXPECT_EQ(aml_setup(ml.get(), k.A), 0);
    EXPECT_EQ(ml->nlevels, 0);
    for (int l = 0; l < ml->levels_made; ++l) {
      EXPECT_EQ(ml->levels[l]->A, nullptr);
      EXPECT_EQ(ml->levels[l]->R, nullptr);
      EXPECT_EQ(ml->levels[l]->direct, nullptr);
    }
    EXPECT_NE(take_log().find(k.message), std::string::npos);
  }
  // The unknown coarsening, smoothing methods go on without the feature.
  AmlOwner ml(new_aml(3, 1, 0, 7, 1, 1));
  ml->param->coarsening_method = 9;
  EXPECT_EQ(aml_setup(ml.get(), lap.A), 1);
  EXPECT_EQ(ml->nlevels, 1);
  EXPECT_NE(log().find("Coarsening method unknown: 9"), std::string::npos);
}

// A refused allocation anywhere in the set-up raises the memory failure and leaves nothing of
// the hierarchy (the sanitized build checks that nothing leaks).
TEST_F(Aml, RefusedAllocationsLeaveNothing) {
  Csr c;
  laplace_2d(c, 5);
  AmlOwner ml(new_aml(3, 4, 0, 1, 1, 1));
  mork_debug_set_level(0);
  std::int64_t total = 0;
  {
    vdx::test::InjectedAllocationFailure count;
    ASSERT_EQ(aml_setup(ml.get(), c.A), 1);
    total = count.allocations();
  }
  ASSERT_GT(total, 10);
  const std::int64_t stride = total > 400 ? total / 200 : 1;
  int failures = 0;
  for (std::int64_t k = 1; k <= total; k += stride) {
    int result = -5;
    bool raised = false;
    {
      vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
      try {
        result = aml_setup(ml.get(), c.A);
      } catch (const vdx::mork::Failure& f) {
        raised = true;
        EXPECT_EQ(f.kind(), vdx::mork::FailureKind::memory) << k;
      } catch (const std::bad_alloc&) {
        raised = true;  // the direct solver's own allocations
      }
    }
    if (raised || result == 0) {
      ++failures;
      EXPECT_EQ(ml->nlevels, 0) << k;
      for (int l = 0; l < ml->levels_made; ++l) EXPECT_EQ(ml->levels[l]->A, nullptr) << k;
    }
  }
  mork_debug_set_level(1);
  EXPECT_GT(failures, 0);
  // The exported entry turns a refused allocation into -2.
  std::vector<double> x(c.n, 0.0), b = rhs(c.n);
  vec xv = view(x), bv = view(b);
  int code = 0;
  {
    vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, 3);
    code = solve_aml(c.A, &xv, &bv);
  }
  EXPECT_EQ(code, -2);
}

// The one-shot entry: one cycle with its own settings (five levels, min_size 100, Galerkin,
// sparsify_fact 0.005, one Gauss-Seidel sweep on each side) from the caller's start, b
// restored; the cycle brings x closer to the solution (as a stationary step it is weak: its
// strength is as a preconditioner). Refused arguments give -1.
TEST_F(Aml, SolveAmlRunsOneCycle) {
  Csr c;
  laplace_2d(c, 30, 0.0, 0.1);
  const std::vector<double> b = rhs(c.n);
  // The solution, by a one-level hierarchy (the direct solver).
  std::vector<double> exact(c.n, 0.0), bb = b;
  {
    AmlOwner direct(new_aml(1, 1, 0, 0, 0, 0));
    ASSERT_EQ(aml_setup(direct.get(), c.A), 1);
    vec xv = view(exact), bv = view(bb);
    aml_solve(direct.get(), &xv, &bv);
  }
  std::vector<double> x(c.n, 0.5);
  vec xv = view(x), bv = view(bb);
  take_log();
  EXPECT_EQ(solve_aml(c.A, &xv, &bv), 1);
  EXPECT_EQ(bb, b);
  const std::string text = take_log();
  EXPECT_NE(text.find(" Level 2:"), std::string::npos);
  EXPECT_NE(text.find("GS smoothing setup (=nothing)."), std::string::npos);
  // The same cycle through a hierarchy set up with those settings.
  AmlOwner ml(new_aml(5, 100, 0, 2, 1, 1));
  ASSERT_EQ(aml_setup(ml.get(), c.A), 1);
  std::vector<double> y(c.n, 0.5);
  vec yv = view(y);
  aml_solve(ml.get(), &yv, &bv);
  EXPECT_EQ(x, y);
  double e0 = 0, e1 = 0;
  for (int i = 0; i < c.n; ++i) {
    e0 = std::max(e0, std::fabs(exact[i] - 0.5));
    e1 = std::max(e1, std::fabs(exact[i] - x[i]));
  }
  EXPECT_LT(e1, e0);
  std::vector<double> shorter(10);
  vec sv = view(shorter);
  EXPECT_EQ(solve_aml(c.A, &sv, &bv), -1);
  EXPECT_EQ(solve_aml(nullptr, &xv, &bv), -1);
}

}  // namespace
