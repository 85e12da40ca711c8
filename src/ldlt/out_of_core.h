// The out-of-core LDL^T factorization: the real symmetric indefinite (-2) and complex
// symmetric (6) kinds factored domain by domain with the factors kept in files. The
// sequential LDL^T route hands a factorization here when iparm(50) >= 1.
//
// The single-precision factor and the Hermitian kind have no out-of-core form (their element
// types are not the out-of-core driver's); the input check refuses iparm(50) >= 1 for them,
// and for the LU and Cholesky kinds, before anything is factored.
//
// The entries are built in domain/ (out_of_core_factor.cpp): they write the factor to files
// recorded in ctx.out_of_core and leave lnz untouched; the solve reads them back
// (domain/out_of_core_solve.h).
#pragma once

#include <complex>

#include "core/matrix_kind.h"
#include "ldlt/ldlt_sequential.h"

namespace vdx::ldlt {

// Whether a factorization of the kind can be handed to the out-of-core driver: the real
// (double) and complex symmetric LDL^T kinds.
constexpr bool out_of_core_kind(const core::MatrixKind& kind) noexcept {
  return kind.is_ldlt() && !kind.hermitian && !kind.single_precision;
}

}  // namespace vdx::ldlt

int blkldlooc_vandrix_(vdx::ldlt::LdltContext<double>& ctx) noexcept;
int c_blkldlooc_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx) noexcept;
