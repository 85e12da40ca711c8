// The call front end: owns the handle. It sets the handle up on the first call, releases
// factor slots (phase 0) and whole analyses (phase -1, and before every new analysis),
// checks the input of every call against the handle, and runs the stages of the phase.
//
// The stages behind it (analysis, factorization, solve, the iterative path and selected
// inversion) answer "not available" in this build; the lifecycle of the handle and every
// input check are complete.
#include "driver/front_end.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "driver/diagonal_path.h"
#include "driver/dumps.h"
#include "driver/factorization.h"
#include "driver/solve_stage.h"
#include "driver/sequencer.h"
#include "driver/statistics.h"
#include "driver/error_report.h"
#include "driver/handle_memory.h"
#include "driver/input_check.h"
#include "driver/parameters.h"
#include "driver/unavailable.h"
#include "driver/value_checks.h"
#include "selinv/entry.h"

namespace vdx::driver {
namespace {

int tens_digit(int phase) { return (phase / 10) % 10; }

// Frees every factor of the table and every analysis array of slots 4..19.
void release_analysis(void* pt, control_block* cb, std::int64_t maxfct) {
  factor_slot* table = handle_factor_table(pt);
  if (table)
    for (std::int64_t k = 0; k < maxfct; ++k) release_factor(table[k]);
  for (int slot = 19; slot >= slot_struc_s0; --slot) {
    if (slot == slot_optional_16) continue;
    void*& p = handle_slot(pt, static_cast<HandleSlot>(slot));
    if (slot == slot_symbolic) {
      // The analysis lives in slot 7 as one object.
      if (p && !holds_sentinel(p)) delete static_cast<AnalysisStore*>(p);
      p = nullptr;
      continue;
    }
    handle_release(p);
  }
  if (cb) cb->integer_block[int_work_state] = unset_sentinel;
}

// Sets an empty handle up: control block (slot 1) and factor table (slot 3).
// Returns 0 or the internal code of the allocation that failed; bytes receives its size.
int set_up_handle(void* pt, int maxfct, std::size_t& bytes, long long& kbytes_total) {
  for (int slot = slot_factor_table; slot <= 19; ++slot)
    if (slot != slot_optional_16) handle_slot(pt, static_cast<HandleSlot>(slot)) = nullptr;
  bytes = sizeof(control_block);
  void* cb = handle_allocate(bytes);
  if (!cb) return allocation_failure_code(mem_basic, 0);
  handle_slot(pt, slot_control_block) = cb;
  bytes = sizeof(factor_slot) * static_cast<std::size_t>(maxfct > 0 ? maxfct : 1);
  void* table = fits_in_memory(static_cast<double>(bytes)) ? handle_allocate(bytes) : nullptr;
  if (!table) return allocation_failure_code(mem_fact_adr, 0);
  handle_slot(pt, slot_factor_table) = table;
  kbytes_total = static_cast<long long>(bytes / 1024 + 4);
  return 0;
}

struct Call {
  void* pt;
  const int* maxfct;
  const int* mnum;
  const int* mtype;
  int phase;
  const int* n;
  void* a;
  const int* ia;
  const int* ja;
  int* perm;
  const int* nrhs;
  int* iparm;
  int msglvl;
  void* b;
  void* x;
  double* dparm;
};

int value_or(const int* p, int fallback = 0) { return p ? *p : fallback; }

// Kilobytes the analysis keeps in the handle.
long long analysis_kilobytes(const AnalysisStore& s) {
  const analysis::SymbolicFactor& f = s.symbolic;
  std::size_t bytes = sizeof(AnalysisStore);
  auto add = [&bytes](const auto& v) { bytes += v.size() * sizeof(v[0]); };
  add(f.perm), add(f.invp), add(f.colcnt), add(f.xsuper), add(f.snode), add(f.sparent), add(f.nmod);
  add(f.pnlsch), add(f.ddist), add(f.xlindx), add(f.lindx), add(f.xlnz), add(f.xunz), add(f.final_sep_rows);
  add(f.solve_partial_map), add(f.partial_index), add(s.xadj), add(s.adjncy), add(s.partial_map);
  add(s.map_ptr), add(s.u_map_ptr), add(s.map_entry), add(s.map_row), add(s.map_pos);
  add(s.queue_start), add(s.update_ptr), add(s.update_list), add(s.update_rows);
  return kilobytes(bytes);
}

// iparm(15), iparm(16), iparm(17) and control words 74..76.
void set_memory_statistics(int* iparm, control_block& cb, long long peak, long long kept, long long numerical) {
  const long long values[3] = {peak, kept, numerical};
  for (int k = 0; k < 3; ++k) {
    const int v = static_cast<int>(std::min<long long>(values[k], 2147483647));
    iparm_ref(iparm, IparmIndex::mem_analysis, k) = v;
    cb.memory_kb[k] = v;
  }
}

// The end of a successful call: the statistics report at a nonzero message level.
void finish_call(const Call& c, control_block& cb, int* stage_flags) {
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
    statistics_fc_(in);
  }
}

// The failure exit: the error report (at a nonzero message level) and the code returned.
int fail(const Call& c, control_block* cb, int public_code, int internal, const CallCopies& copies,
         std::int64_t nnz_checked, std::size_t alloc_bytes = 0, long long total_kbytes = 0) {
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
  in.phase = c.phase;
  in.phase_executed = copies.phase;
  in.n = value_or(c.n);
  in.nrhs = value_or(c.nrhs);
  in.nnz_checked = static_cast<int>(nnz_checked);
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
int selected_inversion_stage(const Call& c, control_block& cb, factor_slot& slot) {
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
  r.analysed_mtype = cb.mtype;
  r.analysed_n = cb.n;
  r.analysed_nnz = store->pattern_nnz >= 0 ? store->pattern_nnz : cb.nnz;
  r.nproc = cb.nproc;
  r.ooc_level = cb.ooc_level;
  r.mtype = c.mtype;
  r.n = c.n;
  r.a = c.a;
  r.ia = const_cast<int*>(c.ia);  // rewritten only for the full-storage output (iparm(37) = 1)
  r.ja = const_cast<int*>(c.ja);
  r.mode = iparm_get(c.iparm, IparmIndex::selinv_mode);
  r.full_storage = iparm_get(c.iparm, IparmIndex::selinv_full);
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

int front_end(const Call& c) {
  CallCopies copies;
  void* pt = c.pt;
  int* iparm = c.iparm;

  // Selected inversion needs an analysis and a factor in slot mnum.
  if (c.phase == VANDRIX_PHASE_SELECTED_INVERSION) {
    control_block* cb = get_call_counter(pt) != 0 ? handle_control_block(pt) : nullptr;
    factor_slot* table = handle_factor_table(pt);
    const int mnum = value_or(c.mnum);
    if (!cb || !table || !handle_slot(pt, slot_symbolic) || mnum < 1 || mnum > cb->maxfct ||
        !holds_factor(table[mnum - 1])) {
      if (cb) cb->internal_error = internal_no_analysis;
      return VANDRIX_ERROR_INPUT;
    }
    return selected_inversion_stage(c, *cb, table[mnum - 1]);
  }

  // The iterative path handles its calls completely.
  if (iparm_get(iparm, IparmIndex::iterative) == 1)
    return report_unavailable(unavailable_operation(unavailable_iterative_path), c.msglvl);

  control_block* cb = nullptr;
  long long kbytes_total = 0;
  if (get_call_counter(pt) == 0 && !handle_control_block(pt)) {
    // A handle that was never set up. A release holds nothing to release.
    if (c.phase <= 0) return 0;
    std::size_t bytes = 0;
    if (const int code = set_up_handle(pt, value_or(c.maxfct), bytes, kbytes_total)) {
      // What was allocated stays in the handle for phase -1 to release.
      return fail(c, handle_control_block(pt), VANDRIX_ERROR_MEMORY, code, copies, 0, bytes, kbytes_total);
    }
    cb = handle_control_block(pt);
    reset_factor_table(handle_factor_table(pt), value_or(c.maxfct) > 0 ? value_or(c.maxfct) : 1);
    if (tens_digit(c.phase) == 1)
      ini_basic_fc_(pt, c.msglvl, true, iparm, *cb, value_or(c.maxfct), handle_factor_table(pt), value_or(c.mtype));
  } else {
    cb = handle_control_block(pt);
    if (!cb) return fail(c, nullptr, VANDRIX_ERROR_INPUT, internal_no_analysis, copies, 0);
    if (c.phase == VANDRIX_PHASE_RELEASE_FACTOR) {
      const int mnum = value_or(c.mnum);
      if (mnum < 1 || mnum > cb->maxfct) {
        cb->release_value() = 0;  // nothing was released
        cb->msglvl_flag = c.msglvl != 0 ? 1 : 0;
        return fail(c, cb, VANDRIX_ERROR_INPUT, internal_release_slot, copies, 0);
      }
      release_factor(handle_factor_table(pt)[mnum - 1]);
      for (int k = 0; k < 3; ++k) iparm_ref(iparm, IparmIndex::mem_analysis, k) = 0, cb->memory_kb[k] = 0;
      // The clean summary names the factor slot released.
      cb->release_value() = mnum;
      cb->msglvl_flag = c.msglvl > 0 ? 1 : 0;
      finish_call(c, *cb, nullptr);
      return 0;
    }
    if (c.phase == VANDRIX_PHASE_RELEASE_ALL || tens_digit(c.phase) == 1) {
      for (int k = 0; k < 3; ++k) iparm_ref(iparm, IparmIndex::mem_analysis, k) = 0;
      const int maxfct = cb->maxfct > 0 ? cb->maxfct : 1;
      release_analysis(pt, cb, maxfct);
      if (c.phase == VANDRIX_PHASE_RELEASE_ALL) {
        handle_release(handle_slot(pt, slot_factor_table));
        handle_release(handle_slot(pt, slot_control_block));
        set_call_counter(pt, 0);
        return 0;
      }
      // A new analysis: the table must hold this call's slots.
      if (value_or(c.maxfct) > cb->maxfct && value_or(c.maxfct) > 1) {
        const std::size_t bytes = sizeof(factor_slot) * static_cast<std::size_t>(value_or(c.maxfct));
        void* table = fits_in_memory(static_cast<double>(bytes)) ? handle_allocate(bytes) : nullptr;
        if (!table) return fail(c, cb, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_fact_adr, 0), copies, 0, bytes);
        handle_release(handle_slot(pt, slot_factor_table));
        handle_slot(pt, slot_factor_table) = table;
      }
      const int table_slots = std::max(value_or(c.maxfct), std::max(cb->maxfct, 1));
      ini_basic_fc_(pt, c.msglvl, false, iparm, *cb, value_or(c.maxfct), handle_factor_table(pt), value_or(c.mtype));
      reset_factor_table(handle_factor_table(pt), table_slots);
    }
  }
  if (c.phase <= 0 && c.phase != VANDRIX_PHASE_RELEASE_FACTOR && c.phase != VANDRIX_PHASE_RELEASE_ALL)
    return fail(c, cb, VANDRIX_ERROR_INPUT, internal_phase_out_of_range, copies, 0);

  // The entry count: this call's for the analysis and factorization phases, the recorded
  // one for the solve. ia(n+1) is read only for a usable n.
  std::int64_t nnz = 0;
  const int n = value_or(c.n);
  if (c.phase < 30) {
    if (c.ia && n >= 1) nnz = static_cast<std::int64_t>(c.ia[n]) - 1;
  } else {
    nnz = cb->nnz;
  }

  CallArguments args;
  args.maxfct = value_or(c.maxfct);
  args.mnum = value_or(c.mnum);
  args.mtype = value_or(c.mtype);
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
  if (c.phase >= 20 && !handle_slot(pt, slot_symbolic))
    return fail(c, cb, VANDRIX_ERROR_INPUT, internal_no_analysis, copies, nnz);
  int stage_flags[stage_flag_count];
  const int code = check_input_fc_(pt, args, copies, iparm, *cb, stage_flags);
  if (code == 99) {
    // A diagonal matrix was solved by the input check: its solution must be finite too.
    if (c.phase % 10 == 3 && !vectors_finite(value_or(c.mtype), n, value_or(c.nrhs), static_cast<const double*>(c.x)))
      return fail(c, cb, VANDRIX_ERROR_ZERO_PIVOT, internal_solution_not_finite, copies, nnz);
    cb->internal_error = 0;
    return 0;
  }
  if (code != 0) return fail(c, cb, VANDRIX_ERROR_INPUT, code, copies, nnz);
  // The numerical phases index with the analysed pattern: a call whose ia or ja differ from
  // it is refused before anything reads them. The solve reads them only for its residuals.
  if (c.phase >= 20) {
    const auto* analysed = static_cast<const AnalysisStore*>(handle_slot(pt, slot_symbolic));
    const PatternFingerprint fp{analysed->pattern_nnz, analysed->pattern_hash};
    const bool reads_pattern = c.phase < 30 || (c.ia && c.ja);
    if (reads_pattern)
      if (const int changed = check_analysed_pattern(fp, n, c.ia, c.ja))
        return fail(c, cb, VANDRIX_ERROR_INPUT, changed, copies, nnz);
  }
  // Work of the solve grows with n x nrhs: a count no memory can hold is refused before any
  // array of that size is made or any column of b is read.
  if (c.phase % 10 == 3) {
    const double values = static_cast<double>(n) * value_or(c.nrhs) * (is_real_matrix_kind(cb->mtype) ? 1 : 2);
    if (!fits_in_memory(2.0 * values * sizeof(double)))
      return fail(c, cb, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_cgs_arr, 0), copies, nnz,
                  static_cast<std::size_t>(std::min(values * sizeof(double), 9.0e18)));
  }
  if (tens_digit(c.phase) == 1) {
    if (nnz > 0x7fffffffLL) return fail(c, cb, VANDRIX_ERROR_INPUT, structure_too_large, copies, nnz);
    cb->nnz = static_cast<std::int32_t>(nnz);
  }
  cb->solve_phase_code = iparm_get(iparm, IparmIndex::solve_phase);
  // A solve phase code the kind does not know is refused before anything runs.
  if (c.phase % 10 == 3 && !solve_phase_code_known(cb->mtype, cb->solve_phase_code))
    return fail(c, cb, VANDRIX_ERROR_INPUT, solve_code_refused, copies, nnz);

  // A NaN or infinite value never reaches a factorization (phases 12 and 13 check before
  // their analysis, which would otherwise meet the value first).
  bool values_checked = false;
  if (c.phase == 12 || c.phase == 13) {
    if (!matrix_values_finite(args.mtype, n, nnz, static_cast<const double*>(c.a), c.ia, c.ja))
      return fail(c, cb, VANDRIX_ERROR_ZERO_PIVOT, internal_values_not_finite, copies, nnz);
    values_checked = true;
  }
  if (tens_digit(c.phase) == 1) {
    // The domain count of the analysis and the room of its domain list.
    const std::int64_t teams = static_cast<std::int64_t>(cb->nproc) * std::max(cb->mpp_nodes, 1);
    std::int64_t p = 1;
    while (p < teams) p *= 2;
    const int ooc = std::clamp(iparm_get(iparm, IparmIndex::ooc_level), 0, 20);
    cb->ndomains = static_cast<int>(std::min<std::int64_t>(n, std::max<std::int64_t>(std::int64_t{1} << ooc, p)));
    cb->ddist_length = std::max(8 * cb->ndomains, 12) + 4;

    auto* store = new (std::nothrow) AnalysisStore;
    if (!store) return fail(c, cb, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_struc_fi, 0), copies, nnz);
    handle_slot(pt, slot_symbolic) = store;
    AnalysisInput ai;
    ai.mtype = cb->mtype;
    ai.n = n;
    ai.ia = c.ia;
    ai.ja = c.ja;
    ai.a = c.a;
    ai.user_perm = c.perm;
    ai.nrhs = std::max(value_or(c.nrhs), 1);
    ai.phase = c.phase;
    ai.iparm = iparm;
    ai.caller_perm_out = c.perm;
    const PatternFingerprint fp = pattern_fingerprint(n, c.ia, c.ja);
    store->pattern_nnz = fp.nnz;
    store->pattern_hash = fp.hash;
    if (const int failure = run_analysis(ai, *cb, *store)) {
      const int internal = cb->internal_error;
      // A failed analysis keeps nothing a numerical phase could use.
      delete store;
      handle_slot(pt, slot_symbolic) = nullptr;
      return fail(c, cb, failure, internal, copies, nnz);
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
      for (int k : {timer_fulladj, timer_reorder, timer_symbfct, timer_parlist}) stage_flags[k] = 1;
    }
    // Memory: what the analysis keeps, and the prediction of the numerical phases.
    const long long kept_kb = analysis_kilobytes(*store) + kbytes_total;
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
    set_memory_statistics(iparm, *cb, kept_kb, kept_kb, predicted_kb);
    if (c.phase == VANDRIX_PHASE_ANALYSIS) {
      finish_call(c, *cb, stage_flags);
      return 0;
    }
  }

