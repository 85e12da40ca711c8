// Node-separator refinement and balancing on one level, and the level loop that refines and
// projects a separator from the coarsest graph back to the finest.
//
// Gain of moving separator vertex v into part `to` (the other part being `other`):
//   gain = vwgt[v] - edegrees[other](v),
// the weight leaving the separator minus the weight of v's neighbours in `other` that must
// enter it. Moves are Fiduccia-Mattheyses style: highest gain first from the kit's queue, the
// best separator of a pass kept, the moves after it rolled back. Parts may not pass
//   badmaxpwgt = (int)((pwgts[0] + pwgts[1] + pwgts[2]) * ubfactor * 0.5).
// The move loops are sequential; with nthreads > 1 and more than 200 vertices only the
// preparation of a pass (gain bound, queue set-up, sums and fills) runs in parallel, with the
// same results.
#pragma once

#include "nd/kit_graph.h"

namespace vdx::nd::kit {

// Gain bound of the queues: the largest of any vertex's neighbour-weight sum and its own
// weight (0 for a graph without vertices).
kidx ComputeMaxNodeGain(const KitGraph& graph);
// The same over nparts ranges in one region on nthreads threads.
kidx ComputeMaxNodeGain_parallel(kidx nvtxs, const kidx* xadj, const kidx* adjncy, const kidx* vwgt, int nparts,
                                 int nthreads);

// Refines graph (the coarsest) and every finer graph up to orggraph: balance, refine by
// refine_type (1 two-sided, 2 one-sided, 3 two- then one-sided, 4 one- then two-sided,
// 5 two-sided into the lighter part, 15 neither balancing nor refinement, others none), project. 0 or a failure.
int Refine2WayNode_vandrix(KitCtrl& ctrl, KitGraph& orggraph, KitGraph& graph, float ubfactor);

// Moves separator vertices into the lighter part until it is not lighter any more (nothing
// when the parts are within ubfactor or three mean vertex weights). 0 or kit_exhausted.
int FM_2WayNodeBalance(KitCtrl& ctrl, KitGraph& graph, float ubfactor);
int FM_2WayNodeBalance_parallel(KitCtrl& ctrl, KitGraph& graph, float ubfactor);
// npasses one-sided passes, alternating the target part, starting with the lighter one.
int FM_2WayNodeRefine_OneSided(KitCtrl& ctrl, KitGraph& graph, int npasses, float ubfactor);
int FM_2WayNodeRefine_OneSided_parallel(KitCtrl& ctrl, KitGraph& graph, int npasses, float ubfactor);
// npasses two-sided passes: each move takes the better of the two directions (the lighter
// part on equal gains) within badmaxpwgt; every vertex moves at most once per pass.
int FM_2WayNodeRefine(KitCtrl& ctrl, KitGraph& graph, float ubfactor, int npasses);
// npasses two-sided passes for equal vertex weights: every move takes the best separator
// vertex of the queue of the lighter part (part 1 on equal weights) into that part, so the
// parts stay level without the imbalance bound; a pass stops when that queue is empty.
int FM_2WayNodeRefineEqWgt(KitCtrl& ctrl, KitGraph& graph, int npasses);

}  // namespace vdx::nd::kit
