// Smoothed aggregation SMAGGR through its exported entries: the hierarchy of a diagonal
// matrix, grid-independent convergence on 2D and 3D Poisson matrices (residuals rechecked by
// vandrix_residual), the pure coarse-grid correction, one-level hierarchies, block
// aggregation, refusals and failures (nothing left allocated).
#include "iterative/multilevel/solver_smaggr.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/factorization.h"
#include "iterative/multilevel/multilevel_fixture.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/temp_cwd.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;
using vdx::test::multilevel::dense;
using vdx::test::multilevel::Entry;
using vdx::test::multilevel::from_entries;
using vdx::test::multilevel::relative_residual;
using vdx::test::multilevel::SmaggrPtr;
using vdx::test::multilevel::SmatPtr;
using vdx::test::multilevel::to_smat;
using vdx::test::multilevel::VecPtr;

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

struct Outcome {
  int cycles = 0;
  int levels = 0;
  double residual = 0.0;
};

struct Parameters {
  int min_size, max_levels;
  double sparsify_fact, sparsify_base;
};

// A new record with the parameters.
SmaggrPtr configured(const Parameters& p) {
  SmaggrPtr ml(smaggr_new());
  EXPECT_NE(ml, nullptr);
  ml->min_size = p.min_size;
  ml->max_levels = p.max_levels;
  ml->sparsify_fact = p.sparsify_fact;
  ml->sparsify_base = p.sparsify_base;
  return ml;
}

// Sets up SMAGGR on m (full storage) with the parameters, solves A x = b from zero to
// 1e-8 ||b|| within 60 cycles and rechecks the residual.
Outcome solve(const CsrMatrix& m, const Parameters& p, int bs = 1) {
  SmatPtr A = to_smat(m);
  SmaggrPtr ml = configured(p);
  Outcome run;
  EXPECT_EQ(smaggr_setup_matrix(ml.get(), A.get(), bs), 1);
  run.levels = ml->nlevels;
  const std::vector<double> b = rhs(m.n);
  VecPtr x(vec_new_zero(static_cast<std::uint32_t>(m.n), 0)), bv = vector_of(b);
  double nb = 0.0;
  for (double v : b) nb += v * v;
  run.cycles = smaggr_solve(ml.get(), x.get(), bv.get(), nullptr, 60, 1e-8 * std::sqrt(nb));
  run.residual = relative_residual(m, b.data(), x->v);
  return run;
}

// Every variable of a diagonal matrix is its own aggregate: P = (1 - omega) I, R = P^T and
// the coarse matrix is (1 - omega)^2 A; the cycle solves the system.
TEST(Smaggr, DiagonalMatrixHierarchy) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const std::vector<double> d{2.0, -1.0, 5.0, 0.5, 3.0, 7.0};
  std::vector<Entry> e;
  for (int i = 0; i < 6; ++i) e.push_back({i, i, d[i]});
  SmatPtr A = from_entries(6, e);
  SmaggrPtr ml(smaggr_new());
  ml->min_size = 0;
  ml->max_levels = 2;
  ASSERT_EQ(smaggr_setup_matrix(ml.get(), A.get(), 1), 1);
  ASSERT_EQ(ml->nlevels, 2);
  const double w = ml->omega;
  EXPECT_DOUBLE_EQ(w, 2.0 / 3.0);
  std::vector<double> p(36, 0.0), c(36, 0.0);
  for (int i = 0; i < 6; ++i) {
    p[i * 6 + i] = 1.0 - w;
    c[i * 6 + i] = (1.0 - w) * (1.0 - w) * d[i];
  }
  const std::vector<double> P = dense(ml->levels[0].P), R = dense(ml->levels[0].R), C = dense(ml->levels[1].A);
  for (int k = 0; k < 36; ++k) {
    EXPECT_NEAR(P[k], p[k], 1e-15) << k;
    EXPECT_NEAR(R[k], p[k], 1e-15) << k;
    EXPECT_NEAR(C[k], c[k], 1e-15) << k;
  }
  VecPtr x(vec_new_zero(6, 0)), b = vector_of({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(smaggr_solve(ml.get(), x.get(), b.get(), nullptr, 5, 1e-12), 1);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x->v[i], (i + 1) / d[i], 1e-14) << i;
}

