// The blocked forward and backward steps of the Bunch-Kaufman block solves against the
// unblocked ones, on random indefinite blocks factored by the kernel (1x1 and 2x2 pivots,
// interchanges), for every kind and for orders below, at and across the panel width: values
// to k n eps of each other and a solved system; the automatic choice (bitwise one of the two
// orders), rows beyond n, the factorization's use (the rows below a diagonal block) and the D
// step as the entry-by-entry quotient formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <type_traits>
#include <vector>

#include "dense/bunch_kaufman.h"
#include "dense/bunch_kaufman_solve.h"
#include "dense/dense_kernel_testing.h"

namespace {

namespace dense = vdx::dense;
using dense::BkCounts;
using dense::BkSolveMethod;
using dense::BkSolveStep;
using dense::blas_int;
using dense::Index;
using vdx::test::Mat;
using vdx::test::random_mat;
using vdx::test::random_symmetric;
template <class T>
using real_t = vdx::core::real_type_t<T>;

template <class K>
class BunchKaufmanBlockedSolve : public testing::Test {};
TYPED_TEST_SUITE(BunchKaufmanBlockedSolve, vdx::test::BkKinds, vdx::test::BkKindNames);

struct Factored {
  std::vector<blas_int> ipiv;
  Index two_by_two = 0, interchanges = 0;
};

template <class T, class S>
Factored factor(Mat<T>& f) {
  Factored r;
  const Index n = f.rows;
  r.ipiv.assign(static_cast<std::size_t>(n), 0);
  BkCounts counts;
  EXPECT_EQ((dense::bunch_kaufman_factor<T, S>(n, f.data(), n, r.ipiv.data(), 1e-8, false, counts)), 0);
  for (Index k = 0; k < n;) {
    const blas_int v = r.ipiv[static_cast<std::size_t>(k)];
    if (v > 0) {
      r.interchanges += v - 1 != k;
      k += 1;
    } else {
      ++r.two_by_two;
      r.interchanges += -v - 1 != k + 1;
      k += 2;
    }
  }
  return r;
}

// max |x - y| / max |y|, in double.
template <class T>
double relative_difference(const Mat<T>& x, const Mat<T>& y) {
  double num = 0, den = 0;
  for (std::size_t i = 0; i < y.v.size(); ++i) {
    num = std::max(num, static_cast<double>(std::abs(x.v[i] - y.v[i])));
    den = std::max(den, static_cast<double>(std::abs(y.v[i])));
  }
  return den > 0 ? num / den : num;
}

// ||A X - B||_inf / (||A||_inf ||X||_inf), in double.
template <class T>
double backward_error(const Mat<T>& a, const Mat<T>& x, const Mat<T>& b) {
  using W = std::complex<double>;
  double r = 0, na = 0, nx = 0;
  for (Index i = 0; i < a.rows; ++i) {
    double row = 0;
    for (Index c = 0; c < a.cols; ++c) row += std::abs(static_cast<W>(a(i, c)));
    na = std::max(na, row);
    row = 0;
    for (Index j = 0; j < x.cols; ++j) row += std::abs(static_cast<W>(x(i, j)));
    nx = std::max(nx, row);
    row = 0;
    for (Index j = 0; j < b.cols; ++j) {
      W s = static_cast<W>(b(i, j));
      for (Index c = 0; c < a.cols; ++c) s -= static_cast<W>(a(i, c)) * static_cast<W>(x(c, j));
      row += std::abs(s);
    }
    r = std::max(r, row);
  }
  return r / (na * nx);
}

// The forward and backward steps, blocked against unblocked, on orders around one and two
// panels; forward with D then backward, both blocked, solves the system.
TYPED_TEST(BunchKaufmanBlockedSolve, StepsAgreeWithTheUnblockedOrder) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  const dense::BlasThreadLimit serial(1);
  const Index p = dense::bk_solve_panel;
  struct Case {
    Index n, nrhs;
  };
  const std::vector<Case> cases = {{1, 3},      {2, 8},         {7, 1},         {p - 1, 9},     {p, 8},
                                   {p + 1, 17}, {p + 2, 5},     {2 * p + 3, 12}, {3 * p + 1, 8}};
  Index two_by_two = 0, interchanges = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", nrhs = " + std::to_string(c.nrhs));
    const Mat<T> a = random_symmetric<T, TypeParam::hermitian>(c.n, static_cast<unsigned>(900 + c.n));
    Mat<T> f = a;
    const Factored fac = factor<T, S>(f);
    two_by_two += fac.two_by_two;
    interchanges += fac.interchanges;
    const Mat<T> b = random_mat<T>(c.n, c.nrhs, static_cast<unsigned>(40 + c.n));
    const double tol = 20.0 * static_cast<double>(c.n) * vdx::test::unit_roundoff<T>();
    for (const BkSolveStep step : {BkSolveStep::forward_with_d, BkSolveStep::forward, BkSolveStep::backward}) {
      Mat<T> x = b, y = b;
      ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(step, c.n, c.nrhs, f.data(), c.n, fac.ipiv.data(), x.data(), c.n,
                                                  BkSolveMethod::blocked)),
                0);
      ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(step, c.n, c.nrhs, f.data(), c.n, fac.ipiv.data(), y.data(), c.n,
                                                  BkSolveMethod::unblocked)),
                0);
      EXPECT_LE(relative_difference(x, y), tol);
    }
    // A X = B in the blocked order.
    Mat<T> x = b;
    for (const BkSolveStep step : {BkSolveStep::forward_with_d, BkSolveStep::backward})
      ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(step, c.n, c.nrhs, f.data(), c.n, fac.ipiv.data(), x.data(), c.n,
                                                  BkSolveMethod::blocked)),
                0);
    EXPECT_LT(backward_error(a, x, b), (std::is_same_v<real_t<T>, float> ? 2e-6 : 2e-14));
  }
  // The fixtures exercise both pivot sizes and the interchanges.
  EXPECT_GT(two_by_two, 5);
  EXPECT_GT(interchanges, 5);
}

