// The panel LU of block_lu.h: one template over double, float and the double complex type.
#include "dense/block_lu.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>

#include "core/scalar_traits.h"

namespace vdx::dense {
namespace {

template <class T>
constexpr bool is_complex = core::is_complex_v<T>;

// x - a b, the product formed as written (no special-value recovery of the library's complex
// multiply, which would only slow the inner loops down).
template <class T>
inline T minus_product(T x, T a, T b) noexcept {
  if constexpr (is_complex<T>) {
    return T(x.real() - (a.real() * b.real() - a.imag() * b.imag()),
             x.imag() - (a.real() * b.imag() + a.imag() * b.real()));
  } else {
    return x - a * b;
  }
}

// a / d; complex: Smith's division, scaled by the larger of the divisor's two parts.
template <class T>
inline T divide(T a, T d) noexcept {
  if constexpr (is_complex<T>) {
    const double c = d.real(), e = d.imag();
    if (std::abs(c) >= std::abs(e)) {
      const double ratio = e / c;
      const double den = c + e * ratio;
      return T((a.real() + a.imag() * ratio) / den, (a.imag() - a.real() * ratio) / den);
    }
    const double ratio = c / e;
    const double den = c * ratio + e;
    return T((a.real() * ratio + a.imag()) / den, (a.imag() * ratio - a.real()) / den);
  } else {
    return a / d;
  }
}

template <class T>
inline auto modulus(T x) noexcept {
  return std::abs(x);
}

}  // namespace

template <class T>
int block_lu(int n, int m, T* a, T* b, int* ipiv, int* jpiv, double eps) noexcept {
  using R = core::real_type_t<T>;
  if (n < 1) return 0;
  // eps = 0: exact zeros only, replaced by 1e-8 (as a float in single precision).
  const R threshold = eps == 0.0 ? R(0) : static_cast<R>(eps);
  const R replacement = eps == 0.0 ? static_cast<R>(1e-8) : static_cast<R>(eps);
  const std::int64_t lda = std::max(m, 0);
  const std::int64_t mb = m > n ? m - n : 0;  // rows of B, its leading dimension
  auto A = [&](int r, int c) -> T& { return a[(r - 1) + (c - 1) * lda]; };
  auto Bc = [&](int c) -> T* { return b + (c - 1) * mb; };
  int perturbed = 0;

  for (int i = 1; i <= n; ++i) {
    // Pivot search, row by row; an equal entry replaces the current maximum.
    int p = i, q = i;
    R largest = R(-1);
    for (int r = i; r <= n; ++r)
      for (int c = i; c <= n; ++c) {
        const R v = modulus(A(r, c));
        if (v >= largest) {
          largest = v;
          p = r;
          q = c;
        }
      }

    ipiv[i - 1] = p;
    if (p != i) {
      for (int c = 1; c <= n; ++c) std::swap(A(i, c), A(p, c));
      if (mb > 0) std::swap_ranges(Bc(i), Bc(i) + mb, Bc(p));
    }
    jpiv[i - 1] = q;
    if (q != i) std::swap_ranges(&A(1, i), &A(1, i) + lda, &A(1, q));

    // Eliminations with the earlier steps, k ascending for every entry.
    for (int k = 1; k < i; ++k) {
      const T lik = A(i, k);
      for (int j = i; j <= n; ++j) A(i, j) = minus_product(A(i, j), lik, A(k, j));
    }
    T* col = &A(1, i);
    for (int k = 1; k < i; ++k) {
      const T uki = A(k, i);
      const T* lk = &A(1, k);
      for (int r = i + 1; r <= m; ++r) col[r - 1] = minus_product(col[r - 1], lk[r - 1], uki);
    }
    if (mb > 0) {
      T* bi = Bc(i);
      for (int k = 1; k < i; ++k) {
        const T lik = A(i, k);
        const T* bk = Bc(k);
        for (std::int64_t r = 0; r < mb; ++r) bi[r] = minus_product(bi[r], lik, bk[r]);
      }
    }

    // Small pivots are replaced by +-replacement with their sign and counted.
    T& pivot = A(i, i);
    if (modulus(pivot) <= threshold) {
      if constexpr (is_complex<T>)
        pivot = T(std::copysign(replacement, pivot.real()), 0.0);
      else
        pivot = std::copysign(replacement, pivot);
      ++perturbed;
    }
    const T d = pivot;
    for (int r = i + 1; r <= m; ++r) col[r - 1] = divide(col[r - 1], d);
  }
  return perturbed;
}

template int block_lu<double>(int, int, double*, double*, int*, int*, double) noexcept;
template int block_lu<float>(int, int, float*, float*, int*, int*, double) noexcept;
template int block_lu<std::complex<double>>(int, int, std::complex<double>*, std::complex<double>*, int*, int*,
                                            double) noexcept;

double block_lu_operations(int n, int m) noexcept {
  // Step i: (n - i + 1) + (m - i) + (m - n) entries, each updated by i - 1 multiply-adds, and
  // m - i divisions.
  double ops = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double entries = double(n - i + 1) + double(m - i) + double(m > n ? m - n : 0);
    ops += 2.0 * entries * double(i - 1) + double(m - i);
  }
  return ops;
}

}  // namespace vdx::dense
