// The call front end: the body of the solver entry behind its argument checks. It writes the
// matrix dumps, hands the call to the phase sequencer and writes the solution dump; the
// handle's set-up and release live here beside it.
#include "driver/front_end.h"

#include "driver/analysis.h"
#include "driver/dumps.h"
#include "driver/error_report.h"
#include "driver/factorization.h"
#include "driver/handle_memory.h"
#include "driver/input_check.h"
#include "driver/sequencer.h"

namespace vdx::driver {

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
  *error = sequence_call(c);
  // The solution dump ends every solving call.
  if ((c.phase == 13 || c.phase == 23 || c.phase == 33) && mtype && n)
    write_solution_dump(*mtype, c.phase, *n, static_cast<const double*>(x));
}
