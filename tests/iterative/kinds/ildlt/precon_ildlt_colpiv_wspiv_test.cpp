// The incomplete LDL^T kinds with column 2x2 pivoting (ILDLT_CP) and with skipped pivots
// (ILDLT_WS): convergence of the Krylov methods through the solver object with the residual
// rechecked by the public interface, exact factors with nothing dropped, the pivot choices and
// skips, the diagonal factors, and the refusals.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/ildlt_kind_fixture.h"
#include "iterative/kinds/ildlt/precon_ildlt_colpiv.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/kinds/ildlt/precon_ildlt_wspiv.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "iterative/runtime/mork_runtime.h"
#include "support/alloc_injection.h"
#include "support/dense_reference.h"
#include "support/generators.h"

namespace {

using vdx::test::Storage;
using vdx::test::krylov::Vec;
using namespace vdx::test::ildlt_kind;

enum class Matrix { indefinite2d, ksip, poisson2d, laplace2d_small, kkt, tumor, zero_diag4 };

void make(System& s, Matrix m) {
  switch (m) {
    case Matrix::indefinite2d:  // 100 x 100 grid, 6 negative eigenvalues
      vdx::test::krylov::from_generated(s, vdx::test::shifted_indefinite_laplacian_2d(100, 100, 0.01, Storage::upper),
                                        true);
      break;
    case Matrix::ksip:
      load(s, "sqd_ksip_2x2_it0.mtx");
      break;
    case Matrix::poisson2d:
      vdx::test::krylov::from_generated(s, vdx::test::laplacian_2d(100, 100, Storage::upper), true);
      break;
    case Matrix::laplace2d_small:
      vdx::test::krylov::from_generated(s, vdx::test::shifted_indefinite_laplacian_2d(14, 14, 0.7, Storage::upper),
                                        true);
      break;
    case Matrix::kkt:
      vdx::test::krylov::from_generated(s, vdx::test::kkt_saddle_point(40, 15, 7, 0.0, Storage::upper), true);
      break;
    case Matrix::tumor:
      load(s, "tumorAntiAngiogenesis_2.mtx");
      break;
    case Matrix::zero_diag4:
      dense_system(s, 4, {0, 1, 0, 0, 1, 2, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4});
      break;
  }
}

// The statistics line starting with `key` in the log, its first number (-1 when absent).
int stat_of(const std::string& log, const std::string& key) {
  const std::size_t at = log.rfind(key);
  if (at == std::string::npos) return -1;
  int v = -1;
  std::sscanf(log.c_str() + at + key.size(), "%d", &v);
  return v;
}

struct SolveCase {
  const char* name;
  const char* kind;
  const char* method;
  Matrix matrix;
  int maxiter;
};

class PivotingKindSolves : public vdx::test::MorkRecords, public ::testing::WithParamInterface<SolveCase> {};

// Made by name with their defaults, both kinds precondition SQMR on indefinite matrices and
// PCG on the Poisson matrix to 1e-8, the residual recomputed by vandrix_residual.
TEST_P(PivotingKindSolves, ToTheTolerance) {
  const SolveCase& c = GetParam();
  System s;
  make(s, c.matrix);
  precon* P = precon_new_by_name(c.kind);
  ASSERT_NE(P, nullptr);
  ASSERT_GE(precon_setup(P, s.A), 1) << c.name;
  Vec b(s.n, false), x(s.n, false);
  vdx::test::krylov::fill_rhs(b, 9);
  solver* S = solver_new(c.method);
  ASSERT_NE(S, nullptr);
  solver_set_maxiter(S, c.maxiter);
  solver_set_epsilon(S, 1e-8);
  solver_set_precon(S, P);
  const int steps = solver_solve(S, s.A, x, b);
  const double rel = s.relative_residual(x, b);
  EXPECT_LT(rel, 1e-8) << c.name << " after " << steps << " steps";
  EXPECT_GE(steps, 1) << c.name;
  EXPECT_LT(steps, c.maxiter) << c.name;
  solver_free(S);
  precon_free(P, -1);
}

const SolveCase kSolves[] = {
    {"colpiv_sqmr_indefinite_laplacian", "ILDLT_CP", "SQMR", Matrix::indefinite2d, 400},
    {"colpiv_sqmr_ksip", "ILDLT_CP", "SQMR", Matrix::ksip, 300},
    {"colpiv_pcg_poisson", "ILDLT_CP", "PCG", Matrix::poisson2d, 300},
    {"wspiv_sqmr_indefinite_laplacian", "ILDLT_WS", "SQMR", Matrix::indefinite2d, 400},
    {"wspiv_sqmr_ksip", "ILDLT_WS", "SQMR", Matrix::ksip, 300},
    {"wspiv_pcg_poisson", "ILDLT_WS", "PCG", Matrix::poisson2d, 300},
};
INSTANTIATE_TEST_SUITE_P(IldltColpivWspiv, PivotingKindSolves, ::testing::ValuesIn(kSolves),
                         [](const ::testing::TestParamInfo<SolveCase>& i) { return std::string(i.param.name); });

struct ExactCase {
  const char* name;
  const char* kind;
  Matrix matrix;
  int mode_2x2;
  double t2x2;
  bool blocks_and_exchanges;  // the factor has 2x2 blocks and counts exchanges
};

class PivotingKindExact : public vdx::test::MorkRecords, public ::testing::WithParamInterface<ExactCase> {};

// With drop 0 and no fill limit the factor reproduces P A P^T (2x2 blocks and exchanges
// included for the column kind, skipped rows for the other), and SQMR converges in <= 2 steps.
TEST_P(PivotingKindExact, ReproducesTheMatrix) {
  const ExactCase& c = GetParam();
  System s;
  make(s, c.matrix);
  precon* P = precon_new_by_name(c.kind);
  ASSERT_NE(P, nullptr);
  P->dpar[0] = 0.0;
  P->dpar[1] = static_cast<double>(s.n);
  P->dpar[3] = c.t2x2;
  P->ipar[3] = c.mode_2x2;
  const int slots = precon_setup(P, s.A);
  ASSERT_GE(slots, 1) << c.name;
  EXPECT_EQ(P->ipar[7], slots);
  const auto* info = static_cast<const ildlt_info*>(P->M);
  EXPECT_EQ(perm_is_consistent(info->perm), 1);
  EXPECT_LT(factor_error(info, s.A), 1e-12) << c.name;
  const std::string text = log();
  if (c.blocks_and_exchanges) {
    EXPECT_GT(stat_of(text, "Number of 2x2 pivots:"), 0) << c.name;
    EXPECT_GT(stat_of(text, "Perms for 2x2 pivoting:"), 0) << c.name;
  }
  if (std::strcmp(c.kind, "ILDLT_WS") == 0) {
    EXPECT_GE(stat_of(text, "Skipped scalar pivots:"), 1) << c.name;
  }
  Vec b(s.n, false), x(s.n, false);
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
    {"colpiv_laplacian_tridiagonal", "ILDLT_CP", Matrix::laplace2d_small, 1, 0.1, false},
    {"colpiv_laplacian_column", "ILDLT_CP", Matrix::laplace2d_small, 2, 0.1, false},
    {"colpiv_kkt_tridiagonal", "ILDLT_CP", Matrix::kkt, 1, 0.1, false},
    {"colpiv_kkt_column", "ILDLT_CP", Matrix::kkt, 2, 0.1, false},
    {"colpiv_tumor_column", "ILDLT_CP", Matrix::tumor, 2, 0.1, true},
    {"colpiv_zero_diagonal_column", "ILDLT_CP", Matrix::zero_diag4, 2, 0.1, false},
    {"wspiv_laplacian", "ILDLT_WS", Matrix::laplace2d_small, 1, 0.1, false},
    {"wspiv_laplacian_dominance", "ILDLT_WS", Matrix::laplace2d_small, 3, 0.1, false},
    {"wspiv_kkt", "ILDLT_WS", Matrix::kkt, 1, 0.1, false},
    {"wspiv_tumor", "ILDLT_WS", Matrix::tumor, 1, 0.1, false},
};
INSTANTIATE_TEST_SUITE_P(IldltColpivWspiv, PivotingKindExact, ::testing::ValuesIn(kExact),
                         [](const ::testing::TestParamInfo<ExactCase>& i) { return std::string(i.param.name); });

// Inverse-based dropping with drop 0 keeps every entry, also in the columns of negative
// pivots (whose estimate carries the pivot's sign): ILDLT_CP made by name factors exactly a
// 3 x 3 matrix whose second pivot is negative, the indefinite Laplacian, and dense symmetric
// indefinite matrices, with tridiagonal and column partners, and applies A^-1.
struct InverseExactCase {
  const char* name;
  int n;          // 0: the 14 x 14 grid
  unsigned seed;  // 0 with n = 3: the fixed matrix
  int mode_2x2;
  double t2x2;
};

class ColumnKindInverseBased : public vdx::test::MorkRecords, public ::testing::WithParamInterface<InverseExactCase> {};

TEST_P(ColumnKindInverseBased, DropZeroGivesTheExactFactor) {
  const InverseExactCase& c = GetParam();
  System s;
  if (c.n == 0)
    make(s, Matrix::laplace2d_small);
  else if (c.seed == 0)
    dense_system(s, 3, {2, 1, 1, 1, -3, 1, 1, 1, 2});
  else
    dense_system(s, c.n, random_dense_symmetric(c.n, c.seed));
  precon* P = precon_new_by_name("ILDLT_CP");
  ASSERT_NE(P, nullptr);
  P->ipar[0] = 1;  // inverse-based
  P->ipar[3] = c.mode_2x2;
  P->dpar[0] = 0.0;
  P->dpar[1] = static_cast<double>(s.n);
  P->dpar[3] = c.t2x2;
  ASSERT_GE(precon_setup(P, s.A), 1) << c.name;
  const auto* info = static_cast<const ildlt_info*>(P->M);
  EXPECT_LT(factor_error(info, s.A), 1e-12) << c.name;
  EXPECT_EQ(stat_of(log(), "Dropped 1x1 entries:"), 0) << c.name;
  // M^-1 b solves A x = b: a backward error of the order of n eps (times the pivots' growth,
  // which the factor error bounds by its size).
  Vec b(s.n, false), x(s.n, false);
  vdx::test::krylov::fill_rhs(b, 3);
  ASSERT_EQ(precon_solve(x, P, b), x.v);
  double growth = 1.0;
  (void)factor_error(info, s.A, &growth);
  constexpr double kBackward = 10.0;
  const double eps = std::numeric_limits<double>::epsilon();
  EXPECT_LT(vdx::test::backward_error(reference_of(s.A), std::span<const double>(x->v, s.n),
                                      std::span<const double>(b->v, s.n)),
            kBackward * growth * s.n * eps)
      << c.name << ", growth " << growth;
  precon_free(P, -1);
}

const InverseExactCase kInverseExact[] = {
    {"negative_second_pivot", 3, 0, 1, 0.1},
    {"indefinite_laplacian_tridiagonal", 0, 0, 1, 0.1},
    {"indefinite_laplacian_column", 0, 0, 2, 0.5},
    {"dense8_tridiagonal", 8, 11, 1, 0.1},
    {"dense8_column", 8, 12, 2, 0.616},
    {"dense24_tridiagonal", 24, 21, 1, 0.616},
    {"dense24_column", 24, 22, 2, 1.0},
    {"dense64_tridiagonal", 64, 31, 1, 0.1},
    {"dense64_column", 64, 32, 2, 0.616},
};
INSTANTIATE_TEST_SUITE_P(IldltColpivWspiv, ColumnKindInverseBased, ::testing::ValuesIn(kInverseExact),
                         [](const ::testing::TestParamInfo<InverseExactCase>& i) { return std::string(i.param.name); });

// The pivot cases of the column kind, through its factorization (drop 0, fill n).
struct ColumnCase {
  const char* name;
  int n;
  std::vector<double> rows;
  int mode_2x2;
  double t2x2;
  double kappa;
  std::vector<int> blocks;     // first rows of the 2x2 blocks in the factor's order
  std::vector<int> positions;  // final position of each row of A
  int exchanges;               // "Perms for 2x2 pivoting"
  int delayed;                 // "Delayed scalar pivots"
};

class ColumnPivots : public vdx::test::MorkRecords, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(ColumnPivots, TakeTheExpectedPartners) {
  const ColumnCase& c = GetParam();
  System s;
  dense_system(s, c.n, c.rows);
  Record r;
  precon_ildlt_colpiv_factorize(r.info, 0, 1, 2, c.mode_2x2, 0, 0.0, -1.0, 1e-8, c.t2x2, c.kappa, nullptr, 0, s.A);
  std::vector<int> blocks;
  for (int k = 0; k < c.n; ++k)
    if (bitvec_is_set(r.info->is_2x2, k)) blocks.push_back(k++);
  EXPECT_EQ(blocks, c.blocks) << c.name;
  EXPECT_EQ(std::vector<int>(r.info->perm->p, r.info->perm->p + c.n), c.positions) << c.name;
  const std::string text = log();
  EXPECT_EQ(stat_of(text, "Perms for 2x2 pivoting:"), c.exchanges) << c.name;
  EXPECT_EQ(stat_of(text, "Delayed scalar pivots:"), c.delayed) << c.name;
  EXPECT_LT(factor_error(r.info, s.A), 1e-13) << c.name;
}

// Column 0 of A5 has its largest entry in row 3; of A5tie, equal largest entries in rows 2, 4.
const std::vector<double> kA5 = {1, 1, 0, 4, 0,  //
                                 1, 3, 1, 0, 0,  //
                                 0, 1, 3, 1, 0,  //
                                 4, 0, 1, 2, 1,  //
                                 0, 0, 0, 1, 3};
const std::vector<double> kA5tie = {1, 0, 4, 0, 4,  //
                                    0, 5, 1, 0, 0,  //
                                    4, 1, 3, 1, 0,  //
                                    0, 0, 1, 5, 1,  //
                                    4, 0, 0, 1, 3};
const std::vector<double> kA5adjacent = {1, 4, 0, 1, 0,  //
                                         4, 2, 1, 0, 0,  //
                                         0, 1, 3, 1, 0,  //
                                         1, 0, 1, 3, 1,  //
                                         0, 0, 0, 1, 3};
// A 3 x 3 matrix whose pivots all pass t1x1; the second one (0.5) has a large estimate
// (8): a small kappa postpones it.
const std::vector<double> kKappa = {1, 3, 0, 3, 9.5, 1, 0, 1, 2};

const ColumnCase kColumn[] = {
    // The partner (row 3) is exchanged into position 1: rows 1 and 3 trade places.
    {"largest_not_adjacent_is_exchanged", 5, kA5, 2, 0.5, -1.0, {0}, {0, 3, 2, 1, 4}, 1, 0},
    // The partner already stands at position 1: no exchange.
    {"largest_adjacent_no_exchange", 5, kA5adjacent, 2, 0.5, -1.0, {0}, {0, 1, 2, 3, 4}, 0, 0},
    // Ties: the first listed position (row 2) wins over row 4.
    {"tie_takes_the_first", 5, kA5tie, 2, 0.5, -1.0, {0}, {0, 2, 1, 3, 4}, 1, 0},
    // Tridiagonal mode takes k+1 and never exchanges.
    {"tridiagonal_takes_k_plus_1", 5, kA5adjacent, 1, 0.5, -1.0, {0}, {0, 1, 2, 3, 4}, 0, 0},
    // A singular block [[1, 1], [1, 1]] is not a pivot: row 0 is a 1x1 pivot, then rows 1, 2
    // form a block.
    {"singular_block_takes_1x1", 3, {1, 1, 0, 1, 1, 1, 0, 1, 1}, 1, 10.0, -1.0, {1}, {0, 1, 2}, 0, 0},
    // kappa <= 0 postpones nothing; a small kappa postpones a pivot.
    {"kappa_off_postpones_nothing", 3, kKappa, 1, 0.0, -1.0, {}, {0, 1, 2}, 0, 0},
    {"small_kappa_postpones", 3, kKappa, 1, 0.0, 1.5, {}, {0, 2, 1}, 0, 1},
    // The last column always takes a 1x1 pivot.
    {"last_column_is_1x1", 2, {1, 0, 0, 1e-3}, 2, 0.5, -1.0, {}, {0, 1}, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(IldltColpivWspiv, ColumnPivots, ::testing::ValuesIn(kColumn),
                         [](const ::testing::TestParamInfo<ColumnCase>& i) { return std::string(i.param.name); });

class IldltColpivWspiv : public vdx::test::MorkRecords {};

// A diagonal matrix: the column kind's factor is diagonal, keeps nnz(A) slots and reports them
// in ipar[7]; the skipped kind's set-up returns 0 with an empty L, position 1 moved last, and
// its record still applies D^-1.
TEST_F(IldltColpivWspiv, DiagonalMatrixGivesADiagonalFactor) {
  System s;
  dense_system(s, 4, {2, 0, 0, 0, 0, -3, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 4});
  precon* P = precon_new_by_name("ILDLT_CP");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(precon_setup(P, s.A), 4);
  EXPECT_EQ(P->ipar[7], 4);
  EXPECT_NE(take_log().find("Factor is DIAGONAL!"), std::string::npos);
  precon_free(P, -1);

  P = precon_new_by_name("ILDLT_WS");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(precon_setup(P, s.A), 0);
  EXPECT_EQ(P->ipar[7], 0);
  const auto* info = static_cast<const ildlt_info*>(P->M);
  ASSERT_NE(info->L, nullptr);
  EXPECT_EQ(info->L->ia[4], 0);
  EXPECT_EQ(std::vector<int>(info->perm->p, info->perm->p + 4), (std::vector<int>{0, 3, 1, 2}));
  EXPECT_EQ(info->D->v[3], -3.0);
  EXPECT_NE(log().find("Factor is DIAGONAL!"), std::string::npos);
  Vec b(4, false, 1.0);
  vec* x = precon_ildlt_wspiv_apply(nullptr, P, b);
  ASSERT_NE(x, nullptr);
  const double want[] = {0.5, -1.0 / 3.0, 2.0, 0.25};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(x->v[i], want[i]) << i;
  vec_release(x);
  precon_free(P, -1);
}

// The skip cases of the other kind (drop 0, fill n): the rows skipped, their final positions,
// the skip and bad counts.
struct SkipCase {
  const char* name;
  int n;
  std::vector<double> rows;
  int small_pivot_mode;
  std::vector<int> positions;
  int skipped, first, bad;
};

class SkippedPivots : public vdx::test::MorkRecords, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkippedPivots, MoveTheSkippedRowsLast) {
  const SkipCase& c = GetParam();
  System s;
  dense_system(s, c.n, c.rows);
  precon* P = precon_ildlt_wspiv_create_param(0, c.small_pivot_mode, 1, 1, 0, nullptr, 0.0, 1e-8, 0.1, -1.0, nullptr);
  ASSERT_NE(P, nullptr);
  const int entries = precon_ildlt_wspiv_setup(P, s.A);
  const auto* info = static_cast<const ildlt_info*>(P->M);
  ASSERT_NE(info->L, nullptr) << c.name;
  EXPECT_EQ(entries, info->L->ia[c.n]);
  EXPECT_EQ(std::vector<int>(info->perm->p, info->perm->p + c.n), c.positions) << c.name;
  const std::string text = log();
  EXPECT_EQ(stat_of(text, "Skipped scalar pivots:"), c.skipped) << c.name;
  const std::size_t at = text.rfind("Skipped scalar pivots:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(text.find("(first: " + std::to_string(c.first) + ")", at), std::string::npos) << c.name;
  EXPECT_EQ(stat_of(text, "Bad delayed scalar pivots:"), c.bad) << c.name;
  EXPECT_EQ(stat_of(text, "Number of 2x2 pivots:"), 0) << c.name;
  EXPECT_LT(factor_error(info, s.A), 1e-12) << c.name;
  precon_ildlt_wspiv_free(P, -1);
}

// Tridiagonal matrices: T5 with diagonal 4; T5small with a pivot 1e-12 at position 3 and one
// at the last position.
const std::vector<double> kT5 = {4, 1, 0, 0, 0, 1, 4, 1, 0, 0, 0, 1, 4, 1, 0, 0, 0, 1, 4, 1, 0, 0, 0, 1, 4};
const std::vector<double> kT5small = {4, 1, 0, 0, 0, 1,     4, 0, 0, 0, 0, 0,    4,
                                      0, 0, 0, 0, 0, 1e-12, 1, 0, 0, 0, 1, 1e-12};

const SkipCase kSkips[] = {
    // Position 1 is skipped: the order becomes 0, 2, 3, 4, 1 (a skip at position 1 counts as
    // bad in small-pivot mode 2).
    {"position_1_is_skipped", 5, kT5, 2, {0, 4, 1, 2, 3}, 1, 1, 1},
    {"position_1_skipped_without_mode_2", 5, kT5, 0, {0, 4, 1, 2, 3}, 1, 1, 0},
    // Small pivots are skipped wherever they stand, also last.
    {"small_pivots_skipped", 5, kT5small, 2, {0, 3, 1, 4, 2}, 3, 1, 3},
    {"two_rows", 2, {2, 1, 1, 3}, 2, {0, 1}, 1, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(IldltColpivWspiv, SkippedPivots, ::testing::ValuesIn(kSkips),
                         [](const ::testing::TestParamInfo<SkipCase>& i) { return std::string(i.param.name); });

// One row: no skip, a diagonal factor, ipar[7] = 0 and a set-up result of 0.
TEST_F(IldltColpivWspiv, SingleRowGivesNoEntries) {
  System s;
  dense_system(s, 1, {5});
  precon* P = precon_new_by_name("ILDLT_WS");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(precon_setup(P, s.A), 0);
  EXPECT_EQ(P->ipar[7], 0);
  const std::string text = log();
  EXPECT_NE(text.find("Factor is DIAGONAL!"), std::string::npos);
  EXPECT_EQ(stat_of(text, "Skipped scalar pivots:"), 0);
  precon_free(P, -1);
}

// The refusals of both kinds: a failed set-up with its error line, no factor left, the caller's
// permutation and matrix unchanged; create_param refuses what it can check without a matrix.
struct Refusal {
  const char* name;
  bool wspiv;
  int drop_style, mode_2x2, max_fill_strat, compensation;
  int target;  // 0 none, 1 wrong length, 2 a zero entry
  bool complex_matrix;
  bool missing_diagonal;
  bool at_create;
};

class PivotingKindRefusals : public vdx::test::MorkRecords, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PivotingKindRefusals, FailTheSetUpCleanly) {
  const Refusal& c = GetParam();
  RefusalInputs in(c.missing_diagonal, c.complex_matrix, c.target);
  System& s = in.s;
  vec* t = c.target ? in.target : nullptr;
  precon* P = c.wspiv ? precon_ildlt_wspiv_create_param(c.drop_style, 2, c.mode_2x2, c.max_fill_strat, c.compensation,
                                                        t, 0.0, 1e-8, 0.1, 10.0, in.p)
                      : precon_ildlt_colpiv_create_param(c.drop_style, 2, c.mode_2x2, c.max_fill_strat, c.compensation,
                                                         t, 0.0, 1e-8, 0.1, 10.0, in.p);
  if (c.at_create) {
    EXPECT_EQ(P, nullptr) << c.name;
  } else {
    ASSERT_NE(P, nullptr) << c.name;
    EXPECT_EQ(c.wspiv ? precon_ildlt_wspiv_setup(P, s.A) : precon_ildlt_colpiv_setup(P, s.A), 0) << c.name;
    const auto* info = static_cast<const ildlt_info*>(P->M);
    EXPECT_EQ(info->L, nullptr);
    EXPECT_EQ(info->D, nullptr);
    EXPECT_NE(log().find("ERROR"), std::string::npos) << c.name;
    if (c.wspiv)
      precon_ildlt_wspiv_free(P, -1);
    else
      precon_ildlt_colpiv_free(P, -1);
  }
  in.expect_unchanged(c.name);
}

const Refusal kRefusals[] = {
    {"colpiv_drop_style_2", false, 2, 1, 1, 0, 0, false, false, true},
    {"colpiv_drop_style_3", false, 3, 1, 1, 0, 0, false, false, true},
    {"colpiv_mode_2x2_0", false, 0, 0, 1, 0, 0, false, false, true},
    {"colpiv_mode_2x2_3", false, 0, 3, 1, 0, 0, false, false, true},
    {"colpiv_mode_2x2_4", false, 0, 4, 1, 0, 0, false, false, true},
    {"colpiv_fill_strategy_0", false, 0, 1, 0, 0, 0, false, false, true},
    {"colpiv_target_wrong_length", false, 0, 1, 1, 1, 1, false, false, false},
    {"colpiv_target_zero_entry", false, 0, 2, 1, 2, 2, false, false, false},
    {"colpiv_complex_matrix", false, 0, 1, 1, 0, 0, true, false, false},
    {"colpiv_missing_diagonal", false, 0, 2, 1, 0, 0, false, true, false},
    {"wspiv_drop_style_2", true, 2, 1, 1, 0, 0, false, false, true},
    {"wspiv_mode_2x2_2", true, 0, 2, 1, 0, 0, false, false, true},
    {"wspiv_mode_2x2_0", true, 0, 0, 1, 0, 0, false, false, true},
    {"wspiv_fill_strategy_2", true, 0, 1, 2, 0, 0, false, false, true},
    {"wspiv_target_wrong_length", true, 0, 1, 1, 2, 1, false, false, false},
    {"wspiv_target_zero_entry", true, 0, 3, 1, 1, 2, false, false, false},
    {"wspiv_complex_matrix", true, 0, 1, 1, 0, 0, true, false, false},
    {"wspiv_missing_diagonal", true, 0, 1, 1, 0, 0, false, true, false},
};
INSTANTIATE_TEST_SUITE_P(IldltColpivWspiv, PivotingKindRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// A Schur part is not offered for skipped pivots: the factorization refuses it with the
// library's failure, leaving the record to its owner.
TEST_F(IldltColpivWspiv, SkippedPivotsRefuseASchurPart) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 4, 0.5, false);
  Record r;
  vdx::test::expect_failure(
      [&] { precon_ildlt_wspiv_factorize(r.info, 0, 1, 2, 1, 0, 0.0, -1.0, 1e-8, 0.1, -1.0, nullptr, 1, s.A); });
  EXPECT_NE(log().find("No Schur part for skipped pivots."), std::string::npos);
}

// An apply before a set-up is refused (null) and leaves the result vector untouched; so is a
// right-hand side of the wrong length.
TEST_F(IldltColpivWspiv, ApplyBeforeSetUpIsRefused) {
  for (const char* kind : {"ILDLT_CP", "ILDLT_WS"}) {
    precon* P = precon_new_by_name(kind);
    ASSERT_NE(P, nullptr);
    Vec b(3, false, 1.0), x(3, false, 7.0);
    EXPECT_EQ(P->apply(x, P, b), nullptr) << kind;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(x.v->v[i], 7.0) << kind;
    System s;
    vdx::test::krylov::shifted_laplacian(s, 3, 0.5, false);
    ASSERT_GE(precon_setup(P, s.A), 1) << kind;
    EXPECT_EQ(P->apply(x, P, b), nullptr) << kind;
    precon_free(P, -1);
  }
}

// With the column variant's inverse-based dropping a small last pivot, taken without an
// estimate, keeps no entries; the factor still applies.
TEST_F(IldltColpivWspiv, InverseBasedDroppingOfTheLastSmallPivot) {
  System s;
  dense_system(s, 3, {1e-12, 0, 0, 0, 2, 1, 0, 1, 3});
  precon* P = precon_ildlt_colpiv_create_param(1, 2, 1, 1, 0, nullptr, 1e-3, 1e-8, 0.0, -1.0, nullptr);
  ASSERT_NE(P, nullptr);
  EXPECT_GE(precon_ildlt_colpiv_setup(P, s.A), 1);
  const std::string text = log();
  EXPECT_EQ(stat_of(text, "Bad delayed scalar pivots:"), 1);
  EXPECT_EQ(stat_of(text, "Delayed scalar pivots:"), 1);
  precon_ildlt_colpiv_free(P, -1);
}

}  // namespace

namespace {

// The statistics blocks of the two kinds: the column kind with one exchanged partner, the
// skipped kind with position 1 skipped (its 2x2 lines and estimate are placeholders).
TEST_F(IldltColpivWspiv, StatisticsBlocksMatchTheirGoldenText) {
  System s;
  dense_system(s, 5, kA5);
  precon* P = precon_ildlt_colpiv_create_param(0, 2, 2, 1, 0, nullptr, 0.0, 1e-8, 0.5, -1.0, nullptr);
  ASSERT_NE(P, nullptr);
  take_log();
  ASSERT_GE(precon_ildlt_colpiv_setup(P, s.A), 1);
  precon_ildlt_colpiv_free(P, -1);
  const std::string colpiv = vdx::test::mask_times(take_log());
  const std::string colpiv_golden =
      "[VANDRIX/ML]>> Setting up incomplete LDL^T COLPIV (drop: 0.0e+00, -1.0e+00;  1x1: 1.0e-08;  2x2: 5.0e-01) ...\n"
      "[VANDRIX/ML]>> [ILDLT_COLPIV finished.  nnz(L): 9,  mat: 10  (  90.00%).]\n"
      "[VANDRIX/ML]>> ILDLT_COLPIV took <t> secs.\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Number of 2x2 pivots:               1\n"
      "[VANDRIX/ML]>> Perms for 2x2 pivoting:             1    (100.00%)\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Perturbed scalar pivots:            0    (first: -1)\n"
      "[VANDRIX/ML]>> Delayed scalar pivots:              0    (first: -1)\n"
      "[VANDRIX/ML]>> Bad delayed scalar pivots:          0    (smallest: 1.80e+308)\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Dropped 1x1 entries:                0 /        9 (  0.00%)\n"
      "[VANDRIX/ML]>> Dropped 2x1 entries:                0 /        3 (  0.00%)\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Number of clipped entries:          0 /        9 (  0.00%)\n"
      "[VANDRIX/ML]>> Number of clipped rows:             0\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Size of SCHUR complement:           0    (  0.00%)\n";
  EXPECT_EQ(colpiv, colpiv_golden);

  System t;
  dense_system(t, 5, kT5);
  P = precon_ildlt_wspiv_create_param(0, 2, 1, 1, 0, nullptr, 0.0, 1e-8, 0.1, -1.0, nullptr);
  ASSERT_NE(P, nullptr);
  ASSERT_GE(precon_ildlt_wspiv_setup(P, t.A), 1);
  precon_ildlt_wspiv_free(P, -1);
  const std::string wspiv = vdx::test::mask_times(take_log());
  const std::string wspiv_golden =
      "[VANDRIX/ML]>> Setting up incomplete LDL^T WSPIV (drop: 0.0e+00, -1.0e+00;  1x1: 1.0e-08;  2x2: 1.0e-01) ...\n"
      "[VANDRIX/ML]>> [ILDLT_WSPIV finished.  nnz(L): 6,  mat: 9  (  66.67%).]\n"
      "[VANDRIX/ML]>> ILDLT_WSPIV took <t> secs.\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Number of 2x2 pivots:               0\n"
      "[VANDRIX/ML]>> Perms for 2x2 pivoting:             0    (  0.00%)\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Perturbed scalar pivots:            0    (first: -1)\n"
      "[VANDRIX/ML]>> Skipped scalar pivots:              1    (first: 1)\n"
      "[VANDRIX/ML]>> Delayed  2x2   pivots:              0\n"
      "[VANDRIX/ML]>> Bad delayed scalar pivots:          1    (smallest: 3.75e+00)\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Dropped 1x1 entries:                0 /        6 (  0.00%)\n"
      "[VANDRIX/ML]>> Dropped 2x1 entries:                0 /        0 (  0.00%)\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Number of clipped entries:          0 /        6 (  0.00%)\n"
      "[VANDRIX/ML]>> Number of clipped rows:             0\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Est. norm ||L^(-1)||:        0.00e+00\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Size of SCHUR complement:           0    (  0.00%)\n";
  EXPECT_EQ(wspiv, wspiv_golden);
}

}  // namespace

namespace {

// A refused allocation anywhere in the set-up (the work storage, the factor, the growth of L,
// the row lists) fails it with nothing left allocated; the record applies again after the
// next set-up.
TEST_F(IldltColpivWspiv, RefusedAllocationsFailTheSetUpCleanly) {
  System s;
  dense_system(s, 5, kA5);
  for (const bool wspiv : {false, true}) {
    precon* P = wspiv ? precon_ildlt_wspiv_create_param(0, 2, 1, 1, 0, nullptr, 0.0, 1e-8, 0.5, 1.0, nullptr)
                      : precon_ildlt_colpiv_create_param(0, 2, 2, 1, 0, nullptr, 0.0, 1e-8, 0.5, 1.0, nullptr);
    ASSERT_NE(P, nullptr);
    const std::int64_t total = vdx::test::count_allocations([&] { ASSERT_GE(P->setup(P, s.A), 1); });
    ASSERT_GT(total, 0);
    for (std::int64_t k = 1; k <= total; ++k) {
      int result = -1;
      std::int64_t failures = 0;
      {
        vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
        result = P->setup(P, s.A);
        failures = fail.failures();
      }
      if (failures > 0) {
        EXPECT_EQ(result, 0) << wspiv << " at " << k;
        EXPECT_EQ(static_cast<const ildlt_info*>(P->M)->L, nullptr) << wspiv << " at " << k;
      }
    }
    EXPECT_GE(P->setup(P, s.A), 1);
    P->free(P, -1);
  }
}

}  // namespace
