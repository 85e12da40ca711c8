/*
 * Replays the exchange record of a diagonal block over a vector segment, forwards or backwards.
 * One exchange is its own inverse, so running the steps in the opposite order cancels them
 * exactly. Both templates hand single-element exchanges to the factor's routines and walk the
 * record themselves, one exchange_run per step, for longer runs. The named members only fix the
 * element type and direction and drop the leading dimension.
 */
#include "solve/interchanges.h"

#include <utility>

#include "factor/factor_layout.h"

namespace vdx::solve {

namespace {
// a(i..i+k-1) <-> a(p..p+k-1) for one step i (1-based), when p = |ipiv(i)| is
// another valid position.
template <class T>
void exchange_run(int k, int m, T* a, const int* ipiv, int i) noexcept {
  const int p = ipiv[i - 1] < 0 ? -ipiv[i - 1] : ipiv[i - 1];
  if (p == i || p < 1 || p > m) return;
  // Only the start p is held to 1..m. A run starting at position m reaches m + k - 1, so a must
  // extend that far when k > 1.
  for (int t = 0; t < k; ++t) std::swap(a[i - 1 + t], a[p - 1 + t]);
}
}  // namespace

template <class T>
void undo_block_interchanges(int k, int m, T* a, const int* ipiv) noexcept {
  if (m <= 1 || k < 1) return;
  if (k == 1) {
    // With ipiv = (2, 3, 3), applying turns (x, y, z) into (y, x, z) and then (y, z, x). Undoing
    // swaps 2 and 3 first, then 1 and 2, and gives (x, y, z) back; the other order would not.
    factor::undo_interchanges(m, ipiv, a);
    return;
  }
  for (int i = m; i >= 1; --i) exchange_run(k, m, a, ipiv, i);
}

template <class T>
void apply_block_interchanges(int k, int m, T* a, const int* ipiv) noexcept {
  if (m <= 1 || k < 1) return;
  if (k == 1) {
    factor::apply_interchanges(m, ipiv, a);
    return;
  }
  for (int i = 1; i <= m; ++i) exchange_run(k, m, a, ipiv, i);
}

template void undo_block_interchanges<double>(int, int, double*, const int*) noexcept;
template void undo_block_interchanges<float>(int, int, float*, const int*) noexcept;
template void undo_block_interchanges<std::complex<double>>(int, int, std::complex<double>*, const int*) noexcept;
template void apply_block_interchanges<double>(int, int, double*, const int*) noexcept;
template void apply_block_interchanges<float>(int, int, float*, const int*) noexcept;
template void apply_block_interchanges<std::complex<double>>(int, int, std::complex<double>*, const int*) noexcept;

void luspxm_vandrix_(int k, int m, double* a, int, const int* ipiv) noexcept { undo_block_interchanges(k, m, a, ipiv); }
void luspxm_32_vandrix_(int k, int m, float* a, int, const int* ipiv) noexcept {
  undo_block_interchanges(k, m, a, ipiv);
}
void c_luspxm_vandrix_(int k, int m, std::complex<double>* a, int, const int* ipiv) noexcept {
  undo_block_interchanges(k, m, a, ipiv);
}
void luspxmt_vandrix_(int k, int m, double* a, int, const int* ipiv) noexcept {
  apply_block_interchanges(k, m, a, ipiv);
}
void luspxmt_32_vandrix_(int k, int m, float* a, int, const int* ipiv) noexcept {
  apply_block_interchanges(k, m, a, ipiv);
}
void c_luspxmt_vandrix_(int k, int m, std::complex<double>* a, int, const int* ipiv) noexcept {
  apply_block_interchanges(k, m, a, ipiv);
}

}  // namespace vdx::solve
