// Sequential supernodal LU factorization of the structurally symmetric kinds (1, 3: partial
// pivoting inside each diagonal block) and of the unsymmetric kinds (11, 13: complete
// pivoting with pivot perturbation), written once over the factor's scalar type.
//
// Method: left-looking and supernodal. Supernodes J = 1..nsuper are taken in increasing
// order. Each is loaded from the caller's values through the entry-to-factor map, receives
// the updates of every descendant K that reaches it,
//     [L_J; U_J^T] -= [L_K(rows of J); U_K^T(rows of J)] * [U_K^T; L_K](columns of J)^T,
// then its diagonal block is factored (P A11 Q = L11 U11) and the panels are solved against
// it:
//     L21 := A21 Q U11^-1,     U12^T := (P A12)^T L11^-T.
// The result is the layout of factor_layout.h (lnz, unz = U transposed, pivot, jpiv).
//
// Pending updates travel in linked lists, one per target supernode (a stack): link(fstcol
// of J) heads J's list of descendants, each entry being the first column of a descendant,
// and length(K) is the number of rows of K, counted from the bottom of its row list, that
// have not yet been a target. After K has served J it is pushed onto the list of the
// supernode of its next remaining row. The first target of J is its parent in the
// supernodal tree, so every supernode that J updates is reached.
//
// Update forms (the first that fits):
//   K's remaining rows are J's rows          two direct products into J's blocks;
//   K has one column                         indexed rank-one updates, no temporary;
//   K's remaining rows are one run of J's    direct products at an offset;
//   otherwise                                product into temp, scatter-add by relative index
//                                            (temp holds tmpsiz values: larger blocks fail).
//
// Trailing Schur block (nschur >= 1): the supernodes whose last column exceeds n - nschur
// receive every update from the leading supernodes, are not factored and apply no updates;
// their blocks hold S = A22 - A21 A11^-1 A12 on the stored pattern, their pivot entries and
// counts are set to 0 (so they are outside the perturbed total and the log-determinant).
//
// Values: M = P B P^T in the factor's order, B = A with its rows in the matching order (the
// map folds the matching in). With scaling the entry e placed through map slot s is
//     col_factor(ja(e)) * a(e) * row_factor(map_row(s)),
// scaling holding the n column factors and then the n row factors (driver/analysis.h); the
// partial-pivoting kinds never scale. Values arrive as double (complex: std::complex<double>)
// and a single-precision factor receives them scaled in double and rounded once.
//
// Failures: a diagonal block that cannot be factored (partial pivoting: an exactly zero
// pivot; either kind: a pivot or factor entry that is NaN or infinite, so that a NaN in the
// matrix never gives success) stops the factorization with kLuSingularBlock; an update block
// larger than tmpsiz with kLuUpdateTooLarge. Both stop at once; the counts of the supernodes
// factored before still add up into the perturbed total, and the log-determinant is not
// formed. Inconsistent inputs are refused with kLuInvalidArgument before anything is written.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <type_traits>

#include "analysis/symbolic_factor.h"
#include "core/scalar_traits.h"
#include "factor/factor_context.h"

