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
#include <type_traits>

#include "core/scalar_traits.h"

namespace vdx::dense {

struct General {};
struct Symmetric {};
struct Hermitian {};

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

}  // namespace vdx::dense
