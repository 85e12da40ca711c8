// Coarsening by matching and contraction.
//
// One level: the matcher pairs adjacent vertices (a vertex left alone is paired with itself),
// giving both members of a pair the same coarse number in visiting order, and the contraction
// builds the coarse graph in the pool, linked below the fine one: the coarse vertex weight is
// the pair's weight sum, its list holds every coarse neighbour once (in order of first
// appearance in the first member's list, then the partner's), never the vertex itself, with
// the summed weights of the merged edges; adjwgt_total is the sum of its list's weights.
// No random numbers are drawn: visiting orders are the identity or a stable sort of it.
#pragma once

#include "nd/kit_graph.h"

namespace vdx::nd::kit {

// Coarsens until the graph has at most coarsen_target vertices, stops shrinking by 10%, or has
// at most nvtxs/2 adjacency entries. Returns the coarsest graph made and sets *status (0, or
// the first failure: kit_exhausted, kit_bad_option); with a failure the returned graph is
// not to be used. match_type above 20 marks a graph that is already one level deep (the
// marker is removed from the control record).
KitGraph* Coarsen2Way_vandrix(KitCtrl& ctrl, KitGraph& graph, int* status);

// Random matching (visiting order the identity, first fitting unmatched neighbour) and
// contraction; returns the contraction's status.
int Match_RM_vandrix(KitCtrl& ctrl, KitGraph& graph);
// Sorted heavy-edge matching and contraction; returns the contraction's status.
int Match_SHEM_vandrix(KitCtrl& ctrl, KitGraph& graph);
// Heavy-edge matching in index order and contraction.
int Match_HEM(KitCtrl& ctrl, KitGraph& graph);
// Matching of a graph without edge weights (adjwgt null; vwgt null counts every vertex 1):
// visiting order the identity, the first unmatched neighbour whatever the weights, then
// CreateCoarseGraph_NVW. The coarsening takes it for every graph without edge weights.
int Match_RM_NVW(KitCtrl& ctrl, KitGraph& graph);
// Contraction of such a graph: a coarse vertex weighs its fine vertices' weights, every fine
// edge counts 1 (merged edges get their multiplicity), the entry of the coarse vertex itself
// is removed (its weight off adjwgt_total, the last entry moved into its place).
int CreateCoarseGraph_NVW(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match, const kidx* perm);

// Stable counting sort of the n vertices tperm[0..n-1] by keys in 0..max into perm.
int BucketSortKeysInc_ctrl(KitCtrl& ctrl, kidx n, kidx max, const kidx* keys, const kidx* tperm, kidx* perm);

// Coarse graph record and gdata block from the pool, linked below graph; null when the pool
// is exhausted (the record may stay linked; the bisection is abandoned).
KitGraph* SetUpCoarseGraph_vandrix(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, int dovsize);

// Contraction entry: the parallel form with nthreads > 1 and more than 200 vertices, else the
// masked table when cnvtxs >= 16376 and nedges/nvtxs <= 15, else the full table.
// Whether the sequential contraction of graph into cnvtxs vertices uses the masked table.
bool contraction_uses_mask(const KitGraph& graph, kidx cnvtxs);
// Block count of the parallel contraction: 4 nthreads, halved while above 1 and cnvtxs / B <= 49.
kidx contraction_blocks(int nthreads, kidx cnvtxs);

int CreateCoarseGraph_vandrix(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match, const kidx* perm);
int CreateCoarseGraphNoMask_vandrix(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match, const kidx* perm);
// Masked-table sequential contraction (exposed for tests).
int CreateCoarseGraphMask_vandrix(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match, const kidx* perm);
// Parallel contraction on ctrl.nthreads threads: equal to the sequential one entry for entry.
int CreateCoarseGraph_vandrix_parallel(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match,
                                       const kidx* perm);
int CreateCoarseGraphNoMask_vandrix_parallel(KitCtrl& ctrl, KitGraph& graph, kidx cnvtxs, const kidx* match,
                                             const kidx* perm);

}  // namespace vdx::nd::kit
