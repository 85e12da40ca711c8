// The driver's side of the solving phases: fills the typed options of the solve stage
// (solve/solve_stage.h, where the rules of the solves are written down) from the analysis's
// record in the store, the call's options and the control block's lasting settings (with the
// handle's kind cb.kind), hands the call's vectors over, and records what the stage reports:
// iparm(7) and iparm(20) in the call's statistics, the times and the CGS/CG words in the
// control block.
//
// - Argument order of solve_vandrix_: the typed form below (analysis, control block, call
//   options, factor, nrhs, b, x); the long by-address argument lists end at the entry points.
// - iparm(20) after an improvement: the CGS/CG iterations on success, outcome - 10 x
//   iterations on failure (the phase then ends with error -4, internal -3, "cgs error
//   iparam(20)"), -34 after the two steps of a refinement forced by perturbed pivots alone,
//   -5 when the acceleration was skipped for a reused factor, else 0. iparm(7) counts
//   classical refinement steps only.
// - dparm(34) after classical refinement steps that ended without a failure: the relative
//   residual of the x returned, the largest over the right-hand sides; above 1e-6 one warning
//   line with messages on (the call's code stays 0). Untouched when no step ran.
#pragma once

#include "core/matrix_kind.h"
#include "driver/analysis.h"
#include "driver/control_block.h"
#include "driver/factorization.h"
#include "driver/options.h"
#include "factor/factor_layout.h"
#include "factor/numeric_factor.h"
#include "solve/solve_stage.h"

namespace vdx::driver {

// The view of the factor of a slot over the analysis (factor/numeric_factor.h), with the
// handle's kind and the pivoting of the control block.
template <class T>
factor::FactorView<const T> factor_view(const AnalysisStore& store, const control_block& cb, const NumericFactor& f) {
  return factor::factor_view<T>(store, f, cb.kind, cb.bk_pivoting != 0, cb.n);
}

// Internal codes of a refused solve phase code or square-root step, and of a split code with
// compact partial vectors the row matching spread (public error -1).
using solve::solve_code_refused;
using solve::solve_partial_split_refused;

// True when the kind understands the solve phase code (solve/solve_stage.h).
using solve::solve_phase_code_known;

// Solves A X = B (the transposed system with transposed_solve for the LU kinds) for nrhs
// columns (b and x rows x nrhs, column after column, rows = n or the partial rows of a
// compact partial solve; complex values as pairs) into x, with the solve phase code of
// options (iparm(26)); b is only read. Returns 0 or an internal code of the
// solves.
int solve_vandrix_(const AnalysisStore& store, const control_block& cb, const CallOptions& options,
                   const NumericFactor& factor, int nrhs, const void* b, void* x);

// What a solving phase needs (filled by the front end).
struct SolvePhaseInput {
  const AnalysisStore* store = nullptr;
  control_block* cb = nullptr;
  const NumericFactor* factor = nullptr;
  int phase = 33;
  int nrhs = 1;
  const CallOptions* options = nullptr;  // the call's options (iparm(8), iparm(31), iparm(34))
  CallStatistics* stats = nullptr;       // receives iparm(7) and iparm(20)
  const int* ia = nullptr;
  const int* ja = nullptr;
  const void* a = nullptr;
  void* b = nullptr;  // right-hand sides; the solution with iparm(6) = 1
  void* x = nullptr;  // the solution
  bool reused_factor = false;  // the factor was not computed by this call
};

// The outcome: public error code (0 on success) and the internal code.
struct SolvePhaseResult {
  int error = 0;
  int internal = 0;
};

// The solve with refinement or CGS/CG of phases 13, 23 and 33: writes x (and b with
// iparm(6) = 1), the solve and refinement times and the CGS/CG words of the control block,
// and records iparm(7), iparm(20) and dparm(34) in the call's statistics.
SolvePhaseResult solve_phase_vandrix_(const SolvePhaseInput& in);

}  // namespace vdx::driver
