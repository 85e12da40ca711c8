// Factorization of a dense symmetric or Hermitian diagonal block with 1x1 diagonal pivoting
// and pivot perturbation: the kernel of the LDL^T factorizations without Bunch-Kaufman
// pivoting.
//
// The block A (m x n, column-major, leading dimension lda; the callers pass square blocks held
// in full, both triangles) is factored in place as
//
//     P A P^T = L U,   U = D L^T   (Hermitian: D L^H),   so   P A P^T = L D L^T  (L D L^H)
//
// with L unit lower triangular (multipliers below the diagonal) and U on and above it; D is
// the diagonal of U. At step j = 1..min(m, n) the diagonal entry of largest magnitude among
// a(j, j) .. a(min(m, n), min(m, n)) becomes the pivot (the later index among equals; NaN is
// never chosen while another entry remains): rows j and p = ipiv(j) are exchanged over all n
// columns, then columns j and p over all m rows. The interchanges are applied in the order
// j = 1, 2, ...; P is their product.
//
// A pivot of magnitude <= threshold is replaced by +-replacement with its sign (complex: the
// real number with the sign of its real part) and counted, by the rule of
// pivot_perturbation.h with 1e-8 as the double-precision replacement of exact zeros. The
// column below the pivot is multiplied by r = 1/pivot and the trailing block receives the
// rank-one update A(j+1:m, j+1:n) -= A(j+1:m, j) A(j, j+1:n) (unconjugated). No transpose
// is formed anywhere, so the full block must be supplied (the callers mirror the lower
// triangle into the upper one first, conjugated for a Hermitian block).
//
// Symmetry policy:
//   Symmetric (real, and complex symmetric blocks): the pivots are taken as they are. Real
//     blocks count the inertia and, on request, add up ln |pivot|; complex symmetric blocks
//     count only the perturbed pivots.
//   Hermitian (complex blocks): the pivot is the real part of the diagonal entry (its
//     imaginary part is zero up to rounding), magnitudes are |Re|, and the inertia and
//     ln |pivot| are counted as for real blocks.
// The inertia: a pivot > 0 counts as positive, any other as negative.
//
// A pivot that is NaN or infinite, or a multiplier or U entry that is not finite, is never
// accepted: the kernel stops at that step and reports it.
//
// Reentrant, unblocked (level-2 BLAS), no memory allocated. Its BLAS calls run on the calling
// thread alone (blas_serial), in or outside a parallel region: on blocks of capped width a
// threaded level-2 call costs more than it saves.
#pragma once

#include <complex>
#include <cstdint>

#include "dense/blas.h"
#include "dense/symmetry.h"

namespace vdx::dense {

// The (scalar, symmetry) pairs of the diagonal-pivoting kernel.
#define VANDRIX_DIAGONAL_PIVOTING_KINDS(X)         \
  X(float, ::vdx::dense::Symmetric)                \
  X(double, ::vdx::dense::Symmetric)               \
  X(std::complex<float>, ::vdx::dense::Symmetric)  \
  X(std::complex<float>, ::vdx::dense::Hermitian)  \
  X(std::complex<double>, ::vdx::dense::Symmetric) \
  X(std::complex<double>, ::vdx::dense::Hermitian)

// What the kernel adds to; it never resets, so the caller decides whether the counts cover one
// block or many.
struct DiagonalPivotCounts {
  std::int64_t perturbed = 0;  // replaced pivots
  std::int64_t positive = 0;   // pivots > 0 (real blocks and Hermitian blocks)
  std::int64_t negative = 0;   // pivots <= 0 (real blocks and Hermitian blocks)
  double log_determinant = 0;  // sum of ln |pivot| after replacement (on request, as above)
};

// Factors the block in place (see above); ipiv has min(m, n) entries (1-based). With
// `with_log_determinant`, ln |pivot| of every pivot (replaced ones included) is added to
// counts.log_determinant, the logarithm taken in the precision of the factor.
//
// Result:
//   0   success (also for m = 0 or n = 0);
//   -1  m < 0; -2  n < 0; -4  lda < max(1, m) (each also when the value does not fit a 32-bit
//       integer): nothing was read or written;
//   k > 0: at step k the pivot is NaN or infinite, or the multipliers below it or the U entries
//       right of it are not all finite. The factorization stopped there: steps 1..k-1 hold their
//       factor and their counts, ipiv(k) the interchange of step k, ipiv(i) = i for i > k, and
//       the rest of the block holds partial updates.
template <Scalar T, SymmetryPolicy S>
[[nodiscard]] int diagonal_pivoting_factor(Index m, Index n, T* a, Index lda, blas_int* ipiv, double eps,
                                           bool with_log_determinant, DiagonalPivotCounts& counts,
                                           double size = 1.0) noexcept;

#define VANDRIX_DIAGONAL_PIVOTING_DECLARE_(T, S)                                                       \
  extern template int diagonal_pivoting_factor<T, S>(Index, Index, T*, Index, blas_int*, double, bool, \
                                                     DiagonalPivotCounts&, double) noexcept;
VANDRIX_DIAGONAL_PIVOTING_KINDS(VANDRIX_DIAGONAL_PIVOTING_DECLARE_)
#undef VANDRIX_DIAGONAL_PIVOTING_DECLARE_

}  // namespace vdx::dense

// The named kernels, all arguments by address, eps always a double, the counters and logdet
// only added to. info: 0; -1, -2, -4 for a bad m, n or lda, reported as "DGETF2", "ZGETF2" or
// "SGETF2" with the position; k > 0 for an invalid (NaN or infinite) pivot or factor entry at
// step k (the counters then cover steps 1..k-1). The plain real forms accept logdet and leave
// it untouched; the det forms add ln |pivot| of every pivot; the complex form is the symmetric
// one (no inertia, no log-determinant) and serves complex symmetric and Hermitian blocks alike.
extern "C" {
void dgetf2_vandrix_(const std::int32_t* m, const std::int32_t* n, double* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                     double* logdet, const double* eps, std::int32_t* info);
void dgetf2det_vandrix_(const std::int32_t* m, const std::int32_t* n, double* a, const std::int32_t* lda,
                        std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                        double* logdet, const double* eps, std::int32_t* info);
void zgetf2_vandrix_(const std::int32_t* m, const std::int32_t* n, std::complex<double>* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, const double* eps, std::int32_t* info);
void sgetf2_vandrix_(const std::int32_t* m, const std::int32_t* n, float* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                     double* logdet, const double* eps, std::int32_t* info);
void sgetf2det_vandrix_(const std::int32_t* m, const std::int32_t* n, float* a, const std::int32_t* lda,
                        std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                        double* logdet, const double* eps, std::int32_t* info);
}
