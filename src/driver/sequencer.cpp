// The phase sequencer: one call of the direct path as a road of named steps.
//
//   answer_at_the_door       selected inversion and the iterative path answer on their own
//   prepare_handle           set-up of a new handle, the releases, the set-up of a new analysis
//   check_call               the input check, the analysed pattern, sizes, values
//   matching_and_analysis    matching and scaling, ordering, symbolic factorization (phase 1x)
//   factorization            the numeric factor in slot mnum (phases x2, x3, and a stale slot)
//   solve_and_refinement     the substitutions with refinement or CGS/CG (phases x3)
//   finish                   the statistics report of a successful call
//
// Each step either lets the call go on (it returns nothing) or ends it with the code it
// returns. Whatever the end, the statistics the steps recorded are written back into iparm
// and dparm once (write_call_statistics), before the reports of the call and at its end.
#include "driver/sequencer.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "core/matrix_kind.h"
#include "domain/out_of_core_files.h"
#include "driver/analysis.h"
#include "driver/control_block.h"
#include "driver/error_report.h"
#include "driver/iterative_bridge.h"
#include "driver/factorization.h"
#include "driver/front_end.h"
#include "driver/handle_memory.h"
#include "driver/input_check.h"
#include "driver/options.h"
#include "driver/parameters.h"
#include "driver/slot_allocation.h"
#include "driver/solve_stage.h"
#include "driver/statistics.h"
#include "driver/unavailable.h"
#include "driver/utilities.h"
#include "driver/value_checks.h"
#include "selinv/entry.h"

static_assert(vdx::selinv::kPerturbedPivots == VANDRIX_PERTURBED_PIVOTS);

