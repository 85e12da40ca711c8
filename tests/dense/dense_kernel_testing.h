// Helpers of the tests of the dense diagonal-block kernels: column-major blocks with padding
// rows, seeded random entries, the interchange operators of the pivot records, products of the
// packed factors and Frobenius norms.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/scalar_traits.h"
#include "dense/blas.h"
#include "dense/symmetry.h"
#include "factor/factor_layout.h"

namespace vdx::test {

using dense::blas_int;
using dense::Index;

template <class T>
using real_t = core::real_type_t<T>;
template <class T>
inline constexpr bool is_complex = core::is_complex_v<T>;

// Block sizes of the random tests.
inline const std::vector<Index> block_sizes = {1, 2, 5, 33, 128};

// Unit roundoff of the scalar type, as a double.
template <class T>
double unit_roundoff() {
  return static_cast<double>(core::scalar_traits<T>::eps);
}

// A scalar of type T (the imaginary part is dropped for real types).
template <class T>
T val(double re, double im = 0) {
  if constexpr (is_complex<T>)
    return T(static_cast<real_t<T>>(re), static_cast<real_t<T>>(im));
  else
    return static_cast<T>(re);
}

template <class T>
T conj(T x) {
  return core::scalar_traits<T>::conj(x);
}

// The same value in double (complex: std::complex<double>) precision.
template <class T>
auto widen(T x) {
  if constexpr (is_complex<T>)
    return std::complex<double>(x.real(), x.imag());
  else
    return static_cast<double>(x);
}
template <class T>
using wide_t = decltype(widen(T{}));

// n x n column-major block with leading dimension ld = n + padding; the padding rows hold a
// sentinel so that tests can see that a kernel stays inside its n rows.
template <class T>
struct Block {
  static constexpr double sentinel = 777.0;
  Index n = 0, ld = 1;
  std::vector<T> v;
  explicit Block(Index order, Index padding = 2)
      : n(order), ld(order + padding), v(static_cast<std::size_t>(ld * std::max<Index>(order, 1)), val<T>(sentinel)) {
    for (Index c = 0; c < n; ++c)
      for (Index r = 0; r < n; ++r) (*this)(r, c) = T(0);
  }
  T& operator()(Index r, Index c) { return v[static_cast<std::size_t>(r + c * ld)]; }
  const T& operator()(Index r, Index c) const { return v[static_cast<std::size_t>(r + c * ld)]; }
  T* data() { return v.data(); }
  const T* data() const { return v.data(); }
  bool padding_intact() const {
    for (Index c = 0; c < n; ++c)
      for (Index r = n; r < ld; ++r)
        if (!((*this)(r, c) == val<T>(sentinel))) return false;
    return true;
  }
};

// A square matrix in double precision (complex<double> for complex T): the reference side.
template <class T>
using Wide = Block<wide_t<T>>;

template <class T>
Wide<T> widen(const Block<T>& b) {
  Wide<T> w(b.n, 0);
  for (Index c = 0; c < b.n; ++c)
    for (Index r = 0; r < b.n; ++r) w(r, c) = widen(b(r, c));
  return w;
}

// Uniform in [-1, 1] (complex: both parts).
template <class T>
T uniform(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if constexpr (is_complex<T>) {
    const double re = u(rng);
    return val<T>(re, u(rng));
  } else {
    return val<T>(u(rng));
  }
}

template <class T>
Block<T> random_block(Index n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Block<T> a(n);
  for (Index c = 0; c < n; ++c)
    for (Index r = 0; r < n; ++r) a(r, c) = uniform<T>(rng);
  return a;
}

template <class T>
double frobenius(const Block<T>& a) {
  double s = 0;
  for (Index c = 0; c < a.n; ++c)
    for (Index r = 0; r < a.n; ++r) s += std::norm(widen(a(r, c)));
  return std::sqrt(s);
}

template <class T>
double frobenius_difference(const Block<T>& a, const Block<T>& b) {
  double s = 0;
  for (Index c = 0; c < a.n; ++c)
    for (Index r = 0; r < a.n; ++r) s += std::norm(widen(a(r, c)) - widen(b(r, c)));
  return std::sqrt(s);
}

// P M: rows i and ipiv(i) exchanged for i = 1, 2, ..., in this order (ipiv 1-based).
template <class T>
void apply_row_interchanges(Block<T>& m, const std::vector<blas_int>& ipiv) {
  for (Index i = 0; i < static_cast<Index>(ipiv.size()); ++i) {
    const Index p = ipiv[static_cast<std::size_t>(i)] - 1;
    if (p != i)
      for (Index c = 0; c < m.n; ++c) std::swap(m(i, c), m(p, c));
  }
}

// M Q: columns i and jpiv(i) exchanged for i = 1, 2, ..., in this order.
template <class T>
void apply_column_interchanges(Block<T>& m, const std::vector<blas_int>& jpiv) {
  for (Index i = 0; i < static_cast<Index>(jpiv.size()); ++i) {
    const Index p = jpiv[static_cast<std::size_t>(i)] - 1;
    if (p != i)
      for (Index r = 0; r < m.n; ++r) std::swap(m(r, i), m(r, p));
  }
}

// L U in double precision from the packed factors: L unit lower (strictly below the diagonal
// of f), U upper (on and above it).
template <class T>
Wide<T> unit_lower_times_upper(const Block<T>& f) {
  const Index n = f.n;
  Wide<T> p(n, 0);
  for (Index c = 0; c < n; ++c)
    for (Index r = 0; r < n; ++r) {
      wide_t<T> s{};
      for (Index k = 0; k <= std::min(r, c); ++k) s += (k == r ? wide_t<T>(1) : widen(f(r, k))) * widen(f(k, c));
      p(r, c) = s;
    }
  return p;
}

// Whether every step's interchange lies at or after the step (1-based pivot records).
inline bool interchanges_in_range(const std::vector<blas_int>& piv, Index n) {
  for (Index i = 0; i < static_cast<Index>(piv.size()); ++i)
    if (piv[static_cast<std::size_t>(i)] < i + 1 || piv[static_cast<std::size_t>(i)] > n) return false;
  return true;
}

// ln |det A| of a double-precision copy by LAPACK getrf (the reference).
template <class W>
double reference_log_abs_determinant(Block<W> a) {
  std::vector<blas_int> ipiv(static_cast<std::size_t>(std::max<Index>(a.n, 1)));
  EXPECT_EQ(dense::blas_serial([&] { return dense::getrf(a.n, a.n, a.data(), a.ld, ipiv.data()); }), 0);
  double s = 0;
  for (Index i = 0; i < a.n; ++i) s += std::log(std::abs(a(i, i)));
  return s;
}

// Tolerance of a log-determinant of an order-n block: k n u max(1, |reference|).
template <class T>
double log_determinant_tolerance(Index n, double reference, double k = 10) {
  return k * static_cast<double>(n) * unit_roundoff<T>() * std::max(1.0, std::abs(reference));
}

// Solves A x = b with the packed factors of P A Q = L U (Q = P for the diagonal-pivoting
// kernel), the interchange records read by the helpers of the numeric factor layout:
//   x = Q U^-1 L^-1 P b,   P b = apply_interchanges(ipiv, b),   Q z = undo_interchanges(jpiv, z).
// Returns the backward error ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf), in double.
template <class T>
double solve_backward_error(const Block<T>& a, const Block<T>& f, const std::vector<blas_int>& ipiv,
                            const std::vector<blas_int>& jpiv, std::uint32_t seed) {
  const Index n = a.n;
  std::mt19937 rng(seed);
  std::vector<T> b(static_cast<std::size_t>(n));
  for (auto& v : b) v = uniform<T>(rng);
  std::vector<T> x = b;
  const int count = static_cast<int>(n);
  factor::apply_interchanges(count, ipiv.data(), x.data());
  EXPECT_EQ(dense::trsv('L', 'N', 'U', n, f.data(), f.ld, x.data(), 1), 0);
  EXPECT_EQ(dense::trsv('U', 'N', 'N', n, f.data(), f.ld, x.data(), 1), 0);
  factor::undo_interchanges(count, jpiv.data(), x.data());
  double rmax = 0, xmax = 0, bmax = 0, anorm = 0;
  for (Index r = 0; r < n; ++r) {
    wide_t<T> s = widen(b[static_cast<std::size_t>(r)]);
    double row = 0;
    for (Index c = 0; c < n; ++c) {
      s -= widen(a(r, c)) * widen(x[static_cast<std::size_t>(c)]);
      row += std::abs(widen(a(r, c)));
    }
    rmax = std::max(rmax, std::abs(s));
    anorm = std::max(anorm, row);
    xmax = std::max(xmax, static_cast<double>(std::abs(x[static_cast<std::size_t>(r)])));
    bmax = std::max(bmax, static_cast<double>(std::abs(b[static_cast<std::size_t>(r)])));
  }
  return rmax / (anorm * xmax + bmax);
}

// A column-major rows x cols matrix without padding (square with one size).
template <class T>
struct Mat {
  Index rows = 0, cols = 0;
  std::vector<T> v;
  Mat(Index r, Index c) : rows(r), cols(c), v(static_cast<std::size_t>(r * c)) {}
  explicit Mat(Index n) : Mat(n, n) {}
  T& operator()(Index i, Index j) { return v[static_cast<std::size_t>(i + j * rows)]; }
  T operator()(Index i, Index j) const { return v[static_cast<std::size_t>(i + j * rows)]; }
  T* data() { return v.data(); }
  const T* data() const { return v.data(); }
};

// Entries uniform in [-1, 1] (complex: both parts), column by column.
template <class T>
Mat<T> random_mat(Index r, Index c, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Mat<T> m(r, c);
  for (T& e : m.v) e = uniform<T>(rng);
  return m;
}

// A random symmetric (Hermitian: Hermitian with a real diagonal) n x n matrix held in full,
// the lower triangle drawn column by column as by uniform().
template <class T, bool Herm>
Mat<T> random_symmetric(Index n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Mat<T> a(n);
  for (Index j = 0; j < n; ++j)
    for (Index i = j; i < n; ++i) {
      T x = uniform<T>(rng);
      if (Herm && i == j) x = T(core::scalar_traits<T>::real(x));
      a(i, j) = x;
      a(j, i) = Herm ? conj(x) : x;
    }
  return a;
}

// The Bunch-Kaufman factor of a square block in explicit form:
// (P A P^T)(i, j) = A(perm[i], perm[j]) = (L D L^T(H))(i, j). The kernels apply each
// interchange to the trailing block only, so the later interchanges are carried into the
// earlier columns of L here.
template <class T, bool Herm>
struct ExplicitFactor {
  std::vector<Index> perm;
  Mat<T> l, d;
  int two_by_two = 0;
  ExplicitFactor(const Mat<T>& f, const blas_int* ipiv)
      : perm(static_cast<std::size_t>(f.rows)), l(f.rows), d(f.rows) {
    const Index n = f.rows;
    for (Index i = 0; i < n; ++i) perm[static_cast<std::size_t>(i)] = i;
    for (Index i = 0; i < n; ++i) l(i, i) = T(1);
    Index k = 0;
    while (k < n) {
      const Index size = ipiv[k] > 0 ? 1 : 2;
      const Index p = (ipiv[k] > 0 ? ipiv[k] : -ipiv[k]) - 1;
      const Index kk = k + size - 1;
      if (p != kk) {
        for (Index j = 0; j < k; ++j) std::swap(l(kk, j), l(p, j));
        std::swap(perm[static_cast<std::size_t>(kk)], perm[static_cast<std::size_t>(p)]);
      }
      d(k, k) = f(k, k);
      if (size == 2) {
        ++two_by_two;
        d(k + 1, k) = f(k + 1, k);
        d(k, k + 1) = Herm ? conj(f(k + 1, k)) : f(k + 1, k);
        d(k + 1, k + 1) = f(k + 1, k + 1);
      }
      for (Index c = k; c <= kk; ++c)
        for (Index i = kk + 1; i < n; ++i) l(i, c) = f(i, c);
      k += size;
    }
  }

