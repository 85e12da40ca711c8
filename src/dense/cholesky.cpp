// Unblocked Cholesky with log-determinant: one algorithm over the scalar type (the complex
// forms are Hermitian), instantiated for single, double and both complex precisions.
#include "dense/cholesky.h"

#include <cmath>

#include "dense/argument_errors.h"

namespace vdx::dense {

namespace {

// The factorization proper, on checked arguments; returns 0 or the failing column.
template <class T>
int factor(bool lower, Index n, T* a, Index lda, double* logdet) noexcept {
  using R = real_t<T>;
  auto at = [a, lda](Index r, Index c) -> T& { return a[r + c * lda]; };

  for (Index j = 0; j < n; ++j) {
    // The factor entries already computed for column j: row j left of the diagonal (lower
    // case) or column j above it (upper case).
    T* x = lower ? &at(j, 0) : &at(0, j);
    const Index incx = lower ? lda : 1;

    // d = a_jj - sum_k |l_jk|^2; a pivot that is not positive or not finite stops here.
    const R d = scalar_traits<T>::real(at(j, j)) - scalar_traits<T>::real(dotc(j, x, incx, x, incx));
    if (!(d > R(0)) || !std::isfinite(d)) {
      at(j, j) = T(d);
      return static_cast<int>(j + 1);
    }
    const R ljj = std::sqrt(d);
    at(j, j) = T(ljj);
    if (logdet) *logdet += 2.0 * std::log(static_cast<double>(ljj));

    const Index m = n - j - 1;
    if (m == 0) continue;
    // Lower: l(j+1:n, j) = (a(j+1:n, j) - L(j+1:n, 1:j-1) conj(l(j, 1:j-1))^T) / l_jj.
    // Upper: u(j, j+1:n) = (a(j, j+1:n) - conj(u(1:j-1, j))^T U(1:j-1, j+1:n)) / u_jj.
    // The conjugate of x is formed in place and undone (exact), as the product needs it.
    lacgv(j, x, incx);
    if (lower)
      static_cast<void>(gemv('N', m, j, T(-1), &at(j + 1, 0), lda, x, incx, T(1), &at(j + 1, j), 1));
    else
      static_cast<void>(gemv('T', j, m, T(-1), &at(0, j + 1), lda, x, incx, T(1), &at(j, j + 1), lda));
    lacgv(j, x, incx);
    if (lower)
      scal_real(m, R(1) / ljj, &at(j + 1, j), 1);
    else
      scal_real(m, R(1) / ljj, &at(j, j + 1), lda);
  }
  return 0;
}

}  // namespace

template <Scalar T>
int cholesky_factor(char uplo, Index n, T* a, Index lda, double* logdet) noexcept {
  const char u = detail::upper(uplo);
  if (u != 'U' && u != 'L') return -1;
  if (!detail::dim_ok(n)) return -2;
  if (!detail::ld_ok(lda, n)) return -4;
  return blas_serial([&] { return factor(u == 'L', n, a, lda, logdet); });
}

#define VANDRIX_CHOLESKY_INSTANTIATE_(p, T, R) \
  template int cholesky_factor<T>(char, Index, T*, Index, double*) noexcept;
VANDRIX_BLAS_TYPES(VANDRIX_CHOLESKY_INSTANTIATE_)
#undef VANDRIX_CHOLESKY_INSTANTIATE_

}  // namespace vdx::dense

extern "C" void dpotf2_vandrix_(const char* uplo, const std::int32_t* n, double* a, const std::int32_t* lda,
                                double* logdet, std::int32_t* info) {
  const char u = vdx::dense::detail::upper(*uplo);
  const int status = vdx::dense::cholesky_factor<double>(*uplo, *n, a, *lda, u == 'L' ? logdet : nullptr);
  if (status < 0) vdx::dense::report_argument_error("DPOTF2", -status);
  *info = status;
}
