// Residuals of the caller's CSR matrix.
//
// The residual kernels compute, for nrhs right-hand sides at once,
//   r = b - A x   (or b - A^T x for general storage with `transposed`)
// and rnorm2 = sum over all n nrhs entries of |r_i|^2. They follow the case tree, the
// storage conventions and the thread rules of the products (refine/matvec.h): the general,
// not transposed residual runs row-parallel; the scattered and mirrored ones start from a
// parallel copy r := b and sweep on the calling thread. The mirrored sweep sums rnorm2 in
// index order as it completes each row (unless an entry below the diagonal is stored); the
// others reduce it over the team. `r` does not depend on the thread count; rnorm2 of the
// row-parallel and scattered forms may differ in its last bits.
//
// The public residual routine (vandrix_residual, forwarded by the entry points) measures
// one vector x against b without a handle: y = A x (or A^T x), ||b||_2 and ||y - b||_2.
#pragma once

#include <complex>
#include <cstdint>

#include "refine/matvec.h"

namespace vdx::refine {

// r := b - A x for nrhs columns; returns rnorm2. `acc` holds accumulator_length(nrhs,
// threads[0]) values (refine/matvec.h). x, r, b and acc must not overlap. n <= 0 or
// nrhs <= 0: r untouched, 0 returned.
template <class T>
double residual_block(bool transposed, int n, int nrhs, Storage storage, const int threads[2], const int* ia,
                      const int* ja, const T* a, const T* x, T* r, T* acc, const T* b) noexcept;

// The relative residual of x: r := b - A x as residual_block computes it, then the largest
// over the nrhs columns of ||r_j||_2 / ||b_j||_2, both norms formed from the columns scaled by
// their largest magnitude, so that a matrix and vectors far below or above 1 neither
// underflow nor overflow the measure. A column with b_j = 0 counts 0 when its residual is 0,
// and as infinite otherwise; a residual that is not a number gives NaN.
template <class T>
double relative_residual(bool transposed, int n, int nrhs, Storage storage, const int threads[2], const int* ia,
                         const int* ja, const T* a, const T* x, T* r, T* acc, const T* b) noexcept;

// ||v||_2 of n entries from their squares scaled by the largest magnitude (neither underflows
// nor overflows); NaN when an entry is NaN, infinite when one is infinite.
template <class T>
double scaled_norm(std::int64_t n, const T* v) noexcept;

// ||v||_2 from `squared`, the plain sum of the squares of its n entries, when that sum is a
// normal number (then sqrt(squared) exactly), otherwise from scaled_norm: the plain sum
// serves every vector whose squares stay in range, and those of a matrix scaled far below
// or above 1 are measured all the same.
template <class T>
double norm_from_squares(double squared, std::int64_t n, const T* v) noexcept;

// True when ia/ja describe n rows of a 1-based CSR pattern that can be indexed safely:
// ia(1) = 1, ia non-decreasing, every column in 1..n.
bool csr_indexable(int n, const int* ia, const int* ja);

}  // namespace vdx::refine

// The named residual kernels: fourteen arguments by address (transposed, n, nrhs, mtype,
// threads, ia, ja, a, x, r, acc, b, w, rnorm2). `w`, the symmetric intermediate of the
// refinement work array, is accepted and not needed: the sweep writes r directly.
void amuxy_res_vandrix_(const int* transposed, const int* n, const int* nrhs, const int* mtype, const int* threads,
                        const int* ia, const int* ja, const double* a, const double* x, double* r, double* acc,
                        const double* b, double* w, double* rnorm2) noexcept;
void c_amuxy_res_vandrix_(const int* transposed, const int* n, const int* nrhs, const int* mtype,
                          const int* threads, const int* ia, const int* ja, const double* a, const double* x,
                          double* r, double* acc, const double* b, double* w, double* rnorm2) noexcept;

extern "C" {
// The members of the public residual routine; they take the residual norm first and the norm
// of b second. Codes: -2, 2 upper triangle mirrored; 11 general rows; 111 transposed (real).
// 6 upper triangle mirrored without conjugation; 13 general; 131 transposed (complex, values
// and vectors as pairs of doubles). A pattern that cannot be indexed safely (see
// csr_indexable) is refused with a message and zero norms; a code the member does not know
// gives y = 0.
__attribute__((visibility("hidden"))) void vandrix_residual_r_(const int* code, const int* n, const double* a,
                                                                const int* ia, const int* ja, const double* b,
                                                                const double* x, double* y, double* normr,
                                                                double* normb);
__attribute__((visibility("hidden"))) void vandrix_residual_c_(const int* code, const int* n, const double* a,
                                                                const int* ia, const int* ja, const double* b,
                                                                const double* x, double* y, double* normr,
                                                                double* normb);
}
