// The sequential supernodal Cholesky on the analysis of phase 11: solves through the factor
// oracle (backward error), the log-determinant against the dense reference, matrices that are
// not positive definite, NaN entries, the trailing Schur block, a work block that is too
// small, and inconsistent input.
#include "factor/cholesky_sequential.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "driver/analysis.h"
#include "core/scalar_traits.h"
#include "driver/control_block.h"
#include "factor/factor_layout.h"
#include "support/dense_reference.h"
#include "support/factor_oracle.h"
#include "support/generators.h"
#include "support/analysed_handle.h"
#include "support/test_support.h"

namespace {

using vdx::factor::CholeskyContext;
using vdx::factor::FactorKind;
using vdx::factor::FactorShape;
using vdx::factor::FactorStorage;
using vdx::test::CsrMatrix;
using vdx::test::DenseMatrix;
using vdx::test::Mirror;
using Complex = std::complex<double>;

// Backward error bound k·n·eps.
constexpr double kBackwardFactor = 10.0;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Phase 11 through the solver entry; keeps the handle until destroyed.
using Analysis = vdx::test::AnalysedHandle;

// One factorization of an analysed matrix, with the values of `values` (default: the
// analysed matrix's own).
template <class T>
struct Factorization {
  const Analysis& an;
  vdx::analysis::SymbolicFactorView sym;
  FactorShape shape;
  FactorStorage<T> storage;
  CholeskyContext<T> ctx;

  Factorization(const Analysis& analysis, int nschur = 0) : an(analysis), sym(an.store().symbolic.view()) {
    shape = FactorShape{sym.n, sym.nsuper, sym.xsuper, sym.xlindx, sym.lindx, sym.xlnz, {}};
    storage = FactorStorage<T>::allocate(shape, FactorKind::cholesky);
    const auto& s = an.store();
    vdx::factor::bind_factor_inputs(ctx, s, -1, nschur);
    ctx.a = vdx::test::csr_values<T>(an.m);
    ctx.tmpsiz = an.tmpsiz();
    ctx.lnz = storage.lnz;
  }
  int run() { return vdx::factor::cholesky_sequential(ctx); }

  vdx::factor::FactorView<const T> view() const {
    return {shape, FactorKind::cholesky, vdx::core::is_complex_v<T>, storage.lnz, {}, {}, {}};
  }

  // Solves A x = b for a b of the input order through the oracle.
  std::vector<T> solve(const std::vector<T>& b) const {
    const int n = sym.n;
    std::vector<T> z(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) z[k] = b[sym.perm[k] - 1];
    vdx::test::oracle_solve<T>(view(), z);
    std::vector<T> x(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) x[sym.perm[k] - 1] = z[k];
    return x;
  }
};

// The dense matrix in the factor's order: Ap(i, j) = A(perm(i), perm(j)).
template <class T>
DenseMatrix<T> permuted_dense(const CsrMatrix& m, std::span<const int> perm, Mirror mirror) {
  const DenseMatrix<T> a = vdx::test::dense_from_csr<T>(m, mirror);
  DenseMatrix<T> p(m.n, m.n);
  for (int j = 0; j < m.n; ++j)
    for (int i = 0; i < m.n; ++i) p(i, j) = a(perm[i] - 1, perm[j] - 1);
  return p;
}

template <class T>
std::vector<T> right_hand_side(int n) {
  std::vector<T> b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if constexpr (vdx::core::is_complex_v<T>)
      b[i] = T(1.0 + 0.1 * (i % 7), 0.5 - 0.05 * (i % 5));
    else
      b[i] = 1.0 + 0.1 * (i % 7);
  }
  return b;
}

struct SolveCase {
  std::string name;
  CsrMatrix matrix;
  bool dense_log_determinant;  // compare with the dense reference (small n)
};

