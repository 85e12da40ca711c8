// Node bisections: the separator description, its parameters, its projection to the next
// finer graph, and the separator built from an edge bisection.
//
// Node-bisection block of a graph with n vertices (pool, rdata_size = 5n + 3, plus one when
// 3n + 3 is odd): pwgts (3: part 0, part 1, separator), where (n: 0, 1, 2), bndptr (n),
// bndind (n: the separator list), then from the even offset at or above 3n + 3 the nrinfo
// records (n pairs: per separator vertex the weights of its neighbours in part 0 and part 1).
// After the parameters are computed: pwgts[k] sums vwgt over where = k, bndind lists the
// separator in increasing vertex order with bndptr its inverse, the nrinfo of every separator
// vertex is exact, mincut = pwgts[2] and nbnd = the separator size.
#pragma once

#include "nd/kit_graph.h"

namespace vdx::nd::kit {

// Entries of the node-bisection block for n vertices.
std::int64_t node_block_size(std::int64_t n);

// The parameters from where; the parallel form with nthreads > 1 and more than 200 vertices.
void Compute2WayNodePartitionParams(KitCtrl& ctrl, KitGraph& graph);
// The parallel form on ctrl.nthreads threads (same results).
void Compute2WayNodePartitionParams_parallel(KitCtrl& ctrl, KitGraph& graph);
// The node-bisection block from the pool; 0 or kit_exhausted.
int Allocate2WayNodePartitionMemory_vandrix(KitCtrl& ctrl, KitGraph& graph);
// graph is the finer graph, graph.coarser holds a separator: labels go through cmap, the
// coarse graph goes back to the pool (gdata, partition block, record), graph gets its block
// and its parameters. 0 or kit_exhausted. Parallel form with nthreads > 1 and n > 200.
int Project2WayNodePartition_vandrix(KitCtrl& ctrl, KitGraph& graph);
int Project2WayNodePartition_vandrix_parallel(KitCtrl& ctrl, KitGraph& graph);
// Turns the edge bisection of graph into a vertex separator (its boundary vertices with
// neighbours), swaps the edge block for a node block and refines it two-sided (8 passes).
// 0 or kit_exhausted.
int ConstructSeparator_vandrix(KitCtrl& ctrl, KitGraph& graph, float ubfactor);

// Node bisection by growth on the coarsest graph: targets (total - total/2, total/2), one
// block of node_block_size(n) entries serving the edge growth and refinement first (id and
// ed at offsets 3n + 3 and 4n + 3) and the separator after it; every boundary vertex of the
// edge bisection joins the separator, then 6 two-sided passes. 0 or kit_exhausted.
int GrowBisectionNode(KitCtrl& ctrl, KitGraph& graph, float ubfactor);
// The separator of the coarsest graph for initpart_type 2 (GrowBisectionNode).
int InitSeparator(KitCtrl& ctrl, KitGraph& graph, float ubfactor);

}  // namespace vdx::nd::kit
