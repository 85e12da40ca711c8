// The BLAS/LAPACK layer: typed overloads on small hand-checked problems for every scalar
// type, the argument and narrowing checks, the level-1 chunks for long vectors, the complex
// dots in C++, and BLAS calls inside parallel regions.
#include "dense/blas.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "dense/dense_kernel_testing.h"

namespace {

namespace dense = vdx::dense;
using dense::blas_int;
using dense::Index;
using vdx::core::scalar_traits;

template <class T>
using real_t = vdx::core::real_type_t<T>;
template <class T>
constexpr bool is_complex = vdx::core::is_complex_v<T>;

using vdx::test::conj;
using vdx::test::Mat;
using vdx::test::random_mat;
using vdx::test::val;

constexpr Index too_big = Index{1} << 31;  // 2^31: one more than the Fortran integer holds

template <class T>
Mat<T> from_rows(Index r, Index c, std::initializer_list<T> rowwise) {
  Mat<T> m(r, c);
  auto it = rowwise.begin();
  for (Index i = 0; i < r; ++i)
    for (Index j = 0; j < c; ++j) m(i, j) = *it++;
  return m;
}

// op(A) as an explicit matrix.
template <class T>
Mat<T> op(const Mat<T>& a, char trans) {
  if (trans == 'N') return a;
  Mat<T> t(a.cols, a.rows);
  for (Index i = 0; i < a.rows; ++i)
    for (Index j = 0; j < a.cols; ++j) t(j, i) = trans == 'C' ? conj(a(i, j)) : a(i, j);
  return t;
}

template <class T>
Mat<T> product(const Mat<T>& a, const Mat<T>& b) {
  Mat<T> c(a.rows, b.cols);
  for (Index i = 0; i < a.rows; ++i)
    for (Index j = 0; j < b.cols; ++j) {
      T s{};
      for (Index k = 0; k < a.cols; ++k) s += a(i, k) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

template <class T>
double max_abs(const Mat<T>& a) {
  double m = 0;
  for (const T& e : a.v) m = std::max(m, static_cast<double>(std::abs(e)));
  return m;
}

template <class T>
double max_diff(const Mat<T>& a, const Mat<T>& b) {
  double m = 0;
  for (std::size_t i = 0; i < a.v.size(); ++i) m = std::max(m, static_cast<double>(std::abs(a.v[i] - b.v[i])));
  return m;
}

template <class T>
Mat<T> identity(Index n) {
  Mat<T> m(n, n);
  for (Index i = 0; i < n; ++i) m(i, i) = val<T>(1);
  return m;
}

template <class T>
double eps() {
  return static_cast<double>(scalar_traits<T>::eps);
}

template <class T>
class BlasTyped : public testing::Test {};
using ScalarTypes = testing::Types<float, double, std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(BlasTyped, ScalarTypes);

// A B for A = [1 2; 3 4], B = [5 6; 7 8] is [19 22; 43 50], exact in every type; with the
// complex factor (1 + i) on A the product is (1 + i) times it.
TYPED_TEST(BlasTyped, GemmHandChecked) {
  using T = TypeParam;
  const T f = val<T>(1, 1);
  const Mat<T> a = from_rows<T>(2, 2, {f * val<T>(1), f * val<T>(2), f * val<T>(3), f * val<T>(4)});
  const Mat<T> b = from_rows<T>(2, 2, {val<T>(5), val<T>(6), val<T>(7), val<T>(8)});
  Mat<T> c(2, 2);
  ASSERT_EQ(dense::gemm('N', 'N', 2, 2, 2, 1.0, a.data(), 2, b.data(), 2, 0.0, c.data(), 2), 0);
  const Mat<T> expected = from_rows<T>(2, 2, {f * val<T>(19), f * val<T>(22), f * val<T>(43), f * val<T>(50)});
  EXPECT_EQ(c.v, expected.v);
  // C := 2 A^H B - C (transposes as conjugate transposes for complex, plain for real)
  Mat<T> d = c;
  ASSERT_EQ(dense::gemm('C', 'N', 2, 2, 2, 2.0, a.data(), 2, b.data(), 2, -1.0, d.data(), 2), 0);
  Mat<T> ref = product(op(a, 'C'), b);
  for (std::size_t k = 0; k < 4; ++k) ref.v[k] = val<T>(2) * ref.v[k] - c.v[k];
  EXPECT_EQ(d.v, ref.v);
}

TYPED_TEST(BlasTyped, GemmAllTransposesAgainstTheProductLoop) {
  using T = TypeParam;
  const Index m = 3, n = 4, k = 2;
  for (const char ta : {'N', 'T', 'C'})
    for (const char tb : {'N', 'T', 'C'}) {
      SCOPED_TRACE(testing::Message() << ta << tb);
      const Mat<T> a = ta == 'N' ? random_mat<T>(m, k, 1) : random_mat<T>(k, m, 1);
      const Mat<T> b = tb == 'N' ? random_mat<T>(k, n, 2) : random_mat<T>(n, k, 2);
      Mat<T> c(m, n);
      ASSERT_EQ(dense::gemm(ta, tb, m, n, k, 1.0, a.data(), a.rows, b.data(), b.rows, 0.0, c.data(), m), 0);
      const Mat<T> ref = product(op(a, ta), op(b, tb));
      EXPECT_LE(max_diff(c, ref), 4.0 * k * eps<T>() * max_abs(a) * max_abs(b));
    }
}

// A = [1 2; 3 4] = P L U with rows swapped: ipiv = (2, 2), U = [3 4; 0 2/3], l21 = 1/3.
TYPED_TEST(BlasTyped, GetrfHandCheckedAndSolves) {
  using T = TypeParam;
  const Mat<T> a = from_rows<T>(2, 2, {val<T>(1), val<T>(2), val<T>(3), val<T>(4)});
  Mat<T> lu = a;
  blas_int ipiv[2] = {0, 0};
  ASSERT_EQ(dense::getrf(2, 2, lu.data(), 2, ipiv), 0);
  EXPECT_EQ(ipiv[0], 2);
  EXPECT_EQ(ipiv[1], 2);
  const double tol = 8 * eps<T>();
  EXPECT_NEAR(std::abs(lu(0, 0) - val<T>(3)), 0, tol);
  EXPECT_NEAR(std::abs(lu(0, 1) - val<T>(4)), 0, tol);
  EXPECT_NEAR(std::abs(lu(1, 0) - val<T>(1.0 / 3)), 0, tol);
  EXPECT_NEAR(std::abs(lu(1, 1) - val<T>(2.0 / 3)), 0, tol);

  // Solve A x = b for b = A (1, -1)^T = (-1, -1)^T, then invert.
  Mat<T> x = from_rows<T>(2, 1, {val<T>(-1), val<T>(-1)});
  ASSERT_EQ(dense::getrs('N', 2, 1, lu.data(), 2, ipiv, x.data(), 2), 0);
  EXPECT_NEAR(std::abs(x(0, 0) - val<T>(1)), 0, 16 * eps<T>());
  EXPECT_NEAR(std::abs(x(1, 0) - val<T>(-1)), 0, 16 * eps<T>());
  T query{};
  ASSERT_EQ(dense::getri(2, lu.data(), 2, ipiv, &query, -1), 0);
  std::vector<T> work(std::max<std::size_t>(2, static_cast<std::size_t>(std::real(query))));
  ASSERT_EQ(dense::getri(2, lu.data(), 2, ipiv, work.data(), static_cast<Index>(work.size())), 0);
  EXPECT_LE(max_diff(product(lu, a), identity<T>(2)), 32 * eps<T>());

  // An exactly singular matrix reports the zero pivot.
  Mat<T> s = from_rows<T>(2, 2, {val<T>(1), val<T>(2), val<T>(2), val<T>(4)});
  EXPECT_EQ(dense::getrf(2, 2, s.data(), 2, ipiv), 2);
}

TYPED_TEST(BlasTyped, GetrfBackwardErrorOnARandomMatrix) {
  using T = TypeParam;
  const Index n = 6;
  const Mat<T> a = random_mat<T>(n, n, 5);
  Mat<T> lu = a;
  std::vector<blas_int> ipiv(n);
  ASSERT_EQ(dense::getrf(n, n, lu.data(), n, ipiv.data()), 0);
  Mat<T> l = identity<T>(n), u(n, n);
  for (Index j = 0; j < n; ++j)
    for (Index i = 0; i < n; ++i) (i > j ? l(i, j) : u(i, j)) = lu(i, j);
  Mat<T> pa = a;  // apply the interchanges to A: P A = L U
  ASSERT_EQ(dense::laswp(n, pa.data(), n, 1, n, ipiv.data(), 1), 0);
  EXPECT_LE(max_diff(product(l, u), pa), 8.0 * n * eps<T>() * max_abs(a));
}

// Hermitian (real: symmetric) positive definite [4 2i; -2i 3] = L L^H with L = [2 0; -i √2].
TYPED_TEST(BlasTyped, PotrfHandChecked) {
  using T = TypeParam;
  Mat<T> a = from_rows<T>(2, 2, {val<T>(4), val<T>(0, 2), val<T>(0, -2), val<T>(3)});
  if constexpr (!is_complex<T>) a = from_rows<T>(2, 2, {val<T>(4), val<T>(2), val<T>(2), val<T>(3)});
  for (const auto& potrf : {dense::potrf<T>, dense::potf2<T>}) {
    Mat<T> l = a;
    ASSERT_EQ(potrf('L', 2, l.data(), 2), 0);
    const double tol = 8 * eps<T>();
    EXPECT_NEAR(std::abs(l(0, 0) - val<T>(2)), 0, tol);
    EXPECT_NEAR(std::abs(l(1, 0) - (is_complex<T> ? val<T>(0, -1) : val<T>(1))), 0, tol);
    EXPECT_NEAR(std::abs(l(1, 1) - val<T>(std::sqrt(2.0))), 0, tol);
  }
  Mat<T> indefinite = from_rows<T>(2, 2, {val<T>(1), val<T>(2), val<T>(2), val<T>(1)});
  EXPECT_EQ(dense::potrf('L', 2, indefinite.data(), 2), 2);
}

// Bunch-Kaufman factorization and inverse of a symmetric indefinite (complex: complex
// symmetric with sytrf, Hermitian with hetrf) matrix: A^-1 A = I.
TYPED_TEST(BlasTyped, BunchKaufmanInverses) {
  using T = TypeParam;
  const Index n = 3;
  for (const bool hermitian : {false, true}) {
    SCOPED_TRACE(hermitian ? "hetrf/hetri" : "sytrf/sytri");
    Mat<T> a(n, n);
    const Mat<T> r = random_mat<T>(n, n, 7);
    for (Index j = 0; j < n; ++j)
      for (Index i = j; i < n; ++i) {
        T e = r(i, j);
        if (i == j) e = val<T>(i == 1 ? -2.0 : 1.5, hermitian ? 0.0 : 0.5);  // indefinite diagonal
        a(i, j) = e;
        a(j, i) = hermitian ? conj(e) : e;
      }
    Mat<T> f = a;
    std::vector<blas_int> ipiv(n);
    std::vector<T> work(64 * n);
    const Index lwork = static_cast<Index>(work.size());
    ASSERT_EQ(hermitian ? dense::hetrf('L', n, f.data(), n, ipiv.data(), work.data(), lwork)
                        : dense::sytrf('L', n, f.data(), n, ipiv.data(), work.data(), lwork),
              0);
    ASSERT_EQ(hermitian ? dense::hetri('L', n, f.data(), n, ipiv.data(), work.data())
                        : dense::sytri('L', n, f.data(), n, ipiv.data(), work.data()),
              0);
    for (Index j = 0; j < n; ++j)
      for (Index i = 0; i < j; ++i) f(i, j) = hermitian ? conj(f(j, i)) : f(j, i);
    EXPECT_LE(max_diff(product(f, a), identity<T>(n)), 64.0 * n * eps<T>() * max_abs(a) * max_abs(f));
  }
}

TYPED_TEST(BlasTyped, TriangularSolvesAndInverse) {
  using T = TypeParam;
  const Index n = 4, m = 3;
  Mat<T> l = random_mat<T>(n, n, 11);
  for (Index j = 0; j < n; ++j) {
    l(j, j) = val<T>(2.0 + static_cast<double>(j));
    for (Index i = 0; i < j; ++i) l(i, j) = val<T>(0);
  }
  const double tol = 64.0 * n * eps<T>();
  // trsm: X L^T = B (side R, transposed), checked by multiplying back.
  const Mat<T> b = random_mat<T>(m, n, 12);
  Mat<T> x = b;
  ASSERT_EQ(dense::trsm('R', 'L', 'T', 'N', m, n, 1.0, l.data(), n, x.data(), m), 0);
  EXPECT_LE(max_diff(product(x, op(l, 'T')), b), tol * max_abs(b));
  // trmm: B := L B.
  const Mat<T> c = random_mat<T>(n, m, 13);
  Mat<T> lc = c;
  ASSERT_EQ(dense::trmm('L', 'L', 'N', 'N', n, m, 1.0, l.data(), n, lc.data(), n), 0);
  EXPECT_LE(max_diff(lc, product(l, c)), tol * max_abs(l) * max_abs(c));
  // trsv: L^H y = v.
  Mat<T> v = random_mat<T>(n, 1, 14), y = v;
  ASSERT_EQ(dense::trsv('L', 'C', 'N', n, l.data(), n, y.data(), 1), 0);
  EXPECT_LE(max_diff(product(op(l, 'C'), y), v), tol * max_abs(v));
  // trtri: L^-1 L = I.
  Mat<T> li = l;
  ASSERT_EQ(dense::trtri('L', 'N', n, li.data(), n), 0);
  EXPECT_LE(max_diff(product(li, l), identity<T>(n)), tol);
}

TYPED_TEST(BlasTyped, RankUpdatesAndMatrixVectorProduct) {
  using T = TypeParam;
  const Index n = 3, k = 2;
  const Mat<T> a = random_mat<T>(n, k, 21);
  const double tol = 16.0 * k * eps<T>();
  // syrk: C := A A^T (plain transpose); herk: C := A A^H. Only the lower triangle is set.
  Mat<T> c(n, n), h(n, n);
  ASSERT_EQ(dense::syrk('L', 'N', n, k, 1.0, a.data(), n, 0.0, c.data(), n), 0);
  ASSERT_EQ(dense::herk('L', 'N', n, k, 1.0, a.data(), n, 0.0, h.data(), n), 0);
  const Mat<T> sref = product(a, op(a, 'T')), href = product(a, op(a, 'C'));
  for (Index j = 0; j < n; ++j)
    for (Index i = j; i < n; ++i) {
      EXPECT_LE(std::abs(c(i, j) - sref(i, j)), tol);
      EXPECT_LE(std::abs(h(i, j) - href(i, j)), tol);
    }
  // gemv: y := A^T x + 2 y.
  const Mat<T> x = random_mat<T>(n, 1, 22), y0 = random_mat<T>(k, 1, 23);
  Mat<T> y = y0;
  ASSERT_EQ(dense::gemv('T', n, k, 1.0, a.data(), n, x.data(), 1, 2.0, y.data(), 1), 0);
  Mat<T> yref = product(op(a, 'T'), x);
  for (Index i = 0; i < k; ++i) yref(i, 0) += val<T>(2) * y0(i, 0);
  EXPECT_LE(max_diff(y, yref), tol * 4);
  // geru / gerc: A := x w^T + A, x w^H + A.
  const Mat<T> w = random_mat<T>(k, 1, 24);
  Mat<T> gu = a, gc = a;
  ASSERT_EQ(dense::geru(n, k, 1.0, x.data(), 1, w.data(), 1, gu.data(), n), 0);
  ASSERT_EQ(dense::gerc(n, k, 1.0, x.data(), 1, w.data(), 1, gc.data(), n), 0);
  for (Index j = 0; j < k; ++j)
    for (Index i = 0; i < n; ++i) {
      EXPECT_LE(std::abs(gu(i, j) - (a(i, j) + x(i, 0) * w(j, 0))), tol);
      EXPECT_LE(std::abs(gc(i, j) - (a(i, j) + x(i, 0) * conj(w(j, 0)))), tol);
    }
  // syr / her on the upper triangle: A := x x^T + A, x x^H + A.
  Mat<T> s(n, n), he(n, n);
  ASSERT_EQ(dense::syr('U', n, 1.0, x.data(), 1, s.data(), n), 0);
  ASSERT_EQ(dense::her('U', n, 1.0, x.data(), 1, he.data(), n), 0);
  for (Index j = 0; j < n; ++j)
    for (Index i = 0; i <= j; ++i) {
      EXPECT_LE(std::abs(s(i, j) - x(i, 0) * x(j, 0)), tol);
      EXPECT_LE(std::abs(he(i, j) - x(i, 0) * conj(x(j, 0))), tol);
    }
}

TYPED_TEST(BlasTyped, LevelOneHandChecked) {
  using T = TypeParam;
  // nrm2 of (3, 4) (complex: (3i, 4)) is 5.
  const std::vector<T> v{val<T>(0, 3), val<T>(4)}, vr{val<T>(3), val<T>(4)};
  EXPECT_NEAR(static_cast<double>(dense::nrm2(2, (is_complex<T> ? v : vr).data(), 1)), 5.0, 8 * eps<T>());
  EXPECT_EQ(dense::nrm2(0, v.data(), 1), real_t<T>(0));
  // iamax: the first entry of largest |x| (complex: |Re| + |Im|).
  const std::vector<T> w = is_complex<T> ? std::vector<T>{val<T>(3), val<T>(-2, -2), val<T>(0, 4), val<T>(1)}
                                         : std::vector<T>{val<T>(1), val<T>(-4), val<T>(4), val<T>(2)};
  EXPECT_EQ(dense::iamax(4, w.data(), 1), 2);
  EXPECT_EQ(dense::iamax(2, w.data(), 2), 2);  // entries 1 and 3
  EXPECT_EQ(dense::iamax(0, w.data(), 1), 0);
  // axpy, scal, scal_real, copy, swap.
  std::vector<T> x{val<T>(1, 1), val<T>(2), val<T>(-1, 3)}, y{val<T>(1), val<T>(1), val<T>(1)};
  dense::axpy(3, val<T>(2), x.data(), 1, y.data(), 1);
  EXPECT_EQ(y, (std::vector<T>{val<T>(3, 2), val<T>(5), val<T>(-1, 6)}));
  dense::scal(3, val<T>(0, 1), y.data(), 1);  // real types: times 0
  EXPECT_EQ(y, is_complex<T> ? (std::vector<T>{val<T>(-2, 3), val<T>(0, 5), val<T>(-6, -1)}) : std::vector<T>(3));
  dense::scal_real(3, real_t<T>(-2), x.data(), 1);
  EXPECT_EQ(x, (std::vector<T>{val<T>(-2, -2), val<T>(-4), val<T>(2, -6)}));
  std::vector<T> z(3);
  dense::copy(3, x.data(), 1, z.data(), -1);  // reversed
  EXPECT_EQ(z, (std::vector<T>{val<T>(2, -6), val<T>(-4), val<T>(-2, -2)}));
  dense::swap(3, x.data(), 1, z.data(), 1);
  EXPECT_EQ(x, (std::vector<T>{val<T>(2, -6), val<T>(-4), val<T>(-2, -2)}));
  // rot with c = 0, s = 1: (x, y) := (y, -x).
  std::vector<T> p{val<T>(1)}, q{val<T>(2)};
  dense::rot(1, p.data(), 1, q.data(), 1, real_t<T>(0), val<T>(1));
  EXPECT_EQ(p[0], val<T>(2));
  EXPECT_EQ(q[0], val<T>(-1));
}

// [2 b; conj(b) 2] with |b| = 1 has the eigenvalues 3 and 1; the eigenvector of 3 is
// (1, conj(b)) / sqrt(2), so cs1 = 1 / sqrt(2) and sn1 = conj(b) / sqrt(2).
TYPED_TEST(BlasTyped, TwoByTwoEigenDecomposition) {
  using T = TypeParam;
  const T b = is_complex<T> ? val<T>(0, 1) : val<T>(1);
  real_t<T> rt1 = 0, rt2 = 0, cs1 = 0;
  T sn1{};
  dense::laev2(val<T>(2), b, val<T>(2), &rt1, &rt2, &cs1, &sn1);
  const double tol = 8 * eps<T>();
  EXPECT_NEAR(static_cast<double>(rt1), 3.0, tol);
  EXPECT_NEAR(static_cast<double>(rt2), 1.0, tol);
  EXPECT_NEAR(static_cast<double>(cs1), std::sqrt(0.5), tol);
  EXPECT_NEAR(std::abs(sn1 - conj(b) * val<T>(std::sqrt(0.5))), 0.0, tol);
}

// The complex dots are computed in C++: dotu of (1 + i) with itself is 2i, dotc is 2.
TYPED_TEST(BlasTyped, DotsUnconjugatedAndConjugated) {
  using T = TypeParam;
  const std::vector<T> x{val<T>(1, 1), val<T>(2), val<T>(0, -1)}, y{val<T>(1, 1), val<T>(0, 1), val<T>(3)};
  if constexpr (is_complex<T>) {
    EXPECT_EQ(dense::dotu(1, x.data(), 1, x.data(), 1), val<T>(0, 2));
    EXPECT_EQ(dense::dotc(1, x.data(), 1, x.data(), 1), val<T>(2));
    EXPECT_EQ(dense::dotu(3, x.data(), 1, y.data(), 1), val<T>(0, 1));  // 2i + 2i - 3i
    EXPECT_EQ(dense::dotc(3, x.data(), 1, y.data(), 1), val<T>(2, 5));  // 2 + 2i + 3i
    // x reversed against y: (0 - i)(1 + i) + 2 i + (1 + i) 3 = 4 + 4i
    EXPECT_EQ(dense::dotu(3, x.data(), -1, y.data(), 1), val<T>(4, 4));
    std::vector<T> c = x;
    dense::lacgv(3, c.data(), 1);
    EXPECT_EQ(c, (std::vector<T>{val<T>(1, -1), val<T>(2), val<T>(0, 1)}));
  } else {
    EXPECT_EQ(dense::dotu(3, x.data(), 1, y.data(), 1), val<T>(1));   // 1 + 0 + 0
    EXPECT_EQ(dense::dotc(3, x.data(), -1, y.data(), 1), val<T>(3));  // 0 + 0 + 3
    std::vector<T> c = x;
    dense::lacgv(3, c.data(), 1);
    EXPECT_EQ(c, x);
  }
  EXPECT_EQ(dense::dotu(0, x.data(), 1, y.data(), 1), T{});
}

// Long vectors are processed in chunks of at most 2^31 - 1 entries; with a chunk length of 3
// the results equal the one-call results, for positive, negative and zero increments.
TYPED_TEST(BlasTyped, LevelOneChunksGiveTheOneCallResult) {
  using T = TypeParam;
  const Index n = 10;
  const Index whole = dense::detail::level1_chunk;
  for (const Index incx : {Index{1}, Index{2}, Index{-2}})
    for (const Index incy : {Index{1}, Index{-1}, Index{3}}) {
      SCOPED_TRACE(testing::Message() << "incx = " << incx << ", incy = " << incy);
      const Mat<T> x = random_mat<T>(n * 3, 1, 31), y = random_mat<T>(n * 3, 1, 32);
      Mat<T> y1 = y, y3 = y;
      dense::detail::axpy(n, val<T>(0.5, -1), x.data(), incx, y1.data(), incy, whole);
      dense::detail::axpy(n, val<T>(0.5, -1), x.data(), incx, y3.data(), incy, 3);
      EXPECT_LE(max_diff(y1, y3), 8 * eps<T>());  // the kernels may fuse multiply and add
      Mat<T> c1 = y, c3 = y;
      dense::detail::copy(n, x.data(), incx, c1.data(), incy, whole);
      dense::detail::copy(n, x.data(), incx, c3.data(), incy, 3);
      EXPECT_EQ(c1.v, c3.v);
      Mat<T> s1x = x, s1y = y, s3x = x, s3y = y;
      dense::detail::swap(n, s1x.data(), incx, s1y.data(), incy, whole);
      dense::detail::swap(n, s3x.data(), incx, s3y.data(), incy, 3);
      EXPECT_EQ(s1x.v, s3x.v);
      EXPECT_EQ(s1y.v, s3y.v);
      if (incx > 0) {
        Mat<T> a1 = x, a3 = x;
        dense::detail::scal(n, val<T>(-3, 1), a1.data(), incx, whole);
        dense::detail::scal(n, val<T>(-3, 1), a3.data(), incx, 3);
        EXPECT_LE(max_diff(a1, a3), 16 * eps<T>());
        EXPECT_NEAR(static_cast<double>(dense::detail::nrm2(n, x.data(), incx, 3)),
                    static_cast<double>(dense::detail::nrm2(n, x.data(), incx, whole)), 8 * eps<T>());
        EXPECT_EQ(dense::detail::iamax(n, x.data(), incx, 3), dense::detail::iamax(n, x.data(), incx, whole));
      }
    }
  // A zero increment broadcasts x(1) in axpy.
  std::vector<T> one{val<T>(2)}, acc(4, val<T>(1));
  dense::detail::axpy(4, val<T>(1), one.data(), 0, acc.data(), 1, 3);
  EXPECT_EQ(acc, std::vector<T>(4, val<T>(3)));
}

// Dimensions beyond the Fortran integer and invalid arguments are refused before the call,
// with -k for argument k; nothing is written.
TYPED_TEST(BlasTyped, ArgumentAndNarrowingChecks) {
  using T = TypeParam;
  std::vector<T> a(4, val<T>(7)), b(4, val<T>(7)), c(4, val<T>(7));
  const std::vector<T> untouched = c;
  blas_int ipiv[2] = {-5, -5};
  struct Case {
    const char* what;
    int status;
    int expected;
  };
  const Case cases[] = {
      {"gemm m = 2^31", dense::gemm('N', 'N', too_big, 2, 2, 1.0, a.data(), 2, b.data(), 2, 0.0, c.data(), 2), -3},
      {"gemm n = 2^31", dense::gemm('N', 'N', 2, too_big, 2, 1.0, a.data(), 2, b.data(), 2, 0.0, c.data(), 2), -4},
      {"gemm k = 2^31", dense::gemm('N', 'N', 2, 2, too_big, 1.0, a.data(), 2, b.data(), 2, 0.0, c.data(), 2), -5},
      {"gemm lda = 2^31", dense::gemm('N', 'N', 2, 2, 2, 1.0, a.data(), too_big, b.data(), 2, 0.0, c.data(), 2), -8},
      {"gemm ldc = 2^31 + 7",
       dense::gemm('N', 'N', 2, 2, 2, 1.0, a.data(), 2, b.data(), 2, 0.0, c.data(), too_big + 7), -13},
      {"gemm bad transa", dense::gemm('X', 'N', 2, 2, 2, 1.0, a.data(), 2, b.data(), 2, 0.0, c.data(), 2), -1},
      {"gemm m < 0", dense::gemm('N', 'N', -1, 2, 2, 1.0, a.data(), 2, b.data(), 2, 0.0, c.data(), 2), -3},
      {"gemm lda < k for A^T", dense::gemm('T', 'N', 2, 2, 3, 1.0, a.data(), 2, b.data(), 3, 0.0, c.data(), 2), -8},
      {"trsm ldb = 2^31", dense::trsm('L', 'L', 'N', 'N', 2, 2, 1.0, a.data(), 2, c.data(), too_big), -11},
      {"trsm bad side", dense::trsm('Q', 'L', 'N', 'N', 2, 2, 1.0, a.data(), 2, c.data(), 2), -1},
      {"syrk complex 'C'", dense::syrk('L', is_complex<T> ? 'C' : 'X', 2, 2, 1.0, a.data(), 2, 0.0, c.data(), 2), -2},
      {"herk 'T' on complex",
       dense::herk('L', is_complex<T> ? 'T' : 'X', 2, 2, 1.0, a.data(), 2, 0.0, c.data(), 2), -2},
      {"gemv incx = 0", dense::gemv('N', 2, 2, 1.0, a.data(), 2, b.data(), 0, 0.0, c.data(), 1), -8},
      {"getrf n = 2^31", dense::getrf(2, too_big, c.data(), 2, ipiv), -2},
      {"getrf lda < m", dense::getrf(2, 2, c.data(), 1, ipiv), -4},
      {"getrs nrhs = 2^31", dense::getrs('N', 2, too_big, a.data(), 2, ipiv, c.data(), 2), -3},
      {"potrf n = 2^31 + 5", dense::potrf('L', too_big + 5, c.data(), too_big + 5), -2},
      {"potrf bad uplo", dense::potrf('A', 2, c.data(), 2), -1},
      {"sytrf lwork = 0", dense::sytrf('L', 2, c.data(), 2, ipiv, b.data(), 0), -7},
      {"getri lwork < n", dense::getri(2, c.data(), 2, ipiv, b.data(), 1), -6},
      {"trtri bad diag", dense::trtri('L', 'X', 2, c.data(), 2), -2},
      {"laswp pivot beyond lda", dense::laswp(2, c.data(), 2, 1, 2, ipiv, 1), -6},
      {"lacpy ldb < m", dense::lacpy('A', 2, 2, a.data(), 2, c.data(), 1), -7},
  };
  for (const Case& k : cases) EXPECT_EQ(k.status, k.expected) << k.what;
  EXPECT_EQ(c, untouched);
  EXPECT_EQ(ipiv[0], -5);
}

TEST(Blas, DoubleRoutinesOfTheDenseMatrices) {
  // syevr: eigenvalues of [2 1; 1 2] are 1 and 3.
  std::vector<double> a{2, 1, 1, 2}, w(2), z(4), work(52);
  std::vector<blas_int> isuppz(4), iwork(20);
  Index found = 0;
  ASSERT_EQ(dense::syevr('V', 'A', 'U', 2, a.data(), 2, 0, 0, 0, 0, 1e-16, &found, w.data(), z.data(), 2,
                         isuppz.data(), work.data(), 52, iwork.data(), 20),
            0);
  EXPECT_EQ(found, 2);
  EXPECT_NEAR(w[0], 1.0, 1e-14);
  EXPECT_NEAR(w[1], 3.0, 1e-14);
  // geev: [0 1; -2 -3] has eigenvalues -1 and -2.
  std::vector<double> g{0, -2, 1, -3}, wr(2), wi(2), dummy(1), gwork(64);
  ASSERT_EQ(dense::geev('N', 'N', 2, g.data(), 2, wr.data(), wi.data(), dummy.data(), 1, dummy.data(), 1,
                        gwork.data(), 64),
            0);
  std::sort(wr.begin(), wr.end());
  EXPECT_NEAR(wr[0], -2.0, 1e-14);
  EXPECT_NEAR(wr[1], -1.0, 1e-14);
  // ggev with B = 2I: eigenvalues halve.
  std::vector<double> ga{0, -2, 1, -3}, gb{2, 0, 0, 2}, ar(2), ai(2), be(2);
  ASSERT_EQ(dense::ggev('N', 'N', 2, ga.data(), 2, gb.data(), 2, ar.data(), ai.data(), be.data(), dummy.data(), 1,
                        dummy.data(), 1, gwork.data(), 64),
            0);
  std::vector<double> lambda{ar[0] / be[0], ar[1] / be[1]};
  std::sort(lambda.begin(), lambda.end());
  EXPECT_NEAR(lambda[0], -1.0, 1e-14);
  EXPECT_NEAR(lambda[1], -0.5, 1e-14);
  // gels: least squares of x = (1, 2, 4) by a constant is their mean 7/3.
  std::vector<double> ones{1, 1, 1}, rhs{1, 2, 4}, lwork(64);
  ASSERT_EQ(dense::gels('N', 3, 1, 1, ones.data(), 3, rhs.data(), 3, lwork.data(), 64), 0);
  EXPECT_NEAR(rhs[0], 7.0 / 3.0, 1e-14);
  // geqrf + ormqr: Q^T A = R, so Q (Q^T A) = A.
  std::vector<double> q{3, 4, 1, 2}, tau(2), qa{3, 4, 1, 2};
  ASSERT_EQ(dense::geqrf(2, 2, q.data(), 2, tau.data(), lwork.data(), 64), 0);
  std::vector<double> r{q[0], 0, q[2], q[3]};
  ASSERT_EQ(dense::ormqr('L', 'N', 2, 2, 2, q.data(), 2, tau.data(), r.data(), 2, lwork.data(), 64), 0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[static_cast<std::size_t>(i)], qa[static_cast<std::size_t>(i)], 1e-14);
  EXPECT_EQ(dense::geqrf(too_big, 2, q.data(), 2, tau.data(), lwork.data(), 64), -1);
}

// The plane rotations in both real types: lartg's rotation zeroes g, lartv applies strided
// rotations, lapy2 does not overflow; a bad count or increment is refused with nothing written.
template <class T>
void check_rotations() {
  T cs = 0, sn = 0, r = 0;
  dense::lartg(T(3), T(-4), &cs, &sn, &r);
  EXPECT_NEAR(cs * cs + sn * sn, T(1), T(1e-6));
  EXPECT_NEAR(-sn * T(3) + cs * T(-4), T(0), T(1e-6));
  EXPECT_NEAR(std::abs(r), T(5), T(1e-5));
  // Two rotations on x = (1, _, 2), y = (3, 4): cosines and sines at stride 2.
  std::vector<T> x{1, 99, 2}, y{3, 4}, c{0, 7, 1}, s{1, 7, 0};
  ASSERT_EQ(dense::lartv(2, x.data(), 2, y.data(), 1, c.data(), s.data(), 2), 0);
  EXPECT_EQ(x, (std::vector<T>{3, 99, 2}));  // (c x + s y): 0*1 + 1*3, then 1*2 + 0*4
  EXPECT_EQ(y, (std::vector<T>{-1, 4}));     // (c y - s x): 0*3 - 1*1, then 1*4 - 0*2
  EXPECT_EQ(dense::lartv(2, x.data(), 0, y.data(), 1, c.data(), s.data(), 1), -3);
  EXPECT_EQ(dense::lartv(2, x.data(), 1, y.data(), -1, c.data(), s.data(), 1), -5);
  EXPECT_EQ(dense::lartv(2, x.data(), 1, y.data(), 1, c.data(), s.data(), 0), -8);
  EXPECT_EQ(dense::lartv(-1, x.data(), 1, y.data(), 1, c.data(), s.data(), 1), -1);
  EXPECT_EQ(x, (std::vector<T>{3, 99, 2}));
  const T big = std::numeric_limits<T>::max() / T(2);
  EXPECT_NEAR(dense::lapy2(big, big) / big, std::sqrt(T(2)), T(1e-5));
}

TEST(Blas, PlaneRotations) {
  check_rotations<float>();
  check_rotations<double>();
}

TEST(Blas, LinkedBlasIsTheOpenMPBuild) { EXPECT_EQ(dense::blas_threading(), dense::BlasThreading::openmp); }

TEST(ThreadedBlas, ThreadLimitIsRestoredAndPerThread) {
  const int before = omp_get_max_threads();
  {
    dense::BlasThreadLimit one(1);
    EXPECT_EQ(omp_get_max_threads(), 1);
  }
  EXPECT_EQ(omp_get_max_threads(), before);
  // Inside a region every thread limits only itself.
  int limited = 0, restored = 0;
#pragma omp parallel num_threads(4) reduction(+ : limited, restored)
  {
    const int mine = omp_get_max_threads();
    dense::blas_serial([&] { limited += omp_get_max_threads() == 1; });
    restored += omp_get_max_threads() == mine;
  }
  EXPECT_EQ(limited, 4);
  EXPECT_EQ(restored, 4);
}

// BLAS calls from every thread of a parallel region give the sequential result.
TEST(ThreadedBlas, SerialCallsInsideAParallelRegion) {
  const Index n = 96;
  for (const int nproc : {1, 3, 8}) {
    SCOPED_TRACE(testing::Message() << "nproc = " << nproc);
    std::vector<Mat<double>> a, b, c;
    for (int t = 0; t < nproc; ++t) {
      a.push_back(random_mat<double>(n, n, 100 + t));
      b.push_back(random_mat<double>(n, n, 200 + t));
      c.emplace_back(n, n);
    }
    std::vector<int> status(static_cast<std::size_t>(nproc), -99);
#pragma omp parallel num_threads(nproc)
    {
      const auto t = static_cast<std::size_t>(omp_get_thread_num());
      status[t] = dense::blas_serial([&] {
        return dense::gemm('N', 'N', n, n, n, 1.0, a[t].data(), n, b[t].data(), n, 0.0, c[t].data(), n);
      });
    }
    for (std::size_t t = 0; t < static_cast<std::size_t>(nproc); ++t) {
      EXPECT_EQ(status[t], 0);
      EXPECT_LE(max_diff(c[t], product(a[t], b[t])), 4.0 * n * eps<double>() * max_abs(a[t]) * max_abs(b[t]));
    }
  }
}

}  // namespace
