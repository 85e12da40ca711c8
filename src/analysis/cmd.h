// Constrained minimum degree (ordering choice 1): a multiple minimum degree ordering that
// holds back the interface vertices of a domain decomposition into `nproc` parts.
//
// The graph is split by a k-way partition (ddecomp.h); the decomposition order lists the
// interior vertices part by part and then the interface vertices. Its last ncon positions
// (the interface vertices and the two interior vertices before them, ncon = interface + 2,
// at most n) are the constrained nodes. The minimum degree loop of mmd.h eliminates every
// free node first; a constrained node is never eliminated, merged or reinserted into a
// bucket while the constraint holds, and an element whose live members are all constrained
// waits on the deferred chain. Once the free nodes are numbered:
//   cmd_release != 0  the constraint is dropped, the deferred elements are updated, every
//                     constrained node still out of the buckets gets its degree from scratch
//                     (also one with no free neighbour, which no element brings back), and
//                     the held-back nodes are ordered by minimum degree after all free ones;
//   cmd_release == 0  the constrained nodes are numbered at their positions in the
//                     decomposition order.
// With nproc < 2 no decomposition is made and the result equals the multiple minimum degree.
//
// The elimination and degree update are those of mmd.h (pmmdelm_vandrix_, mmdupd_vandrix_)
// with the state's constraint view set: one algorithm serves both orderings. Indices are
// 1-based as in mmd.h.
#pragma once

#include <span>

#include "nd/mmd.h"

namespace vdx::analysis {

// Work of the constrained ordering: the constraint array (n entries: 0 for a free node, else
// the node's position in the decomposition order) and the four arrays of the minimum degree.
struct CmdWork {
  std::span<int> constraint;
  nd::MmdWork mmd;
};

// Domain decomposition into nproc parts of the 1-based graph. nproc < 2: count := 0 and
// nothing else is written. Otherwise perm/invp receive the decomposition order (1-based,
// perm(position) = vertex) and count := n - (number of interior vertices) + 2. When the
// partitioning fails count := 0 and the code of ddecomp.h is returned (the ordering then
// proceeds without constraints). The graph arrays are not written.
int ixddecomp_(int nproc, int n, int& count, std::span<const int> xadj, std::span<const int> adjncy,
               std::span<int> perm, std::span<int> invp);

// Set-up of the constrained ordering on a state whose degree_prev (the perm array) holds the
// decomposition order when s.ncon > 0: clears the constraint array, sets
// constraint(perm(i)) := i for i = n-ncon+1..n, then builds the buckets as mmdint_vandrix_.
// A decomposition order that is not a permutation, or ncon outside 0..n, fails the state.
void cmdint_vandrix_(nd::MmdState& s);

// Set-up and main loop of the constrained ordering (s.ncon, s.release, s.constraint set).
// n <= 0 returns at once. Returns s.status.
int cmd_vandrix_(nd::MmdState& s);

// Front: clears perm, invp and the constraint array in a parallel region of nproc threads,
// checks the graph (as gepmmd_vandrix_; unsorted lists of the work copy are sorted),
// decomposes it and runs the constrained ordering. adjncy_work holds a copy of the
// adjacency lists and is destroyed. Returns kMmdOk or a negative code of mmd.h.
int gepcmd_vandrix_(int n, int nproc, std::span<const int> xadj, std::span<int> adjncy_work,
                    const nd::MmdControl& control, std::span<int> invp, std::span<int> perm, const CmdWork& work,
                    int cmd_release);

// Convenience form: orders a graph without touching it (allocates the copy and the work).
int constrained_minimum_degree_ordering(int n, int nproc, std::span<const int> xadj,
                                        std::span<const int> adjncy, const nd::MmdControl& control,
                                        int cmd_release, std::span<int> perm, std::span<int> invp);

}  // namespace vdx::analysis
