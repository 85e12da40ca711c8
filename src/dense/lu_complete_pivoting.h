// LU factorization of a dense block with complete pivoting and pivot perturbation: the kernel
// of the diagonal blocks of the unsymmetric LU factorizations.
//
// The n x n block A (column-major, leading dimension lda) is factored in place as
//
//     P A Q = L U
//
// with L unit lower triangular (multipliers below the diagonal, the unit diagonal not stored)
// and U upper triangular (on and above the diagonal). At step i = 1..n the entry of largest
// magnitude (complex: modulus) in the remaining block A(i:n, i:n) becomes the pivot: rows i
// and ipiv(i) are exchanged over all n columns, then columns i and jpiv(i) over all n rows.
// Among entries of equal magnitude the last one in row-by-row order wins (the later row, then
// the later column); a NaN entry is never chosen while another entry remains. The operators
// are defined by these steps: P M exchanges rows i and ipiv(i) of M for i = 1, 2, ..., n in
// this order, M Q exchanges columns i and jpiv(i) for i = 1, 2, ..., n.
//
// A pivot of magnitude <= threshold is replaced by +-replacement with its sign (complex: the
// real number with the sign of its real part) and counted; the rule is that of
// pivot_perturbation.h with 1e-13 as the double-precision replacement of exact zeros. So small
// and zero pivots never stop the factorization. Then the column below the pivot is divided by
// it (a true division) and the trailing block receives the rank-one update
// A(i+1:n, i+1:n) -= A(i+1:n, i) A(i, i+1:n) (unconjugated).
//
// A pivot that is NaN or infinite, or a multiplier or U entry that is not finite, is never
// accepted: the kernel stops at that step and reports it (see the result below).
//
// Reentrant, unblocked (level-2 BLAS), no memory allocated. Its BLAS calls run on the calling
// thread alone (blas_serial), in or outside a parallel region: on blocks of capped width a
// threaded level-2 call costs more than it saves.
#pragma once

#include <complex>
#include <cstdint>

#include "dense/blas.h"

namespace vdx::dense {

// Factors the n x n block in place (see above); ipiv and jpiv have n entries (1-based).
// nperturbed is only added to.
//
// Result:
//   0   success (also for n < 1, which writes nothing);
//   -1  n does not fit a 32-bit pivot index; -3  lda < n: nothing was read or written;
//   k > 0: at step k the pivot is NaN or infinite, or the multipliers below it or the U entries
//       right of it are not all finite. The factorization stopped there: steps 1..k-1 hold their
//       factor, ipiv(k), jpiv(k) the interchanges of step k, ipiv(i) = jpiv(i) = i for i > k, and
//       the rest of the block holds partial updates.
template <Scalar T>
[[nodiscard]] int lu_complete_pivoting(Index n, T* a, Index lda, blas_int* ipiv, blas_int* jpiv, double eps,
                                       std::int64_t& nperturbed, double size = 1.0) noexcept;

#define VANDRIX_LU_COMPLETE_DECLARE_(p, T, R) \
  extern template int lu_complete_pivoting<T>(Index, T*, Index, blas_int*, blas_int*, double, std::int64_t&, \
                                              double) noexcept;
VANDRIX_BLAS_TYPES(VANDRIX_LU_COMPLETE_DECLARE_)
#undef VANDRIX_LU_COMPLETE_DECLARE_

}  // namespace vdx::dense

// The named kernels, all arguments by address: double, double complex and single-precision
// blocks, eps always a double. nperturbed is only added to. info: 0; k > 0 for an invalid
// (NaN or infinite) pivot or factor entry at step k; -3 when lda < n (reported as "DGETC2",
// "ZGETC2" or "SGETC2", parameter 3). n < 1 returns at once.
extern "C" {
void dgetc2_vandrix_(const std::int32_t* n, double* a, const std::int32_t* lda, std::int32_t* ipiv, std::int32_t* jpiv,
                     std::int32_t* nperturbed, const double* eps, std::int32_t* info);
void zgetc2_vandrix_(const std::int32_t* n, std::complex<double>* a, const std::int32_t* lda, std::int32_t* ipiv,
                     std::int32_t* jpiv, std::int32_t* nperturbed, const double* eps, std::int32_t* info);
void sgetc2_vandrix_(const std::int32_t* n, float* a, const std::int32_t* lda, std::int32_t* ipiv, std::int32_t* jpiv,
                     std::int32_t* nperturbed, const double* eps, std::int32_t* info);
}
