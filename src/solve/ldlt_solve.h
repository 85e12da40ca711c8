// Supernodal LDL^T substitution, block form (kinds -2 in double and single precision, 6 and
// -4): solves L D L^T X = B (Hermitian: L D L^H) for nrhs columns at once, in place, in the
// factor's internal order, with the factor of ldlt/ldlt_sequential.h.
//
// Per supernode J with diagonal block A11 (nc columns, nr rows, X1 = rows fstcol..lstcol):
//   forward   Bunch-Kaufman:       X1 := W^-1 X1 (interchanges and unit steps, no D)
//             diagonal pivoting:   X1 := L11^-1 P X1
//             then b(rows below) -= L21 X1 through the work panel (reset to zero after use)
//   diagonal  Bunch-Kaufman:       X1 := D^-1 X1 (1x1 and 2x2 pivots)
//             diagonal pivoting:   x(i) := x(i) / d(i) (Hermitian: / Re d(i); complex
//                                  symmetric: Smith's division)
//   backward  X1 -= L21^T X(rows below) (Hermitian: L21^H), then
//             Bunch-Kaufman:       X1 := W^-T X1 (Hermitian W^-H, interchanges undone)
//             diagonal pivoting:   X1 := P^T L11^-T X1 (Hermitian L11^-H)
// The dense diagonal-block steps are those of dense/bunch_kaufman_solve.h.
//
// Steps by solve_phase_code: forward for -1, 0, 1; diagonal for 0, 2, -2; backward for 0, 2,
// -3; in this order; any other code (-12, -23 too) runs no step. The forward pass starts at
// the first supernode holding a nonzero of b (any column) and skips supernodes whose last
// column is n - f1 or less; the diagonal step skips those too; both stop at the first Schur
// supernode; the backward pass skips Schur supernodes and ends after the first processed
// supernode whose first column is n - f2 + 1 or less. Layout of b (ldb = n, or f1 in the
// compact partial layout), the Schur rows and the 0 -> n + 1 rule of the partial copies as in
// llt_solve.h. work: ldw x nrhs, ldw not below the largest off-diagonal row count.
//
// One-column form (ldlt_one_solve): the same factor and steps on one column by sweeps over
// the row lists, on the scheme of llt_solve.h (subtree path with private buffers, or the
// calling thread with the partial and Schur limits). Its codes: forward for -1, 0, 1, -12;
// diagonal for 0, 2, -2; square-root step for -12, -23 (x(i) := x(i) / sqrt(d(i)): the real
// root, NaN for a negative pivot; complex symmetric: the principal root and Smith's
// division; Hermitian: the real root of Re d(i)); backward for 0, 2, -3, -23. The square-root
// step exists for diagonal pivoting only: with a Bunch-Kaufman factor and a supernode in its
// range the call prints " Not implemented! (ublkldlslvs1)" and returns
// kSolveSquareRootUnsupported before anything is written.
//
// Failures are returned, never ended on, before anything is written: an out-of-core factor is
// kSolveOutOfCore (b unchanged); a factor that is not LDL^T, value or pivot arrays shorter than
// the shape, or a work array that does not fit is kSolveInvalidLayout. A zero pivot gives
// infinities or NaNs (the factorization perturbs small pivots beforehand).
#pragma once

#include <complex>
#include <span>

#include "core/matrix_kind.h"
#include "dense/symmetry.h"
#include "solve/llt_solve.h"

namespace vdx::solve {

// The square-root step was asked of a Bunch-Kaufman factor (one-column form).
inline constexpr int kSolveSquareRootUnsupported = 5017;

// Symmetry: dense::Symmetric for double, float and complex symmetric factors,
// dense::Hermitian for complex Hermitian ones.
template <class T, class Symmetry>
int ldlt_block_solve(const SubstitutionContext<T>& ctx, int nrhs, T* b, std::span<T> work) noexcept;

// One column; work: ndomains private buffers of n entries on the subtree path, unused
// otherwise.
template <class T, class Symmetry>
int ldlt_one_solve(const SubstitutionContext<T>& ctx, T* b, std::span<T> work) noexcept;

#define VANDRIX_LDLT_SOLVE_DECLARE_(T, S)                                                                    \
  extern template int ldlt_block_solve<T, S>(const SubstitutionContext<T>&, int, T*, std::span<T>) noexcept; \
  extern template int ldlt_one_solve<T, S>(const SubstitutionContext<T>&, T*, std::span<T>) noexcept;
VANDRIX_SYMMETRIC_KIND_PAIRS(VANDRIX_LDLT_SOLVE_DECLARE_)
#undef VANDRIX_LDLT_SOLVE_DECLARE_

// The named members: real (-2), single (-2 with a float factor; the caller narrows b),
// complex symmetric (6), Hermitian (-4).
int blkldlslvs_vandrix_(const SubstitutionContext<double>& ctx, int nrhs, double* b, std::span<double> work) noexcept;
int blkldlslvs_32_vandrix_(const SubstitutionContext<float>& ctx, int nrhs, float* b, std::span<float> work) noexcept;
int c_blkldlslvs_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, int nrhs, std::complex<double>* b,
                          std::span<std::complex<double>> work) noexcept;
int ch_blkldlslvs_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, int nrhs, std::complex<double>* b,
                           std::span<std::complex<double>> work) noexcept;

int blkldlslvs1_vandrix_(const SubstitutionContext<double>& ctx, double* b, std::span<double> work) noexcept;
int blkldlslvs1_32_vandrix_(const SubstitutionContext<float>& ctx, float* b, std::span<float> work) noexcept;
int c_blkldlslvs1_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, std::complex<double>* b,
                           std::span<std::complex<double>> work) noexcept;
int ch_blkldlslvs1_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, std::complex<double>* b,
                            std::span<std::complex<double>> work) noexcept;

}  // namespace vdx::solve
