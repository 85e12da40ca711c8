// Dense pieces of selected inversion: the column interchanges that take an inverse block from
// the pivoted column order of its supernode back to the order before pivoting, and the dense
// inverse of a diagonal block factored with complete pivoting.
#pragma once

#include <complex>
#include <cstdint>

namespace vdx::selinv {

// Columns of the m x nc block A (leading dimension lda): for i = nc - 1 down to 1 swap columns
// i and |ipiv(i)| (1-based, local to the block) when they differ. This undoes the forward
// sequence 1, 2, ..., nc - 1 of a diagonal block's interchanges on the block's columns;
// ipiv(nc) is not read. Entries outside 1..nc are skipped (a valid factor has none).
template <class T>
void undo_column_interchanges(std::int64_t m, int nc, T* a, std::int64_t lda, const int* ipiv) noexcept;

// The named forms (all arguments by address).
void lusp_inverse_vandrix_(const int* m, const int* nc, double* a, const int* lda, const int* ipiv) noexcept;
void c_lusp_inverse_vandrix_(const int* m, const int* nc, std::complex<double>* a, const int* lda,
                             const int* ipiv) noexcept;

// A := F11^-1 from the packed complete-pivoting factors P·F11·Q = L·U of the n x n block A:
// LAPACK's getri (U^-1, then X·L = U^-1, then the row interchanges ipiv applied to the columns)
// followed by the column interchanges jpiv applied to the rows of the inverse, for j = n - 1
// down to 1. info: 0, -1 (n < 0), -3 (lda < max(1, n)), -6 (lwork < max(1, n), not a query),
// or i > 0 when U(i, i) is exactly zero (A is then unchanged). lwork = -1 only sets work(1)
// to the optimal length. A negative info is reported through the library's argument-error
// reporter under getri's name and argument number; nothing ends the process.
template <class T>
int dense_inverse_complete(int n, T* a, int lda, const int* ipiv, const int* jpiv, T* work, int lwork) noexcept;

void dgetci_vandrix_(const int* n, double* a, const int* lda, const int* ipiv, const int* jpiv, double* work,
                     const int* lwork, int* info) noexcept;
void zgetci_vandrix_(const int* n, std::complex<double>* a, const int* lda, const int* ipiv, const int* jpiv,
                     std::complex<double>* work, const int* lwork, int* info) noexcept;

}  // namespace vdx::selinv
