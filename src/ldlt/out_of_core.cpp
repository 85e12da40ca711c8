/*
 * Both entries factor nothing: they store kLdltOutOfCoreUnavailable in the context and return that
 * code.
 */
#include "ldlt/out_of_core.h"

int blkldlooc_vandrix_(vdx::ldlt::LdltContext<double>& ctx) noexcept {
  ctx.error = vdx::ldlt::kLdltOutOfCoreUnavailable;
  return ctx.error;
}

int c_blkldlooc_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx) noexcept {
  ctx.error = vdx::ldlt::kLdltOutOfCoreUnavailable;
  return ctx.error;
}
