// The analysis of a call: the matching and scaling (matching_stage.h), the graph and the
// ordering (step 1), the symbolic factorization (step 2), the entry-to-factor maps, the update
// tables of the parallel factorization, the operation count and the work sizes (step 3), each
// a named step of analyse() below. The result goes into the AnalysisStore of the handle (read-only until
// the next analysis) and the control words of AnalysisResult.
//
// Structure compression (block_size > 1 or dense_columns > 0, and none of a matching, a
// Schur block, a partial solve or the caller's permutation): steps 1 and 2 run on the
// compressed pattern of order nc with maxsup / block_size; the symbolic factor is expanded
// before step 3, which works on the caller's pattern.
#pragma once

#include <cstdint>
#include <functional>

#include "analysis/analysis_store.h"
#include "analysis/entry_map.h"
#include "analysis/matching_stage.h"
#include "analysis/ordering.h"
#include "analysis/schedules.h"
#include "analysis/symbolic.h"
#include "core/matrix_kind.h"

namespace vdx::analysis {

// The control words the steps read and write, under the names of the driver's control block
// (which copies them in and out). A word a step does not reach keeps its value.
struct AnalysisControl {
  // Options of the call.
  int preprocessing = 0, nproc = 1, mmd_maxint = 0, mmd_delta = 0, cmd_release = 0, user_perm_mode = 0;
  int matching = 0, scaling = 0, ooc_level = 0, parallel_metis = 0, partial_solve_mode = 0, mpp_nodes = 0;
  int nschur = 0, two_level = 0, block_size = 0, dense_columns = 0, symmetric_storage = 0;
  int metis_options[8] = {};
  int nnz = 0;           // entries of the caller's pattern
  int ddist_length = 0;  // room of the domain list
  // Read and written by the steps.
  int n = 0, maxsup = 0;  // the compressed n and maxsup while steps 1 and 2 run compressed
  int ndomains = 0, mpp_mode = 0, mpp_domains = 0, mpptest_mode = 0;
  int adj_length = 0, internal_error = 0, partial_rows[2] = {0, 0};
  int group_separators_size = 0, final_separator_size = 0, max_block_size = 0;
  int nsuper = 0, max_chain_length = 0, max_column_length = 0, max_group_lnz = 0, max_group_unz = 0;
  std::int64_t lnz_length = 0, unz_length = 0, lindx_length = 0, l_nonzeros = 0;
  int tmpsiz = 0, queue_length = 0, update_count = 0, sep_supernodes = 0, final_sep_lnz = 0;
  int max_update_product = 0, work_size = 0;
};

// The control words of the ordering, of the symbolic factorization and of the update tables,
// and their write-back (word for word as each step leaves them).
OrderingControl ordering_control(const AnalysisControl& w, const core::MatrixKind& kind) noexcept;
void store_ordering_control(const OrderingControl& c, AnalysisControl& w) noexcept;
SymbolicControl symbolic_control(const AnalysisControl& w) noexcept;
void store_symbolic_control(const SymbolicControl& c, AnalysisControl& w) noexcept;

// The steps with the control words of w: reorder1_vandrix_ (ctx.control is overwritten),
// reorder2_vandrix_ (s.control is left as it was) and reorder3_vandrix_ (its control words
// read from w, its results stored there with its code as internal_error; on a failure the
// result words are left as they were).
int run_ordering(OrderingContext& ctx, const core::MatrixKind& kind, AnalysisControl& w) noexcept;
int run_symbolic_factorization(SymbolicFactorization& s, AnalysisControl& w) noexcept;
int run_update_tables(UpdateTableContext& ctx, AnalysisControl& w) noexcept;

// The steps of analyse(), in order; a failed allocation is reported with the step it struck.
enum class AnalysisStep { matching, ordering, compression, symbolic, maps };

struct AnalysisOptions {
  AnalysisControl control;  // the control words on entry
  int nrhs = 1;             // right-hand sides the work sizes allow for
};

struct AnalysisInputs {
  core::MatrixKind kind;               // the call's kind
  int n = 0;
  const int* ia = nullptr;             // the caller's pattern (1-based CSR)
  const int* ja = nullptr;
  const void* a = nullptr;             // the values (pairs of doubles for the complex kinds)
  const int* user_perm = nullptr;      // the caller's perm argument (permutation or marks)
  AnalysisStore* store = nullptr;      // receives the analysis
  double* analysis_times = nullptr;    // the stage timers that the symbolic factorization adds to
  // Called as each step begins (a failure injected there strikes that step); may throw
  // std::bad_alloc.
  std::function<void(AnalysisStep)> enter_step;
  // Called before the matching of a real symmetric indefinite matrix with a Schur block (the
  // dump of the leading block it matches); may be empty.
  std::function<void()> leading_block_dump;
};

// Wall times in seconds of the steps: the matching and scaling, the graph, the ordering (with its domain layout and
// inverse), the symbolic initialisation and factorization, the entry-to-factor map, and the
// update tables with the operation count and work sizes.
struct AnalysisStepTimes {
  double matching = 0.0, graph = 0.0, ordering = 0.0, symbolic = 0.0, entry_map = 0.0, schedules = 0.0, total = 0.0;
};

struct AnalysisResult {
  enum class Failure {
    none,
    step,                  // internal: the step's code (internal_error of control); an
                           // entry-map work array that could not be had is kEntryMapOutOfMemory
    ordering_out_of_memory,  // the ordering's own work could not be allocated
    out_of_memory,         // an allocation of `step` failed
    matching,              // the matching and scaling ended as `matching` says
  };
  Failure failure = Failure::none;
  int internal = 0;
  AnalysisStep step = AnalysisStep::ordering;  // the step that ran last
  AnalysisControl control;                     // the control words on return, whatever the end
  MatchingOutcome matching;                    // how the matching and scaling ended
  AnalysisDecisions decided;                   // on success: the words the store records
  AnalysisStepTimes times;                     // total is the caller's
  bool symbolic_done = false;   // steps 1 and 2 ended: the factor's size and ordering are known
  bool counted = false;         // the operation count ran (gflop in the store)
  // Clock readings for the stage timers: the start of step 1 (0: not reached) and the last
  // stage boundary passed (0: none); the time of step 3's tables on success.
  double step1_start = 0.0, boundary = 0.0, schedule_time = 0.0;
  bool ok() const noexcept { return failure == Failure::none; }
};

// Internal code of a work size that does not fit its 32-bit word.
inline constexpr int kAnalysisIndexOverflow = -182;

// The matching and scaling, then steps 1 to 3 on the caller's pattern (or the padded 2x2
// pattern the matching left in the store).
AnalysisResult analyse(const AnalysisOptions& options, const AnalysisInputs& inputs);

}  // namespace vdx::analysis
