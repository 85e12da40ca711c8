// Bunch-Kaufman block solves: the four steps give A^-1 B with the factor of the kernels for
// every kind, forward without D then D only equals forward with D, the forward step with D
// produces the multipliers below a diagonal block as the factorization drivers use it, a
// hand-checked 2x2 pivot in the last rows, untouched rows beyond n, and bad arguments.
#include "dense/bunch_kaufman_solve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dense/bunch_kaufman.h"
#include "dense/dense_kernel_testing.h"
#include "support/test_support.h"

namespace {

namespace dense = vdx::dense;
using dense::BkCounts;
using dense::BkSolveStep;
using dense::blas_int;
using dense::Hermitian;
using dense::Index;
using dense::Symmetric;
using cd = std::complex<double>;
using vdx::test::ExplicitFactor;
using vdx::test::Mat;
using vdx::test::random_mat;
using vdx::test::random_symmetric;

template <class T>
using real_t = vdx::core::real_type_t<T>;
template <class T>
constexpr bool is_complex = vdx::core::is_complex_v<T>;

template <class T>
T conj_of(T x) {
  return vdx::core::scalar_traits<T>::conj(x);
}

using Kinds = vdx::test::BkKinds;
using KindNames = vdx::test::BkKindNames;

// max_i sum_j |m(i, j)|
template <class T>
double norm_inf(const Mat<T>& m) {
  double best = 0;
  for (Index i = 0; i < m.rows; ++i) {
    double s = 0;
    for (Index j = 0; j < m.cols; ++j) s += static_cast<double>(std::abs(m(i, j)));
    best = std::max(best, s);
  }
  return best;
}

// ||A X - B|| / (||A|| ||X||), infinity norms, in double.
template <class T>
double backward_error(const Mat<T>& a, const Mat<T>& x, const Mat<T>& b) {
  Mat<std::complex<double>> r(b.rows, b.cols);
  for (Index j = 0; j < b.cols; ++j)
    for (Index i = 0; i < a.rows; ++i) {
      std::complex<double> s = static_cast<std::complex<double>>(b(i, j));
      for (Index c = 0; c < a.cols; ++c)
        s -= static_cast<std::complex<double>>(a(i, c)) * static_cast<std::complex<double>>(x(c, j));
      r(i, j) = s;
    }
  return norm_inf(r) / (norm_inf(a) * norm_inf(x));
}

template <class T, class S>
void solve_step(BkSolveStep step, const Mat<T>& f, const std::vector<blas_int>& ipiv, Mat<T>& b) {
  ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(step, f.rows, b.cols, f.data(), f.rows, ipiv.data(), b.data(), b.rows)),
            0);
}

template <class K>
class BunchKaufmanSolve : public testing::Test {};
TYPED_TEST_SUITE(BunchKaufmanSolve, Kinds, KindNames);

// Forward, D only and backward in this order, and forward with D then backward, solve
// A X = B for nrhs = 7; forward then D only equals forward with D (exactly for the complex
// kinds, to the last bit of the 1x1 rows for the real kinds, which divide instead of
// multiplying by the reciprocal).
TYPED_TEST(BunchKaufmanSolve, StepsSolveRandomIndefiniteSystems) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  constexpr bool herm = TypeParam::hermitian;
  const dense::BlasThreadLimit serial(1);
  const double tol = std::is_same_v<real_t<T>, float> ? 1e-6 : 1e-14;
  const Index nrhs = 7;
  for (const Index n : {1, 2, 5, 33, 128}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const Mat<T> a = random_symmetric<T, herm>(n, static_cast<unsigned>(300 + n));
    Mat<T> f = a;
    std::vector<blas_int> ipiv(static_cast<std::size_t>(n));
    BkCounts counts;
    ASSERT_EQ((dense::bunch_kaufman_factor<T, S>(n, f.data(), n, ipiv.data(), 1e-8, false, counts)), 0);
    const Mat<T> b = random_mat<T>(n, nrhs, static_cast<unsigned>(400 + n));

    Mat<T> x1 = b, x2 = b;
    solve_step<T, S>(BkSolveStep::forward, f, ipiv, x1);
    solve_step<T, S>(BkSolveStep::diagonal, f, ipiv, x1);
    solve_step<T, S>(BkSolveStep::forward_with_d, f, ipiv, x2);
    for (std::size_t i = 0; i < x1.v.size(); ++i) {
      if constexpr (is_complex<T>)
        ASSERT_EQ(x1.v[i], x2.v[i]);
      else
        ASSERT_NEAR(x1.v[i], x2.v[i], 4 * std::numeric_limits<T>::epsilon() * std::abs(x2.v[i]));
    }
    solve_step<T, S>(BkSolveStep::backward, f, ipiv, x1);
    solve_step<T, S>(BkSolveStep::backward, f, ipiv, x2);
    EXPECT_LT(backward_error(a, x1, b), tol);
    EXPECT_LT(backward_error(a, x2, b), tol);
  }
}

