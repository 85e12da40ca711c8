// Unblocked Cholesky factorization of a dense diagonal block, with the log-determinant.
//
// The n x n block A (column-major, leading dimension lda) is factored in place as
//
//     A = L L^H   (uplo 'L': L in the lower triangle)   or   A = U^H U   (uplo 'U')
//
// (L^T, U^T for real blocks). Only the named triangle, diagonal included, is read and written.
// For complex blocks A is Hermitian: the imaginary part of its diagonal is not read, and the
// diagonal of the factor is real. Column j of the lower case is
//
//     l_jj = sqrt(a_jj - sum_{k<j} |l_jk|^2)
//     l_rj = (a_rj - sum_{k<j} l_rk conj(l_jk)) / l_jj          r = j+1..n
//
// (the upper case is its conjugate transpose). When asked, ln(l_jj^2) of every column is added
// to a running sum, so a successful factorization adds ln det(A) of the block. The logarithm
// is taken as 2 ln(l_jj) in double precision, so that no square can overflow or underflow.
//
// A leading minor that is not positive, and a NaN or infinite pivot, stop the factorization
// (no NaN or infinity can reach the factor unnoticed: each entry of L enters the pivot of its
// own row).
//
// Reentrant, unblocked (level-2 BLAS), no memory allocated. Its BLAS calls run on the calling
// thread alone (blas_serial), in or outside a parallel region: on blocks of capped width a
// threaded level-2 call costs more than it saves.
#pragma once

#include <complex>
#include <cstdint>

#include "dense/blas.h"

namespace vdx::dense {

// Factors the block in place (see above). uplo: 'L' or 'U', either case. logdet: accumulator
// of ln(l_jj^2), or nullptr for none.
//
// Result:
//   0   success (also for n = 0);
//   -1  uplo is neither 'U' nor 'L'; -2  n < 0 (or does not fit a 32-bit integer);
//   -4  lda < max(1, n) (or does not fit): nothing was read or written;
//   j > 0: the pivot of column j, a_jj - sum |l_jk|^2, is not positive or not finite; it is
//       stored at (j, j), the columns after j are untouched and logdet holds the terms of the
//       columns before j.
template <Scalar T>
[[nodiscard]] int cholesky_factor(char uplo, Index n, T* a, Index lda, double* logdet) noexcept;

#define VANDRIX_CHOLESKY_DECLARE_(p, T, R) \
  extern template int cholesky_factor<T>(char, Index, T*, Index, double*) noexcept;
VANDRIX_BLAS_TYPES(VANDRIX_CHOLESKY_DECLARE_)
#undef VANDRIX_CHOLESKY_DECLARE_

}  // namespace vdx::dense

// The named kernel, all arguments by address: the double block, uplo "U" or "L" (only the
// first character counts, either case), logdet read and written in the lower case only.
// info as cholesky_factor; -1, -2 and -4 are reported as "DPOTF2" with their position.
extern "C" void dpotf2_vandrix_(const char* uplo, const std::int32_t* n, double* a, const std::int32_t* lda,
                                double* logdet, std::int32_t* info);
