// Edge bisection of the coarsest graph: growth from a fixed start vertex, then edge-cut
// balancing and Fiduccia-Mattheyses refinement.
//
// The edge-bisection block of a graph with n vertices (5n + 2 pool entries, rdata_size) holds
// pwgts (2), where, id, ed, bndptr, bndind (n each): where is 0 or 1, id and ed the weights of
// a vertex's edges into its own and into the other part, the boundary list the vertices with
// an edge to the other part and those without edges; mincut is the edge cut.
#pragma once

#include "nd/kit_graph.h"

namespace vdx::nd::kit {

// Start-vertex constant of the growth: vertex 154320986 mod n, and on a used-up component the
// (154320986 mod nleft)-th untouched vertex.
constexpr std::int64_t kGrowSeed = 154320986;

// The edge-bisection block from the pool; 0 or kit_exhausted.
int Allocate2WayPartitionMemory_vandrix(KitCtrl& ctrl, KitGraph& graph);
// pwgts, id, ed, the boundary and mincut from where.
void Compute2WayPartitionParams(KitCtrl& ctrl, KitGraph& graph);
// Moves vertices from the heavier part (relative to tpwgts) until the parts fit ubfactor or
// differ by less than three mean vertex weights. 0 or kit_exhausted (workspace).
int Balance2Way(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, float ubfactor);
// npasses of FM edge-cut refinement with roll-back to the best cut of each pass; the balance
// never gets worse than the starting difference plus a mean vertex weight. 0 or kit_exhausted.
int FM_2WayEdgeRefine(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, int npasses);
// Growth bisection of the coarsest graph to the targets tpwgts; 0 or kit_exhausted.
int GrowBisection_vandrix(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, float ubfactor);
// The growth, balancing and 4 refinement passes on edge arrays the graph already points to
// (pwgts, where, id, ed, bndptr, bndind); 0 or kit_exhausted.
int grow_edge_bisection(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, float ubfactor);
// Simple bisection: vertices in index order to part 0 up to its target, then balancing and
// refinement. 0 or kit_exhausted.
int RandomBisection(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, float ubfactor);
// By initpart_type: 1 growth, 3 simple bisection, else kit_bad_option.
int Init2WayPartition_vandrix(KitCtrl& ctrl, KitGraph& graph, const kidx* tpwgts, float ubfactor);

// Boundary list maintenance shared by the edge and node routines: append v; remove v (the
// last entry takes its slot).
inline void bnd_insert(KitGraph& g, kidx v) {
  g.bndind[g.nbnd] = v;
  g.bndptr[v] = g.nbnd++;
}
inline void bnd_delete(KitGraph& g, kidx v) {
  const kidx p = g.bndptr[v];
  const kidx last = g.bndind[--g.nbnd];
  g.bndind[p] = last;
  g.bndptr[last] = p;
  g.bndptr[v] = -1;
}

}  // namespace vdx::nd::kit
