// The Schur complement of the trailing block of a factor: extraction in compressed sparse rows
// (`vandrix_get_schurcomp1_`) and addition of a window of it into a dense array of the caller
// (`vandrix_add_schurcomp1_`).
//
// With nschur = nr >= 1 the factorization leaves the supernodes of the last nr columns
// unfactored; with d = n - nr they hold S = A22 - A21·A11^-1·A12 on the stored pattern in the
// layout of factor_layout.h (symmetric storage: the lower triangle in lnz; LU storage: lnz
// columns with all their rows, unz the part right of each diagonal block, transposed). Local
// index k = 1..nr is factor position d + k, which is row and column d + k of the caller's
// matrix (the analysis keeps the trailing block in place).
//
// Output of the extraction (IS: nr + 1 row starts, 1-based; JS: local columns 1..nr, ascending
// in every row; S: the values as the factor holds them, float for a single-precision factor):
//   symmetric storage  the upper triangle: row i is column i of the stored lower triangle
//                      from the diagonal down (conjugated for the Hermitian kinds 4, -4)
//   LU storage         every stored entry: the L part of earlier supernodes, the diagonal
//                      block, then the U part right of it
// nnz = schur_entries, the count the factorization recorded (iparm(39)).
//
// The addition T := alpha·T + beta·S on the window (row_first..row_last) x (col_first..col_last)
// needs a full block (nr^2 entries for LU storage, nr(nr+1)/2 for symmetric storage); with
// symmetric storage only the lower triangle of the window is written. alpha multiplies the
// old value also when it is 0. T, alpha and beta are double, complex (with real alpha and
// beta) or float by the factor.
//
// Both check everything they read before anything is written: a refusal leaves the caller's
// arrays as they were and returns its own internal code.
#pragma once

#include <complex>
#include <cstdint>

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "core/scalar_traits.h"
#include "factor/factor_layout.h"
#include "factor/numeric_factor.h"

namespace vdx::selinv {

// Internal codes of the Schur entries.
enum SchurCode : int {
  schur_no_analysis = 2481,          // the handle holds no analysis
  schur_slot_range = 2482,           // mnum outside 1..maxfct
  schur_no_factor = 2483,            // the slot holds no factor of this analysis
  schur_selected_inverse = 2484,     // the slot holds a selected inverse (phase -22, mode 0)
  schur_values_not_in_memory = 2485, // the factor's values are not all held in memory
  schur_missing_array = 2486,        // an output array or scalar argument is absent
  schur_window = 2487,               // the window is not inside 1..nr
  schur_leading_dimension = 2488,    // ldt < row_last - row_first + 1
  schur_not_full = 2489,             // the trailing block is not full (error 1)
  schur_count_mismatch = 2490,       // the block's entries differ from schur_entries
  schur_complex_single = 2491,       // a complex single-precision factor
  schur_layout = 2492,               // a supernode straddles the block's border, or an unknown kind
  schur_too_large = 2493,            // the block's entries do not fit 32-bit row starts
  schur_perturbed_pivots = 2494,     // added, but the leading block had perturbed pivots (-11)
};

// The factor the entries read: the analysis, the slot's factor, the analysed order and the
// out-of-core level of the factorization.
struct SchurSource {
  const analysis::AnalysisStore* store = nullptr;
  const factor::NumericFactor* factor = nullptr;
  int n = 0;
  int ooc_level = 0;
};

// The window of the addition, local 1-based indices, and the leading dimension of T.
struct SchurWindow {
  int row_first = 0, col_first = 0, row_last = 0, col_last = 0;
  int ldt = 0;
};

struct SchurResult {
  // 0, 1 (block not full), -1 (refused) or kPerturbedPivots (entry.h: the window was added,
  // but the block is the Schur complement of a leading block with perturbed pivots)
  int error = 0;
  int internal = 0;  // 0 on success
};

// The extraction: 0, or the internal code of a refusal. Writes nothing when nschur = 0.
int vandrix_get_schurcomp1_(const SchurSource& source, void* S, int* IS, int* JS) noexcept;

// The addition. alpha, beta and T are read as the factor's types (see above).
SchurResult vandrix_add_schurcomp1_(const SchurSource& source, const SchurWindow& window, const void* alpha,
                                    const void* beta, void* T) noexcept;

// A one-line description of a refusal (null for an unknown code).
const char* schur_refusal_text(int internal) noexcept;

// The extractor and the worker over (value type, storage policy): core::General is LU
// storage, core::Symmetric symmetric storage copied, core::Hermitian symmetric storage
// conjugated. Both take a consistent view with nr >= 1 (the entries check it); the extractor
// returns schur_count_mismatch, writing nothing, when the block's count is not schur_entries.
template <class T, class Storage>
int extract_schur(const factor::FactorView<const T>& view, int nr, std::int64_t schur_entries, int* IS, int* JS,
                  T* S) noexcept;
template <class T, class Storage>
void add_schur(const factor::FactorView<const T>& view, int nr, const SchurWindow& window,
               typename core::scalar_traits<T>::real_type alpha, typename core::scalar_traits<T>::real_type beta,
               T* t) noexcept;

// The entries of the trailing block of a view: sum over its supernodes of nc·m - nc(nc-1)/2
// (symmetric storage) or nc·m + (m - nc)·nc (LU storage); -1 when a supernode straddles the
// border d = n - nr.
std::int64_t schur_block_entries(const factor::FactorShape& shape, int nr, bool lu_storage) noexcept;

}  // namespace vdx::selinv
