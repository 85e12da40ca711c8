// Binds the symbolic factor and the entry-to-factor map of a phase-11 analysis to an LU driver
// context, as the factorization phase does (factor/factor_context.h): the L and U slots, and
// the row map and scaling factors when the analysis scaled the matrix.
#pragma once

#include "driver/analysis.h"
#include "factor/factor_context.h"
#include "factor/lu_sequential.h"

namespace vdx::test {

template <class T>
void bind_entry_map(factor::LuSequentialContext<T>& c, const driver::AnalysisStore& s) {
  factor::bind_factor_inputs(c, s, -1, c.nschur, c.changed_columns);
  c.u_map_ptr = s.u_map_ptr;
  if (!s.map_row.empty()) {
    c.map_row = s.map_row;
    c.scaling = s.scaling_factors;
  }
}

}  // namespace vdx::test