template <class T>
void check_solves(const SolveCase& c) {
  SCOPED_TRACE(c.name);
  const int mtype = vdx::core::is_complex_v<T> ? 4 : 2;
  const Mirror mirror = vdx::test::mirror_of(mtype);
  Analysis an(c.matrix, mtype);
  ASSERT_EQ(an.error, 0);
  Factorization<T> f(an);
  ASSERT_EQ(f.run(), vdx::factor::kCholeskyOk);
  EXPECT_EQ(f.ctx.schur_entries, 0);
  const int n = c.matrix.n;
  const std::vector<T> b = right_hand_side<T>(n);
  const std::vector<T> x = f.solve(b);
  const double berr = vdx::test::backward_error<T>(c.matrix, mirror, x, b);
  EXPECT_LT(berr, kBackwardFactor * n * kEps);
  if (c.dense_log_determinant) {
    const auto dense = vdx::test::cholesky_factor<T>(vdx::test::dense_from_csr<T>(c.matrix, mirror));
    ASSERT_EQ(dense.info, 0);
    const double ref = vdx::test::log_determinant(dense).log_abs;
    EXPECT_NEAR(f.ctx.log_determinant, ref, 1e-10 * std::max(1.0, std::abs(ref)));
  }
}

CsrMatrix read_upper(const char* file) {
  return vdx::test::read_matrix_market(vdx::test::matrix_path(file), true);
}

TEST(CholeskySequential, RealPositiveDefiniteMatricesSolveToBackwardError) {
  using vdx::test::Storage;
  const SolveCase cases[] = {
      {"bcsstk01", read_upper("bcsstk01.mtx"), true},
      {"lund_a", read_upper("lund_a.mtx"), true},
      {"nos6", read_upper("nos6.mtx"), true},
      {"1138_bus", read_upper("1138_bus.mtx"), false},
      {"bcsstk16", read_upper("bcsstk16.mtx"), false},
      {"laplacian 2d 30x30", vdx::test::laplacian_2d(30, 30, Storage::upper), false},
      {"laplacian 3d 12^3", vdx::test::laplacian_3d(12, 12, 12, Storage::upper), false},
  };
  for (const SolveCase& c : cases) check_solves<double>(c);
}

TEST(CholeskySequential, HermitianPositiveDefiniteMatricesSolveToBackwardError) {
  using vdx::test::Storage;
  const SolveCase cases[] = {
      {"chol_c", read_upper("chol_c.mtx"), true},
      {"c30up", read_upper("c30up.mtx"), true},
      {"hermitian 2d 16x16", vdx::test::hermitian_positive_definite_2d(16, 16, Storage::upper), true},
  };
  for (const SolveCase& c : cases) check_solves<Complex>(c);
}

TEST(CholeskySequential, TheLogDeterminantOfTheLaplacian3dMatchesTheDenseReference) {
  // 20^3 unknowns: the dense reference of its log-determinant is the sum of the logarithms
  // of the Laplacian's known eigenvalues 6 - 2(cos a + cos b + cos c), a = i pi / 21.
  const int k = 20;
  Analysis an(vdx::test::laplacian_3d(k, k, k, vdx::test::Storage::upper), 2);
  ASSERT_EQ(an.error, 0);
  Factorization<double> f(an);
  ASSERT_EQ(f.run(), 0);
  const double pi = std::acos(-1.0);
  double ref = 0.0;
  for (int i = 1; i <= k; ++i)
    for (int j = 1; j <= k; ++j)
      for (int l = 1; l <= k; ++l)
        ref += std::log(6.0 - 2.0 * (std::cos(i * pi / (k + 1)) + std::cos(j * pi / (k + 1)) +
                                     std::cos(l * pi / (k + 1))));
  EXPECT_NEAR(f.ctx.log_determinant, ref, 1e-12 * std::abs(ref));
  // Without the request it stays 0.
  f.ctx.compute_log_determinant = false;
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.ctx.log_determinant, 0.0);
}

// Block diagonal with 2 x 2 blocks [a 1; 1 a] (a diagonal matrix would take the solver's
// diagonal path and have no supernodal analysis); block `bad` gets [1 2; 2 1].
CsrMatrix block_diagonal(int blocks, int bad) {
  std::vector<vdx::test::Triplet> t;
  for (int k = 1; k <= blocks; ++k) {
    const int i = 2 * k - 1;
    const double a = k == bad ? 1.0 : k + 2.0;
    t.push_back({i, i, Complex(a)});
    t.push_back({i + 1, i + 1, Complex(a)});
    t.push_back({i, i + 1, Complex(k == bad ? 2.0 : 1.0)});
  }
  return vdx::test::csr_from_triplets(2 * blocks, false, t, vdx::test::Storage::upper);
}

