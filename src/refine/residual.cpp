#include "refine/residual.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace vdx::refine {

bool csr_indexable(int n, const int* ia, const int* ja) {
  if (n < 1 || !ia || ia[0] != 1) return false;
  for (int i = 0; i < n; ++i)
    if (ia[i + 1] < ia[i]) return false;
  const long nnz = static_cast<long>(ia[n]) - 1;
  if (nnz > 0 && !ja) return false;
  for (long p = 0; p < nnz; ++p)
    if (ja[p] < 1 || ja[p] > n) return false;
  return true;
}

namespace {

enum class Product { upper_mirrored, general, transposed };

// y := A x with A in 1-based CSR. For the mirrored form every stored off-diagonal entry
// a(i,j) also stands at (j,i) with the same value (symmetric, complex symmetric storage).
template <class T>
void csr_product(Product form, int n, const T* a, const int* ia, const int* ja, const T* x, T* y) {
  for (int i = 0; i < n; ++i) y[i] = T(0);
  for (int i = 0; i < n; ++i) {
    T sum(0);
    for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      const int j = ja[p] - 1;
      switch (form) {
        case Product::general: sum += a[p] * x[j]; break;
        case Product::transposed: y[j] += a[p] * x[i]; break;
        case Product::upper_mirrored:
          sum += a[p] * x[j];
          if (j != i) y[j] += a[p] * x[i];
          break;
      }
    }
    y[i] += sum;
  }
}

template <class T>
double two_norm(int n, const T* v) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += std::norm(v[i]);
  return std::sqrt(s);
}

template <class T>
void residual(Product form, const int* n, const double* a, const int* ia, const int* ja, const double* b,
              const double* x, double* y, double* normr, double* normb) {
  if (normr) *normr = 0.0;
  if (normb) *normb = 0.0;
  if (!n || *n <= 0 || !normr || !normb) return;
  if (!csr_indexable(*n, ia, ja) || !a || !b || !x || !y) {
    std::printf("[VANDRIX] vandrix_residual: invalid matrix or vector arguments\n");
    return;
  }
  const T* av = reinterpret_cast<const T*>(a);
  const T* bv = reinterpret_cast<const T*>(b);
  const T* xv = reinterpret_cast<const T*>(x);
  T* yv = reinterpret_cast<T*>(y);
  csr_product(form, *n, av, ia, ja, xv, yv);
  std::vector<T> r(static_cast<size_t>(*n));
  for (int i = 0; i < *n; ++i) r[i] = yv[i] - bv[i];
  *normr = two_norm(*n, r.data());
  *normb = two_norm(*n, bv);
}

}  // namespace
}  // namespace vdx::refine

using vdx::refine::Product;

extern "C" void vandrix_residual_r_(const int* code, const int* n, const double* a, const int* ia, const int* ja,
                                    const double* b, const double* x, double* y, double* normr, double* normb) {
  const Product form = (*code == 11) ? Product::general : (*code == 111) ? Product::transposed : Product::upper_mirrored;
  vdx::refine::residual<double>(form, n, a, ia, ja, b, x, y, normr, normb);
}

extern "C" void vandrix_residual_c_(const int* code, const int* n, const double* a, const int* ia, const int* ja,
                                    const double* b, const double* x, double* y, double* normr, double* normb) {
  const Product form = (*code == 13) ? Product::general : (*code == 131) ? Product::transposed : Product::upper_mirrored;
  vdx::refine::residual<std::complex<double>>(form, n, a, ia, ja, b, x, y, normr, normb);
}