// The automatic choice is the blocked order from bk_solve_blocked_min_rhs right-hand sides on
// and the unblocked one below (bitwise), for every step, and both leave the rows beyond n
// alone.
TYPED_TEST(BunchKaufmanBlockedSolve, AutomaticChoiceFollowsTheNumberOfRightHandSides) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  const dense::BlasThreadLimit serial(1);
  const Index n = dense::bk_solve_panel + 9, ldb = n + 3;
  Mat<T> f = random_symmetric<T, TypeParam::hermitian>(n, 31);
  const Factored fac = factor<T, S>(f);
  for (const Index nrhs : {dense::bk_solve_blocked_min_rhs - 1, dense::bk_solve_blocked_min_rhs})
    for (const BkSolveStep step : {BkSolveStep::forward_with_d, BkSolveStep::forward, BkSolveStep::backward}) {
    SCOPED_TRACE("nrhs = " + std::to_string(nrhs));
    const Mat<T> b = random_mat<T>(ldb, nrhs, 32);
    const BkSolveMethod expected =
        nrhs >= dense::bk_solve_blocked_min_rhs ? BkSolveMethod::blocked : BkSolveMethod::unblocked;
    Mat<T> x = b, y = b;
    ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(step, n, nrhs, f.data(), n, fac.ipiv.data(), x.data(), ldb)), 0);
    ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(step, n, nrhs, f.data(), n, fac.ipiv.data(), y.data(), ldb, expected)),
              0);
    EXPECT_TRUE(x.v == y.v);
    for (Index j = 0; j < nrhs; ++j)
      for (Index i = n; i < ldb; ++i) ASSERT_EQ(x(i, j), b(i, j));
  }
}