TEST(CholeskySequential, ABlockDiagonalMatrixHasTheLogDeterminantOfItsBlocks) {
  // Independent blocks: ln det = sum ln((k+2)^2 - 1).
  const int blocks = 5;
  double ref = 0.0;
  for (int k = 1; k <= blocks; ++k) ref += std::log((k + 2.0) * (k + 2.0) - 1.0);
  const CsrMatrix m = block_diagonal(blocks, 0);
  Analysis an(m, 2);
  ASSERT_EQ(an.error, 0);
  Factorization<double> f(an);
  ASSERT_EQ(f.run(), 0);
  EXPECT_NEAR(f.ctx.log_determinant, ref, 1e-14 * ref);
  const std::vector<double> b = right_hand_side<double>(m.n);
  const std::vector<double> x = f.solve(b);
  EXPECT_LT(vdx::test::backward_error<double>(m, Mirror::symmetric, x, b), kBackwardFactor * m.n * kEps);
}

TEST(CholeskySequential, AMatrixThatIsNotPositiveDefiniteFailsAtTheRightColumn) {
  // Block diagonal with the indefinite block [1 2; 2 1] of rows 3 and 4: the pivot of the
  // later of the two in the order is -3.
  {
    Analysis an(block_diagonal(4, 2), 2);
    ASSERT_EQ(an.error, 0);
    Factorization<double> f(an);
    EXPECT_EQ(f.run(), vdx::factor::kCholeskyNotPositiveDefinite);
    EXPECT_EQ(f.ctx.failed_column, std::max(f.sym.invp[2], f.sym.invp[3]));
  }
  // A shifted Laplacian: the first leading minor of the permuted matrix that is not
  // positive, as the dense Cholesky of the permuted matrix finds it.
  for (const double sigma : {0.5, 3.0}) {
    SCOPED_TRACE(sigma);
    const CsrMatrix m = vdx::test::shifted_indefinite_laplacian_2d(12, 12, sigma, vdx::test::Storage::upper);
    Analysis an(m, 2);
    ASSERT_EQ(an.error, 0);
    Factorization<double> f(an);
    EXPECT_EQ(f.run(), vdx::factor::kCholeskyNotPositiveDefinite);
    const auto dense = vdx::test::cholesky_factor<double>(permuted_dense<double>(m, f.sym.perm, Mirror::symmetric));
    ASSERT_GT(dense.info, 0);
    EXPECT_EQ(f.ctx.failed_column, dense.info);
  }
  // The Hermitian kind likewise.
  {
    std::vector<vdx::test::Triplet> t;
    for (int i = 1; i <= 4; ++i) t.push_back({i, i, Complex(1.0)});
    t.push_back({1, 2, Complex(0.0, 2.0)});  // |a12|^2 > a11 a22
    const CsrMatrix m = vdx::test::csr_from_triplets(4, true, t, vdx::test::Storage::upper);
    Analysis an(m, 4);
    ASSERT_EQ(an.error, 0);
    Factorization<Complex> f(an);
    EXPECT_EQ(f.run(), vdx::factor::kCholeskyNotPositiveDefinite);
    EXPECT_EQ(f.ctx.failed_column, std::max(f.sym.invp[0], f.sym.invp[1]));
  }
}

