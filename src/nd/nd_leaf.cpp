/*
 * Orders one small graph, by minimum degree or by reverse Cuthill-McKee, and writes each vertex's
 * position through its label into the block ending just before end. The minimum degree path
 * borrows controller workspace and shifts the graph to 1-based in place. The Cuthill-McKee path
 * reads the graph only and works in heap arrays, using the quicksort to order the neighbours of
 * each vertex. An empty graph returns 0 with nothing written.
 */
#include "nd/nd_leaf.h"

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "nd/mmd.h"

namespace vdx::nd {

using kit::kidx;

int MMDOrder_vandrix(kit::KitCtrl& ctrl, kit::KitGraph& graph, kidx* invp, kidx end) {
  const kidx n = graph.nvtxs;
  if (n <= 0) return 0;
  const std::int64_t m = graph.xadj[n];
  const std::int64_t block = static_cast<std::int64_t>(n) + 5;
  kidx* w = kit::idxwspacemalloc(ctrl, 6 * block);
  // Checked before the shift to 1-based, so an exhausted workspace leaves the graph unchanged.
  if (w == nullptr) return kit::kit_exhausted;
  // The minimum degree reads 1-based lists.
  for (std::int64_t p = 0; p < m; ++p) ++graph.adjncy[p];
  for (kidx i = 0; i <= n; ++i) ++graph.xadj[i];
  const std::size_t un = static_cast<std::size_t>(n);
  std::span<int> perm(w, un), iperm(w + block, un);
  MmdWork work{std::span<int>(w + 2 * block, un), std::span<int>(w + 3 * block, un),
                         std::span<int>(w + 4 * block, un), std::span<int>(w + 5 * block, un)};
  MmdControl control;
  control.delta = 1;
  control.maxint = 1073741824;
  const int rc = gepmmd_vandrix_(n, std::span<const int>(graph.xadj, un + 1),
                                           std::span<int>(graph.adjncy, static_cast<std::size_t>(m)), control,
                                           iperm, perm, work);
  if (rc == kMmdOk)
    for (kidx i = 0; i < n; ++i) invp[graph.label[i]] = end - n + iperm[i] - 1;
  kit::idxwspacefree(ctrl, 6 * block);
  // Undone whatever rc is; adjncy is not shifted back, since the elimination has overwritten it.
  for (kidx i = 0; i <= n; ++i) --graph.xadj[i];
  return rc;
}

// Both scans stop on keys equal to the pivot keys[hi] and swap them, so ties change order: keys
// 2,1,2 with values a,b,c end as 1,2,2 with b,c,a. Changing the scans would change the orderings
// built on it.
void metis_quicksort_int_int(kidx* keys, kidx* values, int lo, int hi) {
  while (lo < hi) {
    const kidx p = keys[hi];
    int i = lo, j = hi;
    for (;;) {
      while (i < j && keys[i] < p) ++i;
      if (j <= i) break;
      --j;
      while (j > i && keys[j] > p) --j;
      if (j <= i) break;
      std::swap(keys[i], keys[j]);
      std::swap(values[i], values[j]);
      ++i;
    }
    std::swap(keys[i], keys[hi]);
    std::swap(values[i], values[hi]);
    metis_quicksort_int_int(keys, values, lo, i - 1);
    lo = i + 1;
  }
}

bool metis_rcm_impl(kidx n, const kidx* xadj, const kidx* adjncy, kidx* perm) {
  if (n <= 0) return true;
  if (n == 1) {
    perm[0] = 0;
    return true;
  }
  // perm doubles as the queue: next is where the next vertex is written, pos the one being
  // expanded, both moving down. For the path 0-1-2 the start is 0 and perm becomes 2,1,0.
  try {
    std::vector<kidx> degree(static_cast<std::size_t>(n));
    std::fill(perm, perm + n, -1);
    kidx next = n - 1;  // highest free position
    kidx start = -1, maxdeg = 1;
    for (kidx v = 0; v < n; ++v) {
      const kidx d = xadj[v + 1] - xadj[v];
      maxdeg = std::max(maxdeg, d + 1);
      if (d == 0) {
        degree[v] = -1;
        perm[next--] = v;
      } else {
        // Unnumbered vertices hold degree + 1, always positive here, and -1 marks a numbered one.
        degree[v] = d + 1;
        if (start < 0 || degree[v] < degree[start]) start = v;
      }
    }
    if (start < 0) {
      for (kidx i = 0; i < n; ++i) perm[i] = i;
      return true;
    }
    std::vector<kidx> nkeys(static_cast<std::size_t>(maxdeg)), nvals(static_cast<std::size_t>(maxdeg));
    perm[next--] = start;
    degree[start] = -1;
    kidx lowest = 0;  // scan point for the next unnumbered vertex
    for (kidx pos = n - 1; pos >= 0; --pos) {
      // An empty slot means the queue ran dry and a component is complete. The next one starts at
      // the lowest-numbered vertex left, whatever its degree; lowest never moves back, because
      // numbered vertices stay numbered.
      if (perm[pos] < 0) {
        while (degree[lowest] < 0) ++lowest;
        perm[pos] = lowest;
        degree[lowest] = -1;
        next = pos - 1;
      }
      const kidx v = perm[pos];
      int cnt = 0;
      for (kidx p = xadj[v]; p < xadj[v + 1]; ++p) {
        const kidx u = adjncy[p];
        if (degree[u] < 0) continue;
        nkeys[cnt] = degree[u];
        nvals[cnt] = u;
        // Marking at collection keeps a vertex from being queued twice.
        degree[u] = -1;
        ++cnt;
      }
      if (cnt > 1) metis_quicksort_int_int(nkeys.data(), nvals.data(), 0, cnt - 1);
      for (int c = 0; c < cnt; ++c) perm[next--] = nvals[c];
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int RCMOrder(kit::KitCtrl&, kit::KitGraph& graph, kidx* invp, kidx end) {
  const kidx n = graph.nvtxs;
  if (n <= 0) return 0;
  if (n == 1) {
    invp[graph.label[0]] = end - 1;
    return 0;
  }
  std::vector<kidx> perm;
  try {
    perm.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return kit::kit_no_memory;
  }
  if (!metis_rcm_impl(n, graph.xadj, graph.adjncy, perm.data())) return kit::kit_no_memory;
  for (kidx i = 0; i < n; ++i) invp[graph.label[perm[i]]] = end - n + i;
  return 0;
}

}  // namespace vdx::nd
