// The sequential supernodal LDL^T factorization on real symmetric indefinite, complex
// symmetric and Hermitian matrices: the analysis runs through the solver entry (phase 11), the
// driver factors with the map and the symbolic factor it leaves, and the factor is checked by
// solving with the test oracle (backward error), by the inertia and log|det| of the dense
// reference, and on its failure paths.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/entry_map.h"
#include "driver/analysis.h"
#include "driver/control_block.h"
#include "factor/factor_layout.h"
#include "ldlt/ldlt_sequential.h"
#include "support/dense_reference.h"
#include "support/factor_oracle.h"
#include "support/generators.h"
#include "support/analysed_handle.h"
#include "support/test_support.h"

namespace {

using vdx::dense::Hermitian;
using vdx::dense::Symmetric;
using vdx::ldlt::LdltContext;
using vdx::test::CsrMatrix;
using cplx = std::complex<double>;

// Backward error bound: kBackward * n * eps of the factor's precision.
constexpr double kBackward = 10.0;

// Phase 11 through the solver entry; keeps the handle until destroyed.
using Analysis = vdx::test::AnalysedHandle;

// A factor with its arrays.
template <class T>
struct Factor {
  std::vector<T> lnz;
  std::vector<int> pivot;
  LdltContext<T> ctx;
};

template <class T>
using In = vdx::ldlt::input_value_t<T>;

template <class T>
std::span<const In<T>> values_of(const CsrMatrix& m) {
  return {reinterpret_cast<const In<T>*>(m.values.data()), static_cast<size_t>(m.nnz())};
}

template <class T>
void prepare(Factor<T>& f, Analysis& an, bool bunch_kaufman, double eps) {
  const auto& s = an.store();
  f.lnz.assign(static_cast<size_t>(s.symbolic.lnz_length), T{});
  f.pivot.assign(static_cast<size_t>(s.symbolic.n), -777);
  vdx::factor::bind_factor_inputs(f.ctx, s, -1, f.ctx.nschur, f.ctx.changed_columns);
  f.ctx.a = values_of<T>(an.m);
  f.ctx.map_row = s.map_row;
  f.ctx.bunch_kaufman = bunch_kaufman;
  f.ctx.eps = eps;
  f.ctx.logdet_request = true;
  f.ctx.tmpsiz = an.tmpsiz();
  f.ctx.lnz = f.lnz;
  f.ctx.pivot = f.pivot;
}

template <class T, class S>
int factorize(Factor<T>& f) {
  return vdx::ldlt::ldlt_factorize_sequential<T, S>(f.ctx);
}

vdx::factor::FactorShape shape_of(const vdx::analysis::SymbolicFactor& s) {
  return {s.n, s.nsuper, s.xsuper, s.xlindx, s.lindx, s.xlnz, {}};
}

// Solves A x = b with the factor (b in the input numbering; scaling factors s or empty) and
// returns x.
template <class T>
std::vector<In<T>> solve(const Factor<T>& f, const vdx::analysis::SymbolicFactor& s, bool hermitian,
                         const std::vector<In<T>>& b, const std::vector<double>& scale = {}) {
  const auto kind = f.ctx.bunch_kaufman ? vdx::factor::FactorKind::ldlt_bunch_kaufman
                                        : vdx::factor::FactorKind::ldlt_diagonal;
  const vdx::factor::FactorView<const T> view{shape_of(s), kind, hermitian, f.lnz, {}, f.pivot, {}};
  std::vector<T> y(static_cast<size_t>(s.n));
  for (int k = 0; k < s.n; ++k) {
    const int i = s.perm[k] - 1;
    y[k] = static_cast<T>(b[i] * (scale.empty() ? 1.0 : scale[i]));
  }
  vdx::test::oracle_solve<T>(view, y);
  std::vector<In<T>> x(static_cast<size_t>(s.n));
  for (int k = 0; k < s.n; ++k) {
    const int i = s.perm[k] - 1;
    x[i] = static_cast<In<T>>(y[k]) * (scale.empty() ? 1.0 : scale[i]);
  }
  return x;
}

template <class V>
std::vector<V> right_hand_side(const CsrMatrix& m, vdx::test::Mirror mirror, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<V> x(static_cast<size_t>(m.n));
  for (auto& v : x) {
    if constexpr (std::is_same_v<V, double>)
      v = u(gen);
    else
      v = V(u(gen), u(gen));
  }
  return vdx::test::csr_multiply<V>(m, mirror, x);
}

// The diagonal of a Hermitian or real matrix in upper storage shifted by -sigma.
CsrMatrix shift_diagonal(CsrMatrix m, double sigma) {
  const int w = m.is_complex ? 2 : 1;
  for (int i = 0; i < m.n; ++i)
    for (int p = m.ia[i] - 1; p < m.ia[i + 1] - 1; ++p)
      if (m.ja[p] == i + 1) m.values[static_cast<size_t>(p) * w] -= sigma;
  return m;
}

struct Case {
  std::string name;
  CsrMatrix m;
  int mtype;
};

std::vector<Case> real_cases() {
  using vdx::test::Storage;
  std::vector<Case> c;
  for (const char* f : {"tumorAntiAngiogenesis_2.mtx", "sqd_qpcblend_2x2_it0.mtx", "sqd_cvxqp1_s_2x2_it0.mtx"})
    c.push_back({f, vdx::test::read_matrix_market(vdx::test::matrix_path(f), true), -2});
  c.push_back({"kkt 60+25", vdx::test::kkt_saddle_point(60, 25, 7u, 0.0, Storage::upper), -2});
  c.push_back({"quasi-definite kkt 50+30", vdx::test::kkt_saddle_point(50, 30, 8u, 1e-2, Storage::upper), -2});
  c.push_back({"shifted laplacian 12x11", vdx::test::shifted_indefinite_laplacian_2d(12, 11, 1.37, Storage::upper), -2});
  return c;
}

std::vector<Case> complex_cases() {
  using vdx::test::Storage;
  std::vector<Case> c;
  for (const char* f : {"qc324.mtx", "cg20.mtx"})
    c.push_back({f, vdx::test::read_matrix_market(vdx::test::matrix_path(f), true), 6});
  c.push_back({"helmholtz 10x9", vdx::test::helmholtz_2d(10, 9, 25.0, 0.1, Storage::upper), 6});
  c.push_back({"c30up", vdx::test::read_matrix_market(vdx::test::matrix_path("c30up.mtx"), true), -4});
  c.push_back({"shifted hermitian 9x8",
               shift_diagonal(vdx::test::hermitian_positive_definite_2d(9, 8, Storage::upper), 4.2), -4});
  return c;
}

// Factors, solves and compares with the dense reference. Returns the perturbed-pivot count.
template <class T, class S>
void check_case(const Case& c, bool bunch_kaufman) {
  SCOPED_TRACE(c.name + (bunch_kaufman ? " bunch-kaufman" : " diagonal pivoting"));
  Analysis an(c.m, c.mtype);
  ASSERT_EQ(an.error, 0);
  Factor<T> f;
  prepare(f, an, bunch_kaufman, an.eps());
  ASSERT_EQ((factorize<T, S>(f)), vdx::ldlt::kLdltOk);
  EXPECT_EQ(f.ctx.failed_supernode, 0);
  EXPECT_EQ(f.ctx.schur_entries, 0);
  // The pivot records: local indices; diagonal pivoting p >= k, Bunch-Kaufman a 1x1 entry
  // p >= k or an equal negative pair -p with p >= k+1.
  const auto sh = shape_of(an.store().symbolic);
  for (int J = 1; J <= sh.nsuper; ++J) {
    const int nc = sh.columns(J);
    const int* piv = f.pivot.data() + (sh.first_column(J) - 1);
    for (int k = 1; k <= nc; ++k) {
      if (piv[k - 1] > 0) {
        EXPECT_TRUE(piv[k - 1] >= k && piv[k - 1] <= nc) << J << " " << k;
      } else {
        ASSERT_TRUE(bunch_kaufman && k < nc && piv[k] == piv[k - 1] && -piv[k - 1] >= k + 1 && -piv[k - 1] <= nc)
            << J << " " << k;
        ++k;
      }
    }
  }
  const auto mirror = vdx::test::mirror_of(c.mtype);
  const bool hermitian = c.mtype == -4;
  const auto b = right_hand_side<In<T>>(c.m, mirror, 11u);
  const auto x = solve(f, an.store().symbolic, hermitian, b);
  const double be = vdx::test::backward_error<In<T>>(c.m, mirror, x, b);
  const double unit = std::numeric_limits<vdx::core::real_type_t<T>>::epsilon();
  // Perturbed pivots change the factored matrix; only an exact factor meets the bound.
  if (f.ctx.perturbed_pivots == 0) {
    EXPECT_LT(be, kBackward * c.m.n * unit) << "backward error " << be;
  } else if (std::is_same_v<T, double>) {
    // A factor of A + E with |E| of the order of eps (refinement removes the rest).
    EXPECT_LT(be, 1e-6) << "backward error " << be;
  }

  const auto dense = vdx::test::dense_from_csr<In<T>>(c.m, mirror);
  if (c.mtype == 6) {
    EXPECT_EQ(f.ctx.positive_pivots, 0);
    EXPECT_EQ(f.ctx.negative_pivots, 0);
  } else if (f.ctx.perturbed_pivots == 0) {
    const auto in = vdx::test::inertia(dense);
    ASSERT_EQ(in.zero, 0);
    EXPECT_EQ(f.ctx.positive_pivots, in.positive);
    EXPECT_EQ(f.ctx.negative_pivots, in.negative);
  }
  EXPECT_EQ(f.ctx.positive_pivots + f.ctx.negative_pivots, c.mtype == 6 ? 0 : c.m.n);
  if (f.ctx.perturbed_pivots == 0) {
    const auto ld = vdx::test::log_determinant(dense);
    const double tol = (std::is_same_v<T, float> ? 1e-4 : 1e-10) * std::max(1.0, std::abs(ld.log_abs));
    EXPECT_NEAR(f.ctx.log_determinant, ld.log_abs, tol);
  }
}

TEST(LdltSequential, RealSymmetricIndefiniteMatricesFactorAndSolve) {
  for (const Case& c : real_cases())
    for (bool bk : {true, false}) check_case<double, Symmetric>(c, bk);
}

TEST(LdltSequential, ComplexSymmetricAndHermitianMatricesFactorAndSolve) {
  for (const Case& c : complex_cases())
    for (bool bk : {true, false}) {
      if (c.mtype == 6)
        check_case<cplx, Symmetric>(c, bk);
      else
        check_case<cplx, Hermitian>(c, bk);
    }
}

TEST(LdltSequential, ASinglePrecisionFactorMeetsTheSinglePrecisionBound) {
  using vdx::test::Storage;
  const Case cases[] = {
      {"kkt 40+15", vdx::test::kkt_saddle_point(40, 15, 3u, 0.0, Storage::upper), -2},
      {"shifted laplacian 10x10", vdx::test::shifted_indefinite_laplacian_2d(10, 10, 2.1, Storage::upper), -2},
      {"sqd_qpcblend", vdx::test::read_matrix_market(vdx::test::matrix_path("sqd_qpcblend_2x2_it0.mtx"), true), -2}};
  for (const Case& c : cases)
    for (bool bk : {true, false}) check_case<float, Symmetric>(c, bk);
}

// The one-column, contiguous and scattered update forms all occur on a 3D grid; the factor
// still reproduces the matrix (compared through the oracle's expansion).
TEST(LdltSequential, TheFactorExpandsToThePermutedMatrix) {
  const CsrMatrix m = shift_diagonal(vdx::test::laplacian_3d(5, 4, 3, vdx::test::Storage::upper), 5.5);
  Analysis an(m, -2);
  ASSERT_EQ(an.error, 0);
  for (bool bk : {true, false}) {
    Factor<double> f;
    prepare(f, an, bk, 0.0);
    ASSERT_EQ((factorize<double, Symmetric>(f)), 0);
    const auto& s = an.store().symbolic;
    const auto kind = bk ? vdx::factor::FactorKind::ldlt_bunch_kaufman : vdx::factor::FactorKind::ldlt_diagonal;
    const vdx::factor::FactorView<const double> view{shape_of(s), kind, false, f.lnz, {}, f.pivot, {}};
    const auto e = vdx::test::oracle_expand<double>(view);
    const auto a = vdx::test::dense_from_csr<double>(m, vdx::test::Mirror::symmetric);
    double worst = 0;
    for (int j = 0; j < m.n; ++j)
      for (int i = 0; i < m.n; ++i)
        worst = std::max(worst, std::abs(e[i + static_cast<size_t>(j) * m.n] - a(s.perm[i] - 1, s.perm[j] - 1)));
    EXPECT_LT(worst, 1e-12) << (bk ? "bk" : "diagonal");
  }
}

// With scaling, the factor is that of S A S; the solve unscales, and log|det| is that of A.
template <class T, class S>
void check_scaled(const Case& c) {
  SCOPED_TRACE(c.name);
  const CsrMatrix& m = c.m;
  Analysis an(m, c.mtype);
  ASSERT_EQ(an.error, 0);
  const auto& s = an.store().symbolic;
  std::vector<double> scale(m.n);
  std::mt19937 gen(5u);
  std::uniform_real_distribution<double> u(0.25, 4.0);
  for (auto& v : scale) v = u(gen);
  // A map with its row indices (the analysis fills them only with its own scaling).
  std::vector<int> map_ptr(m.n + 1), map_entry(m.nnz()), map_row(m.nnz());
  std::vector<std::int64_t> map_pos(m.nnz());
  vdx::analysis::SymmetricMapContext mc;
  mc.n = m.n;
  mc.ia = m.ia.data();
  mc.ja = m.ja.data();
  mc.perm = s.perm;
  mc.invp = s.invp;
  mc.symbolic = vdx::analysis::entry_map_symbolic(s.view());
  mc.scaling = true;
  mc.map_ptr = map_ptr;
  mc.map_pos = map_pos;
  mc.map_entry = map_entry;
  mc.map_row = map_row;
  ASSERT_EQ(vdx::analysis::invs_perm_mod_vandrix_(mc), 0);
  Factor<T> f;
  prepare(f, an, true, 0.0);
  f.ctx.map_ptr = map_ptr;
  f.ctx.map_pos = map_pos;
  f.ctx.map_entry = map_entry;
  f.ctx.map_row = map_row;
  f.ctx.scaling = scale;
  ASSERT_EQ((factorize<T, S>(f)), 0);
  ASSERT_EQ(f.ctx.perturbed_pivots, 0);
  const auto mirror = vdx::test::mirror_of(c.mtype);
  const auto b = right_hand_side<T>(m, mirror, 3u);
  const auto x = solve(f, s, c.mtype == -4, b, scale);
  EXPECT_LT(vdx::test::backward_error<T>(m, mirror, x, b), kBackward * m.n * std::numeric_limits<double>::epsilon());
  const auto dense = vdx::test::dense_from_csr<T>(m, mirror);
  const auto ld = vdx::test::log_determinant(dense);
  EXPECT_NEAR(f.ctx.log_determinant, ld.log_abs, 1e-10 * std::max(1.0, std::abs(ld.log_abs)));
  if (c.mtype != 6) {
    const auto in = vdx::test::inertia(dense);
    EXPECT_EQ(f.ctx.positive_pivots, in.positive);
    EXPECT_EQ(f.ctx.negative_pivots, in.negative);
  }
}

TEST(LdltSequential, ScaledLoadGivesTheFactorOfTheScaledMatrix) {
  using vdx::test::Storage;
  check_scaled<double, Symmetric>(
      {"sqd_qpcblend", vdx::test::read_matrix_market(vdx::test::matrix_path("sqd_qpcblend_2x2_it0.mtx"), true), -2});
  check_scaled<cplx, Symmetric>({"cg20", vdx::test::read_matrix_market(vdx::test::matrix_path("cg20.mtx"), true), 6});
  check_scaled<cplx, Hermitian>(
      {"shifted hermitian 7x6", shift_diagonal(vdx::test::hermitian_positive_definite_2d(7, 6, Storage::upper), 3.9),
       -4});
}

// A trailing Schur block: its supernodes hold A22 - A21 A11^-1 A12 of the permuted matrix,
// keep their pivot entries unwritten, and log|det| is that of A11.
TEST(LdltSequential, ATrailingSchurBlockHoldsTheSchurComplement) {
  // (A zero block would get perturbed pivots here, so a shifted Laplacian.)
  const CsrMatrix m = vdx::test::shifted_indefinite_laplacian_2d(8, 7, 1.37, vdx::test::Storage::upper);
  const int k = 7;
  Analysis an(m, -2, k);
  ASSERT_EQ(an.error, 0);
  const auto& s = an.store().symbolic;
  Factor<double> f;
  prepare(f, an, true, 0.0);
  f.ctx.nschur = k;
  ASSERT_EQ((factorize<double, Symmetric>(f)), 0);
  const int n = m.n, lead = n - k;
  const auto a = vdx::test::dense_from_csr<double>(m, vdx::test::Mirror::symmetric);
  vdx::test::DenseMatrix<double> p(n, n), a11(lead, lead);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) p(i, j) = a(s.perm[i] - 1, s.perm[j] - 1);
  for (int j = 0; j < lead; ++j)
    for (int i = 0; i < lead; ++i) a11(i, j) = p(i, j);
  const auto schur = vdx::test::schur_complement(p, k);
  const auto sh = shape_of(s);
  std::int64_t entries = 0;
  double worst = 0;
  for (int J = 1; J <= s.nsuper; ++J) {
    if (sh.last_column(J) <= lead) continue;
    const std::int64_t nc = sh.columns(J), nr = sh.rows(J);
    entries += nc * nr - nc * (nc - 1) / 2;
    for (int c = sh.first_column(J); c <= sh.last_column(J); ++c) {
      EXPECT_EQ(f.pivot[c - 1], -777);
      for (int r : sh.row_list(J))
        if (r >= c) worst = std::max(worst, std::abs(f.lnz[sh.lnz_offset(r, c)] - schur(r - lead - 1, c - lead - 1)));
    }
  }
  EXPECT_EQ(f.ctx.perturbed_pivots, 0);
  EXPECT_LT(worst, 1e-12);
  EXPECT_EQ(f.ctx.schur_entries, entries);
  const auto ld = vdx::test::log_determinant(a11);
  EXPECT_NEAR(f.ctx.log_determinant, ld.log_abs, 1e-10 * std::max(1.0, std::abs(ld.log_abs)));
  const auto in = vdx::test::inertia(a11);
  EXPECT_EQ(f.ctx.positive_pivots, in.positive);
  EXPECT_EQ(f.ctx.negative_pivots, in.negative);
}

