// The call front end: owns the handle. It sets the handle up on the first call, releases
// factor slots (phase 0) and whole analyses (phase -1, and before every new analysis),
// checks the input of every call against the handle, and runs the stages of the phase.
//
// The stages behind it (analysis, factorization, solve, the iterative path and selected
// inversion) answer "not available" in this build; the lifecycle of the handle and every
// input check are complete.
#include "driver/front_end.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/control_block.h"
#include "driver/error_report.h"
#include "driver/handle_memory.h"
#include "driver/input_check.h"
#include "driver/parameters.h"
#include "driver/unavailable.h"

namespace vdx::driver {
namespace {

int tens_digit(int phase) { return (phase / 10) % 10; }

// Frees every factor of the table and every analysis array of slots 4..19.
void release_analysis(void* pt, control_block* cb, std::int64_t maxfct) {
  factor_slot* table = handle_factor_table(pt);
  if (table) {
    for (std::int64_t k = 0; k < maxfct; ++k) {
      void* values = factor_values(table[k]);
      if (values) std::free(values);
      table[k].values = 0;
    }
  }
  for (int slot = 19; slot >= slot_struc_s0; --slot) {
    if (slot == slot_optional_16) continue;
    handle_release(handle_slot(pt, static_cast<HandleSlot>(slot)));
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
  void* table = handle_allocate(bytes);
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
};

int value_or(const int* p, int fallback = 0) { return p ? *p : fallback; }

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
  return error_info_fc_(in);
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
    const int kind = cb->mtype;
    if (kind == 2 || kind == 4 || kind == -4) return 0;
    return report_unavailable(unavailable_operation(unavailable_selected_inversion), c.msglvl);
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
      if (mnum < 1 || mnum > cb->maxfct) return fail(c, cb, VANDRIX_ERROR_INPUT, internal_release_slot, copies, 0);
      factor_slot& slot = handle_factor_table(pt)[mnum - 1];
      if (void* values = factor_values(slot)) std::free(values);
      reset_factor_slot(slot);
      for (int k = 0; k < 3; ++k) iparm_ref(iparm, IparmIndex::mem_analysis, k) = 0, cb->memory_kb[k] = 0;
      cb->internal_error = 0;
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
        void* table = handle_allocate(bytes);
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
    cb->internal_error = 0;
    return 0;
  }
  if (code != 0) return fail(c, cb, VANDRIX_ERROR_INPUT, code, copies, nnz);
  if (tens_digit(c.phase) == 1) {
    if (nnz > 0x7fffffffLL) return fail(c, cb, VANDRIX_ERROR_INPUT, structure_too_large, copies, nnz);
    cb->nnz = static_cast<std::int32_t>(nnz);
  }
  cb->solve_phase_code = iparm_get(iparm, IparmIndex::solve_phase);

  // The analysis and the numerical phases are the next stages to be built.
  cb->internal_error = unavailable_direct_path;
  return report_unavailable(unavailable_operation(unavailable_direct_path), c.msglvl);
}

}  // namespace
}  // namespace vdx::driver

extern "C" void vandrix_ccc_(void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase,
                             const int* n, void* a, const int* ia, const int* ja, int* perm, const int* nrhs,
                             int* iparm, const int* msglvl, void* b, void* x, int* error, double* /*dparm*/,
                             const std::int64_t* /*unset_sentinel*/) {
  using namespace vdx::driver;
  const Call c{pt, maxfct, mnum, mtype, *phase, n, a, ia, ja, perm, nrhs, iparm, msglvl ? *msglvl : 0, b, x};
  *error = front_end(c);
}
