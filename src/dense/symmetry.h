// Symmetry policies of the dense kernels: what the transpose of a block is.
//
//   General     no symmetry assumed; op(A) is the plain transpose A^T
//   Symmetric   A = A^T, also for complex entries (no conjugation anywhere)
//   Hermitian   A = A^H: complex entries, real diagonal, op(A) is the conjugate transpose
//
// For real scalars Hermitian and Symmetric mean the same. A kernel templated over a policy
// reads these traits instead of branching on the matrix kind.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "core/matrix_kind.h"
#include "core/scalar_traits.h"

namespace vdx::dense {

// The policies are the ones the matrix kinds are decoded into.
using core::General;
using core::Hermitian;
using core::Symmetric;

template <class S>
concept SymmetryPolicy = std::same_as<S, General> || std::same_as<S, Symmetric> || std::same_as<S, Hermitian>;

// Whether the transpose of the policy conjugates (only Hermitian does).
template <SymmetryPolicy S>
inline constexpr bool conjugates_v = std::is_same_v<S, Hermitian>;

// BLAS transpose letter of the policy: 'C' for Hermitian, 'T' otherwise.
template <SymmetryPolicy S>
inline constexpr char transpose_letter = conjugates_v<S> ? 'C' : 'T';

// The entry at the mirror position of x: x itself, or conj(x) under the Hermitian policy.
template <SymmetryPolicy S, class T>
constexpr T mirror(T x) noexcept {
  if constexpr (conjugates_v<S>)
    return core::scalar_traits<T>::conj(x);
  else
    return x;
}

// dst(j, i) = mirror(src(i, j)) for i < rows, j < cols (column-major, leading dimensions lds
// and ldd): the policy's transpose of a block, tile by tile so that both sides are read and
// written a few cache lines at a time.
template <SymmetryPolicy S, class T>
void mirror_transpose(int rows, int cols, const T* src, std::int64_t lds, T* dst, std::int64_t ldd) noexcept {
  constexpr int tile = 32;
  for (int i0 = 0; i0 < rows; i0 += tile) {
    const int i1 = i0 + tile < rows ? i0 + tile : rows;
    for (int j0 = 0; j0 < cols; j0 += tile) {
      const int j1 = j0 + tile < cols ? j0 + tile : cols;
      for (int i = i0; i < i1; ++i)
        for (int j = j0; j < j1; ++j) dst[j + i * ldd] = mirror<S>(src[i + j * lds]);
    }
  }
}

}  // namespace vdx::dense
