// Sequential supernodal Cholesky factorization: A = L L^T (real symmetric positive definite,
// matrix kind 2) and A = L L^H (complex Hermitian positive definite, kind 4), written once
// over the scalar type.
//
// Method: left-looking and supernodal. Supernodes J = 1..nsuper are taken in increasing
// order; J is cleared and loaded from A through the entry-to-factor map, receives the updates
// of every descendant K that touches it,
//     A_J := A_J - L_K(rows of J) L_K(J's columns)^H,
// then its diagonal block is factored, L11 L11^H = A11, and the rows below are solved,
// L21 = A21 L11^-H. Pending updates wait in linked lists, one per supernode (`link`, keyed by
// first columns; a stack: the descendant pushed last is taken first), and `length`(S) counts
// the rows of S, from the bottom of its row list, that have not served as update targets yet.
// A descendant S with m remaining rows, q of them columns of J, updates J by
//   - one product straight into J's whole block when m = nr (its rows are J's rows);
//   - the indexed rank-one kernel when S has a single column;
//   - one product straight into J's storage when its rows are one contiguous run of J's rows;
//   - otherwise a product into `temp` (q·m <= tmpsiz entries) and a scatter-add.
// The values are stored in the layout of factor_layout.h; the strictly upper triangle of each
// diagonal block receives update products of no meaning and is never read.
//
// Trailing Schur block (nschur >= 1): the supernodes whose last column exceeds n - nschur are
// loaded and updated by every factored supernode, but neither factored nor used as sources,
// so their blocks end with the lower part of S = A22 - L21 L21^H on the stored pattern.
//
// Differences from the plain algorithm, for soundness:
//   - the pivot test rejects NaN and infinite pivots as well as non-positive ones, and after
//     the loop the Schur blocks are checked for non-finite values: a NaN or infinite entry of
//     A never yields success;
//   - the Hermitian kind accumulates its log-determinant too (the diagonal of L is real and
//     positive, det A = prod l_jj^2);
//   - the count of Schur entries is 64-bit;
//   - selective refactorization (changed_columns) as the LU and LDL^T drivers have it;
//   - the symbolic arrays, the map and the work spans are checked before use, and a pending
//     list that runs empty before nmod(J) descendants were taken is reported instead of read.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "analysis/symbolic_factor.h"
#include "factor/factor_context.h"

namespace vdx::factor {

// Internal codes of the Cholesky drivers.
inline constexpr int kCholeskyOk = 0;
// A pivot that is not positive, or NaN or infinite (also a non-finite Schur entry):
// failed_column names the column (in the factor's order).
inline constexpr int kCholeskyNotPositiveDefinite = -1;
// An update block needs more than tmpsiz entries of temp.
inline constexpr int kCholeskyTempTooSmall = -2;
// The symbolic arrays, the map, the values or the work spans are inconsistent or too short.
inline constexpr int kCholeskyInvalidArgument = -3;
// A work array could not be allocated.
inline constexpr int kCholeskyOutOfMemory = -4;

// Work arrays of one factorization. Any span left empty is allocated by the driver for the
// call; a given span must have at least the size shown.
template <class T>
struct CholeskyWork {
  std::span<int> indmap;  // n: relative index of every row of the current target
  std::span<int> relind;  // n: relative indices of the rows of one update
  std::span<int> link;    // n: pending lists, keyed by first columns
  std::span<int> length;  // nsuper: remaining rows of every supernode
  std::span<T> temp;      // tmpsiz: one dense update block
};

// Context of one call: T is double (kind 2) or std::complex<double> (kind 4). The shared
// inputs (factor_context.h) are read as follows: symbolic gives xsuper, snode, xlindx, lindx,
// xlnz, nmod (and perm when scaling) and tmpsiz unless given below; slot s of column t puts
// a(map_entry(s)) at position |map_pos(s)| of lnz (kind 4: its conjugate when map_pos(s) < 0).
// With the optional symmetric scaling D A D, scaling(i) is the factor of input index i (n
// entries); then map_row and symbolic.perm are read, and slot s of column t loads
// scaling(map_row(s)) · a(map_entry(s)) · scaling(perm(t)). With change marks, lnz must hold
// the previous factor of a matrix of the same structure; the supernodes left alone keep it
// and add their diagonal to the log-determinant, which so covers the whole factor.
// error is one of the codes above; schur_entries is the sum over the Schur supernodes of
// nr·nc - nc(nc-1)/2, written also after a failure.
template <class T>
struct CholeskyContext : FactorContextBase {
  // --- Input ----------------------------------------------------------------------------
  std::span<const T> a;                   // the caller's values (complex: pairs viewed as T)
  bool compute_log_determinant = true;    // the log-determinant request
  std::int64_t tmpsiz = -1;               // entries of temp; negative: symbolic.tmpsiz
  int nthreads = 1;                       // threads the BLAS calls may use
  CholeskyWork<T> work;

  // --- Output ---------------------------------------------------------------------------
  std::span<T> lnz;                       // xlnz(n+1) - 1 entries, overwritten
  int failed_column = 0;                  // the column of a kCholeskyNotPositiveDefinite
  double log_determinant = 0.0;           // sum of ln(l_jj^2) over the factored columns
                                          // (meaningful only when error is 0)
};

// Runs the factorization; returns ctx.error. Nothing throws.
template <class T>
int cholesky_sequential(CholeskyContext<T>& ctx) noexcept;

extern template int cholesky_sequential<double>(CholeskyContext<double>&) noexcept;
extern template int cholesky_sequential<std::complex<double>>(CholeskyContext<std::complex<double>>&) noexcept;

}  // namespace vdx::factor

// The named drivers: real symmetric positive definite (kind 2) and Hermitian positive
// definite (kind 4).
int blkl_vandrix_(vdx::factor::CholeskyContext<double>& ctx) noexcept;
int ch_blkl_vandrix_(vdx::factor::CholeskyContext<std::complex<double>>& ctx) noexcept;
