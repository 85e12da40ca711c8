// The driver's side of the analysis (analysis/analyse.h): the matching and scaling, the
// ordering (step 1), symbolic factorization (step 2), entry-to-factor map, update tables,
// operation count and work sizes (step 3) of analysis::analyse, with the control words of the
// control block.
//
// The result lives in handle slot 7 as one AnalysisStore object, read-only until the next
// analysis or phase -1, and shared by every factor slot of the handle.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/analyse.h"
#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "driver/control_block.h"
#include "driver/error_report.h"
#include "driver/options.h"

namespace vdx::driver {

// The analysis result, kept in handle slot 7 (analysis/analysis_store.h).
using analysis::AnalysisStore;

// What the analysis reads of the call.
struct AnalysisInput {
  core::MatrixKind kind;               // the call's kind, decoded at the door
  int n = 0;
  const int* ia = nullptr;
  const int* ja = nullptr;
  const void* a = nullptr;             // the values (pairs of doubles for the complex kinds)
  const int* user_perm = nullptr;      // the caller's perm argument (permutation or marks)
  int nrhs = 1;
  int phase = 11;                      // the call's phase (it names the dump files)
  const CallOptions* options = nullptr;  // the call's options (iparm(5), iparm(18), iparm(19))
  CallStatistics* stats = nullptr;       // receives iparm(18), iparm(19) when they ask for them
  int* caller_perm_out = nullptr;        // receives the ordering when iparm(5) < 0
};

// The public code of a failed matching and scaling (analysis/matching_stage.h), with its
// internal code (matching_stage.cpp): -1 for NaN or infinite values (internal
// internal_matching_invalid_values) and for a kind without a scaling recomputation
// (internal_no_recompute), -6 (internal 0) for a mode above 4, -2 when the cost matrix or a
// work array cannot be allocated, -8 for an index overflow, -6 when the matching fails and
// -3 when the condensed ordering fails (internal: their codes).
struct MatchingFailure {
  int code = 0;
  int internal = 0;
};
MatchingFailure matching_failure(const analysis::MatchingOutcome& m) noexcept;

// Phases 22 and 23 with iparm(21) = 2 or 3: the matching and scaling of the new values of the
// call's kind;
// scaling_factors is recomputed, matching_perm keeps the analysis's matching. Kinds 11 and
// 13 (on the leading block without a Schur block) and -2 (on the full-storage expansion).
// The other kinds have no recomputation: -1 with internal code internal_no_recompute (and
// "System error in VANDRIX " on standard output when msglvl is set). NaN or infinite values
// give -1 (internal_matching_invalid_values), no memory -2. The caller's arrays are only
// read. The factors of the other slots of `table` (maxfct entries; slot mnum is the one
// about to be factored) were made with the old scaling, which the solves would no longer
// apply: when the scaling changed they are released, so that a solve on such a slot factors
// anew instead of mixing two scalings.
int recompute_scaling_stage(const core::MatrixKind& kind, const int* ia, const int* ja, const void* a,
                            control_block& cb, AnalysisStore& store, factor_slot* table = nullptr, int maxfct = 0,
                            int mnum = 0);

// Internal code of a failed symmetric matching (public -6, or -3 for its ordering).
inline constexpr int internal_matching_failed = analysis::kMatchingFailed;

// analysis::analyse (the matching and scaling, steps 1 to 3) into store with the control
// words of cb, which receives them back. Returns 0, or the public error code of the
// failing step with the internal code left in cb.internal_error (-3 for the ordering and the
// symbolic steps, -8 for an index overflow, -2 when memory runs out).
int run_analysis(const AnalysisInput& in, control_block& cb, AnalysisStore& store);

// Wall times in seconds of the steps of the last run_analysis on the calling thread
// (analysis/analyse.h): the matching and scaling, the graph, the ordering, the symbolic
// factorization, the entry-to-factor map, and the update tables with the operation count and
// work sizes. `total` is the whole of run_analysis. The benchmark prints them to show where
// the time of the analysis goes.
using analysis::AnalysisStepTimes;
const AnalysisStepTimes& last_analysis_step_times() noexcept;

}  // namespace vdx::driver
