// The selected-inversion kernels: one Takahashi engine over (scalar, factor kind), with the
// LDL^T, partial-pivoting LU and complete-pivoting LU kernels as its instantiations
// (selected_inversion.h declares them) and their named forms below.
//
// The recurrence, for a supernode J with columns J, off-diagonal rows R, diagonal block A11
// and the blocks A21, A12 of the matrix at the moment J is eliminated, Z = A^-1:
//   Lhat = A21·A11^-1,  Uhat = A11^-1·A12     (LDL^T: Uhat = Lhat^T)
//   Z(R, J) = -Z(R, R)·Lhat,   Z(J, R) = -Uhat·Z(R, R),   Z(J, J) = A11^-1 - Z(J, R)·Lhat
// where Z(R, R) is held by J's ancestors, already final when J starts. From the stored
// factors (factor_layout.h):
//   LU (partial, complete):  Lhat = L21·L11^-1·P      (the columns of L21·L11^-1 back in the
//                                                      order before pivoting)
//                            Uhat^T = U12^T·U11^-T·Q^T (unz, stored transposed)
//                            A11^-1 = Q·U11^-1·L11^-1·P (getri, then the rows by jpiv)
//   LDL^T, diagonal pivoting: Lhat = L21·L11^-1·P,  A11^-1 = P^T·L11^-T·D^-1·L11^-1·P
//   LDL^T, Bunch-Kaufman:     every supernode but the last has one column (1/d); the last
//                            is inverted by sytri, which undoes its interchanges itself.
// Every block of Z is kept in the order of J's columns before pivoting, in place of the factor:
// lnz holds Z(J, J) (both triangles) and Z(R, J), unz holds Z(J, R) transposed.
#pragma once

#include <complex>

#include "selinv/selected_inversion.h"

namespace vdx::selinv {

// Internal codes of the kernels (InversionStatus::internal).
inline constexpr int kSelinvOutOfMemory = 5014;          // a work array (public -2)
inline constexpr int kSelinvBunchKaufmanBlocks = 2410;   // a multi-column supernode below the
                                                         // last under Bunch-Kaufman pivoting
inline constexpr int kSelinvInvalidFactor = 2412;        // shape, values or pivots inconsistent
inline constexpr int kSelinvInvalidEntryMap = 2413;      // entry map or caller arrays
inline constexpr int kSelinvInternal = 2414;             // a gather found a row missing

// The named forms of the kernels.
InversionStatus blkldl_inverse_com_(const InversionInput<double>& in) noexcept;
InversionStatus c_blkldl_inverse_com_(const InversionInput<std::complex<double>>& in) noexcept;
InversionStatus blklu_inverse_com_(const InversionInput<double>& in) noexcept;
InversionStatus c_blklu_inverse_com_(const InversionInput<std::complex<double>>& in) noexcept;
InversionStatus blklu_unsym_inverse_com_(const InversionInput<double>& in) noexcept;
InversionStatus c_blklu_unsym_inverse_com_(const InversionInput<std::complex<double>>& in) noexcept;

}  // namespace vdx::selinv
