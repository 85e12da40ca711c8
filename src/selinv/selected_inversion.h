// Selected inversion: the entries of A^-1 on the pattern of A from the supernodal factor of a
// slot, by Takahashi's recurrence from the last supernode down (kernels.cpp), and the phase
// that runs it (phase -22: modes, factor files, full-storage expansion; entry.cpp).
//
// The kernel interface below is what the phase hands to the kernels and what they report.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "factor/factor_layout.h"

namespace vdx::selinv {

// What a kernel reads and writes. T is the factor's scalar (double or std::complex<double>).
template <class T>
struct InversionInput {
  // The factor whose values (lnz, and unz for the LU kinds) the kernel overwrites with the
  // selected inverse in the same layout; the shape, pivot and jpiv are only read. In modes 1
  // and 2 of the phase the value spans point at a copy or at values restored afterwards.
  factor::FactorView<T> factor;
  const analysis::AnalysisStore* store = nullptr;  // symbolic (ddist, perm, invp), entry map
  core::MatrixKind kind;
  int n = 0;
  int nproc = 1;   // threads of every parallel region (the count of the earlier phases)
  int msglvl = 0;  // exactly 1: the kernel's timing lines
  // The preprocessing the factor was computed with: scaling factors (empty: none; kinds 11,
  // 13: n column factors then n row factors; the symmetric kinds: n symmetric factors) and
  // the row matching of kinds 11 and 13 (empty: the identity).
  std::span<const double> scaling_factors;
  std::span<const int> matching_perm;
  // The caller's matrix: a (values as T) receives at every stored entry the entry of A^-1 at
  // that row and column; ia and ja are read.
  T* a = nullptr;
  const int* ia = nullptr;
  const int* ja = nullptr;
};

// The outcome of a kernel: the public error code (0, -1 refused, -2 memory, -4 a singular
// diagonal block) and the internal code (0 on success). On -1 and -2 neither the factor
// values nor a have been changed.
struct InversionStatus {
  int error = 0;
  int internal = 0;
  // What the run did (for the benchmark): the domains of the domain pass, the floating-point
  // operations of the recurrence, the wall time of the separator pass and the time its
  // threads spent waiting for ancestors (summed over the threads).
  int domains = 0;
  double operations = 0.0;
  double separator_seconds = 0.0;
  double wait_seconds = 0.0;
};

// The three kernels (their named entries are thin forms of these):
//   LDL^T factors, kinds -2 and 6 (T = double, std::complex<double>)
template <class T>
InversionStatus invert_ldlt(const InversionInput<T>& in) noexcept;
//   LU factors with partial pivoting, kinds 1 and 3
template <class T>
InversionStatus invert_lu_partial(const InversionInput<T>& in) noexcept;
//   LU factors with complete pivoting, kinds 11 and 13 (matching and scaling undone in the
//   write-back; the entries a row matching moves off the factor's pattern come from solves
//   with the factor before the recurrence)
template <class T>
InversionStatus invert_lu_complete(const InversionInput<T>& in) noexcept;

}  // namespace vdx::selinv