namespace vdx::driver {
namespace {

// The end of a call: its public code; nothing while the call goes on.
using Outcome = std::optional<int>;

int tens_digit(int phase) { return (phase / 10) % 10; }

int value_or(const int* p, int fallback = 0) { return p ? *p : fallback; }

// What one call carries from step to step.
struct CallState {
  explicit CallState(const Call& call) : c(call) {}
  const Call& c;
  CallOptions options;   // iparm, read once (again after the driver defaults are written)
  CallStatistics stats;  // what the steps produced for iparm and dparm
  CallCopies copies;     // the checked arguments and the decoded matrix kind
  control_block* cb = nullptr;
  long long kbytes_total = 0;  // kilobytes of a handle set up by this call
  int n = 0;
  std::int64_t nnz = 0;  // the entry count once known (0 before)
  int stage_flags[stage_flag_count] = {};
  bool values_checked = false;  // the matrix values were found finite
  bool factor_now = false;      // this call factors into slot mnum
  bool force_factorization = false;  // the retry after CGS/CG failed on a kept factor
  bool perturbed_schur = false;      // this call's factor has a Schur block of a perturbed A11
  // The memory counters of the call in kilobytes, as far as they were counted: the analysis
  // peak, what the analysis keeps, and what the numerical phases hold (iparm(15..17)). The
  // work array of the CGS/CG iterations or of the refinement lives for this call only: it
  // is counted in iparm(17) but not kept in control word 76 for the next call.
  long long memory[3] = {};
  long long call_work_kb = 0;
};

void publish_statistics(const CallState& s) { write_call_statistics(s.stats, s.c.iparm, s.c.dparm); }

int clamp_kb(long long kb) { return static_cast<int>(std::clamp<long long>(kb, 0, 2147483647)); }

// iparm(15), iparm(16), iparm(17) and control words 74..76 from the call's counters.
void set_memory_statistics(CallState& s) {
  for (int k = 0; k < 3; ++k) {
    s.stats.memory_kb[k] = clamp_kb(s.memory[k] + (k == 2 ? s.call_work_kb : 0));
    if (s.cb) s.cb->memory_kb[k] = clamp_kb(s.memory[k]);
  }
}

void set_memory_statistics(CallState& s, long long peak, long long kept, long long numerical) {
  s.memory[0] = peak, s.memory[1] = kept, s.memory[2] = numerical;
  set_memory_statistics(s);
}

// The end of a successful call: the statistics report at a nonzero message level.
int finish(CallState& s, int* stage_flags) {
  const Call& c = s.c;
  control_block& cb = *s.cb;
  publish_statistics(s);
  cb.internal_error = 0;
  if (c.msglvl > 0 && omp_get_thread_num() == 0) {
    StatisticsInput in;
    in.phase = c.phase;
    in.nrhs = value_or(c.nrhs);
    const int n = value_or(c.n);
    if (c.ia && n >= 1) in.ia = std::span<const int>(c.ia, static_cast<std::size_t>(n) + 1);
    in.cb = &cb;
    in.stage_flags = stage_flags;
    in.iparm = c.iparm;
    if (const auto* store = static_cast<const AnalysisStore*>(handle_slot(c.pt, slot_symbolic)))
      in.l_entries = factor_l_entries(cb, *store);
    statistics_fc_(in);
  }
  // The Schur block of a leading block with perturbed pivots: kept and filled, but not the
  // caller's Schur complement.
  if (s.perturbed_schur) {
    cb.internal_error = internal_schur_perturbed;
    return VANDRIX_PERTURBED_PIVOTS;
  }
  return 0;
}

// The failure exit: the error report (at a nonzero message level) and the code returned.
int fail(CallState& s, int public_code, int internal, std::size_t alloc_bytes = 0, long long total_kbytes = 0) {
  const Call& c = s.c;
  control_block* cb = s.cb;
  // The memory statistics as far as they were counted; an input error or a failed
  // allocation holds nothing of the numerical phases.
  if (public_code == VANDRIX_ERROR_INPUT || public_code == VANDRIX_ERROR_MEMORY) s.memory[2] = 0, s.call_work_kb = 0;
  for (int k = 0; k < 3; ++k) s.stats.memory_kb[k] = clamp_kb(s.memory[k] + (k == 2 ? s.call_work_kb : 0));
  publish_statistics(s);
  if (cb) cb->internal_error = internal;
  if (c.phase < 0) {
    print_negative_phase_error();
    return VANDRIX_ERROR_INPUT;
  }
  ErrorReportInput in;
  in.error = public_code;
  in.internal = internal;
  in.msglvl = c.msglvl;
  in.init_failed = cb && cb->debug_unit < 0;
  in.maxfct = value_or(c.maxfct);
  in.mnum = value_or(c.mnum);
  in.mtype = value_or(c.mtype);
  in.kind = c.kind;
  in.phase = c.phase;
  in.phase_executed = s.copies.phase;
  in.n = value_or(c.n);
  in.nrhs = value_or(c.nrhs);
  in.nnz_checked = static_cast<int>(s.nnz);
  in.nnz_compared = cb ? cb->nnz : 0;
  in.iparm = c.iparm;
  in.alloc_bytes = static_cast<std::int64_t>(alloc_bytes);
  in.total_kbytes = total_kbytes;
  if (cb) {
    in.analysis_n = cb->n;
    in.analysis_mtype = cb->mtype;
    in.analysis_maxfct = cb->maxfct;
    in.preprocessing = cb->preprocessing;
    in.nproc = cb->nproc;
  }
  const int code = error_info_fc_(in);
  // The statistics report follows the error report at a positive message level.
  if (cb && c.msglvl > 0 && omp_get_thread_num() == 0) {
    StatisticsInput st;
    st.phase = c.phase;
    st.nrhs = value_or(c.nrhs);
    const int n = value_or(c.n);
    if (c.ia && n >= 1 && internal != structure_ia_first && internal != structure_ia_decreasing &&
        internal != structure_row_too_long)
      st.ia = std::span<const int>(c.ia, static_cast<std::size_t>(n) + 1);
    st.cb = cb;
    st.iparm = c.iparm;
    statistics_fc_(st);
  }
  return code;
}

// Phase -22 on a slot that holds a factor (selinv/entry.h); a factor the inversion could
// not restore leaves the slot empty.
int selected_inversion_stage(const CallState& s, control_block& cb, factor_slot& slot) {
  const Call& c = s.c;
  const auto* store = static_cast<const AnalysisStore*>(handle_slot(c.pt, slot_symbolic));
  struct Pattern {
    PatternFingerprint analysed;
    int n;
    const int* ia;
    const int* ja;
  } pattern{{store->pattern_nnz, store->pattern_hash}, value_or(c.n), c.ia, c.ja};
  selinv::PhaseRequest r;
  r.store = store;
  r.factor = reinterpret_cast<NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
  r.analysed_kind = cb.kind;
  r.analysed_n = cb.n;
  r.analysed_nnz = store->pattern_nnz >= 0 ? store->pattern_nnz : cb.nnz;
  r.nproc = cb.nproc;
  // A factor made out of core has no values in memory, whatever iparm(50) says now.
  r.ooc_level = r.factor->out_of_core ? 1 : cb.ooc_level;
  r.mtype = c.mtype;
  r.n = c.n;
  r.a = c.a;
  r.ia = const_cast<int*>(c.ia);  // rewritten only for the full-storage output (iparm(37) = 1)
  r.ja = const_cast<int*>(c.ja);
  r.mode = s.options.selinv_mode;
  r.full_storage = s.options.selinv_full;
  r.msglvl = c.msglvl;
  r.check_pattern = [](const void* p) {
    const auto& q = *static_cast<const Pattern*>(p);
    return check_analysed_pattern(q.analysed, q.n, q.ia, q.ja);
  };
  r.pattern_context = &pattern;
  const selinv::PhaseResult result = selinv::selected_inversion_phase(r);
  if (result.release_factor) release_factor(slot);
  cb.internal_error = result.internal;
  return result.error;
}

// Selected inversion needs an analysis and a factor in slot mnum; the iterative path handles
// its calls completely.
Outcome answer_at_the_door(CallState& s) {
  const Call& c = s.c;
  if (c.phase == VANDRIX_PHASE_SELECTED_INVERSION) {
    control_block* cb = get_call_counter(c.pt) != 0 ? handle_control_block(c.pt) : nullptr;
    factor_slot* table = handle_factor_table(c.pt);
    const int mnum = value_or(c.mnum);
    if (!cb || !table || !handle_slot(c.pt, slot_symbolic) || mnum < 1 || mnum > cb->maxfct ||
        !holds_factor(table[mnum - 1])) {
      if (cb) cb->internal_error = internal_no_analysis;
      return VANDRIX_ERROR_INPUT;
    }
    return selected_inversion_stage(s, *cb, table[mnum - 1]);
  }
  if (s.options.iterative == 1) return iterative_bridge(c);
  return std::nullopt;
}

// A new handle is set up; phase 0 releases a factor slot and phase -1 everything; an analysis
// call releases the previous analysis and sets up the new one.
Outcome prepare_handle(CallState& s) {
  const Call& c = s.c;
  void* pt = c.pt;
  const int maxfct = value_or(c.maxfct);
  if (get_call_counter(pt) == 0 && !handle_control_block(pt)) {
    // A handle that was never set up. A release holds nothing to release.
    if (c.phase <= 0) return 0;
    std::size_t bytes = 0;
    if (const int code = set_up_handle(pt, maxfct, bytes, s.kbytes_total)) {
      // What was allocated stays in the handle for phase -1 to release.
      s.cb = handle_control_block(pt);
      s.memory[0] = s.memory[1] = s.kbytes_total;
      return fail(s, VANDRIX_ERROR_MEMORY, code, bytes, s.kbytes_total);
    }
    s.cb = handle_control_block(pt);
    s.memory[0] = s.memory[1] = s.kbytes_total;
    reset_factor_table(handle_factor_table(pt), maxfct > 0 ? maxfct : 1);
    if (tens_digit(c.phase) == 1) {
      ini_basic_fc_(pt, c.msglvl, true, c.iparm, *s.cb, maxfct, handle_factor_table(pt), c.kind);
      s.options = read_call_options(c.iparm);  // the driver defaults may have been written
    }
    return std::nullopt;
  }
  s.cb = handle_control_block(pt);
  control_block* cb = s.cb;
  if (!cb) return fail(s, VANDRIX_ERROR_INPUT, internal_no_analysis);
  if (c.phase == VANDRIX_PHASE_RELEASE_FACTOR) {
    const int mnum = value_or(c.mnum);
    if (mnum < 1 || mnum > cb->maxfct) {
      cb->release_value() = 0;  // nothing was released
      cb->msglvl_flag = c.msglvl != 0 ? 1 : 0;
      return fail(s, VANDRIX_ERROR_INPUT, internal_release_slot);
    }
    release_factor(handle_factor_table(pt)[mnum - 1]);
    for (int k = 0; k < 3; ++k) s.stats.memory_kb[k] = 0, cb->memory_kb[k] = 0;
    // The clean summary names the factor slot released.
    cb->release_value() = mnum;
    cb->msglvl_flag = c.msglvl > 0 ? 1 : 0;
    return finish(s, nullptr);
  }
  if (c.phase == VANDRIX_PHASE_RELEASE_ALL || tens_digit(c.phase) == 1) {
    for (int k = 0; k < 3; ++k) s.stats.memory_kb[k] = 0;
    release_analysis(pt, cb, cb->maxfct > 0 ? cb->maxfct : 1);
    if (c.phase == VANDRIX_PHASE_RELEASE_ALL) {
      handle_release(handle_slot(pt, slot_factor_table));
      handle_release(handle_slot(pt, slot_control_block));
      set_call_counter(pt, 0);
      return 0;
    }
    // A new analysis: the table must hold this call's slots.
    if (maxfct > cb->maxfct && maxfct > 1) {
      const std::size_t bytes = sizeof(factor_slot) * static_cast<std::size_t>(maxfct);
      void* table = fits_in_memory(static_cast<double>(bytes)) ? handle_allocate(bytes) : nullptr;
      if (!table) return fail(s, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_fact_adr, 0), bytes);
      handle_release(handle_slot(pt, slot_factor_table));
      handle_slot(pt, slot_factor_table) = table;
    }
    const int table_slots = std::max(maxfct, std::max(cb->maxfct, 1));
    ini_basic_fc_(pt, c.msglvl, false, c.iparm, *cb, maxfct, handle_factor_table(pt), c.kind);
    s.options = read_call_options(c.iparm);  // the driver defaults may have been written
    reset_factor_table(handle_factor_table(pt), table_slots);
  }
  return std::nullopt;
}

// The input check against the handle, then what the numerical phases need of the call before
// anything reads its arrays: the analysed pattern, room for the solve, a known solve code and
// finite values.
Outcome check_call(CallState& s) {
  const Call& c = s.c;
  control_block* cb = s.cb;
  if (c.phase <= 0 && c.phase != VANDRIX_PHASE_RELEASE_FACTOR && c.phase != VANDRIX_PHASE_RELEASE_ALL)
    return fail(s, VANDRIX_ERROR_INPUT, internal_phase_out_of_range);

  // The entry count: this call's for the analysis and factorization phases, the recorded
  // one for the solve. ia(n+1) is read only for a usable n.
  const int n = s.n = value_or(c.n);
  // A numerical phase counts on from the figures of the handle's analysis.
  if (c.phase >= 20)
    for (int k = 0; k < 3; ++k) s.memory[k] = cb->memory_kb[k];
  std::int64_t nnz = 0;
  if (c.phase < 30) {
    if (c.ia && n >= 1) nnz = static_cast<std::int64_t>(c.ia[n]) - 1;
  } else {
    nnz = cb->nnz;
  }
  s.nnz = nnz;

  CallArguments args;
  args.maxfct = value_or(c.maxfct);
  args.mnum = value_or(c.mnum);
  args.mtype = value_or(c.mtype);
  args.kind = c.kind;
  args.phase = c.phase;
  args.n = n;
  args.nrhs = value_or(c.nrhs);
  args.nnz = nnz;
  args.msglvl = c.msglvl;
  args.ia = c.ia;
  args.ja = c.ja;
  args.a = c.a;
  args.b = c.b;
  args.x = c.x;
  args.perm = c.perm;
  // A numerical phase needs an analysis.
  if (c.phase >= 20 && !handle_slot(c.pt, slot_symbolic)) return fail(s, VANDRIX_ERROR_INPUT, internal_no_analysis);
  const int code = check_input_fc_(c.pt, args, s.copies, s.options, s.stats, *cb, s.stage_flags);
  const core::MatrixKind& kind = s.copies.kind;
  if (code == 99) {
    // A diagonal matrix was solved by the input check: its solution must be finite too.
    if (c.phase % 10 == 3 && !vectors_finite(kind, n, value_or(c.nrhs), static_cast<const double*>(c.x)))
      return fail(s, VANDRIX_ERROR_ZERO_PIVOT, internal_solution_not_finite);
    cb->internal_error = 0;
    return 0;
  }
  if (code != 0) return fail(s, VANDRIX_ERROR_INPUT, code);
  // The numerical phases index with the analysed pattern: a call whose ia or ja differ from
  // it is refused before anything reads them. The solve reads them only for its residuals.
  if (c.phase >= 20) {
    const auto* analysed = static_cast<const AnalysisStore*>(handle_slot(c.pt, slot_symbolic));
    const PatternFingerprint fp{analysed->pattern_nnz, analysed->pattern_hash};
    const bool reads_pattern = c.phase < 30 || (c.ia && c.ja);
    if (reads_pattern)
      if (const int changed = check_analysed_pattern(fp, n, c.ia, c.ja)) return fail(s, VANDRIX_ERROR_INPUT, changed);
  }
  // Work of the solve grows with n x nrhs: a count no memory can hold is refused before any
  // array of that size is made or any column of b is read.
  if (c.phase % 10 == 3) {
    const double values = static_cast<double>(n) * value_or(c.nrhs) * kind.values_per_entry();
    if (!fits_in_memory(2.0 * values * sizeof(double)))
      return fail(s, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_cgs_arr, 0),
                  static_cast<std::size_t>(std::min(values * sizeof(double), 9.0e18)));
  }
  if (tens_digit(c.phase) == 1) {
    if (nnz > 0x7fffffffLL) return fail(s, VANDRIX_ERROR_INPUT, structure_too_large);
    cb->nnz = static_cast<std::int32_t>(nnz);
  }
  cb->solve_phase_code = s.options.solve_phase;
  // A solve phase code the kind does not know is refused before anything runs.
  if (c.phase % 10 == 3 && !solve_phase_code_known(s.copies.kind, cb->solve_phase_code))
    return fail(s, VANDRIX_ERROR_INPUT, solve_code_refused);

