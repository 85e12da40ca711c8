// The driver's side of the matching and scaling (analysis/matching_stage.h): the codes of its
// failures, and its recomputation before a numerical factorization with the messages and the
// factor slots of the handle.
#include <cstdio>

#include "analysis/matching_stage.h"
#include "driver/analysis.h"
#include "driver/error_report.h"
#include "driver/factorization.h"
#include "driver/utilities.h"

namespace vdx::driver {

MatchingFailure matching_failure(const analysis::MatchingOutcome& m) noexcept {
  using End = analysis::MatchingOutcome::End;
  switch (m.end) {
    case End::invalid_values: return {VANDRIX_ERROR_INPUT, internal_matching_invalid_values};
    case End::not_recomputable: return {VANDRIX_ERROR_INPUT, internal_no_recompute};
    case End::unknown_mode: return {VANDRIX_ERROR_PREORDERING, 0};
    case End::out_of_memory: return {VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_struc_s0, 1)};
    case End::index_overflow: return {VANDRIX_ERROR_INT_OVERFLOW, internal_index_overflow};
    case End::preordering: return {VANDRIX_ERROR_PREORDERING, m.internal};
    case End::reordering: return {VANDRIX_ERROR_REORDERING, m.internal};
    case End::ok: break;
  }
  return {};
}

int recompute_scaling_stage(const core::MatrixKind& kind, const int* ia, const int* ja, const void* a,
                            control_block& cb, AnalysisStore& store, factor_slot* table, int maxfct, int mnum) {
  const double t0 = timer_vandrix_();
  const analysis::ScalingRecomputation r =
      analysis::recompute_scaling(kind, cb.n, cb.settled.nschur, cb.scaling, ia, ja, a, store);
  if (r.outcome.end == analysis::MatchingOutcome::End::not_recomputable && cb.msglvl_flag)
    std::printf("System error in VANDRIX \n");
  if (!r.outcome.ok()) {
    const MatchingFailure f = matching_failure(r.outcome);
    cb.internal_error = f.internal;
    return f.code;
  }
  // Without the arrays of the analysis's scaling nothing was recomputed, and nothing is said.
  if (!r.ran) return 0;
  if (table && r.changed)
    for (int k = 0; k < maxfct; ++k)
      if (k != mnum - 1 && holds_factor(table[k])) release_factor(table[k]);
  if (cb.msglvl_flag)
    std::printf(
        "\n[VANDRIX 7.0] Recomputing Scaling Vector for Numerical "
        "Factorization - %f s \n",
        timer_vandrix_() - t0);
  return 0;
}

}  // namespace vdx::driver
