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
// pairs). The solution goes into x; with solution_target 1 it is also written over b.
// Returns 0 or an internal code of the solves.
int solve_vandrix_(const AnalysisStore& store, const control_block& cb, const NumericFactor& factor, int nrhs,
                   void* b, void* x);

}  // namespace vdx::driver
