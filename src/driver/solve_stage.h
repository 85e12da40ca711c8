// The solve stage: gathers the right-hand sides into the factor's order (permutation,
// matching and scaling), substitutes with the factor of the slot, and scatters the solution
// back into the caller's order.
#pragma once

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "driver/factorization.h"

namespace vdx::driver {

// True for the kinds whose solves are built.
bool solve_available(int mtype);

// Solves A X = B for nrhs columns (b and x n x nrhs, column after column; complex values as
// pairs) into x; b is only read. Returns 0 or an internal code of the solves.
int solve_vandrix_(const AnalysisStore& store, const control_block& cb, const NumericFactor& factor, int nrhs,
                   const void* b, void* x);

// What the refinement of a solve reports.
struct RefinementOutcome {
  int steps = 0;           // iparm(7)
  int internal_error = 0;  // 0, or the failure of the refinement or of a correction solve
  bool set_iparm20 = false;
  int iparm20 = 0;
};

// Refines the solution x of A X = B in place when the factor's perturbed pivots or iparm(8)
// ask for it: each step solves with the factor for the residual of the caller's matrix
// (ia, ja, a) and adds the correction.
RefinementOutcome refine_vandrix_(const AnalysisStore& store, const control_block& cb, const NumericFactor& factor,
                                  int nrhs, const int* iparm, const int* ia, const int* ja, const void* a,
                                  const void* b, void* x);

}  // namespace vdx::driver
