// The tentative-pivoting incomplete LDL^T factorization and its kind ILDLT_SP: exact factors
// with nothing dropped (P A P^T = L D L^T, inertia, log-determinant, SQMR in at most two
// steps), the Schur part, the compensation invariant, the fill limit, the pivot choices, the
// refusals and the statistics, through the kind made by name and through the factorization.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/precon/ildlt/precon_ildlt_sp.h"
#include "iterative/precon/ildlt/precon_ildlt_stpiv.h"
#include "iterative/precon/ildlt/precon_ildlt_stpiv_factorize.h"
#include "iterative/precon/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/records_fixture.h"
#include "iterative/runtime/mork_runtime.h"
#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"

namespace {

using cplx = std::complex<double>;
using vdx::test::Storage;
using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

// A dense complex copy of a square smat (symmetric storage mirrored).
struct Dense {
  int n = 0;
  std::vector<cplx> a;
  explicit Dense(int size) : n(size), a(static_cast<std::size_t>(size) * size) {}
  cplx& at(int i, int j) { return a[static_cast<std::size_t>(i) * n + j]; }
  cplx at(int i, int j) const { return a[static_cast<std::size_t>(i) * n + j]; }
  double max_abs() const {
    double m = 0;
    for (const cplx& z : a) m = std::max(m, std::abs(z));
    return m;
  }
};

cplx value(const smat* A, std::int64_t s) {
  return A->is_complex ? cplx(A->a[2 * s], A->a[2 * s + 1]) : cplx(A->a[s], 0.0);
}

Dense dense_of(const smat* A) {
  Dense d(static_cast<int>(A->m));
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t s = A->ia[i]; s < A->ia[i + 1]; ++s) {
      const int j = A->ja[s];
      d.at(static_cast<int>(i), j) = value(A, s);
      if (A->sym) d.at(j, static_cast<int>(i)) = value(A, s);
    }
  return d;
}

Dense product(const Dense& X, const Dense& Y) {
  Dense Z(X.n);
  for (int i = 0; i < X.n; ++i)
    for (int k = 0; k < X.n; ++k) {
      const cplx x = X.at(i, k);
      if (x == 0.0) continue;
      for (int j = 0; j < X.n; ++j) Z.at(i, j) += x * Y.at(k, j);
    }
  return Z;
}

// The record's L D L^T against P A P^T: the largest entry of the difference over the largest
// entry of |L| |D| |L|^T (the size of the products the factor forms; at least max |A|).
// *growth receives that size over max |A|.
double factor_error(const ildlt_info* info, const smat* A, double* growth = nullptr) {
  smat* Lr = precon_ildlt_stpiv_get_L(info);
  smat* Dr = precon_ildlt_stpiv_get_D(info);
  const int n = static_cast<int>(A->m);
  Dense L(n), Lt(n), aL(n), aLt(n);
  for (int k = 0; k < n; ++k)
    for (std::int64_t s = Lr->ia[k]; s < Lr->ia[k + 1]; ++s) {
      L.at(Lr->ja[s], k) = value(Lr, s);
      Lt.at(k, Lr->ja[s]) = value(Lr, s);
      aL.at(Lr->ja[s], k) = std::abs(value(Lr, s));
      aLt.at(k, Lr->ja[s]) = std::abs(value(Lr, s));
    }
  const Dense D = dense_of(Dr);
  Dense aD(n);
  for (std::size_t q = 0; q < D.a.size(); ++q) aD.a[q] = std::abs(D.a[q]);
  const Dense LDLt = product(product(L, D), Lt);
  const double size = product(product(aL, aD), aLt).max_abs();
  const Dense Ad = dense_of(A);
  const std::int32_t* p = info->perm->p;
  double err = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) err = std::max(err, std::abs(LDLt.at(p[i], p[j]) - Ad.at(i, j)));
  smat_free(Lr);
  smat_free(Dr);
  const double scale = std::max(size, Ad.max_abs());
  if (growth) *growth = scale / Ad.max_abs();
  return err / scale;
}

vdx::test::DenseMatrix<double> reference_of(const smat* A) {
  const Dense d = dense_of(A);
  vdx::test::DenseMatrix<double> r(d.n, d.n);
  for (int i = 0; i < d.n; ++i)
    for (int j = 0; j < d.n; ++j) r(i, j) = d.at(i, j).real();
  return r;
}

// A record for the factorization itself.
struct Record {
  ildlt_info* info = static_cast<ildlt_info*>(_mork_calloc(1, sizeof(ildlt_info)));
  ~Record() { precon_ildlt_stpiv_fact_free(info, 0); }
  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
};

ildlt_args exact_args() {
  ildlt_args a;
  a.drop = 0.0;
  a.fill = -1.0;  // n
  a.kappa = -1.0;
  return a;
}

void load(System& s, const char* name) { vdx::test::krylov::from_file_with_diagonal(s, name); }

void dense_system(System& s, int n, const std::vector<double>& rows) {
  std::vector<cplx> z(rows.begin(), rows.end());
  vdx::test::krylov::dense_system(s, n, true, z, false);
}

enum class Source { laplace2d, kkt, tumor, cg20, zero_diag4 };

struct ExactCase {
  const char* name;
  Source source;
  int mode_2x2 = 1;
};

