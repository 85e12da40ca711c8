// Interchanges of one dense diagonal block applied to the part of a solve
// vector that the block owns. The records follow the convention of
// factor/factor_layout.h: entry i (1-based, local to the block) names the
// position that position i was exchanged with at step i of the block's
// factorization. The `luspxmt` members apply the steps in the factorization's
// order (i = 1, 2, ...), the `luspxm` members undo them (i = m, ..., 1); the LU
// solves use them with jpiv around the U and U^T steps, the LDL^T solves with
// pivot after their L^T step.
//
// Arguments: k elements per interchange (the solves pass 1), m positions, the
// segment a, a leading dimension that is not read, and the m entries of ipiv. A
// negative entry -p counts as p in every member (a valid record has none);
// entries outside 1..m are skipped. Nothing happens when m <= 1. The last
// position of a valid record names itself, so visiting it as factor_layout.h's
// apply/undo_interchanges do changes nothing.
#pragma once

#include <complex>

namespace vdx::solve {

// Undo the interchanges: for i = m, ..., 1, a(i..i+k-1) <-> a(p..p+k-1) with p
// = |ipiv(i)|.
template <class T>
void undo_block_interchanges(int k, int m, T* a, const int* ipiv) noexcept;
// Apply them: the same for i = 1, ..., m.
template <class T>
void apply_block_interchanges(int k, int m, T* a, const int* ipiv) noexcept;

// The named members (double, single, complex).
void luspxm_vandrix_(int k, int m, double* a, int lda, const int* ipiv) noexcept;
void luspxm_32_vandrix_(int k, int m, float* a, int lda, const int* ipiv) noexcept;
void c_luspxm_vandrix_(int k, int m, std::complex<double>* a, int lda, const int* ipiv) noexcept;
void luspxmt_vandrix_(int k, int m, double* a, int lda, const int* ipiv) noexcept;
void luspxmt_32_vandrix_(int k, int m, float* a, int lda, const int* ipiv) noexcept;
void c_luspxmt_vandrix_(int k, int m, std::complex<double>* a, int lda, const int* ipiv) noexcept;

}  // namespace vdx::solve
