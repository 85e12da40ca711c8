/*
 * Turns labels 0, 1 and 2 in where into the state that separator refinement works on, and carries
 * a separator from a coarse graph to the next finer one. The routes share one sequence: take a
 * node block, fill where, then let Compute2WayNodePartitionParams derive the weights, separator
 * list and neighbour weights. The two routes that build a separator from an edge bisection finish
 * with FM_2WayNodeRefine. Labels that must outlive the block holding them wait in workspace while
 * the blocks are exchanged.
 */
#include "nd/kit_node_separator.h"

#include <omp.h>

#include <algorithm>

#include "nd/kit_edge_bisection.h"
#include "nd/kit_kernels.h"
#include "nd/kit_node_refine.h"

namespace vdx::nd::kit {

// The last term is the padding that puts nrinfo on an even offset. For n = 4, 3n + 3 = 15 is odd,
// so nrinfo starts at 16 and its 8 entries end at 24 = 23 + 1; for n = 5 it starts at 18 and the
// block has 28 entries.
std::int64_t node_block_size(std::int64_t n) { return 5 * n + 3 + ((3 * n + 3) % 2); }

namespace {

// Task 0 of the parameters: part 0 and the separator (list, neighbour weights), in index order.
void params_part0_and_separator(KitGraph& g, kidx& w0, kidx& w2) {
  w0 = w2 = 0;
  g.nbnd = 0;
  for (kidx i = 0; i < g.nvtxs; ++i) {
    const kidx me = g.where[i];
    if (me == 0) {
      w0 += g.vwgt[i];
    } else if (me == 2) {
      w2 += g.vwgt[i];
      bnd_insert(g, i);
      kidx* ed = g.nrinfo[i].edegrees;
      ed[0] = ed[1] = 0;
      for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j) {
        const kidx k = g.adjncy[j];
        // Neighbours in the separator stay there whichever way v moves, so they count for neither
        // side; label 2 would also index past the two edegrees.
        if (g.where[k] != 2) ed[g.where[k]] += g.vwgt[k];
      }
    }
  }
}

kidx part1_weight(const KitGraph& g) {
  kidx w1 = 0;
  for (kidx i = 0; i < g.nvtxs; ++i)
    if (g.where[i] == 1) w1 += g.vwgt[i];
  return w1;
}

void release_coarse(KitCtrl& ctrl, KitGraph& graph) {
  KitGraph* cg = graph.coarser;
  idxgraph_free(ctrl, cg->gdata_size);
  idxgraph_free(ctrl, cg->rdata_size);
  graph_free(ctrl, cg->nvwgt_bytes);
  // The sizes above are read from cg, so its own record is given back last.
  graph_free(ctrl, static_cast<std::int64_t>(sizeof(KitGraph)));
  graph.coarser = nullptr;
}

int project(KitCtrl& ctrl, KitGraph& g, bool parallel) {
  const kidx n = g.nvtxs;
  const int nt = std::max<int>(ctrl.nthreads, 1);
  // The coarse labels lie in a block that is released before the finer graph gets its own, so they
  // pass through workspace.
  kidx* work = idxwspacemalloc(ctrl, n);
  if (work == nullptr) return kit_exhausted;
  const kidx* cwhere = g.coarser->where;
  if (parallel) {
#pragma omp parallel for num_threads(nt) schedule(static)
    for (kidx i = 0; i < n; ++i) work[i] = cwhere[g.cmap[i]];
  } else {
    for (kidx i = 0; i < n; ++i) work[i] = cwhere[g.cmap[i]];
  }
  // From here a failure can no longer be undone: the coarse graph is gone even when the allocation
  // below returns kit_exhausted.
  release_coarse(ctrl, g);
  if (Allocate2WayNodePartitionMemory_vandrix(ctrl, g) != kit_ok) {
    idxwspacefree(ctrl, n);
    return kit_exhausted;
  }
  if (parallel) {
#pragma omp parallel for num_threads(nt) schedule(static)
    for (kidx i = 0; i < n; ++i) g.where[i] = work[i];
  } else {
    std::copy(work, work + n, g.where);
  }
  idxwspacefree(ctrl, n);
  Compute2WayNodePartitionParams(ctrl, g);
  return kit_ok;
}

}  // namespace