  // A NaN or infinite value never reaches a factorization (phases 12 and 13 check before
  // their analysis, which would otherwise meet the value first).
  if (c.phase == 12 || c.phase == 13) {
    if (!matrix_values_finite(kind, n, nnz, static_cast<const double*>(c.a), c.ia, c.ja))
      return fail(s, VANDRIX_ERROR_ZERO_PIVOT, internal_values_not_finite);
    s.values_checked = true;
  }
  return std::nullopt;
}

// The analysis of phases 11, 12 and 13: the matching and scaling, the ordering, the symbolic
// factorization, the maps and schedules, then the memory the numerical phases will need.
Outcome matching_and_analysis(CallState& s) {
  const Call& c = s.c;
  if (tens_digit(c.phase) != 1) return std::nullopt;
  control_block* cb = s.cb;
  const int n = s.n;
  // The domain count of the analysis and the room of its domain list.
  const std::int64_t teams = static_cast<std::int64_t>(cb->nproc) * std::max(cb->mpp_nodes, 1);
  std::int64_t p = 1;
  while (p < teams) p *= 2;
  const int ooc = std::clamp(s.options.ooc_level, 0, 20);
  cb->ndomains = static_cast<int>(std::min<std::int64_t>(n, std::max<std::int64_t>(std::int64_t{1} << ooc, p)));
  cb->ddist_length = std::max(8 * cb->ndomains, 12) + 4;

  auto* store = new (std::nothrow) AnalysisStore;
  if (!store) return fail(s, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_struc_fi, 0));
  handle_slot(c.pt, slot_symbolic) = store;
  AnalysisInput ai;
  ai.kind = s.copies.kind;
  ai.n = n;
  ai.ia = c.ia;
  ai.ja = c.ja;
  ai.a = c.a;
  ai.user_perm = c.perm;
  ai.nrhs = std::max(value_or(c.nrhs), 1);
  ai.phase = c.phase;
  ai.options = &s.options;
  ai.stats = &s.stats;
  ai.caller_perm_out = c.perm;
  const PatternFingerprint fp = pattern_fingerprint(n, c.ia, c.ja);
  store->pattern_nnz = fp.nnz;
  store->pattern_hash = fp.hash;
  store->ooc_level = cb->ooc_level >= 1 ? cb->ooc_level : 0;
  if (const int failure = run_analysis(ai, *cb, *store)) {
    const int internal = cb->internal_error;
    // A failed analysis keeps nothing a numerical phase could use.
    delete store;
    handle_slot(c.pt, slot_symbolic) = nullptr;
    return fail(s, failure, internal);
  }
  // The report's times of the analysis: the graph, the ordering (with the matching and
  // scaling that prepare it), the symbolic factorization, and the maps and schedules.
  {
    const AnalysisStepTimes& t = last_analysis_step_times();
    double* rb = cb->real_block;
    rb[timer_fulladj] = t.graph;
    rb[timer_reorder] = t.matching + t.ordering;
    rb[timer_symbfct] = t.symbolic;
    rb[timer_parlist] = t.entry_map + t.schedules;
    for (int k : {timer_fulladj, timer_reorder, timer_symbfct, timer_parlist, timer_malloc}) s.stage_flags[k] = 1;
  }
  // Memory: what the analysis keeps, and the prediction of the numerical phases.
  const long long kept_kb = analysis_kilobytes(*store) + s.kbytes_total;
  int predicted_phase = 22;
  SlotAllocation estimate;
  factor_slot empty;
  reset_factor_slot(empty);
  long long predicted_kb = 0;
  if (fact_cgs_alloc_fc_(true, predicted_phase, std::max(value_or(c.nrhs), 1), estimate, *cb, empty)) {
    const long long vpe = cb->values_per_entry;
    if (estimate.factor_size != 0) predicted_kb += std::llabs(estimate.factor_size) * vpe * 8 / 1024 + 1;
    if (estimate.work_alloc != 0) predicted_kb += std::llabs(estimate.work_alloc) * 8 / 1024 + 1;
    if (estimate.cgs_size != 0) predicted_kb += estimate.cgs_size * 8 / 1024 + 1;
  }
  cb->integer_block[int_work_state] = unset_sentinel;
  // The peak of the analysis: what it keeps and the work areas its steps freed.
  set_memory_statistics(s, kept_kb + analysis_work_kilobytes(*cb), kept_kb, predicted_kb);
  if (c.phase == VANDRIX_PHASE_ANALYSIS) return finish(s, s.stage_flags);
  return std::nullopt;
}

