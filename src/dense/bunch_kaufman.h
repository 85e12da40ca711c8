// Bunch-Kaufman factorization of a dense symmetric or Hermitian diagonal block, with pivot
// perturbation instead of failure.
//
// The block A (n x n, column-major, leading dimension lda, lower triangle only) is factored in
// place as
//
//     P A P^T = L D L^T        (Hermitian: L D L^H)
//
// with L unit lower triangular, D block diagonal with 1x1 and 2x2 blocks and P the symmetric
// interchanges chosen inside the block by the Bunch-Kaufman partial-pivoting rule
// (alpha = (1 + sqrt(17)) / 8). The algorithm is the unblocked lower-triangle one of the
// reference xSYTF2 / xHETF2, with these changes:
//
//  * a pivot column whose diagonal and sub-diagonal entries all have magnitude <= tau is not
//    singular: its diagonal becomes +-delta (the sign of the entry), it is taken as a 1x1
//    pivot and counted as perturbed (tau, delta from eps below);
//  * the real kernels count the positive and negative eigenvalues of D and, on request, add
//    ln |det D| to a running sum;
//  * the Hermitian kernel perturbs in three cases and eliminates a 2x2 pivot through the
//    eigen-decomposition of the block (rotations and two Hermitian rank-1 updates). In the case
//    where the largest entry of a tiny column lies off the diagonal, that entry is scaled to
//    delta and the diagonal counts as zero in the tests; a 2x2 block chosen then is kept only
//    when its real diagonal passes the first Bunch-Kaufman bound |a_kk| < alpha colmax^2 /
//    rowmax, which keeps its determinant away from zero. Otherwise the column is taken as a
//    perturbed 1x1 pivot (diagonal +-delta, the entry unscaled), so no singular 2x2 block and
//    no zero eigenvalue ever becomes a divisor;
//  * a pivot that is NaN, infinite or zero (or a 2x2 block whose elimination would divide by
//    zero) is never accepted: the kernel stops and reports its column.
//
// The kernels are reentrant, allocate nothing and run their BLAS calls on the calling thread.
//
// Storage on return (1-based positions k, as in `ipiv`):
//   1x1 pivot at k:        a(k,k) = d, a(k+1..n, k) = the multipliers, ipiv(k) = p >= k
//                          (rows and columns k and p were interchanged; p = k: none).
//   2x2 pivot at k, k+1:   a(k,k) = d11, a(k+1,k) = d21, a(k+1,k+1) = d22 (D(k,k+1) = d21,
//                          Hermitian: conj(d21); d11, d22 real), a(k+2..n, k..k+1) the
//                          multipliers, ipiv(k) = ipiv(k+1) = -p with p >= k+1 (rows and
//                          columns k+1 and p were interchanged). Zero never occurs.
//   The interchange at step k is applied to the trailing block only, so L is held in the
//   product form of the reference routines: the multipliers of a column are in the row order
//   of its own step. The strict upper triangle is never touched.
//
// Threshold tau and replacement delta from eps (the rule of dense/pivot_perturbation.h):
//   double and complex kernels: eps = 0 gives tau = 0, delta = 1e-8; else tau = delta = eps.
//   single-precision kernel:    eps <= 5e-8 gives tau = 0, delta = 1e-8 (as float);
//                               else tau = delta = eps (as float).
//   A negative or NaN eps counts as 0, so an exactly zero column is always replaced. `size`
//   is the size S of the matrix that eps follows: 1e-8 and 5e-8 above are taken times S.
// Magnitudes: |x| for reals; |Re x| + |Im x| for complex entries, and |Re x| for the diagonal
// of a Hermitian block.
#pragma once

#include <complex>
#include <cstdint>

#include "dense/blas.h"
#include "dense/symmetry.h"

