// Supernodal LU substitution (kinds 1 and 11 in double and single precision, 3
// and 13 in complex): a block form for nrhs columns and a one-column form on
// the scheme of llt_solve.h, both plain (A x = b) and transposed (A^T x = b,
// plain transposes also for the complex kinds).
//
// With P A11 Q = L11 U11 for every supernode (factor/factor_layout.h; Q = I
// without jpiv, i.e. for the partial-pivoting factors of kinds 1 and 3), the
// passes compute, supernode by supernode,
//   plain       forward  y = L^-1 P b        backward  x = Q U^-1 y
//   transposed  forward  z = U^-T Q^T b      backward  x = P^T L^-T z
// in execution order: plain = pivot interchanges in step order, unit L11 and
// the L21 updates; the U12 updates, U11 and the jpiv interchanges undone.
// Transposed = jpiv in step order, U11^T and the U12^T updates; the L11^T and
// L21^T sums, pivot undone. The block form's plain passes use trsm/gemm on all
// columns at once; its transposed passes and the one-column form are scalar
// loops. Complex divisions by a diagonal entry of U use Smith's method without
// a zero test.
//
// Settings, limits, failures and layouts as in llt_solve.h (settings.transposed
// selects the direction; the complete-pivoting kinds are those whose factor
// kind is lu_complete).
#pragma once

#include <complex>
#include <span>

#include "core/scalar_traits.h"
#include "solve/llt_solve.h"

namespace vdx::solve {

template <class T>
int lu_block_solve(const SubstitutionContext<T>& ctx, int nrhs, T* b, std::span<T> work) noexcept;
template <class T>
int lu_one_solve(const SubstitutionContext<T>& ctx, T* b, std::span<T> work) noexcept;

// Smith's quotient y / d (core/scalar_traits.h).
using core::smith_divide;

// The named members. The kind-1/3 and kind-11/13 members differ only by the
// factor kind of ctx (jpiv read for lu_complete); the named forms check it.
int blkslv_vandrix_(const SubstitutionContext<double>& ctx, int nrhs, double* b, std::span<double> work) noexcept;
int blkslv_unsym_vandrix_(const SubstitutionContext<double>& ctx, int nrhs, double* b, std::span<double> work) noexcept;
int blkslv_32_vandrix_(const SubstitutionContext<float>& ctx, int nrhs, float* b, std::span<float> work) noexcept;
int blkslv_32_unsym_vandrix_(const SubstitutionContext<float>& ctx, int nrhs, float* b, std::span<float> work) noexcept;
int c_blkslv_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, int nrhs, std::complex<double>* b,
                      std::span<std::complex<double>> work) noexcept;
int c_blkslv_unsym_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, int nrhs, std::complex<double>* b,
                            std::span<std::complex<double>> work) noexcept;
int blkslv1_vandrix_(const SubstitutionContext<double>& ctx, double* b, std::span<double> work) noexcept;
int blkslv1_unsym_vandrix_(const SubstitutionContext<double>& ctx, double* b, std::span<double> work) noexcept;
int blkslv1_32_vandrix_(const SubstitutionContext<float>& ctx, float* b, std::span<float> work) noexcept;
int blkslv1_32_unsym_vandrix_(const SubstitutionContext<float>& ctx, float* b, std::span<float> work) noexcept;
int c_blkslv1_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, std::complex<double>* b,
                       std::span<std::complex<double>> work) noexcept;
int c_blkslv1_unsym_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, std::complex<double>* b,
                             std::span<std::complex<double>> work) noexcept;

}  // namespace vdx::solve