// A NaN or infinite entry never yields success, in every kind and with either pivoting.
TEST(LdltSequential, ANonFiniteEntryIsAFailure) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  for (double v : bad)
    for (bool bk : {true, false}) {
      for (int where : {0, 1}) {  // a diagonal entry, an off-diagonal entry
        CsrMatrix m = vdx::test::shifted_indefinite_laplacian_2d(6, 5, 1.1, vdx::test::Storage::upper);
        m.values[static_cast<size_t>(m.ia[3] - 1 + where)] = v;
        Analysis an(m, -2);
        ASSERT_EQ(an.error, 0);
        Factor<double> f;
        prepare(f, an, bk, an.eps());
        EXPECT_EQ((factorize<double, Symmetric>(f)), vdx::ldlt::kLdltInvalidPivot) << v << " bk " << bk << " " << where;
        EXPECT_GT(f.ctx.failed_supernode, 0);
      }
      CsrMatrix h = vdx::test::read_matrix_market(vdx::test::matrix_path("c30up.mtx"), true);
      h.values[2] = v;  // the imaginary part of an off-diagonal entry or a diagonal value
      Analysis an(h, -4);
      ASSERT_EQ(an.error, 0);
      Factor<cplx> f;
      prepare(f, an, bk, an.eps());
      EXPECT_EQ((factorize<cplx, Hermitian>(f)), vdx::ldlt::kLdltInvalidPivot);
    }
}

