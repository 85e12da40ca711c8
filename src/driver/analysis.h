// The analysis of the phase sequencer: ordering (step 1), symbolic factorization (step 2),
// entry-to-factor map, update tables, operation count and work sizes (step 3).
//
// The result lives in handle slot 7 as one AnalysisStore object, read-only until the next
// analysis or phase -1, and shared by every factor slot of the handle.
#pragma once

#include <cstdint>
#include <vector>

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
  const int* matching_perm = nullptr;  // null: no matching
  int nrhs = 1;
  int phase = 11;                      // the call's phase (it names the dump files)
  const CallOptions* options = nullptr;  // the call's options (iparm(5), iparm(18), iparm(19))
  CallStatistics* stats = nullptr;       // receives iparm(18), iparm(19) when they ask for them
  int* caller_perm_out = nullptr;        // receives the ordering when iparm(5) < 0
};

// The matching and scaling stage before the ordering (matching_stage.cpp): for the
// unsymmetric kinds 11 and 13 a maximum-product matching with row and column scaling
// (matching modes 1 and 2; 3 and 4 the saddle-point matching for kind 11), or the identity
// with unit factors (matching 0); for the symmetric indefinite kinds -2, -4, 6 the matching
// of the full-storage matrix (modes 1 and 2; modes 3 and 4 the saddle-point matching for
// kind -2, while the complex kinds take them as 1 and 2), then the symmetric matching with
// 2x2 pivot blocks that orders the condensed graph, and for kind -2 with modes 2 and 4 the
// padded 2x2 pattern. Works on copies: the caller's ia, ja, a are never written. Returns 0
// or the public error code with the internal code in cb: -6 (internal 0) for a mode above
// 4, -6 (internal 2) when the cost matrix cannot be allocated, -1 for NaN or infinite
// values, -2 when memory runs out, -3 when the condensed ordering fails.
int run_matching_stage(const AnalysisInput& in, control_block& cb, AnalysisStore& store);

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
inline constexpr int internal_matching_failed = 412;

// Runs steps 1 to 3 into store. Returns 0, or the public error code of the failing step with
// the internal code left in cb.internal_error (-3 for the ordering and the symbolic steps,
// -8 for an index overflow, -2 when memory runs out).
int run_analysis(const AnalysisInput& in, control_block& cb, AnalysisStore& store);

// Wall times in seconds of the steps of the last run_analysis on the calling thread: the
// matching and scaling stage, the graph, the ordering (with its domain layout and inverse),
// the symbolic initialisation and factorization, the entry-to-factor map, and the update
// tables with the operation count and work sizes. `total` is the whole of run_analysis. The
// benchmark prints them to show where the time of the analysis goes.
struct AnalysisStepTimes {
  double matching = 0.0, graph = 0.0, ordering = 0.0, symbolic = 0.0, entry_map = 0.0, schedules = 0.0, total = 0.0;
};
const AnalysisStepTimes& last_analysis_step_times() noexcept;

// iparm(18) with a negative entry receives the factor entries nnz(L) + nnz(U) of the analysis;
// a count that does not fit is reported in thousands, negated. The analysis and every
// factorization report it. The entry is the one iparm(18) holds at this point of the call:
// what an earlier step of the call recorded in stats, else the caller's. An out-of-core
// analysis counts the entries of every storage group (its positions restart in each group).
void report_factor_size(const CallOptions& options, CallStatistics& stats, const control_block& cb,
                        const analysis::AnalysisStore& store);

// The entries of L the analysis laid out: the control block's length, or for an out-of-core
// analysis the sum over its storage groups.
std::int64_t factor_l_entries(const control_block& cb, const analysis::AnalysisStore& store);

}  // namespace vdx::driver
