// The sequential supernodal LDL^T factorization of the symmetric indefinite kinds: real
// symmetric (-2, factor in double or single precision), complex symmetric (6) and Hermitian
// indefinite (-4).
//
//     P S A S P^T = L D L^T          (Hermitian: L D L^H)
//
// P is the fill-reducing order of the analysis combined with interchanges local to each
// supernode's diagonal block, S the optional symmetric scaling, L unit lower triangular and D
// block diagonal with 1x1 and 2x2 blocks (Bunch-Kaufman) or diagonal (1x1 diagonal pivoting).
// Pivoting never leaves a supernode: a pivot too small for the kernel is perturbed and counted.
//
// The factor is written in the layout of factor/factor_layout.h (LDL^T kinds): supernode J is
// an nr x nc column-major block at xlnz(fstcol), unit L11 below the diagonal of its square, D
// on it (a 2x2 pivot as d11, d21, d22 in the lower convention), L21 (entries of L, not of L D)
// below; `pivot` holds the local interchanges, negative entries marking a 2x2 pivot.
//
// Algorithm (left-looking, supernode by supernode; the update lists `link`/`length` hold every
// finished source K in the list of the next supernode its pending rows reach):
//   load     J's block := the mapped entries of A (scaled: a(e) s(row) s(col); Hermitian:
//            the conjugate for an entry that lands transposed)
//   update   for each source K of J:  J -= L_K (L_K D_K)^T   (Hermitian: ^H), restricted to
//            K's pending rows; W = L_K D_K is formed first so that a 2x2 pivot of K folds into
//            one product; same-rows and contiguous sources go straight into J's block, a
//            one-column source entry by entry, the others through `temp` and a scatter-add
//   factor   the nc x nc square by Bunch-Kaufman or by diagonal pivoting
//   below    L21 := A21 W^-T D^-1 (forward block solve on the transposed panel), or with
//            diagonal pivoting L21 := A21 P^T U^-1, U = D L11^T (column swaps, triangular solve)
//   pass on  J goes into the list of the supernode owning its first row below the square.
// A trailing Schur supernode (last column > n - nschur) is loaded and updated, never factored
// and never used as a source; its lower trapezoid then holds the Schur complement.
//
// Statistics are taken from the finished D of every factored supernode:
//   inertia (real and Hermitian kinds): a 1x1 pivot counts by its sign; a 2x2 block with
//     det = d11 d22 - |d21|^2 < 0 once each, with det > 0 twice with the sign of d11;
//   log|det| (on request, every kind): sum of ln|d| and ln|d11 d22 - d21 d21'| (d21' = d21,
//     Hermitian conj(d21)), minus ln s(perm(j))^2 for every factored column j with scaling, so
//     that the result is ln|det A11| of the unscaled factored columns (ln|det A| without a Schur
//     block).
//
// Failure: a pivot or factor entry that is NaN, infinite or exactly zero after perturbation,
// or a kernel argument error, gives kLdltInvalidPivot; an update block larger than tmpsiz
// gives kLdltWorkTooSmall. The loop stops at the failing supernode (failed_supernode); the
// statistics cover the supernodes before it and schur_entries is still counted.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <type_traits>

#include "analysis/symbolic_factor.h"
#include "core/matrix_kind.h"
#include "dense/symmetry.h"
#include "factor/factor_context.h"
#include "factor/numeric_factor.h"

