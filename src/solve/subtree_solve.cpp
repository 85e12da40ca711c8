/*
 * Decides whether a one-column solve may run over the subtrees. The plan starts as the
 * calling-thread path and changes only when the caller's switch, the subtree count and the
 * independence checks all agree. Those checks read the symbolic tables alone, no factor values,
 * and the first violation ends them.
 */
#include "solve/subtree_solve.h"

#include <algorithm>

#include "solve/llt_solve.h"

namespace vdx::solve {

bool subtrees_independent(const factor::FactorShape& shape, const analysis::SymbolicFactorView& sym,
                          int ndomains) noexcept {
  const int n = shape.n, nsuper = shape.nsuper;
  if (ndomains < 2 || nsuper < 1) return false;
  if (!detail::subtree_layout_ok(shape, sym, ndomains,
                                 static_cast<std::size_t>(ndomains) * static_cast<std::size_t>(n)))
    return false;
  const int last_subtree = sym.ddist[static_cast<std::size_t>(2 * ndomains - 1)];
  if (last_subtree < 1 || last_subtree > nsuper) return false;
  // Supernode numbers are 1-based and the array 0-based: with a last subtree supernode of 6,
  // xsuper[6] is the first column of supernode 7.
  const int sepcol = shape.xsuper[static_cast<std::size_t>(last_subtree)];
  for (int d = 1; d <= ndomains; ++d) {
    const int first = sym.ddist[static_cast<std::size_t>(2 * d - 2)];
    const int last = sym.ddist[static_cast<std::size_t>(2 * d - 1)];
    if (first > last) continue;
    // Columns of subtree d: xsuper(first) .. xsuper(last + 1) - 1.
    const int lo = shape.first_column(first), hi = shape.last_column(last);
    for (int J = first; J <= last; ++J) {
      const auto rows = shape.row_list(J);
      const int nr = static_cast<int>(rows.size()), nc = shape.columns(J);
      const int sep = sym.final_sep_rows[static_cast<std::size_t>(J - 1)];
      for (int q = nc; q < nr; ++q) {
        const int r = rows[static_cast<std::size_t>(q)];
        // With nr = 7, nc = 3, sep = 2, positions 3 and 4 must lie in lo..hi, positions 5 and 6 in
        // sepcol..n.
        if (q >= nr - sep) {
          if (r < sepcol || r > n) return false;
        } else if (r < lo || r > hi) {
          return false;
        }
      }
    }
  }
  return true;
}

SubtreePlan plan_subtree_solve(const factor::FactorShape& shape, const analysis::SymbolicFactorView& sym,
                               int ndomains, bool allowed, int nproc) noexcept {
  SubtreePlan plan;
  if (!allowed || ndomains < 2 || !subtrees_independent(shape, sym, ndomains)) return plan;
  plan.ndomains = ndomains;
  plan.tree_parallel = true;
  // 8 threads for 3 subtrees give 3; 0 threads give 1.
  plan.nproc = std::max(1, std::min(nproc, ndomains));
  return plan;
}

}  // namespace vdx::solve
