// The inputs every supernodal factorization driver shares (L L^T, LU and LDL^T alike): the
// symbolic factor, the entry-to-factor map, the optional scaling, the trailing Schur block and
// the marks of a selective refactorization, with the two results every driver reports. Each
// driver's context derives from FactorContextBase and adds its own values, work arrays and
// statistics; bind_factor_inputs fills the shared part from an analysis.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/analysis_store.h"
#include "analysis/symbolic_factor.h"

namespace vdx::factor {

struct FactorContextBase {
  // --- Input ----------------------------------------------------------------------------
  // The symbolic factor of the analysis; each driver names the arrays it reads.
  analysis::SymbolicFactorView symbolic;
  // Entry-to-factor map (analysis/entry_map.h): the slots of column t are
  // map_ptr(t)..map_ptr(t+1)-1; slot s puts the caller's entry map_entry(s) at position
  // |map_pos(s)| of the factor values (a negative position: the entry lands transposed).
  std::span<const int> map_ptr;           // n + 1
  std::span<const std::int64_t> map_pos;  // one per slot
  std::span<const int> map_entry;         // one per slot
  // Optional scaling: map_row holds the input index of each slot's row, and scaling the
  // factors each driver documents. Empty: the values are loaded unscaled.
  std::span<const int> map_row;
  std::span<const double> scaling;
  int nschur = 0;  // order of the trailing Schur block (0: none)
  // Selective refactorization (selective_refactor.h): the column marks (n entries, updated in
  // place), or empty to factor in full.
  std::span<char> changed_columns;

  // --- Results --------------------------------------------------------------------------
  int error = 0;                   // the driver's code (0: success)
  std::int64_t schur_entries = 0;  // stored entries of the trailing Schur block
};

// Binds the symbolic factor and the entry map of an analysis: the first `entries` slots of
// the map (every slot when negative), the Schur order and the change marks. The scaling is
// left to each driver's rule.
inline void bind_factor_inputs(FactorContextBase& ctx, const analysis::AnalysisStore& store, std::int64_t entries = -1,
                               int nschur = 0, std::span<char> changed_columns = {}) {
  ctx.symbolic = store.symbolic.view();
  ctx.map_ptr = std::span<const int>(store.map_ptr);
  if (entries < 0) {
    ctx.map_pos = std::span<const std::int64_t>(store.map_pos);
    ctx.map_entry = std::span<const int>(store.map_entry);
  } else {
    ctx.map_pos = std::span<const std::int64_t>(store.map_pos.data(), static_cast<std::size_t>(entries));
    ctx.map_entry = std::span<const int>(store.map_entry.data(), static_cast<std::size_t>(entries));
  }
  ctx.nschur = nschur;
  ctx.changed_columns = changed_columns;
}

}  // namespace vdx::factor