void make(System& s, Source src) {
  switch (src) {
    case Source::laplace2d:
      vdx::test::krylov::from_generated(s, vdx::test::shifted_indefinite_laplacian_2d(14, 14, 0.7, Storage::upper),
                                        true);
      break;
    case Source::kkt:
      vdx::test::krylov::from_generated(s, vdx::test::kkt_saddle_point(40, 15, 7, 0.0, Storage::upper), true);
      break;
    case Source::tumor:
      load(s, "tumorAntiAngiogenesis_2.mtx");
      break;
    case Source::cg20:
      load(s, "cg20.mtx");
      break;
    case Source::zero_diag4:
      // A zero diagonal entry whose neighbour makes a 2x2 pivot with it.
      dense_system(s, 4, {0, 1, 0, 0, 1, 2, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4});
      break;
  }
}

class ExactFactor : public vdx::test::MorkRecords, public ::testing::WithParamInterface<ExactCase> {};

// With nothing dropped and no fill limit, ILDLT_SP made by name factors P A P^T exactly; the
// real factors count the dense inertia and log-determinant, and SQMR converges in <= 2 steps.
TEST_P(ExactFactor, ReproducesTheMatrix) {
  const ExactCase& c = GetParam();
  System s;
  make(s, c.source);
  precon* P = precon_new_by_name("ILDLT_SP");
  ASSERT_NE(P, nullptr);
  EXPECT_STREQ(P->name, "ILDLT_STPIV");
  P->dpar[0] = 0.0;
  P->dpar[1] = static_cast<double>(s.n);
  P->ipar[3] = c.mode_2x2;
  const int slots = precon_setup(P, s.A);
  ASSERT_GE(slots, 1) << c.name;
  EXPECT_EQ(P->ipar[7], slots);
  const auto* info = static_cast<const ildlt_info*>(P->M);
  EXPECT_EQ(perm_is_consistent(info->perm), 1);
  double growth = 1.0;
  EXPECT_LT(factor_error(info, s.A, &growth), 1e-12) << c.name;
  if (!s.cpx) {
    const auto ref = reference_of(s.A);
    const vdx::test::Inertia in = vdx::test::inertia(ref);
    EXPECT_EQ(in.zero, 0);
    EXPECT_EQ(info->n_pos, in.positive) << c.name;
    EXPECT_EQ(info->n_neg, in.negative) << c.name;
    const double ld = vdx::test::log_determinant(ref).log_abs;
    // Pivots formed through cancellation carry the factor's growth in their rounding.
    EXPECT_NEAR(info->log_det, ld, 1e-10 * std::max(1.0, std::fabs(ld)) * growth) << c.name << ", growth " << growth;
  } else {
    EXPECT_EQ(info->n_pos, 0);
    EXPECT_EQ(info->n_neg, 0);
    EXPECT_EQ(info->log_det, 0.0);
  }
  Vec b(s.n, s.cpx), x(s.n, s.cpx);
  vdx::test::krylov::fill_rhs(b, 5);
  solver* S = solver_new("SQMR");
  solver_set_maxiter(S, 2);
  solver_set_epsilon(S, 1e-10);
  solver_set_precon(S, P);
  const int steps = solver_solve(S, s.A, x, b);
  EXPECT_LE(steps, 2) << c.name;
  EXPECT_LT(s.relative_residual(x, b), 1e-9) << c.name;
  solver_free(S);
  precon_free(P, -1);
}

const ExactCase kExact[] = {
    {"shifted_laplacian", Source::laplace2d},
    {"kkt", Source::kkt},
    {"tumorAntiAngiogenesis_2", Source::tumor},
    {"cg20", Source::cg20},
    {"zero_diagonal_2x2", Source::zero_diag4},
    {"kkt_max_dominance", Source::kkt, 3},
    {"zero_diagonal_max_dominance", Source::zero_diag4, 3},
};
INSTANTIATE_TEST_SUITE_P(IldltSp, ExactFactor, ::testing::ValuesIn(kExact),
                         [](const ::testing::TestParamInfo<ExactCase>& i) { return std::string(i.param.name); });

class IldltFactorize : public vdx::test::MorkRecords {};

// SQMR with a preconditioner made by name (defaults) to 1e-8: the steps, or -1 when the
// residual recomputed by the public interface misses the tolerance or disagrees with the
// reported one.
int sqmr_steps(System& s, const char* kind, int maxiter) {
  precon* P = precon_new_by_name(kind);
  EXPECT_NE(P, nullptr);
  EXPECT_GE(precon_setup(P, s.A), 1) << kind;
  Vec b(s.n, s.cpx), x(s.n, s.cpx);
  vdx::test::krylov::fill_rhs(b, 9);
  solver* S = solver_new("SQMR");
  solver_set_maxiter(S, maxiter);
  solver_set_epsilon(S, 1e-8);
  solver_set_precon(S, P);
  const int steps = solver_solve(S, s.A, x, b);
  const double rel = s.relative_residual(x, b);
  EXPECT_LT(rel, 1e-8) << kind << " after " << steps << " steps";
  EXPECT_NEAR(rel, S->rel_residual, 1e-9) << kind;
  solver_free(S);
  precon_free(P, -1);
  return rel < 1e-8 ? steps : -1;
}

