// The matrix kind of a call, decoded once from the caller's code (mtype) at the door of the call
// and handed to every stage, which reads the properties below instead of testing the code
// again. An unknown code has no kind: decode() returns nothing for it, and a default MatrixKind
// is "no kind" (family none, every property false), never one of the nine.
//
//   mtype  values   storage          symmetry    factor
//    1     real     full pattern     General     LU, interchanges in the diagonal blocks
//    2     real     upper triangle   Symmetric   L L^T
//   -2     real     upper triangle   Symmetric   L D L^T
//   11     real     full pattern     General     LU, complete pivoting in the blocks
//    3     complex  full pattern     General     LU, interchanges in the diagonal blocks
//    4     complex  upper triangle   Hermitian   L L^H
//   -4     complex  upper triangle   Hermitian   L D L^H
//    6     complex  upper triangle   Symmetric   L D L^T (no conjugation)
//   13     complex  full pattern     General     LU, complete pivoting in the blocks
//
// Kinds 1 and 3 have a structurally symmetric pattern; 11 and 13 are the general ones, the
// only kinds whose analysis may permute rows (the unsymmetric matching). A single-precision
// factor (kinds 1, 11, -2) holds float values; the call still takes doubles.
//
// Every algorithm is one template over (scalar, symmetry policy). visit() calls a template
// with the pair of a kind, and VANDRIX_KIND_PAIRS names every pair that exists, so that the
// explicit instantiations follow the same list.
#pragma once

#include <complex>
#include <concepts>
#include <optional>
#include <type_traits>

namespace vdx::core {

// Symmetry policies: what the transpose of a block is.
//   General     no symmetry assumed; op(A) is the plain transpose A^T
//   Symmetric   A = A^T, also for complex entries (no conjugation anywhere)
//   Hermitian   A = A^H: complex entries, real diagonal, op(A) is the conjugate transpose
// For real scalars Hermitian and Symmetric mean the same; the real kinds use Symmetric.
struct General {};
struct Symmetric {};
struct Hermitian {};

// How the factor of a kind is computed; none for "no kind" (a record not yet given one).
enum class FactorFamily {
  none,
  cholesky,     // 2, 4
  ldlt,         // -2, -4, 6
  lu_partial,   // 1, 3
  lu_complete,  // 11, 13
};

struct MatrixKind {
  int mtype = 0;                      // the caller's code, for the reports and the named routines; 0: no kind
  bool complex = false;               // values arrive as pairs of doubles
  bool symmetric_storage = false;     // only the upper triangle is stored (even |mtype|)
  bool hermitian = false;             // the mirror entry is the conjugate (4, -4)
  bool positive_definite = false;     // 2, 4
  FactorFamily family = FactorFamily::none;
  bool single_precision = false;      // the factor holds floats (iparm(29) on kinds 1, 11, -2)

  // The kind of a code; nothing for a code that is not one of the nine.
  static constexpr std::optional<MatrixKind> decode(int mtype, bool single_precision = false) noexcept {
    MatrixKind k;
    k.mtype = mtype;
    switch (mtype) {
      case 1: k.family = FactorFamily::lu_partial; break;
      case 2: k.symmetric_storage = k.positive_definite = true, k.family = FactorFamily::cholesky; break;
      case -2: k.symmetric_storage = true, k.family = FactorFamily::ldlt; break;
      case 11: k.family = FactorFamily::lu_complete; break;
      case 3: k.complex = true, k.family = FactorFamily::lu_partial; break;
      case 4:
        k.complex = k.symmetric_storage = k.hermitian = k.positive_definite = true;
        k.family = FactorFamily::cholesky;
        break;
      case -4: k.complex = k.symmetric_storage = k.hermitian = true, k.family = FactorFamily::ldlt; break;
      case 6: k.complex = k.symmetric_storage = true, k.family = FactorFamily::ldlt; break;
      case 13: k.complex = true, k.family = FactorFamily::lu_complete; break;
      default: return std::nullopt;
    }
    k.single_precision = single_precision && single_precision_capable(mtype);
    return k;
  }
  // Kinds whose factor may be held in single precision.
  static constexpr bool single_precision_capable(int mtype) noexcept { return mtype == 1 || mtype == 11 || mtype == -2; }