  // ||P A P^T - L D L^T(H)||_F / ||A||_F
  double relative_residual(const Mat<T>& a) const {
    const Index n = a.rows;
    // L D, D block diagonal with blocks of order 1 or 2.
    Mat<T> ld(n);
    for (Index j = 0; j < n; ++j)
      for (Index i = std::max<Index>(0, j - 1); i <= std::min<Index>(n - 1, j + 1); ++i) {
        const T dij = d(i, j);
        if (dij == T(0)) continue;
        for (Index c = 0; c < n; ++c) ld(c, j) += l(c, i) * dij;
      }
    double num = 0, den = 0;
    for (Index i = 0; i < n; ++i)
      for (Index j = 0; j < n; ++j) {
        T s{};
        for (Index c = 0; c < n; ++c) s += ld(i, c) * (Herm ? conj(l(j, c)) : l(j, c));
        const T e = a(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(j)]);
        num += std::norm(static_cast<std::complex<double>>(e - s));
        den += std::norm(static_cast<std::complex<double>>(e));
      }
    return std::sqrt(num / den);
  }
};

// The scalar and symmetry kinds of the Bunch-Kaufman tests, as typed-test parameters.
template <class T, class S>
struct BkKind {
  using Scalar = T;
  using Symmetry = S;
  static constexpr bool hermitian = dense::conjugates_v<S>;
};
using BkKinds = ::testing::Types<BkKind<double, dense::Symmetric>, BkKind<float, dense::Symmetric>,
                                 BkKind<std::complex<double>, dense::Symmetric>,
                                 BkKind<std::complex<double>, dense::Hermitian>>;
struct BkKindNames {
  template <class K>
  static std::string GetName(int) {
    if constexpr (K::hermitian) return "Hermitian";
    if constexpr (std::is_same_v<typename K::Scalar, double>) return "RealDouble";
    if constexpr (std::is_same_v<typename K::Scalar, float>) return "Single";
    return "ComplexSymmetric";
  }
};

}  // namespace vdx::test