struct ConvergenceCase {
  const char* name;
  int grid;           // 3D shifted Laplacian of grid^3 unknowns, -g a complex symmetric 2D one
                      // of g^2, 0 for a file
  double shift;
  const char* file;
  int maxiter;
  // Compare with SQMR + DIAG on the same system. On 40^3 SQMR + DIAG ends on its
  // no-improvement stop before 1e-8 with this right-hand side, so there is nothing to compare
  // (the benchmark compares the two with b = A·1: 24 steps against 110).
  bool against_diag = true;
};

class Converges : public vdx::test::MorkRecords, public ::testing::WithParamInterface<ConvergenceCase> {};

// With its defaults (drop 1e-3, fill 10) ILDLT_SP makes SQMR converge; on the shifted Laplacian
// in at most a third of the steps DIAG needs.
TEST_P(Converges, WithTheDefaults) {
  const ConvergenceCase& c = GetParam();
  System s;
  if (c.grid > 0)
    vdx::test::krylov::from_generated(s, vdx::test::laplacian_3d(c.grid, c.grid, c.grid, Storage::upper, c.shift),
                                      true);
  else if (c.grid < 0)
    vdx::test::krylov::shifted_laplacian(s, -c.grid, c.shift, true, 0.05);
  else
    load(s, c.file);
  const int steps = sqmr_steps(s, "ILDLT_SP", c.maxiter);
  EXPECT_GE(steps, 1) << c.name;
  EXPECT_LE(steps, c.maxiter) << c.name;
  if (c.grid > 0 && c.against_diag) {
    const int diag = sqmr_steps(s, "DIAG", 5000);
    EXPECT_LE(3 * steps, diag) << c.name << ": " << steps << " against DIAG's " << diag;
  }
}

const ConvergenceCase kConvergence[] = {
    // One negative eigenvalue each (the smallest ones lie at 0.102 and 0.205, at 0.047 and
    // 0.095, and at 0.0176 and 0.0352).
    {"laplace3d_16_shift_0_15", 16, 0.15, nullptr, 200},
    {"laplace3d_24_shift_0_07", 24, 0.07, nullptr, 200},
    {"laplace3d_40_shift_0_025", 40, 0.025, nullptr, 200, false},
    {"sqd_ksip_2x2_it0", 0, 0.0, "sqd_ksip_2x2_it0.mtx", 300},
    {"complex_shifted_laplacian_2d", -40, 0.3, nullptr, 300},
    {"sqd_dual1_2x2_it0", 0, 0.0, "sqd_dual1_2x2_it0.mtx", 300},
};
INSTANTIATE_TEST_SUITE_P(IldltSp, Converges, ::testing::ValuesIn(kConvergence),
                         [](const ::testing::TestParamInfo<ConvergenceCase>& i) { return std::string(i.param.name); });

// The 4 x 4 matrix with a zero first pivot takes a 2x2 block on rows 0 and 1.
TEST_F(IldltFactorize, ZeroDiagonalNeighbourMakesA2x2Pivot) {
  System s;
  make(s, Source::zero_diag4);
  Record r;
  ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, exact_args(), s.A), 1);
  EXPECT_TRUE(bitvec_is_set(r.info->is_2x2, 0));
  EXPECT_TRUE(bitvec_is_set(r.info->is_2x2, 1));
  EXPECT_FALSE(bitvec_is_set(r.info->is_2x2, 3));
  EXPECT_LT(factor_error(r.info, s.A), 1e-14);
}

// The pivot-choice cases: which rows end up in 2x2 blocks, and where a row is factored.
struct PivotCase {
  const char* name;
  int n;
  std::vector<double> rows;
  double t2x2;
  std::vector<int> blocks;     // first rows of the expected 2x2 blocks (in the factor's order)
  std::vector<int> positions;  // expected final position of each row of A
};

class PivotChoice : public vdx::test::MorkRecords, public ::testing::WithParamInterface<PivotCase> {};

TEST_P(PivotChoice, TakesTheExpectedPivots) {
  const PivotCase& c = GetParam();
  System s;
  dense_system(s, c.n, c.rows);
  Record r;
  ildlt_args a = exact_args();
  a.t2x2 = c.t2x2;
  ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, a, s.A), 1);
  std::vector<int> blocks;
  for (int k = 0; k < c.n; ++k)
    if (bitvec_is_set(r.info->is_2x2, k)) blocks.push_back(k++);
  EXPECT_EQ(blocks, c.blocks) << c.name;
  std::vector<int> pos(r.info->perm->p, r.info->perm->p + c.n);
  EXPECT_EQ(pos, c.positions) << c.name;
  EXPECT_LT(factor_error(r.info, s.A), 1e-13) << c.name;
}

const PivotCase kPivots[] = {
    // The (1,0) entry is 0: no 2x2 trial; the small pivot 0.005 is delayed to the end.
    {"a_zero", 3, {0.005, 0, 0, 0, 1, 1, 0, 1, 3}, 0.1, {}, {2, 0, 1}},
    // t2x2 = 0 switches 2x2 pivots off: the zero pivot is delayed and then factored last.
    {"t2x2_zero", 3, {0.0, 1, 0, 1, 2, 0, 0, 0, 1}, 0.0, {}, {2, 0, 1}},
    // A strong coupling gives a 2x2 block on rows 0, 1.
    {"tridiagonal_2x2", 3, {0.5, 3, 0, 3, 0.5, 1, 0, 1, 3}, 0.1, {0}, {0, 1, 2}},
    // The last column is always a 1x1 pivot, however strong its coupling.
    {"last_column_1x1", 3, {2, 0, 0, 0, 2, 0, 0, 0, 2}, 0.1, {}, {0, 1, 2}},
    // 0 < |d| < 0.01 with kappa off: delayed although it passes t1x1.
    {"small_pivot_delayed", 3, {0.001, 0, 0, 0, 1, 0, 0, 0, 1}, 0.1, {}, {2, 0, 1}},
};
INSTANTIATE_TEST_SUITE_P(IldltFactorize, PivotChoice, ::testing::ValuesIn(kPivots),
                         [](const ::testing::TestParamInfo<PivotCase>& i) { return std::string(i.param.name); });