// The defaults of a new record.
TEST(Smaggr, Defaults) {
  SmaggrPtr ml(smaggr_new());
  ASSERT_NE(ml, nullptr);
  EXPECT_EQ(ml->max_levels, 5);
  EXPECT_EQ(ml->min_size, 10000);
  EXPECT_EQ(ml->nlevels, 0);
  EXPECT_DOUBLE_EQ(ml->sparsify_fact, 0.08);
  EXPECT_DOUBLE_EQ(ml->sparsify_base, 0.5);
  EXPECT_DOUBLE_EQ(ml->omega, 2.0 / 3.0);
  EXPECT_EQ(ml->pre_smooth, 2);
  EXPECT_EQ(ml->pst_smooth, 2);
}

// 2D Poisson on 100^2 and 200^2 unknowns and 3D Poisson on 24^3, on three levels (the
// coarsest about n/50): 1e-8 within 60 cycles, the cycle count growing by at most 1.5 from the
// smaller to the larger grid. (400^2 and 40^3 are in bench/smaggr_bench.)
TEST(Smaggr, GridIndependentConvergenceOnThreeLevels) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const Parameters p{200, 3, 0.02, 0.5};
  const Outcome small = solve(vdx::test::laplacian_2d(100, 100, Storage::full), p);
  const Outcome large = solve(vdx::test::laplacian_2d(200, 200, Storage::full), p);
  const Outcome cube = solve(vdx::test::laplacian_3d(24, 24, 24, Storage::full), p);
  for (const Outcome* r : {&small, &large, &cube}) {
    EXPECT_EQ(r->levels, 3);
    EXPECT_LT(r->cycles, 60);
    EXPECT_LE(r->residual, 1e-8);
  }
  EXPECT_LE(large.cycles, 1.5 * small.cycles) << small.cycles << " -> " << large.cycles;
}

// The same with as many levels as min_size 200 gives (three and four) and the strength
// thresholds 0.005, 0.00125, ...: the deeper hierarchy still converges within 1.5 x the cycles.
TEST(Smaggr, GridIndependentConvergenceOnDeeperHierarchies) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const Parameters p{200, 5, 0.005, 0.25};
  const Outcome small = solve(vdx::test::laplacian_2d(100, 100, Storage::full), p);
  const Outcome large = solve(vdx::test::laplacian_2d(200, 200, Storage::full), p);
  EXPECT_EQ(small.levels, 3);
  EXPECT_EQ(large.levels, 4);
  for (const Outcome* r : {&small, &large}) {
    EXPECT_LT(r->cycles, 60);
    EXPECT_LE(r->residual, 1e-8);
  }
  EXPECT_LE(large.cycles, 1.5 * small.cycles) << small.cycles << " -> " << large.cycles;
}

// The two-level cycle (fine level and one directly solved coarse level) is a fixed linear
// map on the error: with b = 0 its contraction in the energy norm ||e||_A, after a few cycles
// from a structured start, must stay well below 1 and the same as the grid is refined. A wrong
// prolongation, restriction or coarse matrix shows here before any hierarchy depth does.
TEST(Smaggr, TwoLevelContractionIsGridIndependent) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  std::vector<double> rates;
  for (int N : {32, 64, 128}) {
    const CsrMatrix m = vdx::test::laplacian_2d(N, N, Storage::full);
    SmatPtr A = to_smat(m);
    SmaggrPtr ml = configured(Parameters{0, 2, 0.02, 0.5});
    ASSERT_EQ(smaggr_setup_matrix(ml.get(), A.get(), 1), 1);
    ASSERT_EQ(ml->nlevels, 2);
    VecPtr x = vector_of(rhs(m.n)), zero(vec_new_zero(static_cast<std::uint32_t>(m.n), 0)),
        Ax(vec_new_zero(static_cast<std::uint32_t>(m.n), 0));
    const auto energy = [&] {
      smat_vecmul(Ax.get(), A.get(), x.get());
      return std::sqrt(vec_dot(x.get(), Ax.get()));
    };
    double before = energy(), rate = 0.0;
    for (int c = 0; c < 12; ++c) {
      ASSERT_GE(smaggr_solve_rec(ml.get(), 0, x.get(), zero.get()), 0.0);
      const double after = energy();
      rate = after / before;
      vec_scale(x.get(), 1.0 / after);
      before = 1.0;
    }
    rates.push_back(rate);
  }
  for (double r : rates) EXPECT_LT(r, 0.2) << rates[0] << " " << rates[1] << " " << rates[2];
  EXPECT_LE(rates[2], 1.25 * rates[0]) << rates[0] << " -> " << rates[2];
}

