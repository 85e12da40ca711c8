// Orderings of the leaves of the nested dissection: the small subgraphs that are no longer
// bisected. A leaf of n vertices owns the positions [end - n, end) of the top graph's
// ordering and numbers its vertices into that block through their labels.
#pragma once

#include "nd/kit_graph.h"

namespace vdx::nd {

// Multiple minimum degree (the analysis's implementation, delta 1, tag bound 2^30) on the
// leaf's own lists, with its six work arrays of n + 5 entries taken from ctrl's workspace:
// vertex i takes position end - n + (its elimination number) - 1, written to invp[label[i]].
// The leaf's adjacency lists are used as the elimination's work space and are destroyed.
// 0, kit::kit_exhausted (workspace too small) or the minimum degree's negative code.
int MMDOrder_vandrix(kit::KitCtrl& ctrl, kit::KitGraph& graph, kit::kidx* invp, kit::kidx end);

// Sorts keys[lo..hi] ascending and moves values with them (the quicksort whose tie order the
// reverse Cuthill-McKee ordering relies on).
void metis_quicksort_int_int(kit::kidx* keys, kit::kidx* values, int lo, int hi);

// Reverse Cuthill-McKee of a 0-based graph: perm[k] = vertex placed at position k. Positions
// are filled from the end, every component starting from the unnumbered vertex of smallest
// degree (first in index order), isolated vertices last in decreasing index order.
// Returns false when the work arrays cannot be allocated.
bool metis_rcm_impl(kit::kidx n, const kit::kidx* xadj, const kit::kidx* adjncy, kit::kidx* perm);

// The leaf ordered by reverse Cuthill-McKee: vertex perm[i] takes position end - n + i.
// 0 or kit::kit_no_memory.
int RCMOrder(kit::KitCtrl& ctrl, kit::KitGraph& graph, kit::kidx* invp, kit::kidx end);

}  // namespace vdx::nd