namespace vdx::dense {

// The (scalar, symmetry) pairs of the Bunch-Kaufman kernels and block solves.
// Symmetry is Symmetric (A = A^T, also for complex entries: no conjugation anywhere) or
// Hermitian (A = A^H, complex entries, real diagonal), from dense/symmetry.h.
#define VANDRIX_BUNCH_KAUFMAN_KINDS(X)            \
  X(double, ::vdx::dense::Symmetric)              \
  X(float, ::vdx::dense::Symmetric)               \
  X(std::complex<double>, ::vdx::dense::Symmetric) \
  X(std::complex<double>, ::vdx::dense::Hermitian)

// What a kernel adds to. The kernels only add, never reset, so the caller decides whether the
// counts cover one block or accumulate over many.
struct BkCounts {
  std::int64_t perturbed = 0;  // perturbed pivots
  std::int64_t positive = 0;   // positive eigenvalues of D (real kernels only)
  std::int64_t negative = 0;   // negative eigenvalues of D (real kernels only)
  double log_determinant = 0;  // sum of ln |det| of the pivots (real kernels, on request)
};

// Factors the n x n block in place (see above). ipiv has n entries. With `with_log_determinant`
// (real kernels only; ignored otherwise) ln |d| of every 1x1 pivot and ln |d11 d22 - d21^2| of
// every 2x2 block is added to counts.log_determinant; the single-precision kernel computes each
// logarithm in single precision.
//
// Result:
//   0   success;
//   -2  n < 0 (or n does not fit a 32-bit pivot index); -4  lda < max(1, n) (or does not fit):
//       nothing was read or written;
//   k > 0: the pivot chosen at column k (1-based) is NaN, infinite or zero, or the 2x2 block at
//       k, k+1 cannot be eliminated (its determinant is zero or not finite). The factorization
//       stopped there: columns 1..k-1 and ipiv(1..k-1) hold their factor, the counts cover them,
//       and the rest of the block holds partial updates.
template <class T, class Symmetry>
[[nodiscard]] int bunch_kaufman_factor(Index n, T* a, Index lda, blas_int* ipiv, double eps,
                                       bool with_log_determinant, BkCounts& counts, double size = 1.0) noexcept;

#define VANDRIX_BK_DECLARE_FACTOR_(T, S)                                                                        \
  extern template int bunch_kaufman_factor<T, S>(Index, T*, Index, blas_int*, double, bool, BkCounts&, double) noexcept;
VANDRIX_BUNCH_KAUFMAN_KINDS(VANDRIX_BK_DECLARE_FACTOR_)
#undef VANDRIX_BK_DECLARE_FACTOR_

}  // namespace vdx::dense

// The named kernels, all arguments by address, 1-based pivot indices. The triangle selector is
// not examined: the lower triangle is always factored. The counters and the log-determinant
// are only added to. info: 0, -2 (n < 0) or -4 (lda < max(1, n)), reported with the routine
// name "DSYTF2", "SSYTF2", "ZSYTF2" or "ZHETF2"; k > 0 for an invalid (NaN, infinite or zero)
// pivot at column k, see bunch_kaufman_factor. The plain forms ignore `logdet`.
extern "C" {
void dsytf2_vandrix_(const char* uplo, const std::int32_t* n, double* a, const std::int32_t* lda, std::int32_t* ipiv,
                     std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg, double* logdet,
                     const double* eps, std::int32_t* info);
void dsytf2det_vandrix_(const char* uplo, const std::int32_t* n, double* a, const std::int32_t* lda,
                        std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                        double* logdet, const double* eps, std::int32_t* info);
void ssytf2_vandrix_(const char* uplo, const std::int32_t* n, float* a, const std::int32_t* lda, std::int32_t* ipiv,
                     std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg, double* logdet,
                     const double* eps, std::int32_t* info);
void ssytf2det_vandrix_(const char* uplo, const std::int32_t* n, float* a, const std::int32_t* lda,
                        std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                        double* logdet, const double* eps, std::int32_t* info);
void zsytf2_vandrix_(const char* uplo, const std::int32_t* n, std::complex<double>* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, const double* eps, std::int32_t* info);
void zhetf2_vandrix_(const char* uplo, const std::int32_t* n, std::complex<double>* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, const double* eps, std::int32_t* info);
}