TEST(CholeskySequential, NaNOrInfiniteEntriesNeverYieldSuccess) {
  const CsrMatrix base = vdx::test::laplacian_2d(10, 10, vdx::test::Storage::upper);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // An off-diagonal entry, a diagonal entry, the last entry (possibly in the last column).
  for (const double bad : {nan, inf, -inf}) {
    for (const int entry : {1, 7, base.nnz() - 1}) {
      SCOPED_TRACE(testing::Message() << bad << " at entry " << entry);
      Analysis an(base, 2);
      ASSERT_EQ(an.error, 0);
      CsrMatrix m = base;
      m.values[entry] = bad;
      Factorization<double> f(an);
      f.ctx.a = m.values;
      EXPECT_EQ(f.run(), vdx::factor::kCholeskyNotPositiveDefinite);
      EXPECT_GE(f.ctx.failed_column, 1);
      EXPECT_LE(f.ctx.failed_column, base.n);
    }
  }
  // A NaN in the trailing Schur block, where no pivot test reaches it.
  {
    const int k = 10;
    Analysis an(base, 2, k);
    ASSERT_EQ(an.error, 0);
    CsrMatrix m = base;
    m.values[static_cast<std::size_t>(m.ia[base.n - 1] - 1)] = nan;  // the last diagonal entry
    Factorization<double> f(an, k);
    f.ctx.a = m.values;
    EXPECT_EQ(f.run(), vdx::factor::kCholeskyNotPositiveDefinite);
    EXPECT_EQ(f.ctx.failed_column, base.n);
  }
  // Complex: a NaN imaginary part.
  {
    const CsrMatrix hb = vdx::test::hermitian_positive_definite_2d(6, 6, vdx::test::Storage::upper);
    Analysis an(hb, 4);
    ASSERT_EQ(an.error, 0);
    CsrMatrix m = hb;
    m.values[3] = nan;  // imaginary part of entry 2 (an off-diagonal entry of row 1)
    Factorization<Complex> f(an);
    f.ctx.a = vdx::test::csr_values<Complex>(m);
    EXPECT_EQ(f.run(), vdx::factor::kCholeskyNotPositiveDefinite);
  }
}

// Lower-trapezoid entries of the Schur supernodes, counted from the shape.
std::int64_t schur_count(const FactorShape& s, int nschur) {
  std::int64_t total = 0;
  for (int J = 1; J <= s.nsuper; ++J) {
    if (s.last_column(J) <= s.n - nschur) continue;
    const std::int64_t nc = s.columns(J), nr = s.rows(J);
    total += nr * nc - nc * (nc - 1) / 2;
  }
  return total;
}

template <class T>
void check_schur(const CsrMatrix& m, int mtype, int k) {
  SCOPED_TRACE(testing::Message() << "n " << m.n << " nschur " << k);
  const Mirror mirror = vdx::test::mirror_of(mtype);
  Analysis an(m, mtype, k);
  ASSERT_EQ(an.error, 0);
  Factorization<T> f(an, k);
  ASSERT_EQ(f.run(), 0);
  const int n = m.n, border = n - k;
  EXPECT_EQ(f.ctx.schur_entries, schur_count(f.shape, k));
  // No supernode straddles the border.
  for (int J = 1; J <= f.shape.nsuper; ++J)
    EXPECT_FALSE(f.shape.first_column(J) <= border && f.shape.last_column(J) > border);
  const DenseMatrix<T> ap = permuted_dense<T>(m, f.sym.perm, mirror);
  const DenseMatrix<T> s = vdx::test::schur_complement(ap, k);
  double scale = 0.0;
  for (const T& v : ap.a) scale = std::max(scale, std::abs(v));
  double worst = 0.0;
  int compared = 0;
  for (int J = 1; J <= f.shape.nsuper; ++J) {
    if (f.shape.last_column(J) <= border) continue;
    const auto rows = f.shape.row_list(J);
    for (int c = f.shape.first_column(J); c <= f.shape.last_column(J); ++c)
      for (int i = c - f.shape.first_column(J); i < static_cast<int>(rows.size()); ++i) {
        const T got = f.storage.lnz[static_cast<std::size_t>(f.shape.column_offset(c) + i)];
        worst = std::max(worst, std::abs(got - s(rows[i] - border - 1, c - border - 1)));
        ++compared;
      }
  }
  EXPECT_GT(compared, 0);
  EXPECT_LT(worst, 1e-12 * scale * n);
  // The leading block is factored: its log-determinant is that of A11.
  DenseMatrix<T> a11(border, border);
  for (int j = 0; j < border; ++j)
    for (int i = 0; i < border; ++i) a11(i, j) = ap(i, j);
  if (border > 0) {
    const auto dense = vdx::test::cholesky_factor<T>(a11);
    ASSERT_EQ(dense.info, 0);
    const double ref = vdx::test::log_determinant(dense).log_abs;
    EXPECT_NEAR(f.ctx.log_determinant, ref, 1e-10 * std::max(1.0, std::abs(ref)));
  } else {
    EXPECT_EQ(f.ctx.log_determinant, 0.0);
  }
}

