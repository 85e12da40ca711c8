// The incomplete factorizations as preconditioners of the Krylov methods: through the path's
// entry IterativeMorkScalar (bridge codes 8 and 9, SQMR's honest answers on unsymmetric
// matrices, a refused set-up) and, for ICHOL and ILDLT, made by name around SQMR.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "iterative/kinds/reorder/reorder_fixture.h"
#include "iterative/krylov/solver_sqmr.h"
#include "iterative/path/iterative_mork.h"
#include "iterative/path/mork_pars.h"
#include "iterative/precon/precon.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;

// ||b - A x|| / ||b|| of a 1-based full-storage matrix.
double relative_residual(const CsrMatrix& A, const std::vector<double>& b, const std::vector<double>& x) {
  double rr = 0.0, bb = 0.0;
  for (int i = 0; i < A.n; ++i) {
    double r = b[i];
    for (int k = A.ia[i] - 1; k < A.ia[i + 1] - 1; ++k) r -= A.values[k] * x[A.ja[k] - 1];
    rr += r * r;
    bb += b[i] * b[i];
  }
  return std::sqrt(rr / bb);
}

// One phase-13 call of the path's entry on kind 11 with the given codes, then the release.
struct PathSolve {
  MorkPars pars{};
  MorkInfo info{};
  CsrMatrix A;
  std::vector<double> b, x;
  int iterations = -1, status = 12345;
  double rel_residual = -1;

  PathSolve(const CsrMatrix& m, int precon_code, int method, double fill) : A(m) {
    InitMorkPars(0, &pars);
    pars.precon_type = precon_code;
    pars.method = method;
    pars.tolerance = 1e-8;
    pars.max_iter = 500;
    pars.fill = fill;
    pars.verbosity = 0;
    b.assign(static_cast<std::size_t>(A.n), 0.0);
    for (int i = 0; i < A.n; ++i) b[i] = 1.0 + 0.001 * (i % 17);
    x.assign(static_cast<std::size_t>(A.n), 0.0);
    status = call(13);
    call(-1);
  }
  int call(int phase) {
    int expected_neg = 0, n_perturbed = 0, n_pos = 0, n_neg = 0, factor_nnz = 0;
    double log_det = 0;
    return IterativeMorkScalar(3, &pars, A.n, 0, 11, A.ia.data(), A.ja.data(), A.values.data(), b.data(), phase, 0,
                               x.data(), &info, &expected_neg, &n_perturbed, &n_pos, &n_neg, &log_det, &factor_nnz,
                               &rel_residual, &iterations);
  }
};

const CsrMatrix& convection_2d() {
  static const CsrMatrix m = vdx::test::convection_diffusion_2d(100, 100, 1.0);
  return m;
}
const CsrMatrix& convection_3d() {
  static const CsrMatrix m = vdx::test::convection_diffusion_3d(20, 20, 20, 1.0);
  return m;
}

TEST(IluThroughThePath, IlutCodeEightWithBicgstabConverges) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  for (const CsrMatrix* m : {&convection_2d(), &convection_3d()}) {
    for (double fill : {4.0, 10.0}) {
      PathSolve s(*m, 8, 1, fill);
      EXPECT_EQ(s.status, 0) << m->n << " lfil " << fill;
      EXPECT_LE(relative_residual(s.A, s.b, s.x), 1e-8) << m->n;
      EXPECT_LE(s.iterations, 150) << m->n;
    }
  }
}

// SQMR assumes a symmetric operator: on unsymmetric matrices with ILUC it may or may not get
// there, but a success always carries a recomputed residual within the tolerance.
TEST(IluThroughThePath, SqmrWithIlucSucceedsOnlyWithItsResidualMet) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  std::vector<CsrMatrix> matrices = {convection_2d(), convection_3d()};
  for (const char* name : {"pde900.mtx", "olm1000.mtx", "watt_2.mtx", "impcol_a.mtx"})
    matrices.push_back(vdx::test::read_matrix_market(vdx::test::matrix_path(name), false));
  for (const CsrMatrix& m : matrices) {
    PathSolve s(m, 9, 5, 4.0);
    const double r = relative_residual(s.A, s.b, s.x);
    if (s.status == 0)
      EXPECT_LE(r, 1e-8 * (1 + 1e-6)) << m.n;
    else
      EXPECT_LT(s.status, 0) << m.n;
  }
}

// A set-up ILUT refuses (lfil = fill = 0) is a failed set-up: -4, x untouched.
TEST(IluThroughThePath, ARefusedSetUpIsMinusFourWithXUntouched) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::convection_diffusion_2d(5, 5, 1.0);
  PathSolve s(m, 8, 1, 0.0);
  EXPECT_EQ(s.status, -4);
  for (double v : s.x) EXPECT_EQ(v, 0.0);
}

// ICHOL and ILDLT made by name precondition SQMR on the 2D Poisson matrix of 100 x 100 unknowns.
TEST(IluThroughThePath, IcholAndIldltByNamePreconditionSqmr) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  using namespace vdx::test::reorder;
  const CsrMatrix c = vdx::test::laplacian_2d(100, 100, vdx::test::Storage::upper);
  Smat A(from_csr(c, 1));
  const std::uint32_t n = A->m;
  int unpreconditioned = -1;
  for (const char* name : {"", "ICHOL", "ILDLT"}) {
    precon* P = *name ? precon_new_by_name(name) : nullptr;
    if (*name) {
      ASSERT_NE(P, nullptr) << name;
      ASSERT_EQ(precon_setup(P, A.get()), 1) << name;
    }
    Vec b(vec_new_zero(n, 0)), x(vec_new_zero(n, 0)), best(vec_new_zero(n, 0)), r(vec_new_zero(n, 0));
    for (std::uint32_t i = 0; i < n; ++i) b->v[i] = 1.0 + 0.01 * (i % 13);
    int status = 12345;
    const int steps = solve_sqmr_param(A.get(), x.get(), best.get(), b.get(), P, 1000, 1e-8, 25, &status, 0, nullptr);
    EXPECT_EQ(status, 0) << name;
    smat_calc_residual(r.get(), A.get(), x.get(), b.get());
    EXPECT_LE(vec_euclid_norm(r.get()) / vec_euclid_norm(b.get()), 1e-8) << name;
    if (!*name)
      unpreconditioned = steps;
    else
      EXPECT_LT(2 * steps, unpreconditioned) << name;
    precon_free(P, -1);
  }
}

}  // namespace