// With the Schur flag, the delayed rows leave their exact Schur complement A22 - A21 A11^-1 A12
// (drop 0), and the level split hands it over: rows delayed for a zero pivot (t1x1) and rows
// delayed by a small kappa, 1x1 pivots only or with 2x2 trials.
struct SchurCase {
  const char* name;
  bool kkt;        // the saddle-point matrix with its dual rows first, else a shifted Laplacian
  double kappa;
  double t2x2;
};

class SchurPart : public vdx::test::MorkRecords, public ::testing::WithParamInterface<SchurCase> {};

TEST_P(SchurPart, IsTheDenseSchurComplement) {
  const SchurCase& c = GetParam();
  System s;
  Record r;
  if (c.kkt) {
    const int np = 30, nd = 10;
    vdx::test::krylov::from_generated(s, vdx::test::kkt_saddle_point(np, nd, 3, 0.0, Storage::upper), true);
    std::vector<std::int32_t> start(np + nd);
    for (int i = 0; i < np; ++i) start[i] = nd + i;
    for (int i = 0; i < nd; ++i) start[np + i] = i;
    r.info->perm = perm_new_copy_from(np + nd, start.data());
    r.info->own_perm = 1;
  } else {
    vdx::test::krylov::from_generated(s, vdx::test::shifted_indefinite_laplacian_2d(8, 8, 1.5, Storage::upper), true);
  }
  const int n = s.n;
  ildlt_args a = exact_args();
  a.t2x2 = c.t2x2;
  a.kappa = c.kappa;
  a.schur_flag = 1;
  ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, a, s.A), 1);
  const int nd = r.info->n_delayed;
  ASSERT_GT(nd, 0) << c.name;
  ASSERT_LT(nd, n) << c.name;
  if (c.t2x2 > 1.0) {  // the strong 2x2 trials factor blocks (and delay pairs)
    int rows_2x2 = 0;
    for (int k = 0; k < n - nd; ++k) rows_2x2 += bitvec_is_set(r.info->is_2x2, k);
    EXPECT_GT(rows_2x2, 0) << c.name;
  }
  // Dense reference in the final order.
  const Dense Ad = dense_of(s.A);
  std::vector<int> at(n);
  for (int i = 0; i < n; ++i) at[r.info->perm->p[i]] = i;
  vdx::test::DenseMatrix<double> Pd(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Pd(i, j) = Ad.at(at[i], at[j]).real();
  const auto S = vdx::test::schur_complement(Pd, nd);
  smat *V = nullptr, *Ss = nullptr;
  precon_ildlt_stpiv_fc_split(r.info, n - nd, &V, &Ss);
  ASSERT_NE(Ss, nullptr);
  const Dense Sd = dense_of(Ss);
  double err = 0, big = 0;
  for (int i = 0; i < nd; ++i)
    for (int j = 0; j < nd; ++j) {
      err = std::max(err, std::abs(Sd.at(i, j).real() - S(i, j)));
      big = std::max(big, std::fabs(S(i, j)));
    }
  EXPECT_LT(err, 1e-10 * std::max(1.0, big)) << c.name << ", " << nd << " delayed";
  smat_free(V);
  smat_free(Ss);
}

const SchurCase kSchur[] = {
    {"zero_pivots_delayed", true, -1.0, 0.0},
    {"kappa_1x1", false, 1.2, 0.0},
    {"kappa_with_2x2_trials", false, 1.2, 10.0},
};
INSTANTIATE_TEST_SUITE_P(IldltFactorize, SchurPart, ::testing::ValuesIn(kSchur),
                         [](const ::testing::TestParamInfo<SchurCase>& i) { return std::string(i.param.name); });

// Every pivot delayed: the whole matrix is the Schur part and the split hands it over intact.
TEST_F(IldltFactorize, AllDelayedLeavesTheWholeMatrix) {
  System s;
  dense_system(s, 4, {0, 1, 0, 2, 1, 0, 3, 0, 0, 3, 0, 1, 2, 0, 1, 0});
  Record r;
  ildlt_args a = exact_args();
  a.t2x2 = 0.0;
  a.schur_flag = 1;
  ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, a, s.A), 1);
  ASSERT_EQ(r.info->n_delayed, 4);
  std::vector<int> at(4);
  for (int i = 0; i < 4; ++i) at[r.info->perm->p[i]] = i;
  smat *V = nullptr, *Ss = nullptr;
  precon_ildlt_stpiv_fc_split(r.info, 0, &V, &Ss);
  const Dense Sd = dense_of(Ss), Ad = dense_of(s.A);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(Sd.at(i, j), Ad.at(at[i], at[j])) << i << "," << j;
  smat_free(V);
  smat_free(Ss);
}

