/*
 * Finishes matrix inverses by replaying recorded pivot interchanges in reverse order.
 * undo_column_interchanges swaps columns of a rectangular block in place, while
 * dense_inverse_complete first has getri turn LU factors into an inverse and then swaps its rows
 * for the column pivots. The pivots are 1-based, and the exported routines pass their arguments on
 * by value or pointer.
 */
#include "selinv/dense_inverse.h"

#include <algorithm>

#include "core/scalar_traits.h"
#include "dense/argument_errors.h"
#include "dense/blas.h"

namespace vdx::selinv {

template <class T>
void undo_column_interchanges(std::int64_t m, int nc, T* a, std::int64_t lda, const int* ipiv) noexcept {
  if (m < 1 || nc < 2 || a == nullptr || ipiv == nullptr) return;
  const std::int64_t ld = std::max<std::int64_t>(lda, 0);
  // Steps run from last to first because each swap was made on top of the earlier ones. With nc =
  // 3 and ipiv = {3, 3}, columns 2 and 3 are swapped, then 1 and 3. The sign of a pivot is
  // ignored.
  for (int i = nc - 1; i >= 1; --i) {
    const int p = ipiv[i - 1] < 0 ? -ipiv[i - 1] : ipiv[i - 1];
    if (p == i || p < 1 || p > nc) continue;
    dense::swap<T>(m, a + (i - 1) * ld, 1, a + (p - 1) * ld, 1);
  }
}

void lusp_inverse_vandrix_(const int* m, const int* nc, double* a, const int* lda, const int* ipiv) noexcept {
  undo_column_interchanges<double>(*m, *nc, a, *lda, ipiv);
}
void c_lusp_inverse_vandrix_(const int* m, const int* nc, std::complex<double>* a, const int* lda,
                             const int* ipiv) noexcept {
  undo_column_interchanges<std::complex<double>>(*m, *nc, a, *lda, ipiv);
}

template <class T>
int dense_inverse_complete(int n, T* a, int lda, const int* ipiv, const int* jpiv, T* work, int lwork) noexcept {
  const char* name = core::is_complex_v<T> ? "ZGETRI" : "DGETRI";
  // The argument checks of getri, in its order (n, lda, lwork), reported under its name.
  int info = 0;
  // The codes are argument positions in getri, not here: lwork is sixth there but seventh in this
  // function, where jpiv comes before work.
  if (n < 0)
    info = -1;
  else if (lda < std::max(1, n))
    info = -3;
  else if (lwork < std::max(1, n) && lwork != -1)
    info = -6;
  if (info != 0) {
    dense::report_argument_error(name, -info);
    return info;
  }
  // U^-1, X·L = U^-1 and the row interchanges as column interchanges of the inverse; a query
  // returns with work(1) set.
  info = dense::getri<T>(n, a, lda, ipiv, work, lwork);
  // After a failure or a workspace query the array holds no finished inverse, so its rows must
  // stay as they are.
  if (info != 0 || lwork == -1 || n == 0) return info;
  // F11^-1 = Q·U^-1·L^-1·P: the column interchanges of the factorization become row
  // interchanges of the inverse, last step first.
  for (int j = n - 1; j >= 1; --j) {
    // With n = 3 and jpiv = {2, 3}, rows 2 and 3 are swapped, then 1 and 2. A row is walked with
    // stride lda, and a pivot outside 1..n is skipped.
    const int p = jpiv[j - 1];
    if (p != j && p >= 1 && p <= n) dense::swap<T>(n, a + (j - 1), lda, a + (p - 1), lda);
  }
  return 0;
}

void dgetci_vandrix_(const int* n, double* a, const int* lda, const int* ipiv, const int* jpiv, double* work,
                     const int* lwork, int* info) noexcept {
  *info = dense_inverse_complete<double>(*n, a, *lda, ipiv, jpiv, work, *lwork);
}
void zgetci_vandrix_(const int* n, std::complex<double>* a, const int* lda, const int* ipiv, const int* jpiv,
                     std::complex<double>* work, const int* lwork, int* info) noexcept {
  *info = dense_inverse_complete<std::complex<double>>(*n, a, *lda, ipiv, jpiv, work, *lwork);
}

template void undo_column_interchanges<double>(std::int64_t, int, double*, std::int64_t, const int*) noexcept;
template void undo_column_interchanges<std::complex<double>>(std::int64_t, int, std::complex<double>*, std::int64_t,
                                                             const int*) noexcept;
template int dense_inverse_complete<double>(int, double*, int, const int*, const int*, double*, int) noexcept;
template int dense_inverse_complete<std::complex<double>>(int, std::complex<double>*, int, const int*, const int*,
                                                          std::complex<double>*, int) noexcept;

}  // namespace vdx::selinv
