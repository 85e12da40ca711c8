// Block solves with a diagonal block factored by bunch_kaufman_factor:
//
//     P A P^T = L D L^T   (Hermitian: L D L^H),   L in the product form of the factor,
//
// applied to an n x nrhs block B (column-major, leading dimension ldb; rows beyond n are not
// touched) in four separate steps, which together make up the lower-triangle xSYTRS / ZHETRS:
//
//   forward with D     B := D^-1 L^-1 P B     pivot by pivot
//   forward            B := L^-1 P B          interchanges and rank-1 updates only
//   diagonal           B := D^-1 B            no interchange, no update
//   backward           B := P^T L^-T B        (Hermitian: P^T L^-H B)
//
// so that forward, diagonal and backward in this order (or forward with D and backward) give
// A^-1 B. A 1x1 pivot is applied as a division by d in the real forward-with-D step and as a
// product with 1/d everywhere else (complex symmetric: the complex reciprocal; Hermitian:
// 1/Re d). A 2x2 block [d11 e'; e d22] (e' = e, Hermitian: conj(e)) is solved per column as
//   q = d11/e', u = d22/e, den = q u - 1, x = b1/e', y = b2/e,
//   b1 := (u x - y) / den,  b2 := (q y - x) / den.
//
// The forward and backward steps come in two arithmetic orders with the same interchanges
// and the same D step. The unblocked one works pivot by pivot with rank-1 updates (forward)
// and matrix-vector products (backward), as listed above. The blocked one takes the pivots in
// panels of about bk_solve_panel columns: with the interchanges of the panel's later pivots
// carried into its earlier columns (the explicit form L' of the product-form columns, the 2x2
// coupling entry taken as zero), a panel's forward operator is L'^-1 P_panel, so
//   forward:   B(panel and below) := P_panel B,   B(panel) := L'11^-1 B(panel)   (trsm),
//              B(below) -= L'21 B(panel)   (gemm),   then (with D) B(panel) := D^-1 B(panel);
//   backward, last panel first:   B(panel) -= L'21^T B(below)   (gemm),
//              B(panel) := L'11^-T B(panel)   (trsm),   B := P_panel^T B
//              (Hermitian: ^H for ^T),
// which is the unblocked sequence with the updates regrouped; the results agree to rounding.
// BkSolveMethod::automatic takes the blocked order for nrhs >= bk_solve_blocked_min_rhs and
// n >= bk_solve_blocked_min_order (the rows below a diagonal block in the factorization, a
// solve with many right-hand sides) and the unblocked one otherwise (a few right-hand sides
// or a tiny block, where the panel copy costs as much as it saves); the choice depends on n
// and nrhs only, never on the thread count. The panel workspace (n x (bk_solve_panel + 1)
// scalars) is a buffer of the calling thread, kept between calls; a blocked step that cannot
// get it falls back to the unblocked order.
//
// Result: 0; -2 n < 0, -3 nrhs < 0, -5 lda < max(1, n), -8 ldb < max(1, n) (tested in this
// order; also when a value does not fit a 32-bit integer); -6 when ipiv is not a pivot
// sequence of the factor (an entry out of 1..n, a 1x1 entry p < k, a 2x2 pair that is unequal,
// runs past n or has p < k+1). On an error B is not touched. No pivot is tested for zero: the
// factorization never leaves one.
#pragma once

#include <complex>
#include <cstdint>

#include "dense/blas.h"
#include "dense/bunch_kaufman.h"