TEST(CholeskySequential, ATrailingSchurBlockHoldsTheSchurComplement) {
  using vdx::test::Storage;
  check_schur<double>(read_upper("lund_a.mtx"), 2, 25);
  check_schur<double>(vdx::test::laplacian_2d(12, 12, Storage::upper), 2, 12);
  check_schur<double>(read_upper("bcsstk01.mtx"), 2, 1);
  check_schur<Complex>(vdx::test::hermitian_positive_definite_2d(10, 10, Storage::upper), 4, 15);
  check_schur<Complex>(read_upper("c30up.mtx"), 4, 7);
}

TEST(CholeskySequential, ASchurBlockOfTheWholeMatrixLeavesTheLoadedValues) {
  // nschur = n: nothing is factored, every block holds A's entries.
  const CsrMatrix m = read_upper("bcsstk01.mtx");
  const int n = m.n;
  Analysis an(m, 2, n);
  ASSERT_EQ(an.error, 0);
  Factorization<double> f(an, n);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.ctx.log_determinant, 0.0);
  EXPECT_EQ(f.ctx.schur_entries, schur_count(f.shape, n));
  const DenseMatrix<double> ap = permuted_dense<double>(m, f.sym.perm, Mirror::symmetric);
  for (int J = 1; J <= f.shape.nsuper; ++J) {
    const auto rows = f.shape.row_list(J);
    for (int c = f.shape.first_column(J); c <= f.shape.last_column(J); ++c)
      for (int i = c - f.shape.first_column(J); i < static_cast<int>(rows.size()); ++i)
        EXPECT_EQ(f.storage.lnz[static_cast<std::size_t>(f.shape.column_offset(c) + i)], ap(rows[i] - 1, c - 1));
  }
}

TEST(CholeskySequential, AWorkBlockTooSmallFailsAndStillCountsTheSchurEntries) {
  const CsrMatrix m = vdx::test::laplacian_3d(10, 10, 10, vdx::test::Storage::upper);
  const int k = 20;
  Analysis an(m, 2, k);
  ASSERT_EQ(an.error, 0);
  Factorization<double> f(an, k);
  ASSERT_GT(f.sym.tmpsiz, 0);
  f.ctx.tmpsiz = 0;
  EXPECT_EQ(f.run(), vdx::factor::kCholeskyTempTooSmall);
  EXPECT_EQ(f.ctx.schur_entries, schur_count(f.shape, k));
  // The phase driver's size suffices.
  f.ctx.tmpsiz = an.tmpsiz();
  EXPECT_EQ(f.run(), 0);
}

TEST(CholeskySequential, CallerWorkArraysAndBlasThreadsGiveTheSameFactor) {
  const CsrMatrix m = vdx::test::laplacian_3d(9, 9, 9, vdx::test::Storage::upper);
  Analysis an(m, 2);
  ASSERT_EQ(an.error, 0);
  Factorization<double> own(an);
  ASSERT_EQ(own.run(), 0);
  Factorization<double> given(an);
  const int n = m.n, nsuper = given.sym.nsuper;
  std::vector<int> indmap(n, -7), relind(n, -7), link(n, -7), length(nsuper, -7);
  std::vector<double> temp(static_cast<std::size_t>(an.tmpsiz()), 99.0);
  given.ctx.work = {indmap, relind, link, length, temp};
  given.ctx.nthreads = 4;
  ASSERT_EQ(given.run(), 0);
  EXPECT_NEAR(given.ctx.log_determinant, own.ctx.log_determinant, 1e-12 * std::abs(own.ctx.log_determinant));
  double worst = 0.0;
  for (std::size_t i = 0; i < own.storage.lnz.size(); ++i)
    worst = std::max(worst, std::abs(own.storage.lnz[i] - given.storage.lnz[i]));
  EXPECT_LT(worst, 1e-13);
  // A given span that is too short is refused.
  std::vector<int> short_link(static_cast<std::size_t>(n - 1));
  given.ctx.work.link = short_link;
  EXPECT_EQ(given.run(), vdx::factor::kCholeskyInvalidArgument);
}

