// The pivot threshold of the factorization drivers: a pivot of magnitude at or below it is
// replaced by a value of its own sign and counted as perturbed (dense/pivot_perturbation.h).
//
// With k = the perturbation exponent (iparm(10)), eps = 10^-|k| (0 when k is 0: exact zeros
// only). The threshold follows the size of the matrix that the drivers load, the caller's
// values in the factor's order and scaled where scaling applies: with F the largest magnitude
// of its entries off the diagonal,
//   0 < F < 1    eps F, for every kind (a matrix whose entries all lie far below 1 has
//                pivots of their size, which a threshold of eps would all replace);
//   F = 0        eps D with D the largest diagonal magnitude when 0 < D < 1 (a diagonal
//                matrix scaled far below 1), else as for F >= 1;
//   F >= 1       the LU kinds eps; the symmetric indefinite kinds (-2, -4, 6) eps scaled by
//                the largest magnitude G of a stored off-diagonal entry of the caller's
//                upper triangle (every entry of a row after its first): eps / sqrt(G) when
//                G >= 1, eps sqrt(G) when 0 < G < 1, eps when G = 0.
// The factors of matrices with F >= 1 are therefore those of the threshold the kind always
// had, and so is every factor without a perturbed pivot.
#pragma once

#include <cstdint>

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "factor/factorization_options.h"

namespace vdx::factor {

// The largest magnitudes of the loaded matrix: off its diagonal and on it (both 0 for an
// empty matrix or an entry map that does not fit the values, which the drivers refuse).
struct LoadedMagnitudes {
  double off_diagonal = 0.0;
  double diagonal = 0.0;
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

// The threshold above for the loaded magnitudes; a and ia are the caller's values and row
// pointers (the upper triangle's G of the symmetric indefinite kinds; without them G = 0).
double pivot_threshold(const core::MatrixKind& kind, int perturbation_exponent, int n, const void* a, const int* ia,
                       const LoadedMagnitudes& loaded);

}  // namespace vdx::factor
