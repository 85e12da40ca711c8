// ILUT: the threshold incomplete LU factorization by rows, with at most lfil entries kept per
// row in L and in U (the pivot counts against U), after the matching, scaling and order of
// ilu_mps.h. Row i of Â is eliminated against the rows of U already stored, in increasing
// column order; a multiplier at or below tau in modulus is dropped without updating the row;
// the kept multipliers are ranked after weighting by the average size (omega_j) of the U row
// they multiply; U entries at or below tau times the pivot are dropped. A zero pivot becomes
// the row's average modulus times (1e-4 + tau).
//
// Parameters: ipar[0] lfil (30; below 1 refused), dpar[0] tau (1e-4). M holds the
// ilut_factor, aux the ilu_mps_info.
#pragma once

#include <cstdint>

#include "iterative/precon/precon.h"

// Rows of a factor part: per row its column indices, values and entry count (null arrays for
// a row without entries).
struct ilut_rowset {
  std::int32_t** ja;
  double** a;
  std::int32_t* nnz;
};

// L: the strictly lower part (multipliers in no particular order); U: at position 0 of row i
// the column i with 1/u_ii, then the kept u_ij, j > i, in no particular order.
struct ilut_factor {
  ilut_rowset* L;
  ilut_rowset* U;
  std::int32_t n;
};

extern "C" {

// The template: name "ILUT", apply precon_ilut, no transposed solve.
VANDRIX_MORK_API extern const precon ilut_class;

VANDRIX_MORK_API precon* precon_ilut_create();
VANDRIX_MORK_API precon* precon_ilut_create_param(int lfil, double drop);
// 1 after a complete factorization; 0 (nothing kept) for lfil below 1, a matrix in symmetric
// storage, a complex matrix, an empty or all-zero row of Â or a matrix or factor holding a
// value that is not finite.
VANDRIX_MORK_API int precon_ilut_setup(precon* P, smat* A);
VANDRIX_MORK_API vec* precon_ilut(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_ilut_free(precon* P, int phase);

}  // extern "C"

namespace vdx::mork::ilu {

// The quick-split of the set-up: the ncut entries of largest modulus of a[0 .. n) to the
// front (indices moving with them); nothing when ncut < 0 or ncut >= n.
void qsplit_C(double* a, std::int32_t* ind, std::int32_t n, std::int32_t ncut) noexcept;

// A new factor of the preprocessed matrix H (real, general, rows sorted), or null after an
// empty or all-zero row (its error line logged). The set-up's factorization.
ilut_factor* ilut_factorize(const smat& H, std::int32_t lfil, double tau);
void ilut_factor_free(ilut_factor* F) noexcept;

}  // namespace vdx::mork::ilu