void Compute2WayNodePartitionParams(KitCtrl& ctrl, KitGraph& g) {
  if (use_parallel_forms(ctrl, g.nvtxs)) {
    Compute2WayNodePartitionParams_parallel(ctrl, g);
    return;
  }
  // One sweep: the part weights, the separator list and its neighbour weights, and the
  // boundary marks (-1 off the separator), as the three passes of the parallel form leave them.
  kidx w[3] = {0, 0, 0};
  kidx nbnd = 0;  // the list is built through locals, g.nbnd set at the end
  const kidx* xadj = g.xadj;
  const kidx* adjncy = g.adjncy;
  const kidx* vwgt = g.vwgt;
  const kidx* where = g.where;
  kidx* bndptr = g.bndptr;
  kidx* bndind = g.bndind;
  NodeRInfo* nrinfo = g.nrinfo;
  for (kidx i = 0; i < g.nvtxs; ++i) {
    const kidx me = where[i];
    // Only separator vertices get an nrinfo record; those of other vertices keep whatever the
    // memory held and must not be read.
    if (me != 2) {
      if (me == 0 || me == 1) w[me] += vwgt[i];
      bndptr[i] = -1;
      continue;
    }
    w[2] += vwgt[i];
    bndind[nbnd] = i;
    bndptr[i] = nbnd++;
    // On a path a-b-c with weights 2, 3, 4 and labels 0, 2, 1, vertex b gets ed = {2, 4} and pwgts
    // becomes {2, 4, 3}. Moving b into part 0 would then gain 3 - 4 = -1.
    kidx ed[2] = {0, 0};
    for (kidx j = xadj[i], jend = xadj[i + 1]; j < jend; ++j) {
      const kidx k = adjncy[j];
      const kidx wk = where[k];
      if (wk != 2) ed[wk] += vwgt[k];
    }
    nrinfo[i].edegrees[0] = ed[0];
    nrinfo[i].edegrees[1] = ed[1];
  }
  g.nbnd = nbnd;
  g.pwgts[0] = w[0];
  g.pwgts[1] = w[1];
  g.pwgts[2] = w[2];
  g.mincut = w[2];
}

void Compute2WayNodePartitionParams_parallel(KitCtrl& ctrl, KitGraph& g) {
  const int nt = std::max<int>(ctrl.nthreads, 1);
  // Must finish before the tasks start: they enter separator vertices in the list but do not mark
  // the others as absent.
  idxset_parallel(g.nvtxs, -1, g.bndptr, nt);
  // two tasks over the team: task 0 part 0 and the separator, task 1 part 1
#pragma omp parallel for num_threads(nt) schedule(static)
  for (int task = 0; task < 2; ++task) {
    // The tasks only read where and vwgt in common and write different pwgts entries, so they need
    // no locking.
    if (task == 0) {
      kidx w0, w2;
      params_part0_and_separator(g, w0, w2);
      g.pwgts[0] = w0;
      g.pwgts[2] = w2;
    } else {
      g.pwgts[1] = part1_weight(g);
    }
  }
  g.mincut = g.pwgts[2];
}

int Allocate2WayNodePartitionMemory_vandrix(KitCtrl& ctrl, KitGraph& g) {
  const std::int64_t n = g.nvtxs;
  g.rdata_size = node_block_size(n);
  g.rdata = idxgraph_malloc(ctrl, g.rdata_size);
  if (g.rdata == nullptr) return kit_exhausted;
  g.pwgts = g.rdata;
  g.where = g.rdata + 3;
  g.bndptr = g.where + n;
  g.bndind = g.bndptr + n;
  // This offset and the padding in node_block_size must agree, or the last record would run past
  // the block.
  g.nrinfo = reinterpret_cast<NodeRInfo*>(g.rdata + round_even(3 * n + 3));
  g.id = g.ed = nullptr;
  return kit_ok;
}