  // The numerical part: factorize into slot mnum when the phase asks for it (a solve on a
  // slot that holds no factor factors first), then solve.
  auto* store = static_cast<AnalysisStore*>(handle_slot(pt, slot_symbolic));
  factor_slot& slot = handle_factor_table(pt)[value_or(c.mnum) - 1];
  // A failed or skipped CGS/CG run marks the factor for renewal before the next accelerated
  // solve.
  const bool stale = cb->refine_method != 0 && cb->refactor_needed == 1;
  const bool factor_now = tens_digit(c.phase) <= 2 || !holds_factor(slot) || stale;
  if (factor_now) {
    if (!factorization_available(cb->mtype)) {
      cb->internal_error = unavailable_direct_path;
      return report_unavailable(unavailable_operation(unavailable_direct_path), c.msglvl);
    }
    if (!c.a) return fail(c, cb, VANDRIX_ERROR_INPUT, structure_missing_array, copies, nnz);
    if (!values_checked && !matrix_values_finite(cb->mtype, n, nnz, static_cast<const double*>(c.a), c.ia, c.ja)) {
      // The slot keeps no factor of earlier values that the caller has replaced.
      release_factor(slot);
      return fail(c, cb, VANDRIX_ERROR_ZERO_PIVOT, internal_values_not_finite, copies, nnz);
    }
    // iparm(21) = 2 or 3: the scaling is recomputed from this call's values.
    if ((c.phase == 22 || c.phase == 23) && (cb->bk_pivoting == 2 || cb->bk_pivoting == 3))
      if (const int r = recompute_scaling_stage(c.ia, c.ja, c.a, *cb, *store, handle_factor_table(pt),
                                                std::max(cb->maxfct, 1), value_or(c.mnum)))
        return fail(c, cb, r, cb->internal_error, copies, nnz);
    // A failed factorization leaves the slot empty: nothing can use a broken factor. The
    // factor taken out of the slot lets a selective refactorization keep its unchanged part.
    cb->selective_refactor = iparm_get(iparm, IparmIndex::selective);
    auto* factor = take_factor(slot);
    if (!factor) return fail(c, cb, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_fact_lu, 1), copies, nnz);
    const double t_fact = omp_get_wtime();
    const int code = factorize_vandrix_(*store, *cb, c.a, c.ja, *factor, c.ia);
    cb->real_block[real_factorization_time] = omp_get_wtime() - t_fact;
    stage_flags[timer_numfct] = 1;
    if (code == 0) report_factor_size(iparm, *cb);
    iparm_ref(iparm, IparmIndex::perturbed) = cb->perturbed_pivots;
    iparm_ref(iparm, IparmIndex::positive) = cb->positive_pivots;
    iparm_ref(iparm, IparmIndex::negative) = cb->negative_pivots;
    if (code != 0) {
      delete factor;
      if (code == unavailable_direct_path)
        return report_unavailable(unavailable_operation(unavailable_direct_path), c.msglvl);
      if (code == factorization_out_of_memory)
        return fail(c, cb, VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_fact_lu, 0), copies, nnz);
      return fail(c, cb, VANDRIX_ERROR_ZERO_PIVOT, code, copies, nnz);
    }
    if (cb->logdet_request == 1 && c.dparm) {
      c.dparm[VANDRIX_DPARM_LOGDET - 1] = factor->log_determinant;
      if (cb->mtype == 3 || cb->mtype == 6 || cb->mtype == 13)
        c.dparm[VANDRIX_DPARM_LOGDET_PHASE - 1] = factor->log_determinant_phase;
    }
    if (cb->nschur >= 1)
      iparm_ref(iparm, IparmIndex::schur_entries) =
          static_cast<int>(std::min<std::int64_t>(factor->schur_entries, 2147483647));
    write_elimination_order(*store, *cb, *factor, iparm_get(iparm, IparmIndex::change_marks), c.perm);
    set_factor_values(slot, factor);
    slot.marker = slot.values;
    // Two single-precision values share one 8-byte unit.
    slot.stored_values = static_cast<std::int64_t>(factor->lnz.size() + factor->unz.size() +
                                                   (factor->lnz32.size() + factor->unz32.size() + 1) / 2);
    slot.values_per_entry = factor->values_per_entry;
    cb->refactor_needed = 0;
    // Memory: the analysis's peak and what it keeps, and the factor values this call holds
    // in place of the analysis's estimate (unless iparm(9) < 0 keeps the estimate).
    if (iparm_get(iparm, IparmIndex::memory_flag) >= 0)
      cb->memory_kb[2] = static_cast<std::int32_t>(
          std::min<long long>(kilobytes(static_cast<std::size_t>(slot.stored_values) * sizeof(double)), 2147483647));
    for (int k = 0; k < 3; ++k) iparm_ref(iparm, IparmIndex::mem_analysis, k) = cb->memory_kb[k];
  }
  if (c.phase % 10 == 3) {
    if (!solve_available(cb->mtype)) {
      cb->internal_error = unavailable_direct_path;
      return report_unavailable(unavailable_operation(unavailable_direct_path), c.msglvl);
    }
    if (!c.b || !c.x) return fail(c, cb, VANDRIX_ERROR_INPUT, structure_missing_array, copies, nnz);
    // A slot whose values phase -22 replaced by the selected inverse solves nothing.
    if (!factor_now && reinterpret_cast<const NumericFactor*>(static_cast<std::uintptr_t>(slot.values))->selected_inverse)
      return fail(c, cb, VANDRIX_ERROR_INPUT, selinv::selinv_solve_on_inverse, copies, nnz);
    // Phase 33 on a kept factor: a positive iparm(14) on entry counts as perturbed pivots, so
    // that the caller can ask for refinement of a factor it knows to be inexact.
    if (c.phase == VANDRIX_PHASE_SOLVE && !factor_now) {
      int& entry = iparm_ref(iparm, IparmIndex::perturbed);
      if (static_cast<std::int64_t>(entry) + cb->perturbed_pivots == 0) {
        entry = 0;
        cb->perturbed_pivots = 0;
      } else if (entry > 0) {
        cb->perturbed_pivots = entry;
      }
    }
    // The right-hand sides as the solve reads them: n rows, or the rows of a compact partial
    // solve; a NaN or infinity there is bad input, and one in the solution a failure.
    const std::int64_t rows = cb->partial_solve_mode >= 2 ? cb->partial_rows[0] : n;
    if (!vectors_finite(cb->mtype, rows, value_or(c.nrhs), static_cast<const double*>(c.b)))
      return fail(c, cb, VANDRIX_ERROR_INPUT, internal_rhs_not_finite, copies, nnz);
    // The solve with refinement or CGS/CG (solve_stage.h).
    SolvePhaseInput si;
    si.store = store;
    si.cb = cb;
    si.factor = reinterpret_cast<const NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
    si.phase = c.phase;
    si.nrhs = value_or(c.nrhs);
    si.iparm = iparm;
    si.ia = c.ia;
    si.ja = c.ja;
    si.a = c.a;
    si.b = c.b;
    si.x = c.x;
    si.reused_factor = !factor_now;
    const double t_solve = omp_get_wtime();
    cb->real_block[real_solve_time] = 0.0;
    const SolvePhaseResult solved = solve_phase_vandrix_(si);
    if (solved.error != 0) return fail(c, cb, solved.error, solved.internal, copies, nnz);
    // The report's times: the substitutions, and the CGS/CG iterations around them.
    stage_flags[timer_solve] = 1;
    if (cb->refine_method != 0) {
      cb->real_block[real_refine_time] =
          std::max(0.0, omp_get_wtime() - t_solve - cb->real_block[real_solve_time]);
      stage_flags[timer_cgs] = 1;
    }
    if (!vectors_finite(cb->mtype, rows, value_or(c.nrhs), static_cast<const double*>(c.x)))
      return fail(c, cb, VANDRIX_ERROR_ZERO_PIVOT, internal_solution_not_finite, copies, nnz);
  }
  finish_call(c, *cb, stage_flags);
  return 0;
}

}  // namespace
}  // namespace vdx::driver

extern "C" void vandrix_ccc_(void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase,
                             const int* n, void* a, const int* ia, const int* ja, int* perm, const int* nrhs,
                             int* iparm, const int* msglvl, void* b, void* x, int* error, double* dparm,
                             const std::int64_t* /*unset_sentinel*/) {
  using namespace vdx::driver;
  const Call c{pt, maxfct, mnum, mtype, *phase, n, a, ia, ja, perm, nrhs, iparm, msglvl ? *msglvl : 0, b, x, dparm};
  // The matrix dumps come first in every call with a nonzero tens digit, whatever follows.
  if ((c.phase >= 10 || c.phase <= -10) && mtype && n) {
    DumpMatrix dm;
    dm.mtype = *mtype;
    dm.phase = c.phase;
    dm.n = *n;
    dm.ia = ia;
    dm.ja = ja;
    dm.a = static_cast<const double*>(a);
    dm.b = static_cast<const double*>(b);
    write_matrix_dumps(dm);
  }
  *error = front_end(c);
  // The solution dump ends every solving call.
  if ((c.phase == 13 || c.phase == 23 || c.phase == 33) && mtype && n)
    write_solution_dump(*mtype, c.phase, *n, static_cast<const double*>(x));
}