TEST(CholeskySequential, InconsistentInputIsRefusedNotRead) {
  const CsrMatrix m = vdx::test::laplacian_2d(8, 8, vdx::test::Storage::upper);
  Analysis an(m, 2);
  ASSERT_EQ(an.error, 0);
  {
    Factorization<double> f(an);
    f.ctx.map_ptr = {};
    EXPECT_EQ(f.run(), vdx::factor::kCholeskyInvalidArgument);
  }
  {
    // One more pending update than the lists hold: the list runs empty.
    Factorization<double> f(an);
    std::vector<int> nmod(f.sym.nmod.begin(), f.sym.nmod.end());
    nmod.back() += 1;
    f.ctx.symbolic.nmod = nmod;
    EXPECT_EQ(f.run(), vdx::factor::kCholeskyInvalidArgument);
  }
  {
    // A map entry outside the values.
    Factorization<double> f(an);
    f.ctx.a = f.ctx.a.first(f.ctx.a.size() - 1);
    EXPECT_EQ(f.run(), vdx::factor::kCholeskyInvalidArgument);
  }
  {
    // lnz too short, nschur out of range.
    Factorization<double> f(an);
    f.ctx.lnz = f.ctx.lnz.first(f.ctx.lnz.size() - 1);
    EXPECT_EQ(f.run(), vdx::factor::kCholeskyInvalidArgument);
    Factorization<double> g(an, m.n + 1);
    EXPECT_EQ(g.run(), vdx::factor::kCholeskyInvalidArgument);
  }
  {
    // n = 0 succeeds and writes nothing.
    CholeskyContext<double> ctx;
    EXPECT_EQ(vdx::factor::cholesky_sequential(ctx), 0);
    EXPECT_EQ(ctx.schur_entries, 0);
  }
}

TEST(CholeskySequential, ScalingLoadsTheSymmetricallyScaledMatrix) {
  // D A D with D = diag(d): the factor is that of the scaled matrix, ln det grows by 2 sum ln d.
  const CsrMatrix m = vdx::test::laplacian_2d(9, 9, vdx::test::Storage::upper);
  Analysis an(m, 2);
  ASSERT_EQ(an.error, 0);
  const int n = m.n;
  std::vector<double> d(n);
  double shift = 0.0;
  for (int i = 0; i < n; ++i) {
    d[i] = 0.5 + 0.01 * (i % 13);
    shift += 2.0 * std::log(d[i]);
  }
  // map_row: the input index of each slot's row, from the map positions.
  const auto& s = an.store();
  Factorization<double> plain(an);
  ASSERT_EQ(plain.run(), 0);
  std::vector<int> map_row(s.map_entry.size());
  for (int t = 1; t <= n; ++t)
    for (int k = s.map_ptr[t - 1]; k < s.map_ptr[t]; ++k) {
      const std::int64_t pos = std::abs(s.map_pos[k - 1]);
      const int J = plain.shape.supernode_of(t);
      const int local = static_cast<int>(pos - plain.sym.xlnz[t - 1]);
      map_row[k - 1] = plain.sym.perm[plain.shape.row_list(J)[local] - 1];
    }
  Factorization<double> scaled(an);
  scaled.ctx.scaling = d;
  scaled.ctx.map_row = map_row;
  ASSERT_EQ(scaled.run(), 0);
  EXPECT_NEAR(scaled.ctx.log_determinant, plain.ctx.log_determinant + shift, 1e-11 * std::abs(shift));
  // Solve D A D y = D b, x = D y.
  std::vector<double> b = right_hand_side<double>(n), db(n);
  for (int i = 0; i < n; ++i) db[i] = d[i] * b[i];
  std::vector<double> x = scaled.solve(db);
  for (int i = 0; i < n; ++i) x[i] *= d[i];
  EXPECT_LT(vdx::test::backward_error<double>(m, Mirror::symmetric, x, b), kBackwardFactor * n * kEps);
}

TEST(CholeskySequential, TheNamedDriversAreTheTemplate) {
  const CsrMatrix m = read_upper("c30up.mtx");
  Analysis an(m, 4);
  ASSERT_EQ(an.error, 0);
  Factorization<Complex> f(an);
  EXPECT_EQ(ch_blkl_vandrix_(f.ctx), 0);
  const CsrMatrix r = read_upper("lund_a.mtx");
  Analysis ar(r, 2);
  ASSERT_EQ(ar.error, 0);
  Factorization<double> g(ar);
  EXPECT_EQ(blkl_vandrix_(g.ctx), 0);
  EXPECT_GT(g.ctx.log_determinant, 0.0);
}

}  // namespace
