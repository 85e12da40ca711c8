// The pivot threshold of the factorization drivers: a pivot of magnitude at or below it is
// replaced by a value of its own sign and counted as perturbed (dense/pivot_perturbation.h).
//
// The threshold follows the size of the matrix that the drivers load, the caller's values in
// the factor's order and scaled where scaling applies, so that the factor of alpha A is alpha
// times that of A with the same pivots replaced, for every alpha. With k = the perturbation
// exponent (iparm(10)) and S the size of the loaded matrix,
//   threshold = 10^-|k| S              (0 when k = 0: exact zeros only)
//   S = sqrt(F min(F, m))   F the largest magnitude of an entry off the diagonal (complex:
//                           modulus), m the smallest magnitude of a nonzero diagonal entry
//                           (S = F when the diagonal is all zero);
//   S = D, the largest diagonal magnitude, for a diagonal matrix; 1 for a matrix of zeros.
// F alone would replace the true pivots of rows whose scale lies far below the largest
// entries (a stiffness matrix whose constrained unknowns carry a diagonal 1 beside entries of
// 1e9); the geometric mean with the smallest diagonal keeps them, and still catches the tiny
// pivots that a zero diagonal block leaves, which would otherwise grow without bound. A
// matrix with F = 1 and no diagonal entry below 1 keeps the threshold 10^-|k| that the kinds
// always had. A threshold below the smallest normal number is raised to it (only matrices of
// size near 1e-300 reach it): a replaced pivot divides the column below it. The kernels also
// scale by S what only concerns exact zeros: the value that replaces a zero pivot when k = 0,
// and the single-precision factors' bound below which only exact zeros are replaced.
#pragma once

#include <cstdint>

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "factor/factorization_options.h"

namespace vdx::factor {

// The largest magnitudes of the loaded matrix, off its diagonal and on it, and its smallest
// nonzero diagonal magnitude (each 0 when there is none, also for an empty matrix or an entry
// map that does not fit the values, which the drivers refuse).
struct LoadedMagnitudes {
  double off_diagonal = 0.0;
  double diagonal = 0.0;
  double smallest_diagonal = 0.0;
};

// The magnitudes of the matrix that the drivers of `kind` load from the caller's values a
// (pairs of doubles for the complex kinds) through the analysis's entry map, with the
// scaling the drivers apply under `options` (the LU kinds with complete pivoting and the
// symmetric indefinite kinds, when scaling is on). ja is the caller's column index array
// (the column factors of a scaled LU load).
LoadedMagnitudes loaded_magnitudes(const analysis::AnalysisStore& store, const core::MatrixKind& kind,
                                   const FactorizationOptions& options, const void* a, const int* ja);

// The magnitudes of the caller's matrix itself (1-based CSR, n rows; a diagonal entry is one
// whose column is its row), as the drivers load it without a matching or scaling.
LoadedMagnitudes caller_magnitudes(const core::MatrixKind& kind, int n, const void* a, const int* ia,
                                   const int* ja);

// The threshold above and the size S it follows.
struct PivotThreshold {
  double eps = 0.0;   // 10^-|k| S, 0 when k = 0
  double size = 1.0;  // S (finite, > 0)
};

PivotThreshold pivot_threshold(int perturbation_exponent, const LoadedMagnitudes& loaded);

// Whether the drivers of the kind perturb pivots (the LU kinds with complete pivoting and the
// LDL^T kinds); the others take 10^-|k| unscaled, which only the dense kernels' own
// conventions read.
inline bool perturbs_pivots(const core::MatrixKind& kind) noexcept {
  return kind.general_pattern() || kind.is_ldlt();
}

}  // namespace vdx::factor
