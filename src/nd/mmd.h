// Multiple minimum degree ordering of a symmetric adjacency graph (ordering choice 0).
//
// The elimination works on the quotient graph in the storage of a copy of the adjacency
// lists: an eliminated node becomes an element whose list is the set of nodes it reaches,
// and the storage of absorbed elements is reused for the new element's list. The speed comes
// from five devices:
//   multiple elimination   all nodes of degree <= mindeg + delta that are independent of
//                          each other are eliminated before one degree update;
//   mass elimination       a node whose every neighbour lies in the new element is merged
//                          into the eliminated node and numbered right after it;
//   indistinguishable nodes two nodes of a new element that have the same two neighbours
//                          (the element and one other) are merged into one supernode;
//   incomplete update      a node of the new element that also lies in the other element of
//                          a two-neighbour node reaches everything that node reaches, so its
//                          degree is no smaller: it is outmatched and its update waits;
//   external degree        the degree of a supernode counts the nodes outside it.
// A visit tag instead of clearing the markers keeps every step proportional to the lists it
// touches; the tag is reset only when it would reach `maxint`.
//
// Numbering. Every vertex number and array position below is 1-based, as in the library's
// graph arrays: the neighbours of v are adjncy(xadj(v)..xadj(v+1)-1), xadj(1) = 1, and the
// arrays are std::span views indexed with v-1. Inside a quotient-graph list an entry -e
// continues the list in the storage of element e and an entry 0 ends it.
//
// Results. perm(k) is the vertex eliminated k-th and invp(perm(k)) = k.
//
// Input. The graph must be simple and symmetric (both triangles, no self loops, no repeated
// neighbour). The fronts check this in O(n + nnz) without allocating and return
// kMmdInvalidGraph otherwise; lists that are not in increasing order are sorted in the work
// copy first (the library's graph builders produce sorted lists, so this is a no-op for them).
// The caller's xadj is never written; the adjacency copy is the routine's work space.
#pragma once

#include <cstdint>
#include <span>

namespace vdx::nd {

// Default bound of the visit tag (`mmd_maxint`).
inline constexpr int kMmdMaxint = 2147483647;

// Results of the minimum-degree routines.
inline constexpr int kMmdOk = 0;
inline constexpr int kMmdInvalidArgument = -1;  // sizes, n < 0, maxint <= n + 1
inline constexpr int kMmdInvalidGraph = -2;     // xadj/adjncy not a simple symmetric graph
inline constexpr int kMmdInconsistent = -3;     // internal consistency check failed

// Control words of the minimum-degree orderings.
struct MmdControl {
  // Bound of the visit tag; must exceed n + 1.
  int maxint = kMmdMaxint;
  // Multiple elimination: nodes of degree <= mindeg + delta are eliminated in one pass
  // before the degree update. A negative delta eliminates one node per pass.
  int delta = 0;
};

// Work arrays of the minimum-degree orderings, n entries each (the caller's order work).
struct MmdWork {
  std::span<int> degree_head;  // head of bucket d (d = external degree + 1), 0 when empty
  std::span<int> super_size;   // nodes a supernode represents, 0 for a merged node
  std::span<int> node_link;    // chains of new elements and of nodes waiting for update
  std::span<int> marker;       // tag of the last visit; maxint for eliminated/merged nodes
};

// State of one minimum-degree elimination. The perm and invp arrays of the caller serve as
// the doubly linked bucket lists during the run:
//   degree_next(v)  (invp)  next node of the same bucket; after elimination -(number);
//                           for a merged node -(representative); for a node waiting for
//                           update (number of its quotient neighbours) + 1;
//   degree_prev(v)  (perm)  previous node of the bucket, or -(bucket) at the head of a list;
//                           0 marks a node out of the lists that waits for an update;
//                           -maxint marks a merged or outmatched node.
// A constrained node (constraint(v) != 0 while `constrained` is set) is never eliminated,
// merged or reinserted into a bucket; an element all of whose live members are constrained
// is kept on the deferred chain instead of being updated (see cmd.h).
struct MmdState {
  int n = 0;
  std::span<const int> xadj;   // n + 1 entries
  std::span<int> adjncy;       // xadj(n+1) - 1 entries: the quotient graph (overwritten)
  std::span<int> degree_head;  // n
  std::span<int> degree_next;  // n (the invp array)
  std::span<int> degree_prev;  // n (the perm array)
  std::span<int> super_size;   // n
  std::span<int> node_link;    // n
  std::span<int> marker;       // n