int Project2WayNodePartition_vandrix(KitCtrl& ctrl, KitGraph& g) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  const int st = use_parallel_forms(ctrl, g.nvtxs) ? project(ctrl, g, true) : project(ctrl, g, false);
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_project] += kit_seconds() - t0;
  return st;
}

int Project2WayNodePartition_vandrix_parallel(KitCtrl& ctrl, KitGraph& g) { return project(ctrl, g, true); }

int ConstructSeparator_vandrix(KitCtrl& ctrl, KitGraph& g, float ubfactor) {
  const kidx n = g.nvtxs;
  kidx* work = idxwspacemalloc(ctrl, n);
  if (work == nullptr) return kit_exhausted;
  std::copy(g.where, g.where + n, work);
  for (kidx b = 0; b < g.nbnd; ++b) {
    const kidx v = g.bndind[b];
    // A vertex without neighbours separates nothing, so it keeps its side instead of adding weight
    // to the separator.
    if (g.xadj[v] < g.xadj[v + 1]) work[v] = 2;
  }
  // Both where and the boundary list have been read by now; the edge block goes back before the
  // node block is requested.
  release_rdata(ctrl, g);
  if (Allocate2WayNodePartitionMemory_vandrix(ctrl, g) != kit_ok) {
    idxwspacefree(ctrl, n);
    return kit_exhausted;
  }
  std::copy(work, work + n, g.where);
  idxwspacefree(ctrl, n);
  Compute2WayNodePartitionParams(ctrl, g);
  return FM_2WayNodeRefine(ctrl, g, ubfactor, 8);
}

int GrowBisectionNode(KitCtrl& ctrl, KitGraph& g, float ubfactor) {
  const std::int64_t n = g.nvtxs;
  const kidx total = static_cast<kidx>(idxsum(n, g.vwgt));
  // An odd unit of weight goes to part 0: a total of 7 gives targets 4 and 3.
  const kidx tpwgts[2] = {total - total / 2, total / 2};
  if (Allocate2WayNodePartitionMemory_vandrix(ctrl, g) != kit_ok) return kit_exhausted;
  // The edge bisection's id and ed lie where nrinfo will be, until the separator is formed.
  g.id = g.rdata + 3 * n + 3;
  // ed ends at 5n + 3, inside the block even without padding; for n = 4, id and ed cover entries
  // 15 to 22 of 24.
  g.ed = g.id + n;
  int st = grow_edge_bisection(ctrl, g, tpwgts, ubfactor);
  if (st != kit_ok) return st;
  for (kidx b = 0; b < g.nbnd; ++b) g.where[g.bndind[b]] = 2;
  // The parameters write nrinfo over this memory, so id and ed are invalid from here on.
  g.id = g.ed = nullptr;
  Compute2WayNodePartitionParams(ctrl, g);
  return FM_2WayNodeRefine(ctrl, g, ubfactor, 6);
}

int InitSeparator(KitCtrl& ctrl, KitGraph& g, float ubfactor) {
  const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
  const kidx saved = ctrl.debug_level;
  // Silences refinement output for the initial separator only; the timing flag stays set, and the
  // saved level returns on success and failure alike.
  ctrl.debug_level &= ~(dbg_refine | dbg_moveinfo);
  const int st = GrowBisectionNode(ctrl, g, ubfactor);
  ctrl.debug_level = saved;
  if (ctrl.debug_level & dbg_time) ctrl.timers[timer_initpart] += kit_seconds() - t0;
  return st;
}

}  // namespace vdx::nd::kit