// With compensation for a target t, L D L^T t = A t whatever was dropped or clipped, for both
// drop styles and for 1x1 and 2x2 pivots.
TEST_F(IldltFactorize, CompensationKeepsTheTargetProduct) {
  for (const bool tumor : {false, true}) {
    System s;
    if (tumor)
      load(s, "tumorAntiAngiogenesis_2.mtx");
    else
      vdx::test::krylov::from_generated(s, vdx::test::shifted_indefinite_laplacian_2d(12, 12, 0.3, Storage::upper),
                                        true);
    const int n = s.n;
    for (int style = 0; style < 2; ++style)
      for (int target = 0; target < 2; ++target) {
        const std::string what = std::string(tumor ? "tumor" : "laplace") + " style " + std::to_string(style) +
                                 " target " + std::to_string(target);
        Vec t(n, false);
        for (int i = 0; i < n; ++i) t.v->v[i] = target == 0 ? 1.0 : 1.0 + 0.5 * std::sin(1.0 + i);
        Record r;
        ildlt_args a = exact_args();
        a.drop_style = style;
        a.drop = style == 0 ? 0.05 : 0.5;
        a.fill = 2.0;
        a.compensation = 1 + target;
        a.compens_target = t;
        ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, a, s.A), 1) << what;
        smat* Lr = precon_ildlt_stpiv_get_L(r.info);
        smat* Dr = precon_ildlt_stpiv_get_D(r.info);
        // u = P t, then L D L^T u against P A t.
        std::vector<double> u(n), y(n, 0.0), z(n, 0.0), w(n, 0.0);
        const std::int32_t* p = r.info->perm->p;
        for (int i = 0; i < n; ++i) u[p[i]] = t.v->v[i];
        for (int k = 0; k < n; ++k)  // y = L^T u
          for (std::int64_t q = Lr->ia[k]; q < Lr->ia[k + 1]; ++q) y[k] += Lr->a[q] * u[Lr->ja[q]];
        for (int k = 0; k < n; ++k)  // z = D y
          for (std::int64_t q = Dr->ia[k]; q < Dr->ia[k + 1]; ++q) {
            const int j = Dr->ja[q];
            z[k] += Dr->a[q] * y[j];
            if (j != k) z[j] += Dr->a[q] * y[k];
          }
        for (int k = 0; k < n; ++k)  // w = L z
          for (std::int64_t q = Lr->ia[k]; q < Lr->ia[k + 1]; ++q) w[Lr->ja[q]] += Lr->a[q] * z[k];
        // The products' size: |L| |D| |L|^T |t|.
        std::vector<double> ay(n, 0.0), az(n, 0.0), aw(n, 0.0);
        for (int k = 0; k < n; ++k)
          for (std::int64_t q = Lr->ia[k]; q < Lr->ia[k + 1]; ++q) ay[k] += std::fabs(Lr->a[q] * u[Lr->ja[q]]);
        for (int k = 0; k < n; ++k)
          for (std::int64_t q = Dr->ia[k]; q < Dr->ia[k + 1]; ++q) {
            const int j = Dr->ja[q];
            az[k] += std::fabs(Dr->a[q]) * ay[j];
            if (j != k) az[j] += std::fabs(Dr->a[q]) * ay[k];
          }
        for (int k = 0; k < n; ++k)
          for (std::int64_t q = Lr->ia[k]; q < Lr->ia[k + 1]; ++q) aw[Lr->ja[q]] += std::fabs(Lr->a[q]) * az[k];
        Vec At(n, false);
        smat_vecmul(At, s.A, t);
        double err = 0, big = 0;
        for (int i = 0; i < n; ++i) {
          err = std::max(err, std::fabs(w[p[i]] - At.v->v[i]));
          big = std::max({big, std::fabs(At.v->v[i]), aw[p[i]]});
        }
        EXPECT_LT(err, 1e-12 * big) << what;
        EXPECT_GT(factor_error(r.info, s.A), 1e-6) << what << ": something was dropped";
        smat_free(Lr);
        smat_free(Dr);
      }
  }
}

// The fill limit: a column with exactly max_fill entries is kept whole, one more clips one.
TEST_F(IldltFactorize, FillLimitClipsOnlyBeyondMaxFill) {
  const int m = 6, n = m + 1;
  std::vector<double> rows(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i) * n + i] = 10.0;
  for (int j = 1; j < n; ++j) rows[j] = rows[static_cast<std::size_t>(j) * n] = 1.0 + 0.1 * j;
  System s;
  dense_system(s, n, rows);
  const double nnz_full = n + 2.0 * m;
  for (int want : {m, m - 1}) {
    Record r;
    ildlt_args a = exact_args();
    a.fill = (want + 0.5) * n / nnz_full;
    ASSERT_EQ(vdx::mork::ildlt::ildlt_max_fill(s.A, a.fill), want);
    ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, a, s.A), 1);
    EXPECT_EQ(r.info->L->ia[1] - r.info->L->ia[0], want);
  }
}