// Every coupling strong and none thinned (sparsify_fact 0) with the damping 0.8: five levels
// converge in about as many cycles on 200^2 as on 100^2. (With the defaults' thinning and the
// damping 2/3 the count grows with every level added: bench/RESULTS.md, smaggr_bench.)
TEST(Smaggr, DeepHierarchyWithoutThinningConvergesGridIndependently) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  std::vector<Outcome> runs;
  for (int N : {100, 200}) {
    const CsrMatrix m = vdx::test::laplacian_2d(N, N, Storage::full);
    SmatPtr A = to_smat(m);
    SmaggrPtr ml = configured(Parameters{20, 5, 0.0, 0.5});
    ml->omega = 0.8;
    ASSERT_EQ(smaggr_setup_matrix(ml.get(), A.get(), 1), 1);
    const std::vector<double> b = rhs(m.n);
    VecPtr x(vec_new_zero(static_cast<std::uint32_t>(m.n), 0)), bv = vector_of(b);
    double nb = 0.0;
    for (double v : b) nb += v * v;
    Outcome r;
    r.levels = ml->nlevels;
    r.cycles = smaggr_solve(ml.get(), x.get(), bv.get(), nullptr, 60, 1e-8 * std::sqrt(nb));
    r.residual = relative_residual(m, b.data(), x->v);
    runs.push_back(r);
  }
  for (const Outcome& r : runs) {
    EXPECT_EQ(r.levels, 5);
    EXPECT_LT(r.cycles, 60);
    EXPECT_LE(r.residual, 1e-8);
  }
  EXPECT_LE(runs[1].cycles, 1.25 * runs[0].cycles) << runs[0].cycles << " -> " << runs[1].cycles;
}

// Blocks of two variables: the condensed matrix is aggregated and every aggregate carries
// both variables of its nodes.
TEST(Smaggr, BlockAggregationConverges) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const Outcome r = solve(vdx::test::laplacian_2d(60, 60, Storage::full), Parameters{100, 5, 0.02, 0.5}, 2);
  EXPECT_GE(r.levels, 3);
  EXPECT_LT(r.cycles, 60);
  EXPECT_LE(r.residual, 1e-8);
}

// Without smoothing, one cycle on two levels is the Galerkin coarse-grid correction
// x = P A_c^-1 R b: its residual is orthogonal to the range of P (R (b - A x) = 0).
TEST(Smaggr, PureCoarseGridCorrection) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_2d(20, 20, Storage::full);
  SmatPtr A = to_smat(m);
  SmaggrPtr ml = configured({10, 2, 0.02, 0.5});
  ml->pre_smooth = ml->pst_smooth = 0;
  ASSERT_EQ(smaggr_setup_matrix(ml.get(), A.get(), 1), 1);
  ASSERT_EQ(ml->nlevels, 2);
  const std::vector<double> b = rhs(m.n);
  VecPtr x(vec_new_zero(static_cast<std::uint32_t>(m.n), 0)), bv = vector_of(b);
  double nb = 0.0;
  for (double v : b) nb += v * v;
  EXPECT_NEAR(smaggr_solve_rec(ml.get(), 0, x.get(), bv.get()), std::sqrt(nb), 1e-12 * std::sqrt(nb));
  VecPtr r(smat_calc_residual(nullptr, A.get(), x.get(), bv.get()));
  VecPtr rc(smat_vecmul(nullptr, ml->levels[0].R, r.get()));
  EXPECT_LE(vec_euclid_norm(rc.get()), 1e-12 * std::sqrt(nb));
  EXPECT_GT(vec_euclid_norm(r.get()), 1e-3 * std::sqrt(nb)) << "the correction alone is not the solution";
}

