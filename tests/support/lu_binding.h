// Binds the entry-to-factor map of a phase-11 analysis to an LU driver context, as the
// factorization phase does: the L and U slots, and the row map and scaling factors when the
// analysis scaled the matrix.
#pragma once

#include "driver/analysis.h"
#include "factor/lu_sequential.h"

namespace vdx::test {

template <class T>
void bind_entry_map(factor::LuSequentialContext<T>& c, const driver::AnalysisStore& s) {
  c.map_ptr = s.map_ptr;
  c.u_map_ptr = s.u_map_ptr;
  c.map_pos = s.map_pos;
  c.map_entry = s.map_entry;
  if (!s.map_row.empty()) {
    c.map_row = s.map_row;
    c.scaling = s.scaling_factors;
  }
}

}  // namespace vdx::test