  // False for a default MatrixKind, which holds no kind.
  constexpr bool known() const noexcept { return family != FactorFamily::none; }
  // The same kind with a single-precision factor when asked for and the kind has one.
  constexpr MatrixKind with_single_precision(bool on) const noexcept {
    MatrixKind k = *this;
    k.single_precision = on && single_precision_capable(mtype);
    return k;
  }

  constexpr int values_per_entry() const noexcept { return complex ? 2 : 1; }
  constexpr bool is_lu() const noexcept {
    return family == FactorFamily::lu_partial || family == FactorFamily::lu_complete;
  }
  constexpr bool is_ldlt() const noexcept { return family == FactorFamily::ldlt; }
  constexpr bool is_cholesky() const noexcept { return family == FactorFamily::cholesky; }
  // The symmetric indefinite kinds -2, -4, 6.
  constexpr bool symmetric_indefinite() const noexcept { return family == FactorFamily::ldlt; }
  // Kinds 11 and 13: an unsymmetric pattern, the row matching and the complete pivoting.
  constexpr bool general_pattern() const noexcept { return family == FactorFamily::lu_complete; }
  // The transposes of the factor conjugate.
  constexpr bool conjugates() const noexcept { return hermitian; }
  friend constexpr bool operator==(const MatrixKind&, const MatrixKind&) = default;
};

// The (scalar of the factor, symmetry policy) pairs that exist: the call's double or complex
// values under each symmetry, and the single-precision factors of kinds 1, 11 (General) and
// -2 (Symmetric).
#define VANDRIX_KIND_PAIRS(X)                               \
  X(double, ::vdx::core::General)                           \
  X(double, ::vdx::core::Symmetric)                         \
  X(float, ::vdx::core::General)                            \
  X(float, ::vdx::core::Symmetric)                          \
  X(std::complex<double>, ::vdx::core::General)             \
  X(std::complex<double>, ::vdx::core::Symmetric)           \
  X(std::complex<double>, ::vdx::core::Hermitian)

// The pairs with a symmetric or Hermitian factor (the LDL^T and L L^T kernels).
#define VANDRIX_SYMMETRIC_KIND_PAIRS(X)                     \
  X(double, ::vdx::core::Symmetric)                         \
  X(float, ::vdx::core::Symmetric)                          \
  X(std::complex<double>, ::vdx::core::Symmetric)           \
  X(std::complex<double>, ::vdx::core::Hermitian)

// Calls f.template operator()<T, S>() with the kind's pair: T the scalar of the factor
// (float for a single-precision factor), S its symmetry policy. Returns what f returns.
template <class F>
constexpr decltype(auto) visit(const MatrixKind& k, F&& f) {
  if (k.complex) {
    if (!k.symmetric_storage) return f.template operator()<std::complex<double>, General>();
    if (k.hermitian) return f.template operator()<std::complex<double>, Hermitian>();
    return f.template operator()<std::complex<double>, Symmetric>();
  }
  if (k.single_precision) {
    if (k.symmetric_storage) return f.template operator()<float, Symmetric>();
    return f.template operator()<float, General>();
  }
  if (k.symmetric_storage) return f.template operator()<double, Symmetric>();
  return f.template operator()<double, General>();
}

// The same with the scalar of the call's values only (double or std::complex<double>), for
// the stages that work on the caller's values rather than on the factor.
template <class F>
constexpr decltype(auto) visit_values(const MatrixKind& k, F&& f) {
  if (k.complex) {
    if (!k.symmetric_storage) return f.template operator()<std::complex<double>, General>();
    if (k.hermitian) return f.template operator()<std::complex<double>, Hermitian>();
    return f.template operator()<std::complex<double>, Symmetric>();
  }
  if (k.symmetric_storage) return f.template operator()<double, Symmetric>();
  return f.template operator()<double, General>();
}

}  // namespace vdx::core
