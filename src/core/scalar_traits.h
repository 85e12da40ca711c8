// Scalar traits shared by every algorithm templated over the element type: the real type
// beneath a scalar, conjugation, squared modulus, the 1-norm modulus |Re| + |Im| that the
// BLAS index searches use, and the unit roundoff.
#pragma once

#include <complex>
#include <concepts>
#include <limits>
#include <type_traits>

namespace vdx::core {

template <class T>
struct scalar_traits;

template <std::floating_point R>
struct scalar_traits<R> {
  using real_type = R;
  static constexpr bool is_complex = false;
  // Machine epsilon of the type (distance from 1 to the next larger value).
  static constexpr real_type eps = std::numeric_limits<R>::epsilon();
  static constexpr R conj(R x) noexcept { return x; }
  static constexpr R real(R x) noexcept { return x; }
  static constexpr R imag(R) noexcept { return R(0); }
  // |x|^2
  static constexpr R abs2(R x) noexcept { return x * x; }
  // |x| for reals; the same measure as abs1 for complex values below.
  static constexpr R abs1(R x) noexcept { return x < R(0) ? -x : x; }
  static constexpr R mul(R a, R b) noexcept { return a * b; }
};

template <std::floating_point R>
struct scalar_traits<std::complex<R>> {
  using real_type = R;
  static constexpr bool is_complex = true;
  static constexpr real_type eps = std::numeric_limits<R>::epsilon();
  static constexpr std::complex<R> conj(std::complex<R> x) noexcept { return {x.real(), -x.imag()}; }
  static constexpr R real(std::complex<R> x) noexcept { return x.real(); }
  static constexpr R imag(std::complex<R> x) noexcept { return x.imag(); }
  // |x|^2 = re^2 + im^2, written out so that no library scaling enters.
  static constexpr R abs2(std::complex<R> x) noexcept { return x.real() * x.real() + x.imag() * x.imag(); }
  // |re| + |im|
  static constexpr R abs1(std::complex<R> x) noexcept {
    return (x.real() < R(0) ? -x.real() : x.real()) + (x.imag() < R(0) ? -x.imag() : x.imag());
  }
  // a b by the textbook formula. The std::complex operator also recovers infinities from
  // NaN results (a library call per product); the kernels use this plain form in loops.
  static constexpr std::complex<R> mul(std::complex<R> a, std::complex<R> b) noexcept {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
  }
};

template <class T>
using real_type_t = typename scalar_traits<T>::real_type;

// The one complex quotient of the library (every division by a pivot or a diagonal entry):
// Smith's method, the larger part of the denominator as the pivot of the division, so that no
// |d|^2 is formed that could overflow or underflow; no zero test.
//   |dr| >= |di|:  r = di / dr,  s = dr + di r,  y / d = ((yr + yi r) / s, (yi - yr r) / s)
//   otherwise:     r = dr / di,  s = di + dr r,  y / d = ((yr r + yi) / s, (yi r - yr) / s)
template <std::floating_point R>
constexpr std::complex<R> smith_divide(std::complex<R> y, std::complex<R> d) noexcept {
  const R dr = d.real(), di = d.imag(), yr = y.real(), yi = y.imag();
  if ((di < 0 ? -di : di) > (dr < 0 ? -dr : dr)) {
    const R r = dr / di, s = di + dr * r;
    return {(yr * r + yi) / s, (yi * r - yr) / s};
  }
  const R r = di / dr, s = dr + di * r;
  return {(yr + yi * r) / s, (yi - yr * r) / s};
}

// y / d for any scalar type: the plain quotient for reals, Smith's for complex values.
template <class T>
constexpr T divide(T y, T d) noexcept {
  if constexpr (scalar_traits<T>::is_complex)
    return smith_divide(y, d);
  else
    return y / d;
}

template <class T>
inline constexpr bool is_complex_v = scalar_traits<T>::is_complex;

// The four scalar types of the numerical code.
template <class T>
concept Scalar = std::same_as<T, float> || std::same_as<T, double> || std::same_as<T, std::complex<float>> ||
                 std::same_as<T, std::complex<double>>;

}  // namespace vdx::core
