// The solves with a single-precision factor (iparm(29) = 1: kinds 1, 11 and -2). The right-
// hand sides are gathered, permuted and scaled in double, rounded once to single for the
// substitutions, widened back and scattered in double. The solve stage refines in double with
// the caller's double matrix, each correction solved with the single factor, so that the
// solution reaches a backward error of double precision.
#pragma once

#include "core/matrix_kind.h"
#include "solve/solve_stage.h"

namespace vdx::solve {

// x := A^-1 b (A^-T b for a transposed solve) with the single factor; b and x are n x nrhs
// doubles. Returns 0 or the substitutions' code.
int solve_single_vandrix_(const AnalysisStore& store, const NumericFactor& factor, const core::MatrixKind& kind,
                          const SolveOptions& options, int nrhs, const void* b, void* x);

}  // namespace vdx::solve