namespace vdx::dense {

enum class BkSolveStep {
  forward_with_d,  // B := D^-1 L^-1 P B
  forward,         // B := L^-1 P B
  diagonal,        // B := D^-1 B
  backward,        // B := P^T L^-T B (Hermitian: P^T L^-H B)
};

// The arithmetic order of the forward and backward steps (see above); the D step has one.
enum class BkSolveMethod { automatic, unblocked, blocked };

// Pivot columns per panel of the blocked steps (one more when a 2x2 pivot would
// straddle the panel's end).
inline constexpr Index bk_solve_panel = 64;
// The smallest nrhs for which BkSolveMethod::automatic takes the blocked order.
inline constexpr Index bk_solve_blocked_min_rhs = 8;
// The smallest n for which BkSolveMethod::automatic takes the blocked order.
inline constexpr Index bk_solve_blocked_min_order = 8;

template <class T, class Symmetry>
[[nodiscard]] int bunch_kaufman_solve(BkSolveStep step, Index n, Index nrhs, const T* a, Index lda,
                                      const blas_int* ipiv, T* b, Index ldb,
                                      BkSolveMethod method = BkSolveMethod::automatic) noexcept;

#define VANDRIX_BK_DECLARE_SOLVE_(T, S)                                                                          \
  extern template int bunch_kaufman_solve<T, S>(BkSolveStep, Index, Index, const T*, Index, const blas_int*, T*, \
                                                Index, BkSolveMethod) noexcept;
VANDRIX_BUNCH_KAUFMAN_KINDS(VANDRIX_BK_DECLARE_SOLVE_)
#undef VANDRIX_BK_DECLARE_SOLVE_

}  // namespace vdx::dense

// The named block solves, nine arguments by address as in xSYTRS: uplo (not examined: the
// lower triangle is always used), n, nrhs, a, lda, ipiv, b, ldb, info. An invalid argument is
// reported with the name "DSYTRS", "SSYTRS", "ZSYTRS" or "ZHETRS" and its position.
//   *_bklfw_        forward with D        *_bklfw_noscal_   forward without D
//   *_bkl_scal_     D only                *_bklbw_          backward
#define VANDRIX_BK_SOLVE_PROTOTYPE_(name, T)                                                                   \
  void name(const char* uplo, const std::int32_t* n, const std::int32_t* nrhs, const T* a,                   \
            const std::int32_t* lda, const std::int32_t* ipiv, T* b, const std::int32_t* ldb, std::int32_t* info)

extern "C" {
VANDRIX_BK_SOLVE_PROTOTYPE_(dsytrs_bklfw_vandrix_, double);
VANDRIX_BK_SOLVE_PROTOTYPE_(dsytrs_bklfw_noscal_vandrix_, double);
VANDRIX_BK_SOLVE_PROTOTYPE_(dsytrs_bkl_scal_vandrix_, double);
VANDRIX_BK_SOLVE_PROTOTYPE_(dsytrs_bklbw_vandrix_, double);
VANDRIX_BK_SOLVE_PROTOTYPE_(ssytrs_bklfw_vandrix_, float);
VANDRIX_BK_SOLVE_PROTOTYPE_(ssytrs_bklfw_noscal_vandrix_, float);
VANDRIX_BK_SOLVE_PROTOTYPE_(ssytrs_bkl_scal_vandrix_, float);
VANDRIX_BK_SOLVE_PROTOTYPE_(ssytrs_bklbw_vandrix_, float);
VANDRIX_BK_SOLVE_PROTOTYPE_(zsytrs_bklfw_vandrix_, std::complex<double>);
VANDRIX_BK_SOLVE_PROTOTYPE_(zsytrs_bklfw_noscal_vandrix_, std::complex<double>);
VANDRIX_BK_SOLVE_PROTOTYPE_(zsytrs_bkl_scal_vandrix_, std::complex<double>);
VANDRIX_BK_SOLVE_PROTOTYPE_(zsytrs_bklbw_vandrix_, std::complex<double>);
VANDRIX_BK_SOLVE_PROTOTYPE_(zhetrs_bklfw_vandrix_, std::complex<double>);
VANDRIX_BK_SOLVE_PROTOTYPE_(zhetrs_bklfw_noscal_vandrix_, std::complex<double>);
VANDRIX_BK_SOLVE_PROTOTYPE_(zhetrs_bkl_scal_vandrix_, std::complex<double>);
VANDRIX_BK_SOLVE_PROTOTYPE_(zhetrs_bklbw_vandrix_, std::complex<double>);
}
