// The factor-slot and work-array rules of the numerical steps: before every numerical step
// the sequencer asks fact_cgs_alloc_fc_ whether the factor slot and the work arrays must be
// (re)allocated and how large they are; clean_fact_fc_ empties a slot.
#pragma once

#include <cstdint>

#include "driver/control_block.h"

namespace vdx::driver {

// What fact_cgs_alloc_fc_ asks of the front end. A positive size asks for that many values,
// a negative size for releasing the old array and allocating |size| values, 0 for keeping
// what is there.
struct SlotAllocation {
  std::int64_t factor_size = 0;  // in 8-byte units per value entry (times values_per_entry)
  std::int64_t cgs_size = 0;     // values of the CGS/CG work array (slot 10)
  std::int64_t work_alloc = 0;   // values of the real work array (slot 9)
};

}  // namespace vdx::driver

// estimate: false before a numerical step, true for the memory prediction after an
// analysis. phase may turn from 33 into 23 when the slot holds no factor. Writes
// values_per_entry, work_length, refactor_needed, cgs_work_size and the work-array state.
// Returns false when a size does not fit the 32-bit control words (nothing is then asked).
bool fact_cgs_alloc_fc_(bool estimate, int& phase, int nrhs, vdx::driver::SlotAllocation& out,
                        vdx::driver::control_block& cb, const vdx::driver::factor_slot& slot);

// Empties a factor slot: words 0, 2, 3, 4, 5 := 0 and word 1 := the empty marker. The values
// are not released here; the front end does that first.
void clean_fact_fc_(vdx::driver::factor_slot& slot);