// The factor of slot mnum, when the phase asks for it (a solve on a slot that holds no factor
// factors first).
Outcome factorization(CallState& s) {
  const Call& c = s.c;
  control_block* cb = s.cb;
  auto* store = static_cast<AnalysisStore*>(handle_slot(c.pt, slot_symbolic));
  factor_slot& slot = handle_factor_table(c.pt)[value_or(c.mnum) - 1];
  // A failed or skipped CGS/CG run marks the factor for renewal before the next accelerated
  // solve.
  const bool stale = cb->refine_method != 0 && cb->refactor_needed == 1;
  const int K = cb->refine_method;
  // The arrays the numerical phase holds: the factor values, the real work array and, for a
  // solve with CGS/CG, the work array of the iterations.
  SlotAllocation sizes;
  bool refactor = false;  // the slot holds no factor, or a phase 22 or 23 without CGS/CG
  {
    int phase = c.phase;
    const int keep = cb->refactor_needed;
    if (!fact_cgs_alloc_fc_(false, phase, std::max(value_or(c.nrhs), 1), sizes, *cb, slot))
      return fail(s, VANDRIX_ERROR_INPUT, structure_too_large);
    refactor = cb->refactor_needed == 1;
    cb->refactor_needed = keep;
  }
  const bool count_memory = s.options.memory_flag >= 0;
  const bool force = s.force_factorization;
  s.force_factorization = false;
  if (count_memory && sizes.cgs_size > 0 && !force) s.call_work_kb += sizes.cgs_size * 8 / 1024 + 1;
  // The reuse rule: a phase 22 or 23 with CGS/CG keeps the factor when the last solve found
  // the acceleration worthwhile (a cap above 4 and a non-negative iparm(20)); a solve keeps
  // it unless it is marked for renewal.
  if (tens_digit(c.phase) == 1 || force || !holds_factor(slot)) {
    s.factor_now = true;
  } else if (K < 0) {
    s.factor_now = (c.phase <= 29 && s.options.cg_outcome_on_entry < 0) || refactor || stale;
  } else if (c.phase >= 30) {
    s.factor_now = refactor || stale;
  } else {
    s.factor_now = cb->carried.cgs_max_iter <= 4 || s.options.cg_outcome_on_entry < 0 || refactor || stale;
  }
  if (!s.factor_now) {
    if (tens_digit(c.phase) == 2) {
      // The kept factor serves: the report shows a factorization of no time.
      cb->real_block[real_prepare_time] = 0.0;
      cb->real_block[real_factorization_time] = 0.0;
      cb->carried.factorization_time = 0.0;
      for (int k : {timer_a_to_lu, timer_numfct}) s.stage_flags[k] = 1;
      set_memory_statistics(s);
    }
    return std::nullopt;
  }
  // The layout is the analysis's: an out-of-core analysis is factored out of core only, at
  // the level it was analysed for (its domain count follows the level), an in-core one in
  // core only; any other iparm(50) is refused and the slot keeps its factor.
  if (store->ooc_level != std::max(cb->ooc_level, 0)) return fail(s, VANDRIX_ERROR_INPUT, internal_out_of_core_changed);
  if (!c.a) return fail(s, VANDRIX_ERROR_INPUT, structure_missing_array);
  if (!s.values_checked &&
      !matrix_values_finite(s.copies.kind, s.n, s.nnz, static_cast<const double*>(c.a), c.ia, c.ja)) {
    // The slot keeps no factor of earlier values that the caller has replaced.
    release_factor(slot);
    return fail(s, VANDRIX_ERROR_ZERO_PIVOT, internal_values_not_finite);
  }
  // iparm(21) = 2 or 3: the scaling is recomputed from this call's values.
  if ((c.phase == 22 || c.phase == 23) && (cb->bk_pivoting == 2 || cb->bk_pivoting == 3))
    if (const int r = recompute_scaling_stage(s.copies.kind, c.ia, c.ja, c.a, *cb, *store,
                                              handle_factor_table(c.pt), std::max(cb->maxfct, 1), value_or(c.mnum)))
      return fail(s, r, cb->internal_error);
  // A failed factorization leaves the slot empty: nothing can use a broken factor. The
  // factor taken out of the slot lets a selective refactorization keep its unchanged part.
  cb->selective_refactor = s.options.selective;
  auto* factor = take_factor(slot);
  if (!factor) return fail(s, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_fact_lu, 1));
  // The stage frame: the time since the last stage boundary goes between the stages; "A to
  // LU" is the interval just before the dispatch (the values are loaded inside it).
  const double t_open = open_stage(cb->real_block, false);
  const double t_fact = timer_vandrix_();
  cb->real_block[real_prepare_time] = t_fact - t_open;
  const int code = factorize_vandrix_(*store, *cb, s.options, c.a, c.ja, *factor);
  cb->carried.factorization_time = close_stage(cb->real_block, StageClock::factorization, t_fact, false) - t_fact;
  for (int k : {timer_a_to_lu, timer_numfct, timer_malloc}) s.stage_flags[k] = 1;
  if (code == 0) report_factor_size(s.options, s.stats, *cb, *store);
  s.stats.perturbed = cb->carried.perturbed_pivots;
  s.stats.positive = cb->positive_pivots;
  s.stats.negative = cb->negative_pivots;
  if (code != 0) {
    delete factor;
    if (code == unavailable_direct_path)
      return report_unavailable(unavailable_operation(unavailable_direct_path), c.msglvl);
    if (code == factorization_out_of_memory)
      return fail(s, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_fact_lu, 0));
    if (domain::out_of_core_file_code(code)) return fail(s, VANDRIX_ERROR_OOC_FILE, code);
    if (code == factorization_invalid_layout) return fail(s, VANDRIX_ERROR_INPUT, code);
    return fail(s, VANDRIX_ERROR_ZERO_PIVOT, code);
  }
  if (cb->settled.logdet_request == 1 && c.dparm) {
    s.stats.log_determinant = factor->log_determinant;
    // The phase of a complex determinant; the Hermitian kinds have a real one.
    if (s.copies.kind.complex && !s.copies.kind.hermitian)
      s.stats.log_determinant_phase = factor->log_determinant_phase;
  }
  if (cb->settled.nschur >= 1) {
    s.stats.schur_entries = static_cast<int>(std::min<std::int64_t>(factor->schur_entries, 2147483647));
    // Pivots perturbed inside the leading block make the trailing block the Schur complement
    // of a perturbed A11 (no refinement reaches it): the call says so (finish).
    s.perturbed_schur = factor->perturbed_pivots > 0;
    if (s.perturbed_schur && c.msglvl != 0)
      std::printf("[VANDRIX] *** Schur complement: %lld perturbed pivots in the leading block, the Schur block is "
                  "that of the perturbed matrix\n",
                  static_cast<long long>(factor->perturbed_pivots));
  }
  write_elimination_order(*store, *cb, *factor, s.options.change_marks, c.perm);
  set_factor_values(slot, factor);
  slot.marker = slot.values;
  // Two single-precision values share one 8-byte unit.
  slot.stored_values = static_cast<std::int64_t>(factor->lnz.size() + factor->unz.size() +
                                                 (factor->lnz32.size() + factor->unz32.size() + 1) / 2);
  slot.values_per_entry = factor->values_per_entry;
  cb->refactor_needed = 0;
  // Every factorization starts the CGS/CG cap afresh: the next solve measures it.
  cb->carried.cgs_max_iter = 4;
  cb->cgs_max_iter = 4;
  // Memory: the analysis's peak and what it keeps, then the factor values and the real work
  // array of the factorization and the solves in place of the analysis's estimate. With
  // iparm(9) < 0 the numerical phases leave the estimate as it was.
  if (count_memory)
    s.memory[2] = kilobytes(static_cast<std::size_t>(slot.stored_values) * sizeof(double)) +
                  kilobytes(static_cast<std::size_t>(std::max(cb->work_length, 0)) * sizeof(double));
  cb->integer_block[int_work_state] = 1;
  set_memory_statistics(s);
  return std::nullopt;
}

