// The factor-slot and work-array rules of the numerical steps.
#include "driver/slot_allocation.h"

#include <cstdlib>
#include <optional>

#include "core/matrix_kind.h"
#include "refine/cgs.h"

using namespace vdx::driver;

bool fact_cgs_alloc_fc_(bool estimate, int& phase, int nrhs, SlotAllocation& out, control_block& cb,
                        const factor_slot& slot) {
  out = SlotAllocation{};
  // 1. Values per entry of the handle's kind.
  const int vpe = cb.kind.values_per_entry();
  // 2. Factor entries; the out-of-core and domain-split drivers keep their own storage.
  std::int64_t L = cb.lnz_length.get(), U = cb.unz_length.get();
  if ((!estimate && cb.ooc_level != 0) || cb.mpptest_mode == 1) L = U = 1;
  // 3. The factor slot. Two single-precision values share one 8-byte unit.
  const std::int64_t G = cb.max_group_lnz / 1024 + cb.max_group_unz / 1024;
  const std::int64_t S = cb.single_precision ? (L + U + 4) / 2 : L + U;
  const bool grouped = estimate || cb.ooc_level != 0;
  const int K = cb.refine_method;
  if (slot.marker == unset_sentinel) {
    if (phase == 33) phase = 23;
    out.factor_size = grouped ? G : S;
    cb.refactor_needed = 1;
  } else {
    if (slot.values == unset_sentinel || slot.values == 0) {
      out.factor_size = grouped ? G : S;
    } else if (slot.values_per_entry == vpe) {
      out.factor_size = 0;
    } else {
      out.factor_size = grouped ? -G : -S;
    }
    cb.refactor_needed = ((phase == 22 || phase == 23) && K == 0) ? 1 : 0;
  }
  // 4. The real work array of the factorization and the solves.
  const std::int64_t m = static_cast<std::int64_t>(cb.work_size) * vpe;
  std::int64_t length = m;
  std::int64_t& state = cb.integer_block[int_work_state];
  if (state == unset_sentinel) {
    out.work_alloc = m;
  } else if (cb.work_length >= m) {
    length = cb.work_length;
  } else {
    out.work_alloc = -m;
    state = unset_sentinel;
  }
  if (!store_int32_checked(cb.work_length, length)) return false;
  // 5. The CGS/CG work array.
  if (phase % 10 == 3 && K != 0) {
    // The CGS/CG vectors, the best iterate among them (refine/cgs.h).
    out.cgs_size = static_cast<std::int64_t>(vpe) * vdx::refine::cgs_work_length(cb.n, nrhs, cb.nproc);
    if (!store_int32_checked(cb.cgs_work_size, out.cgs_size)) return false;
  }
  // 6.
  cb.values_per_entry = vpe;
  return true;
}

void clean_fact_fc_(factor_slot& slot) { reset_factor_slot(slot); }
