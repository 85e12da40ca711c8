// The row sweeps behind the products (y = A x) and the residual kernels (r = b - A x): one
// template per storage form, with Residual selecting y := b - (A x) over y := A x. Internal
// to refine/.
//
// Upper-triangle rows: an entry whose column is the row itself is the diagonal and is applied
// once; every other entry is treated as strictly upper and mirrored. For rows that begin with
// their diagonal (the input convention of the symmetric kinds) this is exactly the product
// with the first entry taken as the diagonal; a row without entries, or one whose diagonal is
// missing, then still gives the product of what is stored instead of reading the next row.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "core/scalar_traits.h"
#include "core/vector_kernels.h"

namespace vdx::refine::sweep {

using Count = std::int64_t;

template <class T>
inline T mul(T a, T b) noexcept {
  return core::scalar_traits<T>::mul(a, b);
}

// The thread count of a call: threads[0], at least 1.
inline int call_threads(const int threads[2]) noexcept { return threads && threads[0] > 1 ? threads[0] : 1; }

// The choice between the one-thread and the parallel forms.
inline bool use_parallel_form(int n, int nrhs, const int threads[2]) noexcept {
  const int t0 = threads ? threads[0] : 1;
  const long t1 = threads ? threads[1] : 0;
  if (static_cast<long>(nrhs) * t0 == 1) return false;
  if (nrhs == 1) return n > t1;
  return static_cast<long>(n) * nrhs >= t1;
}

// body(thread, begin, end) over the static contiguous split of [0, count) on a team of
// nproc threads (the calling thread alone when nproc is 1).
template <class Body>
void parallel_blocks(Count count, int nproc, Body&& body) noexcept {
  if (count <= 0) return;
  if (nproc <= 1) {
    body(0, Count{0}, count);
    return;
  }
#pragma omp parallel num_threads(nproc)
  {
    const core::Block b = core::static_split(count, omp_get_num_threads(), omp_get_thread_num());
    if (b.begin < b.end) body(omp_get_thread_num(), b.begin, b.end);
  }
}

// Rows [ib, ie) of the general, not transposed form: y(i,k) := sum_p a(p) x(ja(p),k), or
// b(i,k) minus that sum. Several right-hand sides share one pass over the row, summed in
// c(0 .. nrhs-1) (the caller's accumulator slice).
template <class T, bool Residual>
void general_rows(Count ib, Count ie, Count n, int nrhs, const int* ia, const int* ja, const T* a, const T* x,
                  const T* b, T* y, T* c) noexcept {
  if (nrhs == 1) {
    for (Count i = ib; i < ie; ++i) {
      T s{};
      for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) s += mul(a[p], x[ja[p] - 1]);
      if constexpr (Residual)
        y[i] = b[i] - s;
      else
        y[i] = s;
    }
    return;
  }
  for (Count i = ib; i < ie; ++i) {
    std::fill(c, c + nrhs, T{});
    for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      const T ap = a[p];
      const T* xj = x + (ja[p] - 1);
      for (int k = 0; k < nrhs; ++k) c[k] += mul(ap, xj[k * n]);
    }
    for (int k = 0; k < nrhs; ++k) {
      if constexpr (Residual)
        y[i + k * n] = b[i + k * n] - c[k];
      else
        y[i + k * n] = c[k];
    }
  }
}

// Transposed general form on the calling thread, y already holding 0 (product) or b
// (residual): y(ja(p),k) +-= a(p) x(i,k), rows in increasing order. The row of x is gathered
// into c(0 .. nrhs-1) first.
template <class T, bool Residual>
void transposed_scatter(Count n, int nrhs, const int* ia, const int* ja, const T* a, const T* x, T* y,
                        T* c) noexcept {
  for (Count i = 0; i < n; ++i) {
    for (int k = 0; k < nrhs; ++k) c[k] = x[i + k * n];
    for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      const T ap = a[p];
      T* yj = y + (ja[p] - 1);
      for (int k = 0; k < nrhs; ++k) {
        if constexpr (Residual)
          yj[k * n] -= mul(ap, c[k]);
        else
          yj[k * n] += mul(ap, c[k]);
      }
    }
  }
}

// Upper-triangle form on the calling thread, y already holding 0 or b. For each row i in
// increasing order:
//   c(k) = a(i,i) x(i,k) + sum_{j>i} a(i,j) x(j,k)      (the row's own sum)
//   y(j,k) +-= m(i,j) x(i,k)  for every stored j > i     (the mirrored lower half)
//   y(i,k) +-= c(k)
// with m = conj(a) when `hermitian`, else a.
template <class T, bool Residual>
void upper_sweep(Count n, int nrhs, bool hermitian, const int* ia, const int* ja, const T* a, const T* x, T* y,
                 T* c) noexcept {
  for (Count i = 0; i < n; ++i) {
    std::fill(c, c + nrhs, T{});
    for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      const Count j = ja[p] - 1;
      const T ap = a[p];
      if (j == i) {
        for (int k = 0; k < nrhs; ++k) c[k] += mul(ap, x[i + k * n]);
        continue;
      }
      const T mp = hermitian ? core::scalar_traits<T>::conj(ap) : ap;
      for (int k = 0; k < nrhs; ++k) {
        c[k] += mul(ap, x[j + k * n]);
        if constexpr (Residual)
          y[j + k * n] -= mul(mp, x[i + k * n]);
        else
          y[j + k * n] += mul(mp, x[i + k * n]);
      }
    }
    for (int k = 0; k < nrhs; ++k) {
      if constexpr (Residual)
        y[i + k * n] -= c[k];
      else
        y[i + k * n] += c[k];
    }
  }
}

}  // namespace vdx::refine::sweep