// The factor does not depend on the log level.
TEST_F(IldltFactorize, FactorIsTheSameAtEveryLogLevel) {
  vdx::test::TemporaryWorkingDirectory cwd;
  System s;
  make(s, Source::kkt);
  std::vector<std::vector<double>> values;
  std::vector<std::vector<std::int32_t>> rows;
  for (int level : {0, 2}) {
    mork_debug_set_level(level);
    Record r;
    ildlt_args a;
    ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, a, s.A), 1);
    const smat* L = r.info->L;
    values.emplace_back(L->a, L->a + L->ia[L->m]);
    rows.emplace_back(L->ja, L->ja + L->ia[L->m]);
    values.back().insert(values.back().end(), r.info->D->v, r.info->D->v + r.info->D->n);
  }
  mork_debug_set_level(1);
  EXPECT_EQ(0, std::memcmp(values[0].data(), values[1].data(), values[0].size() * sizeof(double)));
  EXPECT_EQ(values[0].size(), values[1].size());
  EXPECT_EQ(rows[0], rows[1]);
}

// The refusals: a failed set-up (or a null create_param) with nothing changed.
struct Refusal {
  const char* name;
  int drop_style, small_pivot_mode, mode_2x2, max_fill_strat, compensation;
  int target;  // 0 none, 1 wrong length, 2 a zero entry
  bool complex_matrix;
  bool missing_diagonal;
  bool at_create;  // refused by create_param already
};

class Refusals : public vdx::test::MorkRecords, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, FailTheSetUpCleanly) {
  const Refusal& c = GetParam();
  System s;
  if (c.missing_diagonal) {
    // Row 1 has no diagonal entry.
    s.n = 3;
    s.sym = true;
    s.ia = {0, 2, 3, 4};
    s.ja = {0, 1, 2, 2};
    s.a = {1, 1, 1, 2};
    s.finish();
  } else {
    vdx::test::krylov::shifted_laplacian(s, 4, 0.5, c.complex_matrix, 0.1);
  }
  Vec target(c.target == 1 ? s.n - 1 : s.n, s.cpx, 1.0);
  if (c.target == 2) target.v->v[0] = target.v->v[1] = 0.0;
  std::vector<std::int32_t> order(s.n);
  for (int i = 0; i < s.n; ++i) order[i] = s.n - 1 - i;
  perm* p = perm_new_copy_from(s.n, order.data());
  const std::vector<double> before(s.a);
  precon* P = precon_ildlt_stpiv_create_param(c.drop_style, c.small_pivot_mode, c.mode_2x2, c.max_fill_strat,
                                              c.compensation, c.target ? target.v : nullptr, 0.0, 1e-8, 0.1, 10.0, p,
                                              s.cpx);
  if (c.at_create) {
    EXPECT_EQ(P, nullptr) << c.name;
  } else {
    ASSERT_NE(P, nullptr) << c.name;
    EXPECT_EQ(precon_ildlt_stpiv_setup(P, s.A), 0) << c.name;
    const auto* info = static_cast<const ildlt_info*>(P->M);
    EXPECT_EQ(info->L, nullptr);
    EXPECT_EQ(info->D, nullptr);
    precon_ildlt_stpiv_free(P, -1);
  }
  EXPECT_EQ(std::vector<std::int32_t>(p->p, p->p + s.n), order) << c.name;
  EXPECT_EQ(s.a, before);
  perm_free(p);
}

const Refusal kRefusals[] = {
    {"drop_style_2", 2, 2, 1, 1, 0, 0, false, false, true},
    {"drop_style_3", 3, 2, 1, 1, 0, 0, false, false, true},
    {"mode_2x2_0", 0, 2, 0, 1, 0, 0, false, false, true},
    {"mode_2x2_2", 0, 2, 2, 1, 0, 0, false, false, true},
    {"mode_2x2_4", 0, 2, 4, 1, 0, 0, false, false, true},
    {"fill_strategy_0", 0, 2, 1, 0, 0, 0, false, false, true},
    {"compensation_3", 0, 2, 1, 1, 3, 0, false, false, true},
    {"target_wrong_length", 0, 2, 1, 1, 1, 1, false, false, false},
    {"target_zero_entry", 0, 2, 1, 1, 2, 2, false, false, false},
    {"dominance_on_complex", 0, 2, 3, 1, 0, 0, true, false, true},
    {"missing_diagonal", 0, 2, 1, 1, 0, 0, false, true, false},
};
INSTANTIATE_TEST_SUITE_P(IldltSp, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// A real zero pivot accepted in place (small-pivot mode 0) fills the factor with non-finite
// values: the set-up fails and leaves no factor.
TEST_F(IldltFactorize, NonFiniteFactorFailsTheSetUp) {
  System s;
  dense_system(s, 2, {0, 1, 1, 0});
  precon* P = precon_ildlt_stpiv_create_param(0, 0, 1, 1, 0, nullptr, 0.0, 1e-8, 0.0, 10.0, nullptr, 0);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(precon_ildlt_stpiv_setup(P, s.A), 0);
  EXPECT_EQ(static_cast<const ildlt_info*>(P->M)->L, nullptr);
  precon_ildlt_stpiv_free(P, -1);
}

// A complex pivot that is exactly 0 is never accepted: small-pivot mode 2 delays it (and the
// factor is exact), mode 1 perturbs it to t1x1, mode 0 fails the set-up.
TEST_F(IldltFactorize, ZeroComplexPivotIsDelayedPerturbedOrRefused) {
  System s;
  vdx::test::krylov::dense_system(s, 2, true, {0.0, cplx(1, 1), cplx(1, 1), cplx(2, -1)}, true);
  for (int mode : {2, 1, 0}) {
    precon* P = precon_ildlt_stpiv_create_param(0, mode, 1, 1, 0, nullptr, 0.0, 1e-8, 0.0, -1.0, nullptr, 1);
    ASSERT_NE(P, nullptr);
    const int slots = precon_ildlt_stpiv_setup(P, s.A);
    const auto* info = static_cast<const ildlt_info*>(P->M);
    if (mode == 0) {
      EXPECT_EQ(slots, 0);
    } else {
      ASSERT_GE(slots, 1) << mode;
      if (mode == 2) {
        EXPECT_EQ(info->perm->p[0], 1);
        EXPECT_LT(factor_error(info, s.A), 1e-15);
      } else {
        EXPECT_EQ(std::abs(vdx::mork::ildlt::values<cplx>(info->D)[0]), 1e-8);
      }
    }
    precon_ildlt_stpiv_free(P, -1);
  }
}

// A matrix of order 0 gives an empty factor whose apply returns an empty vector.
TEST_F(IldltFactorize, EmptyMatrixGivesAnEmptyFactor) {
  System s;
  dense_system(s, 0, {});
  precon* P = precon_new_by_name("ILDLT_SP");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(precon_setup(P, s.A), 1);
  Vec b(0, false);
  vec* x = precon_ildlt_stpiv_apply(nullptr, P, b);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->n, 0);
  vec_release(x);
  precon_free(P, -1);
}

}  // namespace