namespace vdx::factor {

// Results of the driver (ctx.error).
inline constexpr int kLuOk = 0;
inline constexpr int kLuSingularBlock = -1;    // a diagonal block could not be factored
inline constexpr int kLuUpdateTooLarge = -2;   // an update block needs more than tmpsiz values
inline constexpr int kLuInvalidArgument = -3;  // sizes, map or symbolic arrays inconsistent
inline constexpr int kLuOutOfMemory = -4;      // the work arrays could not be allocated

// The value type in which the caller's matrix arrives for a factor of element type T.
template <class T>
using LuInputValue = std::conditional_t<core::is_complex_v<T>, std::complex<double>, double>;

// The shared inputs (factor_context.h): symbolic gives xsuper, snode, xlindx, lindx, xlnz,
// xunz and nmod (xunz: U stored transposed). The entry map of the LU kinds
// (analysis/entry_map.h): L slots of column c are map_ptr(c)..map_ptr(c+1)-1, U slots of row c
// are u_map_ptr(c)..u_map_ptr(c+1)-1 counted after the L slots in map_pos (positions in lnz,
// then in unz), map_entry and map_row (L + U slots each; map_row only with scaling). scaling
// holds 2n factors (column factors, row factors) or is empty: none. With change marks
// (updated in place with the marks of the recomputed supernodes' parents) lnz, unz, pivot and
// jpiv must hold the previous factor of a matrix of the same structure; the supernodes left
// alone keep it, their perturbation counts included, so that the totals cover the whole
// factor. schur_entries counts the stored entries of the trailing block.
template <class T>
struct LuSequentialContext : FactorContextBase {
  // --- Input ------------------------------------------------------------------------------
  // true: kinds 11, 13 (complete pivoting, perturbation, scaling); false: kinds 1, 3
  // (getrf inside the block, no perturbation, never scaled).
  bool complete_pivoting = true;
  std::span<const LuInputValue<T>> values;  // the caller's CSR values, nnz of them
  std::span<const int> ja;                  // the caller's column indices (read with scaling)
  std::span<const int> u_map_ptr;           // n + 1
  double eps = 0.0;                       // pivot threshold (factor/pivot_threshold.h; 0: exact zeros only)
  double pivot_size = 1.0;                // the size of the loaded matrix that eps follows (same header)
  bool logdet = false;                    // form the log-determinant
  int tmpsiz = 0;                         // capacity of the update temporary
  int nthreads = 1;                       // threads the BLAS may use

  // --- Outputs (owned by the caller, sized by factor_layout.h) -----------------------------
  std::span<T> lnz;    // xlnz(n+1) - 1
  std::span<T> unz;    // xunz(n+1) - 1
  std::span<int> pivot;  // n + nsuper: interchanges, then the perturbation count per supernode
  std::span<int> jpiv;   // n (complete pivoting; may be empty otherwise)

  // --- Results ----------------------------------------------------------------------------
  int failed_supernode = 0;         // the supernode at which the factorization stopped
  std::int64_t perturbed = 0;       // sum of pivot(n+1..n+nsuper)
  // log det of the factored matrix (leading block with nschur), only after success and when
  // asked: log_abs_det = sum log|u_cc|; log_det_phase = sum arg(u_cc) + pi per interchange
  // (row and column) that is not the identity (the dispatch uses it for the complex kinds).
  double log_abs_det = 0.0;
  double log_det_phase = 0.0;
};

// Factors the matrix (see above). Returns ctx.error. Never throws.
template <class T>
int lu_factorize_sequential(LuSequentialContext<T>& ctx) noexcept;

extern template int lu_factorize_sequential<double>(LuSequentialContext<double>&) noexcept;
extern template int lu_factorize_sequential<float>(LuSequentialContext<float>&) noexcept;
extern template int lu_factorize_sequential<std::complex<double>>(
    LuSequentialContext<std::complex<double>>&) noexcept;

}  // namespace vdx::factor

// The named drivers: one instantiation each, the pivoting fixed by the name (the context's
// complete_pivoting is overwritten). Kinds 1 and 11 into a double factor, 3 and 13 into a
// double complex factor, 1 and 11 into a single-precision factor. Each returns ctx.error.
int blklu_vandrix_(vdx::factor::LuSequentialContext<double>& ctx) noexcept;
int blklu_unsym_vandrix_(vdx::factor::LuSequentialContext<double>& ctx) noexcept;
int c_blklu_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx) noexcept;
int c_blklu_unsym_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx) noexcept;
int blklu_32_vandrix_(vdx::factor::LuSequentialContext<float>& ctx) noexcept;
int blklu_32_unsym_vandrix_(vdx::factor::LuSequentialContext<float>& ctx) noexcept;