// The factorization drivers solve the rows below a factored diagonal block with the forward
// step with D on the transposed rows (conjugate transposed for the Hermitian kind):
// L21 = A21 P^T L11^-T D^-1. Then A21 P^T = L21 D L11^T, that is L21 D L11^T reproduces the
// rows below with their columns in the pivoted order.
TYPED_TEST(BunchKaufmanSolve, ForwardWithDGivesTheMultipliersBelowTheBlock) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  constexpr bool herm = TypeParam::hermitian;
  const dense::BlasThreadLimit serial(1);
  const double tol = std::is_same_v<real_t<T>, float> ? 1e-5 : 1e-13;
  const Index nc = 20, m = 11;
  const Mat<T> full = random_symmetric<T, herm>(nc + m, 77);
  Mat<T> f(nc, nc);
  for (Index j = 0; j < nc; ++j)
    for (Index i = 0; i < nc; ++i) f(i, j) = full(i, j);
  std::vector<blas_int> ipiv(nc);
  BkCounts counts;
  ASSERT_EQ((dense::bunch_kaufman_factor<T, S>(nc, f.data(), nc, ipiv.data(), 1e-8, false, counts)), 0);
  // B = A21^T (Hermitian: A21^H), nc x m.
  Mat<T> b(nc, m);
  for (Index i = 0; i < m; ++i)
    for (Index j = 0; j < nc; ++j) b(j, i) = herm ? conj_of(full(nc + i, j)) : full(nc + i, j);
  solve_step<T, S>(BkSolveStep::forward_with_d, f, ipiv, b);
  // L21 (m x nc) back from B.
  Mat<T> l21(m, nc);
  for (Index i = 0; i < m; ++i)
    for (Index j = 0; j < nc; ++j) l21(i, j) = herm ? conj_of(b(j, i)) : b(j, i);
  // Explicit L11 and D (later interchanges carried into earlier columns), and A21 P^T: the
  // columns of A21 in the pivoted order.
  const ExplicitFactor<T, herm> e(f, ipiv.data());
  const Mat<T>& l11 = e.l;
  const Mat<T>& d = e.d;
  Mat<T> a21(m, nc);
  for (Index i = 0; i < m; ++i)
    for (Index j = 0; j < nc; ++j) a21(i, j) = full(nc + i, e.perm[static_cast<std::size_t>(j)]);
  // L21 D L11^T(H) against A21 P^T.
  double num = 0, den = 0;
  for (Index i = 0; i < m; ++i)
    for (Index j = 0; j < nc; ++j) {
      std::complex<double> s = 0;
      for (Index q = 0; q < nc; ++q)
        for (Index r = std::max<Index>(0, q - 1); r <= std::min<Index>(nc - 1, q + 1); ++r) {
          const T lt = herm ? conj_of(l11(j, r)) : l11(j, r);
          s += static_cast<std::complex<double>>(l21(i, q)) * static_cast<std::complex<double>>(d(q, r)) *
               static_cast<std::complex<double>>(lt);
        }
      num = std::max(num, std::abs(s - static_cast<std::complex<double>>(a21(i, j))));
      den = std::max(den, static_cast<double>(std::abs(a21(i, j))));
    }
  EXPECT_LT(num / den, tol);
}

// Rows beyond n of a B with ldb > n are never touched by any step.
TYPED_TEST(BunchKaufmanSolve, RowsBeyondNAreUntouched) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  constexpr bool herm = TypeParam::hermitian;
  const Index n = 9, nrhs = 3, ldb = 12;
  const Mat<T> a = random_symmetric<T, herm>(n, 5);
  Mat<T> f = a;
  std::vector<blas_int> ipiv(n);
  BkCounts counts;
  ASSERT_EQ((dense::bunch_kaufman_factor<T, S>(n, f.data(), n, ipiv.data(), 1e-8, false, counts)), 0);
  Mat<T> b = random_mat<T>(ldb, nrhs, 6);
  const Mat<T> before = b;
  for (const BkSolveStep step :
       {BkSolveStep::forward_with_d, BkSolveStep::forward, BkSolveStep::diagonal, BkSolveStep::backward})
    ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(step, n, nrhs, f.data(), n, ipiv.data(), b.data(), ldb)), 0);
  for (Index j = 0; j < nrhs; ++j)
    for (Index i = n; i < ldb; ++i) ASSERT_EQ(b(i, j), before(i, j));
}