// Zero blocks are perturbed to +eps and counted, never a failure; eps = 0 replaces exact
// zeros by 1e-8.
TEST(LdltSequential, AZeroMatrixIsPerturbedAndCounted) {
  std::vector<vdx::test::Triplet> t;
  const int n = 9;
  for (int i = 1; i <= n; ++i) {
    t.push_back({i, i, 0.0});
    if (i + 3 <= n) t.push_back({i, i + 3, 0.0});
  }
  const CsrMatrix m = vdx::test::csr_from_triplets(n, false, t, vdx::test::Storage::upper);
  Analysis an(m, -2);
  ASSERT_EQ(an.error, 0);
  for (double eps : {1e-8, 0.0})
    for (bool bk : {true, false}) {
      Factor<double> f;
      prepare(f, an, bk, eps);
      ASSERT_EQ((factorize<double, Symmetric>(f)), 0);
      EXPECT_EQ(f.ctx.perturbed_pivots, n);
      EXPECT_EQ(f.ctx.positive_pivots, n);
      EXPECT_EQ(f.ctx.negative_pivots, 0);
      EXPECT_NEAR(f.ctx.log_determinant, n * std::log(1e-8), 1e-9);
    }
}

// The error paths: a work block too small, inconsistent arrays, and an empty matrix.
TEST(LdltSequential, ErrorPathsReturnCodesAndEmptyMatricesSucceed) {
  const CsrMatrix m = vdx::test::kkt_saddle_point(40, 15, 3u, 0.0, vdx::test::Storage::upper);
  Analysis an(m, -2);
  ASSERT_EQ(an.error, 0);
  const std::int64_t need = vdx::ldlt::ldlt_work_size(an.store().symbolic.view());
  ASSERT_GT(need, 0);
  {
    Factor<double> f;
    prepare(f, an, true, 0.0);
    f.ctx.tmpsiz = need;  // exactly the requirement passes
    EXPECT_EQ((factorize<double, Symmetric>(f)), 0);
    f.ctx.tmpsiz = need - 1;
    EXPECT_EQ((factorize<double, Symmetric>(f)), vdx::ldlt::kLdltWorkTooSmall);
    EXPECT_GT(f.ctx.failed_supernode, 0);
  }
  {
    Factor<double> f;
    prepare(f, an, true, 0.0);
    f.ctx.lnz = std::span<double>(f.lnz).first(f.lnz.size() - 1);
    EXPECT_EQ((factorize<double, Symmetric>(f)), vdx::ldlt::kLdltInvalidInput);
  }
  {
    Factor<double> f;
    prepare(f, an, true, 0.0);
    std::vector<std::int64_t> pos(an.store().map_pos);
    pos[3] = static_cast<std::int64_t>(f.lnz.size()) + 5;
    f.ctx.map_pos = pos;
    EXPECT_EQ((factorize<double, Symmetric>(f)), vdx::ldlt::kLdltInvalidInput);
  }
  {
    // nmod promises a source that never comes.
    Factor<double> f;
    prepare(f, an, true, 0.0);
    std::vector<int> nmod(an.store().symbolic.nmod);
    nmod[0] += 1;
    f.ctx.symbolic.nmod = nmod;
    EXPECT_EQ((factorize<double, Symmetric>(f)), vdx::ldlt::kLdltInvalidInput);
  }
  {
    LdltContext<double> empty;
    EXPECT_EQ((vdx::ldlt::ldlt_factorize_sequential<double, Symmetric>(empty)), 0);
    EXPECT_EQ(empty.perturbed_pivots + empty.positive_pivots + empty.negative_pivots + empty.schur_entries, 0);
    EXPECT_EQ(empty.log_determinant, 0.0);
  }
}

}  // namespace
