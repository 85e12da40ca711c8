// Multilevel node bisection: coarsen, bisect the coarsest graph, build and refine a vertex
// separator on every level back to the graph.
#pragma once

#include "nd/kit_graph.h"

namespace vdx::nd::kit {

// Leaves a node bisection in graph (where, pwgts, bndind/nbnd, mincut, its node block on top
// of the pool) for the target weights tpwgts (part 0, part 1) and the imbalance ubfactor.
// coarsen_target = nvtxs/8 within 40..100 and maxvwgt = 1.5 (tpwgts sum / coarsen_target) are
// set here. initpart_type 1 or 3 bisects the coarsest graph by edges and builds the separator
// from its boundary, 2 grows the separator directly. 0, or kit_exhausted (retry with a larger pool or workspace), or kit_bad_option.
int MlevelNodeBisection_vandrix(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, float ubfactor);
// Several tries (nseps) where the graph is large enough, keeping the smallest separator:
// on the graph itself when order_flags bit 1 is set (from 1000 vertices), else on a graph
// coarsened once (from 2000 vertices). Same results as above.
int MlevelNodeBisectionMultiple_vandrix(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, float ubfactor);

}  // namespace vdx::nd::kit
