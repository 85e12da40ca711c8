// The perturbation rule that the dense diagonal-block kernels share: a pivot that is too
// small is not singular, it is replaced by a small value of its own sign and counted.
//
//   factor precision   eps                  threshold            replacement
//   double             eps > 0              eps                  eps
//   double             eps = 0 (or < 0)     0 (exact zeros)      the kernel's own constant times S
//   single             eps > 5e-8 S         eps rounded to float eps rounded to float
//   single             eps <= 5e-8 S        0 (exact zeros)      1e-8 S as a float
//
// S is the size of the matrix that eps already follows (factor/pivot_threshold.h; 1 for a
// caller's own eps), so that the rules for exact zeros scale with the matrix as eps does.
// A pivot of magnitude <= threshold is replaced; a NaN pivot is never "small". The kernel's
// own constant for double factors is 1e-13 for complete pivoting and 1e-8 for diagonal
// pivoting. The threshold is derived from the perturbation exponent by the caller; a negative
// or NaN eps is treated as 0 here, so an exact zero is always replaced.
#pragma once

#include <cmath>
#include <complex>
#include <type_traits>

#include "core/scalar_traits.h"

namespace vdx::dense {

template <class R>
struct PivotPerturbation {
  R threshold;
  R replacement;
};

template <class R>
constexpr PivotPerturbation<R> pivot_perturbation(double eps, double double_zero_replacement,
                                                  double size = 1.0) noexcept {
  if constexpr (std::is_same_v<R, float>) {
    if (!(eps > 5e-8 * size)) return {0.0f, static_cast<float>(1e-8 * size)};
    return {static_cast<float>(eps), static_cast<float>(eps)};
  } else {
    if (!(eps > 0.0)) return {0.0, double_zero_replacement * size};
    return {eps, eps};
  }
}

// |x|: absolute value, complex modulus.
template <class T>
core::real_type_t<T> magnitude(T x) noexcept {
  return std::abs(x);
}

// +-replacement with the sign bit of x (complex: of its real part; the imaginary part is 0),
// so that a negative zero gives the negative replacement.
template <class T>
T signed_replacement(T x, core::real_type_t<T> replacement) noexcept {
  return T(std::copysign(replacement, core::scalar_traits<T>::real(x)));
}

template <class T>
bool is_finite(T x) noexcept {
  if constexpr (core::is_complex_v<T>)
    return std::isfinite(x.real()) && std::isfinite(x.imag());
  else
    return std::isfinite(x);
}

// Whether the n entries x[0], x[inc], ... are all finite.
template <class T, class I>
bool all_finite(I n, const T* x, I inc) noexcept {
  for (I k = 0; k < n; ++k)
    if (!is_finite(x[k * inc])) return false;
  return true;
}

}  // namespace vdx::dense
