// Supernodal LL^T substitution (kinds 2 and 4) and the pieces that every supernodal
// substitution shares: the settings of one solve, the partial-solve and Schur limits, the
// leading-zero skip, and the one-right-hand-side scheme over the subtrees of the elimination
// tree (lu_solve.h runs its one-column forms on the same scheme).
//
// Vectors are in the factor's internal order (gather_scatter.h). Block forms: nrhs columns
// with leading dimension ldb = n, or ldb = f1 in the compact partial layout
// (partial_solve_mode >= 2), where internal row r sits at position r - row_offset,
// row_offset = n - f1. One-column forms: the same layout with one column.
//
// Passes: forward when solve_phase_code <= 1, backward unless it is 1.
// Limits: a supernode whose last column is n - f1 or less is left out of the forward pass
// (its right-hand side is zero); the backward pass ends after the first processed supernode
// whose first column is n - f2 + 1 or less; supernodes whose last column is beyond
// n - nschur (the trailing Schur block) are never solved, and the last schur_rows(J) entries
// of every other row list are neither updated nor read.
//
// One column, subtree path (ndomains D > 1 and tree_parallel_solve, no partial solve):
//   forward  the subtrees d = 1..D (supernodes ddist(2d-1)..ddist(2d)) in parallel, the
//            updates of the last sep_rows(J) row-list entries of every column routed into the
//            private buffer d (work, n entries per subtree); then the separator rows
//            sepcol..n - nschur add the buffers in subtree order 1..D (so the bits do not
//            depend on the thread count) and the separator supernodes are solved in turn;
//   backward the separator supernodes last to first, then the subtrees in parallel.
// Otherwise the calling thread runs the whole solve with the limits above. The scheme itself
// and the per-supernode work (one product over each block with a gather or scatter of its
// rows) are one_column_scheme.h and supernode_steps.h.
//
// Failures are returned, never ended on: an out-of-core factor is kSolveOutOfCore; a work
// array, subtree table or compact layout that does not fit the factor is kSolveInvalidLayout
// (checked before anything is written). A zero diagonal entry gives infinities or NaNs.
#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>
#include <span>

#include "analysis/symbolic_factor.h"
#include "core/scalar_traits.h"
#include "factor/factor_layout.h"
#include "solve/gather_scatter.h"

namespace vdx::solve {

// The settings of one substitution call.
struct SolveSettings {
  int solve_phase_code = 0;
  int ooc_level = 0;
  int partial_solve_mode = 0;
  // The two copies of partial_rows (forward bound f1, backward bound f2), owned by the
  // dispatcher; a copy holding 0 (or an absent one) stands for n + 1, which is written back.
  int* f1 = nullptr;
  int* f2 = nullptr;
  int nschur = 0;
  std::int64_t ldw = 0;  // rows of the block forms' work array
  // One-column forms.
  int ndomains = 1;
  bool tree_parallel_solve = false;
  int nproc = 1;
  bool transposed = false;  // LU kinds: solve A^T x = b
};

// What a substitution reads: the factor, the subtree table and separator-row counts of the
// symbolic factor (ddist, final_sep_rows; read on the subtree path only), the settings.
template <class T>
struct SubstitutionContext {
  factor::FactorView<const T> factor;
  analysis::SymbolicFactorView symbolic;
  SolveSettings settings;
};

// Block forms: b holds nrhs columns (leading dimension n, or f1 in the compact layout);
// work at least ldw x nrhs.
template <class T>
int llt_block_solve(const SubstitutionContext<T>& ctx, int nrhs, T* b, std::span<T> work) noexcept;
// One column; work: ndomains private buffers of n entries on the subtree path, unused
// otherwise.
template <class T>
int llt_one_solve(const SubstitutionContext<T>& ctx, T* b, std::span<T> work) noexcept;

// The named members: real (kind 2) and Hermitian (kind 4).
int blkslvs_vandrix_(const SubstitutionContext<double>& ctx, int nrhs, double* b, std::span<double> work) noexcept;
int ch_blkslvs_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, int nrhs, std::complex<double>* b,
                        std::span<std::complex<double>> work) noexcept;
int blkslvs1_vandrix_(const SubstitutionContext<double>& ctx, double* b, std::span<double> work) noexcept;
int ch_blkslvs1_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, std::complex<double>* b,
                         std::span<std::complex<double>> work) noexcept;

// ---------------------------------------------------------------------------------------
// Shared by the substitutions (lu_solve.cpp).
namespace detail {

// The limits of one call, after the 0 -> n + 1 rule.
struct Limits {
  int n = 0, nsuper = 0;
  int f1 = 0, f2 = 0;         // n + 1 when there is no partial solve
  std::int64_t row_offset = 0;
  std::int64_t ldb = 0;
  int schur_from = 0;         // n - nschur: a column beyond it belongs to the Schur block
  bool forward = false, backward = false;
};

// Checks the settings against the factor and fixes the limits; writes n + 1 into a partial
// copy holding 0. Returns kSolveOk or the failure.
int prepare_limits(const factor::FactorShape& shape, const SolveSettings& s, Limits& lim) noexcept;

// Entries at the end of J's row list beyond n - nschur (0 for the last supernode and without
// a Schur block).
int schur_rows(const factor::FactorShape& shape, const Limits& lim, int J) noexcept;

// An entry is zero only when it compares equal to zero (both parts for complex values; a NaN
// is nonzero).
template <class T>
bool is_zero(const T& v) noexcept {
  if constexpr (core::is_complex_v<T>) {
    return v.real() == 0 && v.imag() == 0;
  } else {
    return v == T(0);
  }
}

// The first supernode J in first..last with a nonzero entry among its columns in some of the
// nrhs columns of b (held rows only); last + 1 when none.
template <class T>
int first_nonzero_supernode(const factor::FactorShape& shape, const Limits& lim, int first, int last, const T* b,
                            int nrhs) noexcept {
  for (int J = first; J <= last; ++J) {
    const int fc = static_cast<int>(std::max<std::int64_t>(shape.first_column(J), lim.row_offset + 1));
    const int lc = shape.last_column(J);
    for (int k = 0; k < nrhs; ++k)
      for (int r = fc; r <= lc; ++r)
        if (!is_zero(b[r - lim.row_offset - 1 + k * lim.ldb])) return J;
  }
  return last + 1;
}

// Checks the subtree table (ndomains ascending, disjoint ranges inside 1..nsuper, the
// separator-row counts present) and the private buffers.
bool subtree_layout_ok(const factor::FactorShape& shape, const analysis::SymbolicFactorView& sym, int ndomains,
                       std::size_t work_size) noexcept;

// The one-column scheme itself (run_one_column) is solve/one_column_scheme.h.

}  // namespace detail

}  // namespace vdx::solve
