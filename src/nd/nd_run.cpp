/*
 * Holds the steps the dissection drivers share around a run. Option words become settings, the
 * input graph is pruned or compressed into a working graph, and a graph is dissected in a pool
 * created and freed for that one call. Afterwards the positions are carried back through the same
 * reductions in reverse order, groups first and pruned vertices second, and the domain pairs are
 * closed up.
 */
#include "nd/nd_run.h"

#include <algorithm>

#include "nd/kit.h"

namespace vdx::nd {

using kit::kidx;

NdOptions nd_options_from_words(const int* words) noexcept {
  NdOptions o;
  // A zero first word selects the defaults, and the remaining words are then not read.
  if (words == nullptr || words[0] == 0) return o;
  o.match_type = words[1];
  o.initpart_type = words[2];
  o.refine_type = words[3];
  o.debug_level = words[4];
  o.order_flags = words[5];
  o.pfactor = words[6];
  o.nseps = std::max(words[7], 1);
  return o;
}

void set_up_ctrl(kit::KitCtrl& ctrl, const NdOptions& o, int nthreads, int leaf_mmd, int leaf_size) {
  ctrl.coarsen_target = 100;
  ctrl.op_type = 4;
  ctrl.match_type = o.match_type;
  ctrl.initpart_type = o.initpart_type;
  ctrl.refine_type = o.refine_type;
  ctrl.debug_level = o.debug_level;
  ctrl.order_flags = o.order_flags;
  ctrl.pfactor = o.pfactor;
  ctrl.nseps = o.nseps;
  ctrl.nthreads = std::max(nthreads, 1);
  ctrl.leaf_mmd = leaf_mmd;
  ctrl.leaf_size = leaf_size;
  ctrl.depth = 0;
}

int dissect_in_pool(const NdOptions& o, int nthreads, int leaf_mmd, int leaf_size, const RunGraph& g, int compressed,
                    double x, const DissectOut& out, kidx end, int slot, int d, int k, std::int64_t* pool_left,
                    bool bisect_top, kit::KitTimers* timers) {
  kit::KitCtrl ctrl;
  set_up_ctrl(ctrl, o, nthreads, leaf_mmd, leaf_size);
  ctrl.vratio = ctrl.eratio = x;
  const std::int64_t n = g.n, m = g.xadj[g.n];
  int rc = kit::allocate_memory(ctrl, n, m, ctrl.nthreads, compressed, x, x);
  if (rc != kit::kit_ok) return rc;
  // The workspace: the kit's estimate and room for the split's renumbering array.
  rc = kit::AllocateWorkSpace(ctrl, kit::estmem_local(n, m, ctrl.nthreads) + n + 16, std::max<std::int64_t>(m, 1));
  kit::KitGraph graph;
  if (rc == kit::kit_ok) rc = kit::setup_pool_graph(ctrl, graph, g.n, g.xadj, g.adjncy, g.vwgt);
  if (rc == kit::kit_ok) {
    // Labels carry the numbering of the top graph, so a subgraph's results land at its vertices'
    // places there.
    if (g.label) std::copy(g.label, g.label + n, graph.label);
    // Ordering flag 2: every connected piece on its own, no subdomains or marks.
    rc = (o.order_flags & 2) ? MlevelNestedDissectionCC(ctrl, graph, out, end)
                             : MlevelNestedDissection_vandrix(ctrl, graph, out, end, slot, d, k, bisect_top);
  }
  if (rc == kit::kit_ok) {
    kit::release_pool_graph(ctrl, graph);
    // Read after the graph is released, so it counts only what the dissection did not give back.
    if (pool_left) *pool_left = ctrl.pool_used;
  }
  kit::FreeWorkSpace(ctrl);
  kit::free_memory(ctrl);
  if (timers) kit::AddTimers(*timers, ctrl);
  return rc;
}

void build_working_graph(kidx n, const kidx* xadj, const kidx* adjncy, NdOptions& o, bool compress_after_prune,
                         Working& w) {
  const kidx* bx = xadj;
  const kidx* ba = adjncy;
  kidx bn = n;
  // Pruning takes precedence: with a positive pfactor, flag 1 is not looked at and compression
  // depends on compress_after_prune alone. The factor is passed in tenths, so 25 becomes 2.5.
  if (o.pfactor > 0) {
    w.is_pruned = prune_graph(n, xadj, adjncy, 0.1 * o.pfactor, w.pruned_graph, w.kept, w.pruned);
    if (w.is_pruned) {
      bn = w.pruned_graph.n;
      bx = w.pruned_graph.xadj.data();
      ba = w.pruned_graph.adjncy.data();
    }
    if (compress_after_prune && bn > 0) {
      w.groups = find_groups(bn, bx, ba);
      w.is_compressed = compression_pays(bn, w.groups.count());
    }
  } else if (o.order_flags & 1) {
    w.groups = find_groups(bn, bx, ba);
    w.is_compressed = compression_pays(bn, w.groups.count());
    if (!w.is_compressed) o.order_flags &= ~1;
    // Strong compression raises a single separator trial to two: for n = 1000, 499 groups do and
    // 500 do not. Any other nseps is kept.
    if (w.is_compressed && w.groups.count() < n / 2 && o.nseps == 1) o.nseps = 2;
  }
  w.base_n = bn;
  // rg only points at the caller's arrays or at those inside w, so both must outlive its use.
  w.rg = RunGraph{bn, bx, ba, nullptr, nullptr};
  if (w.is_compressed) {
    w.compressed = compress_graph(bn, bx, ba, w.groups);
    w.rg = RunGraph{w.compressed.n, w.compressed.xadj.data(), w.compressed.adjncy.data(), w.compressed.vwgt.data(),
                    nullptr};
  }
}

void working_to_input(const Working& w, kidx n, const kidx* winvp, const int* wsep, kidx* invp, int* isep, int* ddist,
                      int npairs) {
  const std::size_t bn = static_cast<std::size_t>(w.base_n);
  std::vector<kidx> binvp(bn);
  std::vector<int> bsep(bn, 0);
  if (w.is_compressed) {
    expand_groups(w.groups, winvp, binvp.data(), wsep, wsep ? bsep.data() : nullptr, ddist, npairs);
  } else {
    std::copy(winvp, winvp + bn, binvp.begin());
    if (wsep) std::copy(wsep, wsep + bn, bsep.begin());
  }
  if (w.is_pruned) {
    // Kept vertices need no offset, since their positions already run from 0 to base_n - 1.
    for (std::size_t i = 0; i < w.kept.size(); ++i) {
      invp[w.kept[i]] = binvp[i];
      if (isep) isep[w.kept[i]] = bsep[i];
    }
    // The pruned vertices take the last positions, the lowest-numbered one last.
    for (std::size_t i = 0; i < w.pruned.size(); ++i) {
      // With n = 10 and pruned vertices 2 and 7, vertex 2 gets position 9 and vertex 7 gets 8.
      invp[w.pruned[i]] = n - 1 - static_cast<kidx>(i);
      if (isep) isep[w.pruned[i]] = -1;
    }
  } else {
    std::copy(binvp.begin(), binvp.end(), invp);
    if (isep) std::copy(bsep.begin(), bsep.end(), isep);
  }
}

// Moves the used pairs to the front in slot order and returns their number. Slots (-1,-1), (0,4),
// (-1,-1), (5,9) become (0,4), (5,9) and two empty ones, with result 2.
int pack_pairs(int* ddist, int slots) {
  int np = 0;
  for (int s = 0; s < slots; ++s) {
    if (ddist[2 * s] == -1) continue;
    const int a = ddist[2 * s], b = ddist[2 * s + 1];
    // The slot is cleared before the write because np may equal s; clearing afterwards would erase
    // the pair just stored.
    ddist[2 * s] = ddist[2 * s + 1] = -1;
    ddist[2 * np] = a;
    ddist[2 * np + 1] = b;
    ++np;
  }
  return np;
}

}  // namespace vdx::nd
