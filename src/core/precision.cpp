// Named precision copies, correction sums and block conversions (see precision.h).
#include "core/precision.h"

using cplx = std::complex<double>;

// Both arrays hold doubles, so this and conv16_8_ run the same copy; only the caller's choice of
// source differs.
void conv8_16_(std::int64_t n, const double* from, double* to, int nproc) noexcept {
  vdx::core::vector_copy(n, from, to, nproc);
}
void conv16_8_(std::int64_t n, const double* from, double* to, int nproc) noexcept {
  vdx::core::vector_copy(n, from, to, nproc);
}
void c_conv16_32_(std::int64_t n, const cplx* from, cplx* to, int nproc) noexcept {
  vdx::core::vector_copy(n, from, to, nproc);
}
void c_conv32_16_(std::int64_t n, const cplx* from, cplx* to, int nproc) noexcept {
  vdx::core::vector_copy(n, from, to, nproc);
}

// x is updated in place, so a repeated call adds d again: d = {3, -4} and x = {1, 1} give x = {4,
// -3} and *s = 7.
void sum8_16_(std::int64_t n, const double* d, double* x, double* s, int nproc) noexcept {
  *s = vdx::core::add_correction(n, d, x, nproc);
}
// An entry d = 3+4i adds 5 to *s, not |3| + |4| = 7.
void c_sum16_32_(std::int64_t n, const cplx* d, cplx* x, double* s, int nproc) noexcept {
  *s = vdx::core::add_correction(n, d, x, nproc);
}

int conv84_(std::int64_t m, std::int64_t n, const double* a, std::int64_t lda, float* b, std::int64_t ldb) noexcept {
  return vdx::core::convert_block(m, n, a, lda, b, ldb);
}
// With equal types each column is copied bytewise, and rows m to ldb-1 of b keep their contents.
int conv44_(std::int64_t m, std::int64_t n, const float* a, std::int64_t lda, float* b, std::int64_t ldb) noexcept {
  return vdx::core::convert_block(m, n, a, lda, b, ldb);
}
// alpha and beta count as arguments, so a short lda gives -5 here but -4 in conv84_.
int add48_(std::int64_t m, std::int64_t n, double alpha, const float* a, std::int64_t lda, double beta, double* b,
           std::int64_t ldb) noexcept {
  return vdx::core::add_block(m, n, alpha, a, lda, beta, b, ldb);
}
int add44_(std::int64_t m, std::int64_t n, float alpha, const float* a, std::int64_t lda, float beta, float* b,
           std::int64_t ldb) noexcept {
  return vdx::core::add_block(m, n, alpha, a, lda, beta, b, ldb);
}
