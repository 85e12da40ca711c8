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
// b(i,k) minus that sum, each sum in a register. Several right-hand sides are taken one
// column after the other: the rows of one column of x stay in cache, and no thread writes
// next to another's data. `c` (the caller's accumulator slice) is not needed.
template <class T, bool Residual>
void general_rows(Count ib, Count ie, Count n, int nrhs, const int* ia, const int* ja, const T* a, const T* x,
                  const T* b, T* y, T* /*c*/) noexcept {
  for (int k = 0; k < nrhs; ++k) {
    const Count o = static_cast<Count>(k) * n;
    const T* xk = x + o;
    T* yk = y + o;
    for (Count i = ib; i < ie; ++i) {
      T s{};
      for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) s += mul(a[p], xk[ja[p] - 1]);
      if constexpr (Residual)
        yk[i] = b[o + i] - s;
      else
        yk[i] = s;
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
// with m = conj(a) when Hermitian, else a: one pass over the stored entries per right-hand
// side, the row's sum and x(i) in registers (one column at a time keeps the vectors' rows in
// cache; sharing the pass over the entries between columns strided by n was slower). x and y
// must not overlap.
template <class T, bool Residual, bool Hermitian>
bool upper_rows_one(Count n, const int* __restrict ia, const int* __restrict ja, const T* __restrict a,
                    const T* __restrict x, T* __restrict y, double& rsq) noexcept {
  bool below = false;
  double s = rsq;
  int p = ia[0] - 1;
  for (Count i = 0; i < n; ++i) {
    const int end = ia[i + 1] - 1;
    const T xi = x[i];
    T c{};
    for (; p < end; ++p) {
      const Count j = ja[p] - 1;
      const T ap = a[p];
      if (j == i) {
        c += mul(ap, xi);
        continue;
      }
      if constexpr (Residual) below |= j < i;
      c += mul(ap, x[j]);
      const T mp = Hermitian ? core::scalar_traits<T>::conj(ap) : ap;
      if constexpr (Residual)
        y[j] -= mul(mp, xi);
      else
        y[j] += mul(mp, xi);
    }
    p = end;
    if constexpr (Residual) {
      const T yi = y[i] - c;
      y[i] = yi;
      s += core::scalar_traits<T>::abs2(yi);
    } else {
      y[i] += c;
    }
  }
  rsq = s;
  return !below;
}

// The upper-triangle sweep over nrhs columns. The residual form also sums |r|^2 in index
// order as each r(i,k) is completed (final at the end of its row while no stored entry lies
// below the diagonal, whose mirror would land in an earlier row); `rsq` receives that sum,
// and the return is false when an entry below the diagonal made it stale.
template <class T, bool Residual>
bool upper_sweep(Count n, int nrhs, bool hermitian, const int* ia, const int* ja, const T* a, const T* x, T* y,
                 double& rsq) noexcept {
  rsq = 0.0;
  bool in_order = true;
  for (int k = 0; k < nrhs && n > 0; ++k) {
    const Count o = static_cast<Count>(k) * n;
    in_order &= hermitian ? upper_rows_one<T, Residual, true>(n, ia, ja, a, x + o, y + o, rsq)
                          : upper_rows_one<T, Residual, false>(n, ia, ja, a, x + o, y + o, rsq);
  }
  return in_order;
}

}  // namespace vdx::refine::sweep
