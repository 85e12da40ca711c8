// The recursion of the multilevel nested dissection on the kit: bisect by a vertex separator,
// number the separator last, split the graph into its two sides inside the pool and order the
// sides the same way down to leaves of at most ctrl.leaf_size vertices.
//
// Positions: a graph owns the block [end - nvtxs, end) of `invp` (indexed by the label of a
// vertex, i.e. its number in the top graph). The separator takes the last positions, the i-th
// entry of bndind position end - 1 - i; the left side (where 0) the first positions, the right
// side (where 1) the positions between. Subdomain slots: a graph reached with domain count d
// fills slots [slot, slot + d) of `ddist` (pairs first, last): d = 1 writes its whole block,
// d >= 2 hands d/2 slots to each side (left first); a leaf reached while d >= 2 writes its
// block into its first slot. Slots nobody fills stay -1.
#pragma once

#include <cstdint>
#include <vector>

#include "nd/kit_graph.h"

namespace vdx::nd {

// Where one dissection writes.
struct DissectOut {
  kit::kidx* invp = nullptr;  // by top-graph vertex: position
  int* ddist = nullptr;       // slot pairs (null: no domain list)
  int* isep = nullptr;        // by top-graph vertex: -1 for a marked separator vertex (null: none)
  float ubfactor = 1.1f;
};

// Split: left (where 0) and right (where 1) subgraphs of a bisected graph, each one block of
// 4n + 1 + 2m entries (xadj, vwgt, adjwgt_total, cmap, adjncy, adjwgt) and its label from
// the pool, left first. Edges to the separator are dropped. 0 or kit::kit_exhausted.
// With nthreads > 1 on a graph above the kit's parallel bound the parallel form runs.
int SplitGraphOrder_vandrix(kit::KitCtrl& ctrl, kit::KitGraph& graph, kit::KitGraph& left, kit::KitGraph& right);
// The same result: the rename pass sequentially, then two threads build the two sides at
// once and the renumbering and edge weights run on ctrl.nthreads threads.
int SplitGraphOrder_vandrix_parallel(kit::KitCtrl& ctrl, kit::KitGraph& graph, kit::KitGraph& left,
                                     kit::KitGraph& right);
// A subgraph record of n vertices with room for m adjacency entries: its block from the pool
// (xadj, vwgt, adjwgt_total, cmap, adjncy, adjwgt) and its label after it; pool_owned 1.
// 0 or kit::kit_exhausted.
int SetUpSplitGraph_vandrix(kit::KitCtrl& ctrl, kit::KitGraph& sub, kit::kidx n, std::int64_t m);
// Moves the graph's block and label (contiguous in the pool) k entries down and lowers every
// array pointer of its record by k. The parallel form copies on ctrl.nthreads threads when
// source and destination do not overlap (k at least the block's length).
void MoveGraph(kit::KitCtrl& ctrl, kit::KitGraph& graph, std::int64_t k);
void MoveGraph_parallel(kit::KitCtrl& ctrl, kit::KitGraph& graph, std::int64_t k);

// Orders graph into its block (see above). Separators are marked in out.isep while k >= 2
// (k halves per level). The graph's own arrays stay allocated (the caller releases them);
// everything the call takes from the pool above them is given back. `bisect_top`: the graph
// itself is bisected even when it is small (at least 2 vertices); its sides follow the leaf
// rule. 0 or a kit status.
int MlevelNestedDissection_vandrix(kit::KitCtrl& ctrl, kit::KitGraph& graph, const DissectOut& out,
                                   kit::kidx end, int slot, int d, int k, bool bisect_top = false);

// Orders graph into its block piece by piece: bisect (at least 2 vertices), number the
// separator last, then every connected piece of the rest (found breadth-first from the
// lowest vertex) into consecutive blocks below it, the first piece highest; a piece of more
// than ctrl.leaf_size vertices with edges the same way, others as leaves. No subdomains, no
// marks. 0 or a kit status.
int MlevelNestedDissectionCC(kit::KitCtrl& ctrl, kit::KitGraph& graph, const DissectOut& out, kit::kidx end);

// The connected pieces of graph without its separator (where 2): piece c is
// cind[cptr[c] .. cptr[c+1]-1] in breadth-first order. Returns their number.
int FindComponents(const kit::KitGraph& graph, std::vector<kit::kidx>& cptr, std::vector<kit::kidx>& cind);

// Orders a leaf (ctrl.leaf_mmd 1: minimum degree, else reverse Cuthill-McKee).
int order_leaf(kit::KitCtrl& ctrl, kit::KitGraph& graph, kit::kidx* invp, kit::kidx end);

// Writes the pair (first, last) into slot `slot` when ddist is given.
inline void set_pair(int* ddist, int slot, kit::kidx first, kit::kidx last) {
  if (ddist == nullptr) return;
  ddist[2 * slot] = first;
  ddist[2 * slot + 1] = last;
}

// One node bisection with the targets (w/2, w - w/2) of the graph's total weight, and the
// separator numbered into the last positions of the block. 0 or a kit status.
int bisect_and_number(kit::KitCtrl& ctrl, kit::KitGraph& graph, const DissectOut& out, kit::kidx end, bool mark);

}  // namespace vdx::nd
