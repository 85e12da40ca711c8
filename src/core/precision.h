// Copies into and out of the refinement's separate solution array, the correction sum that
// adds a correction to it with the 1-norm of the correction, and the conversions and
// scaled sums of dense single- and double-precision blocks.
//
// The separate solution array holds doubles (complex: std::complex<double>), the precision
// of the solution itself, so the copies are exact and the sums work in double precision.
// The vector routines follow the threading rules of vector_kernels.h (count first, thread
// count of the call last, static contiguous split, deterministic block sums); the block
// routines run on the calling thread.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/scalar_traits.h"
#include "core/vector_kernels.h"

namespace vdx::core {

// x_i := x_i + d_i; returns the sum of |d_i| (complex: the modulus), the 1-norm of the
// correction. 0 for n <= 0.
template <class T>
real_type_t<T> add_correction(Count n, const T* d, T* x, int nproc) noexcept {
  using R = real_type_t<T>;
  return sum_blocks<R>(n, nproc, grain_of<T>, [=](Count b, Count e) {
    R s{};
    for (Count i = b; i < e; ++i) {
      x[i] += d[i];
      s += std::abs(d[i]);
    }
    return s;
  });
}

// B(i,j) := A(i,j) converted to To (rounded to nearest when To is narrower), for the m x n
// column-major blocks A (leading dimension lda) and B (ldb). Nothing is written when m or n
// is 0 or less. Returns 0, or -k when argument k (1-based) is invalid: lda < max(1, m) is
// -4, ldb < max(1, m) is -6. The blocks must not overlap.
template <class From, class To>
int convert_block(Count m, Count n, const From* a, Count lda, To* b, Count ldb) noexcept {
  if (m <= 0 || n <= 0) return 0;
  if (lda < m) return -4;
  if (ldb < m) return -6;
  for (Count j = 0; j < n; ++j) {
    const From* aj = a + j * lda;
    To* bj = b + j * ldb;
    if constexpr (std::is_same_v<From, To>) {
      std::memcpy(bj, aj, static_cast<std::size_t>(m) * sizeof(To));  // one block per column
    } else {
      for (Count i = 0; i < m; ++i) bj[i] = static_cast<To>(aj[i]);
    }
  }
  return 0;
}

// B(i,j) := beta B(i,j) + alpha A(i,j) with A widened to the type of B, for m x n
// column-major blocks. With beta = 0, B is not read (B := alpha A, so that garbage or NaN
// in an uninitialised B does not survive). Nothing is written when m or n is 0 or less.
// Returns 0, -5 (lda < max(1, m)) or -8 (ldb < max(1, m)).
template <class TA, class TB>
int add_block(Count m, Count n, TB alpha, const TA* a, Count lda, TB beta, TB* b, Count ldb) noexcept {
  if (m <= 0 || n <= 0) return 0;
  if (lda < m) return -5;
  if (ldb < m) return -8;
  for (Count j = 0; j < n; ++j) {
    const TA* aj = a + j * lda;
    TB* bj = b + j * ldb;
    if (beta == TB(0)) {
      for (Count i = 0; i < m; ++i) bj[i] = alpha * static_cast<TB>(aj[i]);
    } else {
      for (Count i = 0; i < m; ++i) bj[i] = beta * bj[i] + alpha * static_cast<TB>(aj[i]);
    }
  }
  return 0;
}

}  // namespace vdx::core

// Named routines. The "16"/"32" arrays are the separate solution array (doubles, complex
// pairs of doubles); from is the source, to the destination.
void conv8_16_(std::int64_t n, const double* from, double* to, int nproc) noexcept;
void conv16_8_(std::int64_t n, const double* from, double* to, int nproc) noexcept;
void c_conv16_32_(std::int64_t n, const std::complex<double>* from, std::complex<double>* to, int nproc) noexcept;
void c_conv32_16_(std::int64_t n, const std::complex<double>* from, std::complex<double>* to, int nproc) noexcept;
// x := x + d; *s := sum |d_i| (set to 0 first, so 0 for n <= 0).
void sum8_16_(std::int64_t n, const double* d, double* x, double* s, int nproc) noexcept;
// x := x + d (complex); *s := sum of the moduli |d_i|.
void c_sum16_32_(std::int64_t n, const std::complex<double>* d, std::complex<double>* x, double* s, int nproc) noexcept;

// Dense column-major blocks (m rows, n columns), on the calling thread; return 0 or -k for
// an invalid leading dimension at argument k, as convert_block / add_block.
int conv84_(std::int64_t m, std::int64_t n, const double* a, std::int64_t lda, float* b, std::int64_t ldb) noexcept;
int conv44_(std::int64_t m, std::int64_t n, const float* a, std::int64_t lda, float* b, std::int64_t ldb) noexcept;
int add48_(std::int64_t m, std::int64_t n, double alpha, const float* a, std::int64_t lda, double beta, double* b,
           std::int64_t ldb) noexcept;
int add44_(std::int64_t m, std::int64_t n, float alpha, const float* a, std::int64_t lda, float beta, float* b,
           std::int64_t ldb) noexcept;