namespace {

std::string log_text() {
  std::ifstream f("./vandrix-ml.out");
  std::stringstream ss;
  ss << f.rdbuf();
  // Times are masked: "took 0.0123 secs" reads "took <t> secs".
  std::string text = ss.str();
  const std::string key = "took ";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t from = at + key.size();
    std::size_t end = from;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    if (end > from && text.compare(end, 5, " secs") == 0) text.replace(from, end - from, "<t>");
  }
  return text;
}

// The statistics block of a factorization that delays a small pivot it can only factor last.
TEST_F(IldltFactorize, StatisticsBlockMatchesItsGoldenText) {
  System s;
  dense_system(s, 3, {0.001, 0, 0, 0, 1, 0.5, 0, 0.5, 1});
  Record r;
  ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, exact_args(), s.A), 1);
  const std::string golden =
      "[VANDRIX/ML]>> Setting up incomplete LDL^T STPIV (drop: 0.0e+00, -1.0e+00;  1x1: 1.0e-08;  2x2: 1.0e-01) ...\n"
      "[VANDRIX/ML]>> ERROR: SHOULD NOT HAPPEN...\n"
      "[VANDRIX/ML]>> [ILDLT_STPIV finished.  nnz(L): 1,  mat: 4  (  25.00%).]\n"
      "[VANDRIX/ML]>> ILDLT_STPIV took <t> secs.\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Number of 2x2 pivots:               0\n"
      "[VANDRIX/ML]>> Perms for 2x2 pivoting:             0    (  0.00%)\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Perturbed scalar pivots:            0    (first: -1)\n"
      "[VANDRIX/ML]>> Delayed scalar pivots:              1    (first: 0)\n"
      "[VANDRIX/ML]>> Delayed  2x2   pivots:              0\n"
      "[VANDRIX/ML]>> Bad delayed scalar pivots:          1    (smallest: 1.00e-03)\n"
      "[VANDRIX/ML]>> Delayed 1x1 eigenvalues:            2\n"
      "[VANDRIX/ML]>> Delayed 2x2 eigenvalues:            0\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Dropped 1x1 entries:                0 /        1 (  0.00%)\n"
      "[VANDRIX/ML]>> Dropped 2x1 entries:                0 /        0 (  0.00%)\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Number of clipped entries:          0 /        1 (  0.00%)\n"
      "[VANDRIX/ML]>> Number of clipped rows:             0\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Est. norm ||L^(-1)||:        1.00e+03\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Number of positive eig.:            3\n"
      "[VANDRIX/ML]>> Number of negative eig.:            0\n"
      "[VANDRIX/ML]>> Log of determinate     :     -7.20e+00\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Size of SCHUR complement:           0    (  0.00%)\n";
  EXPECT_EQ(log_text(), golden);
}

// A diagonal matrix gives a factor without slots.
TEST_F(IldltFactorize, DiagonalMatrixGivesADiagonalFactor) {
  System s;
  dense_system(s, 3, {2, 0, 0, 0, -3, 0, 0, 0, 0.5});
  Record r;
  ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, exact_args(), s.A), 1);
  EXPECT_EQ(r.info->L->ia[3], 0);
  EXPECT_EQ(r.info->L->nnz, 1u);
  EXPECT_EQ(r.info->n_pos, 2);
  EXPECT_EQ(r.info->n_neg, 1);
  EXPECT_NE(log_text().find("Factor is DIAGONAL!"), std::string::npos);
}