  // Constraint view: empty, or n entries (0 for a free node, else its position in the
  // decomposition order). ncon is the number of constrained nodes; release selects what
  // happens once only constrained nodes remain (nonzero: order them by minimum degree,
  // 0: number them by their constraint values).
  std::span<int> constraint;
  int ncon = 0;
  int release = 1;
  bool constrained = false;
  int deferred_chain = 0;

  int maxint = kMmdMaxint;
  int delta = 0;
  int tag = 0;
  int mindeg = 0;
  std::int64_t fill_estimate = 0;  // running count of off-diagonal factor entries (estimate)
  int status = kMmdOk;             // first failed consistency check, else kMmdOk
};

// Checks that xadj/adjncy describe a simple symmetric graph on n vertices (1-based) and
// sorts unsorted lists of the work copy in place. `cursor` is scratch of n entries.
// Returns kMmdOk, kMmdInvalidArgument or kMmdInvalidGraph.
int check_ordering_graph(int n, std::span<const int> xadj, std::span<int> adjncy_work, std::span<int> cursor);

// Checks the arguments of the fronts: sizes, maxint > n + 1, and the graph as above.
int check_mmd_arguments(int n, std::span<const int> xadj, std::span<int> adjncy_work, const MmdControl& control,
                        std::span<int> invp, std::span<int> perm, const MmdWork& work);

// A state over the given arrays (perm and invp as the bucket links), with delta clamped to
// [-1, n] (any larger delta behaves as n, any negative one as -1).
MmdState make_mmd_state(int n, std::span<const int> xadj, std::span<int> adjncy_work, const MmdControl& control,
                        std::span<int> invp, std::span<int> perm, const MmdWork& work);

// Orders the graph by multiple minimum degree. adjncy_work holds a copy of the adjacency
// lists on entry and is destroyed; invp and perm (n entries each) receive the ordering.
// n = 0 writes nothing. Returns kMmdOk or a negative code (then perm/invp are undefined).
int gepmmd_vandrix_(int n, std::span<const int> xadj, std::span<int> adjncy_work, const MmdControl& control,
                    std::span<int> invp, std::span<int> perm, const MmdWork& work);

// Main loop on a state whose graph has been checked: set-up (mmdint_vandrix_), elimination
// passes, degree updates and the final numbering. n <= 0 returns at once. Returns s.status.
int pmmd_vandrix_(MmdState& s);

// The elimination passes, degree updates and final numbering on a state that has been set
// up (by mmdint_vandrix_ or, with constraints, cmdint_vandrix_). Returns s.status.
int minimum_degree_loop(MmdState& s);

// Degree lists set-up: clears degree_head, marker and node_link, super_size := 1, and puts
// every node at the head of bucket (degree + 1) in increasing node order, so that a later
// node is taken before an earlier one of the same degree.
void mmdint_vandrix_(MmdState& s);

// Eliminates node v: builds its element (the nodes it reaches through its neighbours and
// the elements it absorbs), takes them out of the buckets, purges their lists, merges the
// nodes left without other neighbours into v and flags the others for update.
void pmmdelm_vandrix_(MmdState& s, int v);

// Degree update of the new elements on the chain (linked through node_link): external
// degrees, indistinguishable-node merging and outmatching; lowers s.mindeg to the smallest
// new bucket.
void mmdupd_vandrix_(MmdState& s, int element_chain);

// Final numbering: gives merged nodes the numbers reserved after their representatives and
// turns the elimination numbers kept in invp into perm and invp. Returns false when the
// numbers do not form a permutation of 1..n (then the arrays are undefined).
bool mmdnum_vandrix_(int n, std::span<int> perm, std::span<int> invp, std::span<const int> super_size);

// Convenience form: orders a graph without touching it (allocates the copy and the work).
int minimum_degree_ordering(int n, std::span<const int> xadj, std::span<const int> adjncy, const MmdControl& control,
                            std::span<int> perm, std::span<int> invp);

}  // namespace vdx::nd
