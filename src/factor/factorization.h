// The numerical factorization: routes a factorization by matrix kind to the supernodal
// drivers (L L^T for kinds 2 and 4, LDL^T for -2, -4 and 6 in ldlt/, LU for 1, 3, 11 and 13),
// picks the sequential, parallel or fixed-order driver (route.h) and keeps the factor in a
// NumericFactor.
//
// Input: the analysis, the decoded kind, the options of the call (factorization_options.h)
// and the caller's arrays. Output: the factor and a FactorizationResult (the internal code,
// the pivot counts and the log-determinant); the caller's record of the call is the driver's
// to update.
#pragma once

#include <cstdint>

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "factor/factorization_options.h"
#include "factor/numeric_factor.h"
#include "factor/pivot_threshold.h"

namespace vdx::factor {

// Internal codes of the stage besides the drivers' own -1 (zero, non-positive or invalid
// pivot) and -2 (update block larger than the work block).
inline constexpr int factorization_inconsistent = -192;   // the analysis and the values disagree
inline constexpr int factorization_out_of_memory = -193;  // a work array could not be allocated
// The domain-split layout of the analysis is not one the driver can run (public -1).
inline constexpr int factorization_invalid_layout = -194;
// The kind has no driver in this build (the driver's code for an unavailable direct path).
inline constexpr int factorization_unavailable = 901;

struct FactorizationResult {
  int code = 0;  // 0, a driver's code, or one of the codes above
  std::int64_t perturbed_pivots = 0;
  std::int64_t positive_pivots = 0;
  std::int64_t negative_pivots = 0;
  double log_determinant = 0.0;
  double log_determinant_phase = 0.0;
};

// Factors the caller's values a (pairs of doubles for the complex kinds) on the analysis.
// The code is 0 with the factor filled, a nonzero internal code on a failed factorization
// (the factor is then not to be used), or factorization_unavailable for the kinds whose
// driver this build does not have.
// ja is the caller's column index array (read by the scaled loads of the LU kinds); with
// selective refactorization (options.selective_refactor >= 1) it carries one change mark per
// stored entry after its nnz column indices, and the marks are cleared after a successful
// factorization (never after a failed one).
//
// `factor` may hold the previous factor of the slot: a selective refactorization keeps the
// supernodes without a changed entry when that factor is complete and was computed on the
// same analysis with the same options, scaling and matching, and, when iparm(34) asks for a
// reproducible factorization, by the driver of the order this call runs (under the fixed
// order never for the LDL^T kinds, whose selective form is sequential); otherwise (and always
// with a matching and scaling that the numerical phases recompute, iparm(21) = 2 or 3) it
// factors in full. The statistics cover the whole factor in either case.
// The pivot threshold follows the matrix the drivers load (pivot_threshold.h).
FactorizationResult factorize(const analysis::AnalysisStore& store, const core::MatrixKind& kind,
                              const FactorizationOptions& options, const void* a, const int* ja,
                              NumericFactor& factor);

// The order in which the rows were eliminated, written into the caller's perm after a
// successful factorization when iparm40 > 0: the fill-reducing order (perm(i) = the input
// row eliminated i-th), and for kind -2 with iparm40 = 1 that order with the interchanges
// inside each diagonal block applied in turn. A 1x1 pivot at local position j exchanges j with
// its pivot entry; a 2x2 pivot at j, j+1 (negative entries -p) exchanges j + 1 with p, as
// the block's own factorization did, so that every entry stays a bijection of 1..n.
void write_elimination_order(const analysis::AnalysisStore& store, const core::MatrixKind& kind, int n, int nschur,
                             const NumericFactor& factor, int iparm40, int* perm);

namespace testing {
// Makes the allocation of the next factorization's factor storage fail, as a system without
// memory would (for the tests of the memory error route).
void fail_next_factor_allocation() noexcept;
}  // namespace testing

}  // namespace vdx::factor