// create_param's permutation is the starting order, reordered in place and still the caller's
// after free; apply without x makes a new vector, with x overwrites it.
TEST_F(IldltFactorize, KindTakesTheCallersPermutationAndApplies) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 6, 0.4, false);
  std::vector<std::int32_t> order(s.n);
  for (int i = 0; i < s.n; ++i) order[i] = s.n - 1 - i;
  perm* p = perm_new_copy_from(s.n, order.data());
  precon* P = precon_ildlt_stpiv_create_param(0, 2, 1, 1, 0, nullptr, 0.0, 1e-8, 0.1, -1.0, p, 0);
  ASSERT_NE(P, nullptr);
  const int slots = precon_ildlt_stpiv_setup(P, s.A);
  ASSERT_GE(slots, 1);
  EXPECT_EQ(P->ipar[7], slots);
  EXPECT_EQ(precon_ildlt_stpiv_get_perm(P), p);
  EXPECT_EQ(perm_is_consistent(p), 1);
  const auto* info = static_cast<const ildlt_info*>(P->M);
  EXPECT_EQ(info->own_perm, 0);
  EXPECT_LT(factor_error(info, s.A), 1e-13);
  Vec b(s.n, false), y(s.n, false), Ax(s.n, false);
  vdx::test::krylov::fill_rhs(b, 2);
  vec* x = precon_ildlt_stpiv_apply(nullptr, P, b);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->n, s.n);
  EXPECT_EQ(precon_ildlt_stpiv_apply(y, P, b), y.v);
  EXPECT_EQ(0, std::memcmp(x->v, y.v->v, sizeof(double) * s.n));
  smat_vecmul(Ax, s.A, x);  // the exact factor solves A x = b
  for (int i = 0; i < s.n; ++i) EXPECT_NEAR(Ax.v->v[i], b.v->v[i], 1e-10);
  Vec short_b(s.n - 1, false);
  EXPECT_EQ(precon_ildlt_stpiv_apply(y, P, short_b), nullptr);
  vec_release(x);
  precon_ildlt_stpiv_free(P, -1);
  EXPECT_EQ(perm_is_consistent(p), 1);
  perm_free(p);
}

}  // namespace

// With inverse-based dropping and drop 0 nothing is dropped, also when the first pivot is a 2x2
// block whose norm estimate records only negative values (the 3 x 3 case), and on dense
// symmetric indefinite matrices (entries multiples of 1/2 in [-4, 4]) for 2x2 thresholds that
// take blocks.
struct DenseExactCase {
  const char* name;
  int n;            // with seed 0: the fixed 3 x 3 matrix
  unsigned seed;
  double t2x2;
  int drop_style;
};

class DenseExact : public vdx::test::MorkRecords, public ::testing::WithParamInterface<DenseExactCase> {};

TEST_P(DenseExact, FactorIsExact) {
  const DenseExactCase& c = GetParam();
  std::vector<double> rows;
  if (c.seed == 0) {
    rows = {-2, 2, -2, 2, 3, 1.5, -2, 1.5, -1};
  } else {
    rows.assign(static_cast<std::size_t>(c.n) * c.n, 0.0);
    unsigned x = c.seed;
    auto next = [&x] {
      x = x * 1664525u + 1013904223u;
      return std::round(8.0 * (static_cast<double>(x >> 8) / 8388608.0 - 1.0)) / 2.0;
    };
    for (int i = 0; i < c.n; ++i)
      for (int j = i; j < c.n; ++j)
        rows[static_cast<std::size_t>(i) * c.n + j] = rows[static_cast<std::size_t>(j) * c.n + i] = next();
    for (int i = 0; i < c.n; ++i)
      if (rows[static_cast<std::size_t>(i) * c.n + i] == 0.0) rows[static_cast<std::size_t>(i) * c.n + i] = 0.5;
  }
  System s;
  dense_system(s, c.n, rows);
  Record r;
  ildlt_args a = exact_args();
  a.t2x2 = c.t2x2;
  a.drop_style = c.drop_style;
  ASSERT_EQ(precon_ildlt_stpiv_factorize_args(r.info, a, s.A), 1);
  int rows_2x2 = 0;
  for (int k = 0; k < c.n; ++k) rows_2x2 += bitvec_is_set(r.info->is_2x2, k);
  if (c.seed == 0) {
    EXPECT_TRUE(bitvec_is_set(r.info->is_2x2, 0));
  }
  if (c.t2x2 >= 0.616) {
    EXPECT_GT(rows_2x2, 0) << c.name;
  }
  EXPECT_LT(factor_error(r.info, s.A), 1e-12) << c.name << ", " << rows_2x2 << " rows in 2x2 blocks";
}

const DenseExactCase kDenseExact[] = {
    {"leading_2x2_inverse_based", 3, 0, 0.616, 1},
    {"dense8_t0_1", 8, 11, 0.1, 1},
    {"dense8_t0_616", 8, 12, 0.616, 1},
    {"dense8_t1", 8, 13, 1.0, 1},
    {"dense24_t0_1", 24, 21, 0.1, 1},
    {"dense24_t0_616", 24, 22, 0.616, 1},
    {"dense24_t1", 24, 23, 1.0, 1},
    {"dense64_t0_616", 64, 31, 0.616, 1},
    {"dense64_t1_diag_based", 64, 32, 1.0, 0},
    {"dense24_t0_616_diag_based", 24, 22, 0.616, 0},
};
INSTANTIATE_TEST_SUITE_P(IldltFactorize, DenseExact, ::testing::ValuesIn(kDenseExact),
                         [](const ::testing::TestParamInfo<DenseExactCase>& i) { return std::string(i.param.name); });
