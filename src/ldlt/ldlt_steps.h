// The per-supernode steps of the LDL^T factorization (ldlt_sequential.h), offered one at a
// time so that the parallel schedules run exactly the arithmetic of the sequential driver:
//
//   load(J)                 J's block := the mapped entries of A (scaled, Hermitian conjugates)
//   begin(J)                the relative index map of J's rows (bottom-relative positions)
//   apply(K, lenK, J, m)    J -= L_K (L_K D_K)^T over K's last lenK rows, the first of which
//                           lies in J's columns; m := how many of them are columns of J (a
//                           source in the trailing Schur block applies nothing, m still set);
//                           with a LdltExternalSource, K's rows and D come from there (a
//                           source whose block is no longer in memory)
//   apply(K, lenK, J, m, target, shift)
//                           the same update written into another array: the entry that
//                           would go to lnz[p] (0-based) goes to target[p - shift]; K is
//                           still read from lnz (a private buffer of J's updates)
//   finish(J, statistics)   factor J's square, solve the rows below, and return the
//                           perturbed pivots, inertia and log|det| term of J (the scaling
//                           term of J's columns included); nothing for a Schur supernode
//
// One object holds the private work of one thread (index maps, the work block of tmpsiz
// entries) and a private copy of the context's results, so that several objects may run the
// steps of different supernodes at once over one shared factor: every step writes only J's
// block and J's pivot entries, and reads the finished blocks of its sources.
#pragma once

#include <cstdint>
#include <memory>

#include "ldlt/ldlt_sequential.h"

namespace vdx::ldlt {

// What one factored supernode adds to the statistics.
struct SupernodeStatistics {
  std::int64_t perturbed = 0;
  std::int64_t positive = 0;
  std::int64_t negative = 0;
  double log_determinant = 0.0;
};

// A source whose values are not in the factor the steps run over: L_K from its first pending
// row on at `values` (column-major, leading dimension ld >= the pending rows), and D_K from
// `diag` (the diagonal entry of column k at diag[k - 1]) and, with Bunch-Kaufman pivoting,
// `diag2` (d21 of the 2x2 block whose first column is k at diag2[k - 1]).
template <class T>
struct LdltExternalSource {
  const T* values = nullptr;
  std::int64_t ld = 0;
  const T* diag = nullptr;
  const T* diag2 = nullptr;
};

template <class T, class Symmetry>
class LdltSupernodeSteps {
 public:
  // The checks of the sequential driver: everything the steps index with is consistent.
  static bool consistent(const LdltContext<T>& ctx) noexcept;

  // The steps over ctx's factor with a private work block of tmpsiz entries (> 0). The
  // context must outlive the object. Throws std::bad_alloc.
  LdltSupernodeSteps(const LdltContext<T>& ctx, std::int64_t tmpsiz);
  ~LdltSupernodeSteps();
  LdltSupernodeSteps(LdltSupernodeSteps&&) noexcept;
  LdltSupernodeSteps& operator=(LdltSupernodeSteps&&) noexcept;

  // Each returns 0 or the driver's code (kLdltInvalidPivot, kLdltWorkTooSmall, ...).
  int load(int J) noexcept;
  void begin(int J) noexcept;
  int apply(int K, int lenK, int J, int& m) noexcept;
  // The same update with K's values and D taken from `source` instead of the factor.
  int apply(int K, int lenK, int J, int& m, const LdltExternalSource<T>& source) noexcept;
  int apply(int K, int lenK, int J, int& m, T* target, std::int64_t shift) noexcept;
  int finish(int J, SupernodeStatistics& statistics) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#define VANDRIX_LDLT_STEPS_DECLARE_(T, S) extern template class LdltSupernodeSteps<T, S>;
VANDRIX_SYMMETRIC_KIND_PAIRS(VANDRIX_LDLT_STEPS_DECLARE_)
#undef VANDRIX_LDLT_STEPS_DECLARE_

}  // namespace vdx::ldlt