namespace vdx::ldlt {

// Internal codes of the LDL^T factorization.
inline constexpr int kLdltOk = 0;
inline constexpr int kLdltInvalidPivot = -1;    // NaN, infinite or zero pivot or factor entry
inline constexpr int kLdltWorkTooSmall = -2;    // an update block does not fit into tmpsiz entries
inline constexpr int kLdltInvalidInput = -3;    // sizes, map or symbolic data inconsistent
inline constexpr int kLdltOutOfMemory = -4;     // a work array could not be allocated

// The value type of the caller's matrix for a factor element type: double for the real
// factors (double and float), std::complex<double> for the complex ones.
template <class T>
using input_value_t =
    std::conditional_t<std::is_same_v<T, float> || std::is_same_v<T, double>, double, std::complex<double>>;

// The shared inputs (factor_context.h): the entry map of the symmetric kinds
// (analysis/entry_map.h) with map_ptr (n + 1), map_pos (nnz, negated for a transposed slot),
// map_entry (nnz) and map_row (nnz, needed only with scaling: the input index of the slot's
// row); scaling holds the symmetric scaling factors in the input numbering (n), or is empty
// for none. With change marks lnz, pivot and perturbed_per_supernode must hold the previous
// factor of a matrix of the same structure; the supernodes left alone keep it and enter the
// statistics as their factorization did, so that the counts and the log-determinant cover
// the whole factor. schur_entries is the sum over Schur supernodes of nc nr - nc (nc - 1) / 2.
template <class T>
struct LdltContext : factor::FactorContextBase {
  // --- Input ----------------------------------------------------------------------------
  // The caller's values of the upper triangle, nnz entries (complex: pairs of doubles viewed
  // as std::complex<double>).
  std::span<const input_value_t<T>> a;
  bool bunch_kaufman = true;     // iparm(21): 1 Bunch-Kaufman, 0 1x1 diagonal pivoting
  double eps = 0.0;              // perturbation threshold and value (factor/pivot_threshold.h, >= 0)
  double pivot_size = 1.0;       // the size of the loaded matrix that eps follows (same header)
  bool logdet_request = false;   // iparm(33) = 1
  // Capacity of the dense work block in entries; 0 takes ldlt_work_size(symbolic). `temp`
  // may supply the block (at least tmpsiz entries), otherwise it is allocated.
  std::int64_t tmpsiz = 0;
  std::span<T> temp;
  // Perturbed pivots of each supernode (nsuper entries, written for the factored ones), or
  // empty when they are not kept.
  std::span<int> perturbed_per_supernode;

  // --- Output (owned by the caller) ------------------------------------------------------
  std::span<T> lnz;      // symbolic.lnz_length entries, overwritten
  std::span<int> pivot;  // n entries; Schur columns are not written

  // --- Results --------------------------------------------------------------------------
  int failed_supernode = 0;        // the supernode at which the loop stopped (0: none)
  std::int64_t perturbed_pivots = 0;
  std::int64_t positive_pivots = 0;  // 0 for the complex symmetric kind
  std::int64_t negative_pivots = 0;
  double log_determinant = 0.0;      // on request

  // --- Out of core (the entries of ldlt/out_of_core.h) ------------------------------------
  // The record of the files the factorization writes; lnz is then not used.
  factor::OutOfCoreFiles* out_of_core = nullptr;
};

// Entries of the dense work block that the driver needs for a symbolic factor: the largest
// block that one of its capacity tests asks for (a source's scaled rows, with the product of
// a scattered update, or the transposed panel below a diagonal block).
std::int64_t ldlt_work_size(const analysis::SymbolicFactorView& symbolic) noexcept;

// The driver, once over (factor element, symmetry): Symmetric for double, float and complex
// symmetric factors, Hermitian for complex Hermitian ones. Returns ctx.error.
template <class T, class Symmetry>
int ldlt_factorize_sequential(LdltContext<T>& ctx) noexcept;

// One instantiation for each pair with a symmetric or Hermitian factor (core/matrix_kind.h).
#define VANDRIX_LDLT_DECLARE_(T, S) extern template int ldlt_factorize_sequential<T, S>(LdltContext<T>&) noexcept;
VANDRIX_SYMMETRIC_KIND_PAIRS(VANDRIX_LDLT_DECLARE_)
#undef VANDRIX_LDLT_DECLARE_
}  // namespace vdx::ldlt

// The named drivers of the four factor kinds: real (-2), single (-2 with a float factor),
// complex symmetric (6) and Hermitian (-4). Each returns ctx.error.
int blkldl_vandrix_(vdx::ldlt::LdltContext<double>& ctx) noexcept;
int blkldl_32_vandrix_(vdx::ldlt::LdltContext<float>& ctx) noexcept;
int c_blkldl_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx) noexcept;
int ch_blkldl_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx) noexcept;
