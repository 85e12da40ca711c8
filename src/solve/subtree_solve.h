// The path of a one-right-hand-side solve: over the subtrees of the elimination tree (the
// scheme of llt_solve.h, detail::run_one_column) or on the calling thread alone.
//
// The subtree path runs when the analysis produced D > 1 subtrees, tree parallelism is
// allowed (iparm(25), no partial solve, not the domain-split test layout) and the subtree
// table describes independent subtrees:
//   - the D ranges ddist(2d-1)..ddist(2d) are ascending, disjoint supernode ranges;
//   - sepcol = xsuper(ddist(2D) + 1) is the first column after the last subtree;
//   - for a supernode J of subtree d, its last sep_rows(J) row-list entries are rows of the
//     separator part (>= sepcol), and every other off-diagonal row lies inside subtree d.
// Then no two subtrees write the same entry of the solve vector, and the buffers (one of n
// entries per subtree) are added in subtree order 1..D, so the bits of the solution do not
// depend on the number of threads. A table that fails a check gives the calling-thread path
// (never a wrong or racy solve).
//
// Threads: the subtree regions run on min(nproc, D) threads (at least 1).
#pragma once

#include "analysis/symbolic_factor.h"
#include "factor/factor_layout.h"

namespace vdx::solve {

struct SubtreePlan {
  int ndomains = 1;           // D handed to the one-column forms (1: calling thread)
  bool tree_parallel = false;
  int nproc = 1;              // threads of the subtree regions
  std::size_t buffer_length(int n) const noexcept {
    return tree_parallel ? static_cast<std::size_t>(ndomains) * static_cast<std::size_t>(n) : 1;
  }
};

// The plan for one solve. `allowed` folds the caller's switches (iparm(25), partial solve,
// layout mode).
SubtreePlan plan_subtree_solve(const factor::FactorShape& shape, const analysis::SymbolicFactorView& sym,
                               int ndomains, bool allowed, int nproc) noexcept;

// The independence checks above alone.
bool subtrees_independent(const factor::FactorShape& shape, const analysis::SymbolicFactorView& sym,
                          int ndomains) noexcept;

}  // namespace vdx::solve