// min_size >= n or max_levels 1: one level, solved by the direct solver in one cycle; the
// upper triangle of symmetric storage gives the same solution.
TEST(Smaggr, OneLevelIsTheDirectSolve) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix full = vdx::test::laplacian_2d(15, 12, Storage::full);
  const CsrMatrix upper = vdx::test::laplacian_2d(15, 12, Storage::upper);
  struct Case {
    const CsrMatrix* m;
    int type, min_size, max_levels;
  };
  for (const Case c : {Case{&full, 0, 180, 5}, Case{&full, 0, 0, 1}, Case{&upper, 1, 180, 5}}) {
    SmatPtr A = to_smat(*c.m, c.type);
    SmaggrPtr ml(smaggr_new());
    ml->min_size = c.min_size;
    ml->max_levels = c.max_levels;
    ASSERT_EQ(smaggr_setup_matrix(ml.get(), A.get(), 1), 1);
    EXPECT_EQ(ml->nlevels, 1);
    const std::vector<double> b = rhs(full.n);
    VecPtr x(vec_new_zero(static_cast<std::uint32_t>(full.n), 0)), bv = vector_of(b);
    EXPECT_EQ(smaggr_solve(ml.get(), x.get(), bv.get(), nullptr, 10, 0.0), 1) << "the coarsest level answers 0";
    EXPECT_LE(relative_residual(full, b.data(), x->v), 180 * 1e-14) << c.type << " " << c.max_levels;
  }
}

// The upper triangle of symmetric storage is taken as the whole matrix: the same levels and
// the same cycles as general storage.
TEST(Smaggr, UpperTriangleStorageGivesTheSameHierarchy) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix full = vdx::test::laplacian_2d(30, 30, Storage::full);
  const CsrMatrix upper = vdx::test::laplacian_2d(30, 30, Storage::upper);
  SmatPtr F = to_smat(full), U = to_smat(upper, 1);
  SmaggrPtr f = configured({50, 5, 0.02, 0.5}), u = configured({50, 5, 0.02, 0.5});
  ASSERT_EQ(smaggr_setup_matrix(f.get(), F.get(), 1), 1);
  ASSERT_EQ(smaggr_setup_matrix(u.get(), U.get(), 1), 1);
  ASSERT_EQ(u->nlevels, f->nlevels);
  EXPECT_GE(u->nlevels, 3);
  for (int k = 0; k < f->nlevels; ++k) EXPECT_EQ(dense(u->levels[k].A), dense(f->levels[k].A)) << k;
  const std::vector<double> b = rhs(full.n);
  VecPtr xf(vec_new_zero(static_cast<std::uint32_t>(full.n), 0)),
      xu(vec_new_zero(static_cast<std::uint32_t>(full.n), 0));
  VecPtr bf = vector_of(b), bu = vector_of(b);
  const int cycles = smaggr_solve(f.get(), xf.get(), bf.get(), nullptr, 60, 1e-10);
  EXPECT_EQ(smaggr_solve(u.get(), xu.get(), bu.get(), nullptr, 60, 1e-10), cycles);
  EXPECT_LE(relative_residual(full, b.data(), xu->v), 1e-9);
}

// Refusals are failed set-ups (0) with their message, the record left without a hierarchy.
TEST(Smaggr, RefusedInput) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  // Row 2 of this 4 x 4 matrix stores no diagonal entry.
  SmatPtr hole = from_entries(4, {{0, 0, 4.0},
                                  {0, 1, -1.0},
                                  {1, 0, -1.0},
                                  {1, 1, 4.0},
                                  {1, 2, -1.0},
                                  {2, 1, -1.0},
                                  {2, 3, -1.0},
                                  {3, 2, -1.0},
                                  {3, 3, 4.0}});
  SmatPtr zero = from_entries(2, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 0.0}});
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
  SmatPtr nan = from_entries(2, {{0, 0, 1.0}, {0, 1, std::nan("")}, {1, 0, 1.0}, {1, 1, 3.0}});
  SmatPtr wide(smat_new_nnz(2, 3, 1, 0));
  wide->ia[1] = wide->ia[2] = 1;
  wide->ja[0] = 0;
  wide->a[0] = 1.0;
  struct Case {
    std::string name;
    smat* A;
    int bs, max_levels;
  };
  const std::vector<Case> cases{{"row without diagonal", hole.get(), 1, 5},
                                {"zero diagonal", zero.get(), 1, 5},
                                {"block size 3 of order 4", good.get(), 3, 5},
                                {"block size 0", good.get(), 0, 5},
                                {"not square", wide.get(), 1, 5},
                                {"non-finite value", nan.get(), 1, 5},
                                {"max_levels 0", good.get(), 1, 0}};
  for (const Case& c : cases) {
    SmaggrPtr ml(smaggr_new());
    ml->min_size = 0;
    ml->max_levels = c.max_levels;
    EXPECT_EQ(smaggr_setup_matrix(ml.get(), c.A, c.bs), 0) << c.name;
    EXPECT_EQ(ml->nlevels, 0) << c.name;
    EXPECT_EQ(ml->levels, nullptr) << c.name;
  }
  SmaggrPtr ml(smaggr_new());
  EXPECT_EQ(smaggr_setup_matrix(ml.get(), nullptr, 1), 0);
  EXPECT_EQ(smaggr_setup_matrix(nullptr, good.get(), 1), 0);
  // A cycle on a record without a hierarchy, or on vectors of another order, is the library's
  // failure (-1), the process alive.
  VecPtr x(vec_new_zero(4, 0)), b = vector_of({1, 1, 1, 1}), y(vec_new_zero(3, 0));
  EXPECT_EQ(smaggr_solve(ml.get(), x.get(), b.get(), nullptr, 5, 0.0), -1);
  EXPECT_EQ(smaggr_solve_rec(ml.get(), 0, x.get(), b.get()), -1.0);
  ASSERT_EQ(smaggr_setup_matrix(ml.get(), good.get(), 1), 1);
  EXPECT_EQ(smaggr_solve(ml.get(), y.get(), b.get(), nullptr, 5, 0.0), -1);
  EXPECT_EQ(smaggr_solve_rec(ml.get(), 1, x.get(), b.get()), -1.0);
}

