// Building the working graph of a nested-dissection ordering: pruning of dense vertices,
// compression of vertices with identical adjacency into weighted vertices, and the way back
// from an ordering of the working graph to an ordering of the input graph.
//
// All graphs here are 0-based, symmetric, without self loops, on the heap (the caller's
// arrays are only read).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "nd/kit_graph.h"

namespace vdx::nd {

struct WorkGraph {
  kit::kidx n = 0;
  std::vector<kit::kidx> xadj{0};
  std::vector<kit::kidx> adjncy;
  std::vector<kit::kidx> vwgt;  // empty: unit weights
};

// Groups of vertices with identical closed adjacency: group g is cind[cptr[g] .. cptr[g+1]-1],
// its first vertex the leader.
struct Groups {
  std::vector<kit::kidx> cptr{0};
  std::vector<kit::kidx> cind;
  kit::kidx count() const { return static_cast<kit::kidx>(cptr.size()) - 1; }
};

// Keyed grouping: key(v) = v + sum of v's neighbours; entries sorted by (key, vertex); a vertex
// u joins the group of an earlier leader v with the same key when it is unassigned, has v's
// degree and every neighbour of u is v or a neighbour of v. Groups are numbered in sorted
// order of their leaders. The result does not depend on any thread count.
// The keys are sorted by a radix sort (stable, so ties stay in vertex order), or with
// nthreads > 1 and more than 2^17 vertices in parallel (ikeysort_vandrix); the same order.
// With nthreads > 1 and more than 200 vertices the keys are computed in parallel and the
// sorted entries grouped in nthreads chunks, each chunk
// boundary moved to the end of the run of equal keys it falls in; the groups are the
// sequential ones, numbered alike. The team is at most nthreads and the runtime's team.
Groups find_groups(kit::kidx n, const kit::kidx* xadj, const kit::kidx* adjncy, int nthreads = 1);

// Sorts the n (key, vertex) entries ascending (vertex numbers break ties): with t > 1 threads
// and more than 200 entries by a parallel quicksort whose threads take the largest waiting
// part from a queue of at most 2t - 1 parts (named critical section keyiqst_critical) and hand
// one side of each partition to it; the order is the sequential sort's.
void ikeysort_vandrix(std::int64_t n, std::pair<std::int64_t, kit::kidx>* keys, int t);

// The graph of the groups: vertex weights the group sizes, the lists of the leaders mapped to
// groups without repeats and without the group itself.
// nthreads > 1 (and more than 200 vertices): the lists are counted and filled in parallel,
// with the same result.
WorkGraph compress_graph(kit::kidx n, const kit::kidx* xadj, const kit::kidx* adjncy, const Groups& groups,
                         int nthreads = 1);

// Whether the compression pays: fewer than 0.85 n groups.
inline bool compression_pays(kit::kidx n, kit::kidx groups) { return static_cast<double>(groups) < 0.85 * n; }

// Pruning: vertices of degree >= factor * xadj[n] / n leave the graph. `kept` lists the kept
// vertices (in index order) and `pruned` the others (in index order); the graph of the kept
// vertices keeps the list order, renumbered. Returns false when nothing is pruned or nothing
// would be kept (then the whole graph is used).
bool prune_graph(kit::kidx n, const kit::kidx* xadj, const kit::kidx* adjncy, double factor, WorkGraph& out,
                 std::vector<kit::kidx>& kept, std::vector<kit::kidx>& pruned);

// Expands an ordering of the group graph: every group takes consecutive positions in the
// order of the groups' positions, members in group order. invp_groups (by group) gives the
// positions, invp (by vertex, n entries) receives them. isep_groups/isep (by group / by
// vertex; may be null) carry the separator marks to every member. The pairs (first, last)
// of ddist (npairs, positions of the group graph) become (position of the first member of
// the group at first, position of the last member of the group at last).
void expand_groups(const Groups& groups, const kit::kidx* invp_groups, kit::kidx* invp, const int* isep_groups,
                   int* isep, int* ddist, int npairs);

// Sets perm[invp[v]] = v for v in 0..n-1, on nthreads threads when > 1 (same result).
void perm_from_invp(kit::kidx n, const kit::kidx* invp, kit::kidx* perm, int nthreads);

}  // namespace vdx::nd
