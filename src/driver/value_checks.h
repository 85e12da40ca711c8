// Finiteness checks of the caller's numbers: the matrix values that a factorization reads,
// the right-hand sides of a solve and the solution it returns. A NaN or an infinity never
// yields success; each check is one pass over the values, O(nnz) or O(n nrhs).
#pragma once

#include <cstdint>

#include "core/matrix_kind.h"

namespace vdx::driver {

// True when the values a(1..nnz) are finite: nnz doubles for the real kinds, nnz pairs for
// the complex ones. For the Hermitian kinds the imaginary part of a diagonal entry
// is not read by the library and is not checked; the diagonal entries are found through ia
// and ja (rows 1..n, positions clipped to 1..nnz, so a broken pattern cannot lead the scan
// outside the arrays). Without ia or ja every value is checked.
bool matrix_values_finite(const core::MatrixKind& kind, int n, std::int64_t nnz, const double* a, const int* ia, const int* ja);

// True when the n x nrhs block v is finite (pairs of doubles for the complex kinds).
bool vectors_finite(const core::MatrixKind& kind, std::int64_t n, std::int64_t nrhs, const double* v);

}  // namespace vdx::driver
