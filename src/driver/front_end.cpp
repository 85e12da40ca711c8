// The call front end: the body of the solver entry behind its argument checks. It writes the
// matrix dumps, hands the call to the phase sequencer and writes the solution dump; the
// handle's set-up and release live here beside it.
#include "driver/front_end.h"

#include <algorithm>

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
  // The record of the analysis's control words repeats words of the control block, which is
  // counted with the handle.
  std::size_t bytes = sizeof(AnalysisStore) - sizeof(analysis::AnalysisDecisions);
  auto add = [&bytes](const auto& v) { bytes += v.size() * sizeof(v[0]); };
  add(f.perm), add(f.invp), add(f.colcnt), add(f.xsuper), add(f.snode), add(f.sparent), add(f.nmod);
  add(f.pnlsch), add(f.ddist), add(f.xlindx), add(f.lindx), add(f.xlnz), add(f.xunz), add(f.final_sep_rows);
  add(f.solve_partial_map), add(f.partial_index), add(s.xadj), add(s.adjncy), add(s.partial_map);
  add(s.map_ptr), add(s.u_map_ptr), add(s.map_entry), add(s.map_row), add(s.map_pos);
  add(s.queue_start), add(s.update_ptr), add(s.update_list), add(s.update_rows);
  return kilobytes(bytes);
}

long long analysis_work_kilobytes(const control_block& cb) {
  const std::int64_t n = cb.n;
  const std::int64_t P = static_cast<std::int64_t>(std::max(cb.nproc, 1)) * std::max(cb.mpp_nodes, 1);
  const std::int64_t dl = cb.ddist_length;
  const std::int64_t adj = cb.adj_length;
  const std::int64_t d = std::max(cb.dense_columns, 0);
  const std::int64_t G = cb.block_size > 1 ? cb.block_size : 1;
  const std::int64_t maxsup = std::max(cb.maxsup, 1);
  const std::int64_t s = cb.nsuper + (d + maxsup - 1) / maxsup;
  const std::int64_t L = cb.lindx_length.get() * G;
  // Each area in int32 entries, a whole number of 8-byte units.
  auto kb = [](std::int64_t int32_entries) {
    return kilobytes(static_cast<std::size_t>(std::max<std::int64_t>(int32_entries, 0) / 2 * 2) * 4);
  };
  // Ordering arrays: permutations, domain list, labels and the partial-solve map.
  const std::int64_t ordering = 2 * P * n + 13 * n + dl + 24;
  // Adjacency work copy: the largest of what the ordering, the symbolic factorization and the
  // domain split ask of it.
  std::int64_t w = cb.preprocessing == 2 ? 5 : n + dl + adj + P + 3;
  w = std::max({w, 2 * n + 3, 2 * n + 2 * P * n + P + 1, 6 * static_cast<std::int64_t>(cb.ndomains) * n + 4 * n + 3,
                std::max(n, P * n), adj + cb.mpp_nodes + P + n});
  if (cb.symmetric_storage == 1) w = std::max<std::int64_t>(w, 2 * n + cb.offdiag_count + 1);
  const std::int64_t graph = adj + 2 * n + 17;
  const std::int64_t structure = 7 * s + d * s + L + 4 * n + 19;
  long long total = kb(ordering) + kb(w + 15) + kb(graph) + kb(structure);
  if (P > 1) total += kb(2 * L + 15);
  return total;
}

}  // namespace vdx::driver

extern "C" void vandrix_ccc_(void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase,
                             const int* n, void* a, const int* ia, const int* ja, int* perm, const int* nrhs,
                             int* iparm, const int* msglvl, void* b, void* x, int* error, double* dparm,
                             const std::int64_t* /*unset_sentinel*/) {
  using namespace vdx::driver;
  // The door of the direct path: the caller's code is decoded here, once, and every step of
  // the call takes the kind from here.
  const std::optional<vdx::core::MatrixKind> kind =
      mtype ? vdx::core::MatrixKind::decode(*mtype) : std::optional<vdx::core::MatrixKind>{};
  const Call c{pt, maxfct, mnum, mtype, *phase, n, a, ia, ja, perm, nrhs, iparm, msglvl ? *msglvl : 0, b, x, dparm,
               kind};
  // The matrix dumps come first in every call with a nonzero tens digit, whatever follows.
  if ((c.phase >= 10 || c.phase <= -10) && mtype && n) {
    DumpMatrix dm;
    dm.kind = kind;
    dm.phase = c.phase;
    dm.n = *n;
    dm.ia = ia;
    dm.ja = ja;
    dm.a = static_cast<const double*>(a);
    dm.b = static_cast<const double*>(b);
    write_matrix_dumps(dm);
  }
  *error = sequence_call(c);
  // The solution dump ends every solving call of the direct path.
  const bool iterative = iparm && iparm[VANDRIX_IPARM_ITERATIVE - 1] == 1;
  if ((c.phase == 13 || c.phase == 23 || c.phase == 33) && mtype && n && !iterative)
    write_solution_dump(kind, c.phase, *n, static_cast<const double*>(x));
}