// A = [4 0 0; 0 0 1; 0 1 0]: a 1x1 pivot and a 2x2 pivot in the last two rows (ipiv 1, -3, -3),
// so the forward steps do no update for the block and the backward step no product.
// A x = b for b = (4, 2, 3) gives x = (1, 3, 2); step by step: forward leaves b, D only gives
// (1, 3, 2) (the 2x2 block swaps), backward leaves it.
TEST(BunchKaufmanSolveHandChecked, TwoByTwoPivotInTheLastRows) {
  std::vector<double> a = {4, 0, 0, 0, 0, 1, 0, 1, 0};
  const std::int32_t n = 3, one = 1;
  std::int32_t ipiv[3], np = 0, pos = 0, neg = 0, info = 9;
  double logdet = 0, eps = 0;
  dsytf2_vandrix_("L", &n, a.data(), &n, ipiv, &np, &pos, &neg, &logdet, &eps, &info);
  ASSERT_EQ(info, 0);
  ASSERT_EQ(ipiv[0], 1);
  ASSERT_EQ(ipiv[1], -3);
  ASSERT_EQ(ipiv[2], -3);
  double b[3] = {4, 2, 3};
  dsytrs_bklfw_noscal_vandrix_("L", &n, &one, a.data(), &n, ipiv, b, &n, &info);
  ASSERT_EQ(info, 0);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(b[2], 3);
  dsytrs_bkl_scal_vandrix_("L", &n, &one, a.data(), &n, ipiv, b, &n, &info);
  ASSERT_EQ(info, 0);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(b[2], 2);
  dsytrs_bklbw_vandrix_("L", &n, &one, a.data(), &n, ipiv, b, &n, &info);
  ASSERT_EQ(info, 0);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(b[2], 2);
  // Forward with D in one step.
  double c[3] = {4, 2, 3};
  dsytrs_bklfw_vandrix_("L", &n, &one, a.data(), &n, ipiv, c, &n, &info);
  ASSERT_EQ(info, 0);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[1], 3);
  EXPECT_EQ(c[2], 2);
}

// Bad arguments are tested in the order n, nrhs, lda, ldb and reported with the routine's name;
// a pivot vector that is not one of a factor is -6. B is not touched.
TEST(BunchKaufmanSolveArguments, BadArgumentsAreReportedInOrder) {
  struct Case {
    std::int32_t n, nrhs, lda, ldb;
    std::vector<std::int32_t> ipiv;
    std::int32_t info;
  };
  const std::vector<Case> cases = {
      {-1, -1, 0, 0, {1, 2, 3}, -2},   {3, -1, 0, 0, {1, 2, 3}, -3},   {3, 1, 2, 0, {1, 2, 3}, -5},
      {3, 1, 3, 2, {1, 2, 3}, -8},     {3, 1, 3, 3, {4, 2, 3}, -6},    {3, 1, 3, 3, {2, 1, 3}, -6},
      {3, 1, 3, 3, {0, 2, 3}, -6},     {3, 1, 3, 3, {-2, -3, 3}, -6},  {3, 1, 3, 3, {1, 2, -3}, -6},
      {3, 1, 3, 3, {-1, -1, 3}, -6},
  };
  using Solve = void (*)(const char*, const std::int32_t*, const std::int32_t*, const double*, const std::int32_t*,
                         const std::int32_t*, double*, const std::int32_t*, std::int32_t*);
  const Solve solves[] = {dsytrs_bklfw_vandrix_, dsytrs_bklfw_noscal_vandrix_, dsytrs_bkl_scal_vandrix_,
                          dsytrs_bklbw_vandrix_};
  const double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const Case& c : cases)
    for (const Solve solve : solves) {
      SCOPED_TRACE("expected info " + std::to_string(c.info));
      double b[3] = {5, 6, 7};
      std::int32_t info = 99;
      const std::string out = vdx::test::capture_fd(
          1, [&] { solve("L", &c.n, &c.nrhs, a, &c.lda, c.ipiv.data(), b, &c.ldb, &info); });
      EXPECT_EQ(info, c.info);
      EXPECT_NE(out.find("DSYTRS"), std::string::npos) << out;
      EXPECT_NE(out.find("parameter number  " + std::to_string(-c.info)), std::string::npos) << out;
      EXPECT_EQ(b[0], 5);
      EXPECT_EQ(b[1], 6);
      EXPECT_EQ(b[2], 7);
    }
  // The routine names of the other kinds.
  const std::int32_t n = -1, nrhs = 1, ld = 1;
  std::int32_t info = 0, ipiv[1] = {1};
  float fb[1] = {0}, fa[1] = {1};
  cd zb[1] = {0}, za[1] = {1};
  std::string out = vdx::test::capture_fd(1, [&] { ssytrs_bklbw_vandrix_("L", &n, &nrhs, fa, &ld, ipiv, fb, &ld, &info); });
  EXPECT_EQ(info, -2);
  EXPECT_NE(out.find("SSYTRS"), std::string::npos);
  out = vdx::test::capture_fd(1, [&] { zsytrs_bkl_scal_vandrix_("L", &n, &nrhs, za, &ld, ipiv, zb, &ld, &info); });
  EXPECT_NE(out.find("ZSYTRS"), std::string::npos);
  out = vdx::test::capture_fd(1, [&] { zhetrs_bklfw_vandrix_("L", &n, &nrhs, za, &ld, ipiv, zb, &ld, &info); });
  EXPECT_NE(out.find("ZHETRS"), std::string::npos);
  // n = 0 and nrhs = 0 return 0 after the checks, without reading ipiv.
  const std::int32_t zero = 0, three = 3;
  double b[3] = {1, 2, 3};
  const double a3[9] = {};
  dsytrs_bklfw_vandrix_("L", &zero, &nrhs, a3, &ld, nullptr, b, &ld, &info);
  EXPECT_EQ(info, 0);
  dsytrs_bklbw_vandrix_("L", &three, &zero, a3, &three, nullptr, b, &three, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(b[0], 1);
}

}  // namespace