// The solve of phases 13, 23 and 33 with its refinement or CGS/CG iterations (solve_stage.h).
Outcome solve_and_refinement(CallState& s) {
  const Call& c = s.c;
  if (c.phase % 10 != 3) return std::nullopt;
  control_block* cb = s.cb;
  const core::MatrixKind& kind = s.copies.kind;
  if (!c.b || !c.x) return fail(s, VANDRIX_ERROR_INPUT, structure_missing_array);
  // A slot whose values phase -22 replaced by the selected inverse solves nothing.
  if (!s.factor_now) {
    const factor_slot& kept = handle_factor_table(c.pt)[value_or(c.mnum) - 1];
    if (reinterpret_cast<const NumericFactor*>(static_cast<std::uintptr_t>(kept.values))->selected_inverse)
      return fail(s, VANDRIX_ERROR_INPUT, selinv::selinv_solve_on_inverse);
  }
  // Phase 33 on a kept factor: a positive iparm(14) on entry counts as perturbed pivots, so
  // that the caller can ask for refinement of a factor it knows to be inexact.
  if (c.phase == VANDRIX_PHASE_SOLVE && !s.factor_now) {
    const int entry = s.options.perturbed_on_entry;
    if (static_cast<std::int64_t>(entry) + cb->carried.perturbed_pivots == 0) {
      s.stats.perturbed = 0;
      cb->carried.perturbed_pivots = 0;
    } else if (entry > 0) {
      cb->carried.perturbed_pivots = entry;
    }
    cb->perturbed_pivots = cb->carried.perturbed_pivots;
  }
  // The right-hand sides as the solve reads them: n rows, or the rows of a compact partial
  // solve; a NaN or infinity there is bad input, and one in the solution a failure.
  const std::int64_t rows = cb->settled.partial_solve_mode >= 2 ? cb->partial_rows[0] : s.n;
  if (!vectors_finite(kind, rows, value_or(c.nrhs), static_cast<const double*>(c.b)))
    return fail(s, VANDRIX_ERROR_INPUT, internal_rhs_not_finite);
  const factor_slot& slot = handle_factor_table(c.pt)[value_or(c.mnum) - 1];
  SolvePhaseInput si;
  si.store = static_cast<AnalysisStore*>(handle_slot(c.pt, slot_symbolic));
  si.cb = cb;
  si.factor = reinterpret_cast<const NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
  si.phase = c.phase;
  si.nrhs = value_or(c.nrhs);
  si.options = &s.options;
  si.stats = &s.stats;
  si.ia = c.ia;
  si.ja = c.ja;
  si.a = c.a;
  si.b = c.b;
  si.x = c.x;
  si.reused_factor = !s.factor_now;
  const double t_solve = omp_get_wtime();
  cb->real_block[real_solve_time] = 0.0;
  cb->real_block[real_refine_time] = 0.0;
  SolvePhaseResult solved = solve_phase_vandrix_(si);
  // CGS/CG that failed on a kept factor in phase 23 runs once more with a fresh one.
  if (solved.error == VANDRIX_ERROR_ZERO_PIVOT && solved.internal == internal_cgs_failed && si.reused_factor &&
      cb->refine_method >= 1 && c.phase <= 29) {
    s.force_factorization = true;
    if (Outcome end = factorization(s)) return *end;
    const factor_slot& fresh = handle_factor_table(c.pt)[value_or(c.mnum) - 1];
    si.factor = reinterpret_cast<const NumericFactor*>(static_cast<std::uintptr_t>(fresh.values));
    si.reused_factor = false;
    solved = solve_phase_vandrix_(si);
  }
  if (solved.error != 0) return fail(s, solved.error, solved.internal);
  // The report's times: the substitutions, and the CGS/CG or refinement iterations around
  // them.
  s.stage_flags[timer_solve] = 1;
  s.stage_flags[timer_malloc] = 1;
  if (cb->refine_method != 0) {
    cb->real_block[real_refine_time] = std::max(0.0, omp_get_wtime() - t_solve - cb->real_block[real_solve_time]);
    s.stage_flags[timer_cgs] = 1;
  } else if (cb->refine_steps > 0) {
    s.stage_flags[timer_cgs] = 1;
  }
  // The refinement work array of this call: the saved right-hand side or residual, the
  // product and correction (and the separate solution with iparm(8) < 0), the mat-vec work.
  if (cb->refine_method == 0 && s.options.memory_flag >= 0 &&
      (cb->carried.perturbed_pivots > 0 || s.options.refinement.max_steps != 0)) {
    const long long k = s.options.refinement.max_steps < 0 ? (cb->symmetric_storage == 1 ? 5 : 3) : 2;
    const long long doubles =
        (k * s.n + 2LL * std::max(cb->nproc, 1)) * std::max(value_or(c.nrhs), 1) * kind.values_per_entry();
    s.call_work_kb += doubles * 8 / 1024 + 1;
  }
  set_memory_statistics(s);
  if (!vectors_finite(kind, rows, value_or(c.nrhs), static_cast<const double*>(c.x)))
    return fail(s, VANDRIX_ERROR_ZERO_PIVOT, internal_solution_not_finite);
  return std::nullopt;
}

int road(CallState& s) {
  if (Outcome end = answer_at_the_door(s)) return *end;
  if (Outcome end = prepare_handle(s)) return *end;
  if (Outcome end = check_call(s)) return *end;
  if (Outcome end = matching_and_analysis(s)) return *end;
  if (Outcome end = factorization(s)) return *end;
  if (Outcome end = solve_and_refinement(s)) return *end;
  return finish(s, s.stage_flags);
}

}  // namespace

int sequence_call(const Call& c) {
  CallState s(c);
  s.options = read_call_options(c.iparm);
  // The write-back also runs when a step throws (the entry turns the exception into a code).
  struct PublishAtEnd {
    const CallState& s;
    ~PublishAtEnd() { publish_statistics(s); }
  } publish_at_end{s};
  return road(s);
}

}  // namespace vdx::driver