// A NaN tolerance is refused before the first cycle (x as it was), with its message: it would
// end the run after one cycle as if it were met; a negative one runs maxit cycles. A residual
// that is not finite (here a NaN the caller writes into its matrix after the set-up) ends the
// iteration as a failure, not as convergence.
TEST(Smaggr, NanToleranceOrNonFiniteResidualIsAFailure) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_2d(12, 12, Storage::full);
  SmatPtr A = to_smat(m);
  SmaggrPtr ml = configured({20, 5, 0.02, 0.5});
  ASSERT_EQ(smaggr_setup_matrix(ml.get(), A.get(), 1), 1);
  VecPtr x(vec_new_zero(static_cast<std::uint32_t>(m.n), 0)), b = vector_of(rhs(m.n));
  for (int i = 0; i < m.n; ++i) x->v[i] = 0.25;
  EXPECT_EQ(smaggr_solve(ml.get(), x.get(), b.get(), nullptr, 30, std::nan("")), -1);
  std::ifstream in(vdx::mork::kLogFile);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("SMAGGR: the tolerance is NaN."), std::string::npos);
  for (int i = 0; i < m.n; ++i) ASSERT_EQ(x->v[i], 0.25) << i;
  EXPECT_EQ(smaggr_solve(ml.get(), x.get(), b.get(), nullptr, 4, -1.0), 4);

  A->a[5] = std::nan("");
  vec_clear(x.get());
  EXPECT_EQ(smaggr_solve(ml.get(), x.get(), b.get(), nullptr, 30, 1e-10), -1);
}

// The coarsest level goes through the direct solver: a failure injected there is a failed
// set-up with the direct solver's memory code, nothing kept; the next set-up succeeds.
TEST(Smaggr, FailedCoarsestFactorization) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_2d(20, 20, Storage::full);
  SmatPtr A = to_smat(m);
  SmaggrPtr ml = configured({50, 5, 0.02, 0.5});
  vdx::driver::testing::fail_next_factor_allocation();
  EXPECT_EQ(smaggr_setup_matrix(ml.get(), A.get(), 1), -2);
  EXPECT_EQ(ml->nlevels, 0);
  EXPECT_EQ(ml->levels, nullptr);
  ASSERT_EQ(smaggr_setup_matrix(ml.get(), A.get(), 1), 1);
  EXPECT_GE(ml->nlevels, 2);
}

// A refused allocation anywhere in the set-up is a failed set-up (-2, or the direct solver's
// code for its own allocations) that keeps nothing.
TEST(Smaggr, RefusedAllocationsLeaveNothing) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_2d(9, 9, Storage::full);
  SmatPtr A = to_smat(m);
  SmaggrPtr ml = configured({10, 5, 0.02, 0.5});
  const std::int64_t total =
      vdx::test::count_allocations([&] { ASSERT_EQ(smaggr_setup_matrix(ml.get(), A.get(), 1), 1); });
  ASSERT_GT(total, 0);
  int failed = 0;
  for (std::int64_t k = 1; k <= total; ++k) {
    int result = 0;
    {
      vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
      result = smaggr_setup_matrix(ml.get(), A.get(), 1);
    }
    if (result != 1) {
      ++failed;
      EXPECT_LT(result, 0) << k;
      EXPECT_EQ(ml->nlevels, 0) << k;
    }
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
