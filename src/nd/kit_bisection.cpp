/*
 * Splits a graph by coarsening it, bisecting the coarsest graph and refining the separator back
 * up, either once or as the best of several tries. Each run leaves coarsen_target and maxvwgt in
 * ctrl, where the coarsening reads them. The multi-try entry copies a winning where array out
 * before releasing that try's data, then allocates the node partition again, restores the copy and
 * recomputes its parameters.
 */
#include "nd/kit_bisection.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "nd/kit_coarsen.h"
#include "nd/kit_edge_bisection.h"
#include "nd/kit_node_refine.h"
#include "nd/kit_node_separator.h"

namespace vdx::nd::kit {

namespace {

// 200 vertices give 25, raised to 40; 480 give 60; 8000 give 1000, cut to 100. The floor also
// keeps the divisor in maxvwgt_for above zero.
kidx coarsen_target_for(kidx nvtxs) { return std::clamp<kidx>(nvtxs / 8, 40, 100); }

// The division is done in integers before scaling: weights summing to 1000 with target 60 give 16,
// then 24, not 25.
kidx maxvwgt_for(const kidx* tpwgts, kidx target) {
  return static_cast<kidx>(1.5 * static_cast<double>((tpwgts[0] + tpwgts[1]) / target));
}

}  // namespace

int MlevelNodeBisection_vandrix(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, float ubfactor) {
  ctrl.coarsen_target = coarsen_target_for(graph.nvtxs);
  ctrl.maxvwgt = maxvwgt_for(tpwgts, ctrl.coarsen_target);
  int status = kit_ok;
  KitGraph* cgraph = Coarsen2Way_vandrix(ctrl, graph, &status);
  if (status != kit_ok) return status;
  switch (ctrl.initpart_type) {
    case 1:
    case 3: {
      if ((status = Init2WayPartition_vandrix(ctrl, *cgraph, tpwgts, ubfactor)) != kit_ok) return status;
      const double t0 = (ctrl.debug_level & dbg_time) ? kit_seconds() : 0.0;
      Compute2WayPartitionParams(ctrl, *cgraph);
      status = ConstructSeparator_vandrix(ctrl, *cgraph, ubfactor);
      if (ctrl.debug_level & dbg_time) ctrl.timers[timer_sep] += kit_seconds() - t0;
      if (status != kit_ok) return status;
      break;
    }
    case 2:
      if ((status = InitSeparator(ctrl, *cgraph, ubfactor)) != kit_ok) return status;
      break;
    default: return kit_bad_option;
  }
  return Refine2WayNode_vandrix(ctrl, graph, *cgraph, ubfactor);
}

int MlevelNodeBisectionMultiple_vandrix(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, float ubfactor) {
  const kidx n = graph.nvtxs;
  const bool compressed = (ctrl.order_flags & 1) != 0;
  if (ctrl.nseps <= 1 || (compressed && n < 1000) || (!compressed && n < 2000))
    return MlevelNodeBisection_vandrix(ctrl, graph, tpwgts, ubfactor);

  if (compressed) {
    kidx* bestwhere = idxwspacemalloc(ctrl, n);
    if (bestwhere == nullptr) return kit_exhausted;
    kidx best = std::numeric_limits<kidx>::max();
    int st = kit_ok;
    for (kidx i = 0; i < ctrl.nseps; ++i) {
      if ((st = MlevelNodeBisection_vandrix(ctrl, graph, tpwgts, ubfactor)) != kit_ok) break;
      const kidx cut = graph.mincut;
      // The strict test keeps the earliest of equally small separators.
      if (cut < best) {
        best = cut;
        std::copy(graph.where, graph.where + n, bestwhere);
      }
      release_rdata(ctrl, graph);
      if (cut == 0) break;
    }
    if (st == kit_ok) {
      if (Allocate2WayNodePartitionMemory_vandrix(ctrl, graph) != kit_ok) {
        st = kit_exhausted;
      } else {
        std::copy(bestwhere, bestwhere + n, graph.where);
        Compute2WayNodePartitionParams(ctrl, graph);
      }
    }
    // Reached after a failed try too, so the workspace is given back on both outcomes.
    idxwspacefree(ctrl, n);
    return st;
  }

  // one coarsening level first, then the tries on the coarse graph
  ctrl.coarsen_target = n - 1;
  // The target n - 1 ends coarsening after one level. The weight cap still comes from the usual
  // target: with 4000 unit weights, n - 1 would give a cap of 1 and no two vertices could pair,
  // while 100 gives 60.
  ctrl.maxvwgt = maxvwgt_for(tpwgts, coarsen_target_for(n));
  int status = kit_ok;
  KitGraph* cgraph = Coarsen2Way_vandrix(ctrl, graph, &status);
  if (status != kit_ok || cgraph == nullptr) return status != kit_ok ? status : kit_exhausted;
  const kidx cn = cgraph->nvtxs;
  std::vector<kidx> bestwhere;
  try {
    bestwhere.resize(static_cast<std::size_t>(cn));
  } catch (const std::bad_alloc&) {
    return kit_no_memory;
  }
  kidx best = std::numeric_limits<kidx>::max();
  for (kidx i = 0; i < ctrl.nseps; ++i) {
    // Coarsen2Way_vandrix takes the 20 off again and starts at level 1, so types 2 and 3 skip
    // their random first matching. It must be added anew for each try.
    ctrl.match_type += 20;  // the coarse graph is one level deep already
    if ((status = MlevelNodeBisection_vandrix(ctrl, *cgraph, tpwgts, ubfactor)) != kit_ok) return status;
    const kidx cut = cgraph->mincut;
    if (cut < best) {
      best = cut;
      std::copy(cgraph->where, cgraph->where + cn, bestwhere.begin());
    }
    release_rdata(ctrl, *cgraph);
    if (cut == 0) break;
  }
  if (Allocate2WayNodePartitionMemory_vandrix(ctrl, *cgraph) != kit_ok) return kit_exhausted;
  std::copy(bestwhere.begin(), bestwhere.end(), cgraph->where);
  Compute2WayNodePartitionParams(ctrl, *cgraph);
  // Only the winning separator is carried from the coarse graph to the full one.
  return Refine2WayNode_vandrix(ctrl, graph, *cgraph, ubfactor);
}

}  // namespace vdx::nd::kit
