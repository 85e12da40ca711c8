// The tentative-pivoting incomplete LDL^T factorization and its kind ILDLT_SP: exact factors
// with nothing dropped (P A P^T = L D L^T, inertia, log-determinant, SQMR in at most two
// steps), the Schur part, the compensation invariant, the fill limit, the pivot choices, the
// refusals and the statistics, through the kind made by name and through the factorization.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/ildlt_kind_fixture.h"
#include "iterative/kinds/ildlt/precon_ildlt_sp.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_factorize.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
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

using namespace vdx::test::ildlt_kind;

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
  int variant = kIldltTentative;  // the factorization's variant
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
  a.variant = c.variant;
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
    // The column variant (its own estimates, column partners off) leaves the same Schur part.
    {"column_variant_zero_pivots_delayed", true, -1.0, 0.0, kIldltColumnPartner},
    {"column_variant_kappa", false, 1.2, 0.0, kIldltColumnPartner},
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
// drop styles, for 1x1 and 2x2 pivots and for the three variants.
TEST_F(IldltFactorize, CompensationKeepsTheTargetProduct) {
  for (const bool tumor : {false, true}) {
    System s;
    if (tumor)
      load(s, "tumorAntiAngiogenesis_2.mtx");
    else
      vdx::test::krylov::from_generated(s, vdx::test::shifted_indefinite_laplacian_2d(12, 12, 0.3, Storage::upper),
                                        true);
    const int n = s.n;
    for (int sv = 0; sv < 6; ++sv)
      for (int target = 0; target < 2; ++target) {
        // Both drop styles of the tentative, the column (with its partners) and the skipped variant.
        const int style = sv % 2, variant = sv / 2;
        const std::string what = std::string(tumor ? "tumor" : "laplace") + " style " + std::to_string(style) +
                                 " target " + std::to_string(target) + " variant " + std::to_string(variant);
        Vec t(n, false);
        for (int i = 0; i < n; ++i) t.v->v[i] = target == 0 ? 1.0 : 1.0 + 0.5 * std::sin(1.0 + i);
        Record r;
        ildlt_args a = exact_args();
        a.drop_style = style;
        a.drop = style == 0 ? 0.05 : 0.5;
        a.fill = 2.0;
        a.compensation = 1 + target;
        a.compens_target = t;
        a.variant = variant;
        if (variant == kIldltColumnPartner) a.mode_2x2 = 2;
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
  RefusalInputs in(c.missing_diagonal, c.complex_matrix, c.target);
  System& s = in.s;
  precon* P =
      precon_ildlt_stpiv_create_param(c.drop_style, c.small_pivot_mode, c.mode_2x2, c.max_fill_strat, c.compensation,
                                      c.target ? in.target : nullptr, 0.0, 1e-8, 0.1, 10.0, in.p, s.cpx);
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
  in.expect_unchanged(c.name);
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
  return vdx::test::mask_times(ss.str());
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
    rows = random_dense_symmetric(c.n, c.seed);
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

namespace {

// The matrices of the zero-pivot cases: [0]; the zero matrix of order 3 (every diagonal entry
// stored); a nonsingular 3 x 3 whose entry (2, 1), 1e-4 after the update of column 0, is
// dropped (below 1e-3 times the pivot 2), which leaves the last pivot exactly 0.
enum class ZeroPivotMatrix { one_zero, zero3, dropped3 };

void make(System& s, ZeroPivotMatrix m) {
  switch (m) {
    case ZeroPivotMatrix::one_zero:
      dense_system(s, 1, {0});
      break;
    case ZeroPivotMatrix::zero3:
      dense_system(s, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0});
      break;
    case ZeroPivotMatrix::dropped3:
      dense_system(s, 3, {1, 1, 1, 1, 3, 1.0001, 1, 1.0001, 1});
      break;
  }
}

struct ZeroPivotCase {
  const char* name;
  const char* kind;
  ZeroPivotMatrix matrix;
  int small_pivot_mode;  // 0 ignore, 1 perturb, 2 delay (skip)
  bool refused;
};

class ZeroPivot : public vdx::test::MorkRecords, public ::testing::WithParamInterface<ZeroPivotCase> {};

// A zero pivot that the small-pivot mode leaves in place (modes 0 and 2: ignored, or delayed
// until nothing follows it) fails the set-up with its error line and leaves no factor, so the
// apply is refused; mode 1 replaces it by -t1x1, and the factor applies finite values. Through
// the kinds made by name, as a host sets them up.
TEST_P(ZeroPivot, FailsTheSetUpUnlessReplaced) {
  const ZeroPivotCase& c = GetParam();
  System s;
  make(s, c.matrix);
  precon* P = precon_new_by_name(c.kind);
  ASSERT_NE(P, nullptr);
  P->ipar[2] = c.small_pivot_mode;
  const int result = precon_setup(P, s.A);
  const auto* info = static_cast<const ildlt_info*>(P->M);
  Vec b(s.n, false, 1.0), x(s.n, false, 7.0);
  if (c.refused) {
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(info->L, nullptr) << c.name;
    EXPECT_EQ(info->D, nullptr) << c.name;
    EXPECT_NE(log().find("zero pivot at"), std::string::npos) << c.name;
    EXPECT_EQ(precon_solve(x, P, b), nullptr) << c.name;
    for (int i = 0; i < s.n; ++i) EXPECT_EQ(x->v[i], 7.0) << c.name;
  } else {
    ASSERT_NE(info->L, nullptr) << c.name;
    EXPECT_EQ(log().find("zero pivot at"), std::string::npos) << c.name;
    ASSERT_EQ(precon_solve(x, P, b), x.v) << c.name;
    for (int i = 0; i < s.n; ++i) EXPECT_TRUE(std::isfinite(x->v[i])) << c.name << " " << i;
  }
  precon_free(P, -1);
}

const ZeroPivotCase kZeroPivots[] = {
    {"sp_one_zero_ignore", "ILDLT_SP", ZeroPivotMatrix::one_zero, 0, true},
    {"sp_one_zero_perturb", "ILDLT_SP", ZeroPivotMatrix::one_zero, 1, false},
    {"sp_one_zero_delay", "ILDLT_SP", ZeroPivotMatrix::one_zero, 2, true},
    {"sp_zero3_ignore", "ILDLT_SP", ZeroPivotMatrix::zero3, 0, true},
    {"sp_zero3_perturb", "ILDLT_SP", ZeroPivotMatrix::zero3, 1, false},
    {"sp_zero3_delay", "ILDLT_SP", ZeroPivotMatrix::zero3, 2, true},
    {"sp_dropped3_ignore", "ILDLT_SP", ZeroPivotMatrix::dropped3, 0, true},
    {"sp_dropped3_perturb", "ILDLT_SP", ZeroPivotMatrix::dropped3, 1, false},
    {"sp_dropped3_delay", "ILDLT_SP", ZeroPivotMatrix::dropped3, 2, true},
    {"cp_one_zero_ignore", "ILDLT_CP", ZeroPivotMatrix::one_zero, 0, true},
    {"cp_one_zero_perturb", "ILDLT_CP", ZeroPivotMatrix::one_zero, 1, false},
    {"cp_one_zero_delay", "ILDLT_CP", ZeroPivotMatrix::one_zero, 2, true},
    {"cp_zero3_ignore", "ILDLT_CP", ZeroPivotMatrix::zero3, 0, true},
    {"cp_zero3_perturb", "ILDLT_CP", ZeroPivotMatrix::zero3, 1, false},
    {"cp_zero3_delay", "ILDLT_CP", ZeroPivotMatrix::zero3, 2, true},
    {"cp_dropped3_ignore", "ILDLT_CP", ZeroPivotMatrix::dropped3, 0, true},
    {"cp_dropped3_perturb", "ILDLT_CP", ZeroPivotMatrix::dropped3, 1, false},
    {"cp_dropped3_delay", "ILDLT_CP", ZeroPivotMatrix::dropped3, 2, true},
    {"ws_one_zero_ignore", "ILDLT_WS", ZeroPivotMatrix::one_zero, 0, true},
    {"ws_one_zero_perturb", "ILDLT_WS", ZeroPivotMatrix::one_zero, 1, false},
    {"ws_one_zero_skip", "ILDLT_WS", ZeroPivotMatrix::one_zero, 2, true},
    {"ws_zero3_ignore", "ILDLT_WS", ZeroPivotMatrix::zero3, 0, true},
    {"ws_zero3_perturb", "ILDLT_WS", ZeroPivotMatrix::zero3, 1, false},
    {"ws_zero3_skip", "ILDLT_WS", ZeroPivotMatrix::zero3, 2, true},
};
INSTANTIATE_TEST_SUITE_P(IldltSp, ZeroPivot, ::testing::ValuesIn(kZeroPivots),
                         [](const ::testing::TestParamInfo<ZeroPivotCase>& i) { return std::string(i.param.name); });

struct FillCase {
  const char* name;
  const char* kind;
  double fill;
  bool refused;
};

class FillFactor : public vdx::test::MorkRecords, public ::testing::WithParamInterface<FillCase> {};

// A fill factor that is not a number fails the set-up with its error line; an infinite or huge
// one, like one that is not positive, limits nothing: the factor is the one of fill n, bit for
// bit.
TEST_P(FillFactor, IsRefusedOrLimitsAtMostToTheOrder) {
  const FillCase& c = GetParam();
  System s;
  vdx::test::krylov::shifted_laplacian(s, 8, 0.4, false);
  precon* ref = precon_new_by_name(c.kind);
  ASSERT_NE(ref, nullptr);
  ref->dpar[1] = static_cast<double>(s.n);
  ASSERT_NE(precon_setup(ref, s.A), 0) << c.name;
  precon* P = precon_new_by_name(c.kind);
  ASSERT_NE(P, nullptr);
  P->dpar[1] = c.fill;
  const int result = precon_setup(P, s.A);
  const auto* info = static_cast<const ildlt_info*>(P->M);
  if (c.refused) {
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(info->L, nullptr) << c.name;
    EXPECT_NE(log().find("The fill factor is not a number."), std::string::npos) << c.name;
  } else {
    const auto* want = static_cast<const ildlt_info*>(ref->M);
    ASSERT_NE(info->L, nullptr) << c.name;
    EXPECT_EQ(P->ipar[7], ref->ipar[7]) << c.name;
    const std::int32_t entries = want->L->ia[s.n];
    ASSERT_EQ(info->L->ia[s.n], entries) << c.name;
    EXPECT_EQ(0, std::memcmp(info->L->a, want->L->a, sizeof(double) * static_cast<std::size_t>(entries))) << c.name;
    EXPECT_EQ(0, std::memcmp(info->D->v, want->D->v, sizeof(double) * static_cast<std::size_t>(s.n))) << c.name;
  }
  precon_free(P, -1);
  precon_free(ref, -1);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const FillCase kFills[] = {
    {"sp_nan", "ILDLT_SP", kNaN, true},     {"sp_inf", "ILDLT_SP", kInf, false},
    {"sp_1e300", "ILDLT_SP", 1e300, false}, {"sp_minus_inf", "ILDLT_SP", -kInf, false},
    {"cp_nan", "ILDLT_CP", kNaN, true},     {"cp_inf", "ILDLT_CP", kInf, false},
    {"cp_1e300", "ILDLT_CP", 1e300, false}, {"cp_zero", "ILDLT_CP", 0.0, false},
    {"ws_nan", "ILDLT_WS", -kNaN, true},    {"ws_inf", "ILDLT_WS", kInf, false},
    {"ws_1e300", "ILDLT_WS", 1e300, false}, {"ws_minus_one", "ILDLT_WS", -1.0, false},
};
INSTANTIATE_TEST_SUITE_P(IldltSp, FillFactor, ::testing::ValuesIn(kFills),
                         [](const ::testing::TestParamInfo<FillCase>& i) { return std::string(i.param.name); });

}  // namespace