// The factorization's use: the rows below a factored diagonal block, transposed (Hermitian:
// conjugate transposed), solved in the blocked order reproduce A21 P^T = L21 D L11^T(H) like the
// unblocked order, to k n eps of each other; the pivot records of the block are those of the
// kernel and untouched by the solve.
TYPED_TEST(BunchKaufmanBlockedSolve, RowsBelowABlockAcrossPanels) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  constexpr bool herm = TypeParam::hermitian;
  const dense::BlasThreadLimit serial(1);
  for (const Index nc : {dense::bk_solve_panel + 1, 2 * dense::bk_solve_panel + 5}) {
    const Index m = 40;
    SCOPED_TRACE("nc = " + std::to_string(nc));
    const Mat<T> full = random_symmetric<T, herm>(nc + m, static_cast<unsigned>(nc));
    Mat<T> f(nc, nc);
    for (Index j = 0; j < nc; ++j)
      for (Index i = 0; i < nc; ++i) f(i, j) = full(i, j);
    const Factored fac = factor<T, S>(f);
    const std::vector<blas_int> kept = fac.ipiv;
    Mat<T> b(nc, m);
    for (Index i = 0; i < m; ++i)
      for (Index j = 0; j < nc; ++j) b(j, i) = herm ? vdx::test::conj(full(nc + i, j)) : full(nc + i, j);
    Mat<T> x = b, y = b;
    ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(BkSolveStep::forward_with_d, nc, m, f.data(), nc, fac.ipiv.data(),
                                                x.data(), nc, BkSolveMethod::blocked)),
              0);
    ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(BkSolveStep::forward_with_d, nc, m, f.data(), nc, fac.ipiv.data(),
                                                y.data(), nc, BkSolveMethod::unblocked)),
              0);
    EXPECT_TRUE(fac.ipiv == kept);
    EXPECT_LE(relative_difference(x, y), 20.0 * static_cast<double>(nc) * vdx::test::unit_roundoff<T>());
  }
}

// The D step divides every entry by its pivot with the library's quotient (Smith's for complex
// entries), the divisor's part formed once per pivot: bitwise the formula entry by entry, on
// pivots of both Smith branches (|Im d| above and below |Re d|) and 2x2 blocks.
TYPED_TEST(BunchKaufmanBlockedSolve, DiagonalStepIsTheQuotientFormulaBitwise) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  constexpr bool herm = TypeParam::hermitian;
  using vdx::core::divide;
  using vdx::test::val;
  const Index n = 6, nrhs = 9;
  // 1x1 pivots at 0, 1, 4, 5 and a 2x2 pivot at 2, 3.
  Mat<T> f(n, n);
  f(0, 0) = val<T>(3.0, herm ? 0.0 : 0.25);
  f(1, 1) = val<T>(-0.5, herm ? 0.0 : 2.0);
  f(2, 2) = val<T>(0.125);
  f(3, 2) = val<T>(1.5, 0.75);
  f(3, 3) = val<T>(-0.375);
  f(4, 4) = val<T>(7.0, herm ? 0.0 : -7.5);
  f(5, 5) = val<T>(-1.0 / 3.0);
  const std::vector<blas_int> ipiv = {1, 2, -4, -4, 5, 6};
  const Mat<T> b = random_mat<T>(n, nrhs, 77);
  Mat<T> x = b;
  ASSERT_EQ((dense::bunch_kaufman_solve<T, S>(BkSolveStep::diagonal, n, nrhs, f.data(), n, ipiv.data(), x.data(), n)),
            0);
  for (Index j = 0; j < nrhs; ++j) {
    for (const Index k : {0, 1, 4, 5}) {
      T expected = divide(b(k, j), f(k, k));
      if constexpr (herm) expected = T(b(k, j).real() / f(k, k).real(), b(k, j).imag() / f(k, k).real());
      EXPECT_EQ(x(k, j), expected);
    }
    const T e = f(3, 2), et = herm ? vdx::test::conj(e) : e;
    const T q = divide(f(2, 2), et), u = divide(f(3, 3), e), den = q * u - T(1);
    const T xx = divide(b(2, j), et), yy = divide(b(3, j), e);
    EXPECT_EQ(x(2, j), divide(u * xx - yy, den));
    EXPECT_EQ(x(3, j), divide(q * yy - xx, den));
  }
}

}  // namespace
