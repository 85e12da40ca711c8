// Elimination trees and supernode partitions of a permuted symmetric graph.
//
// Numbering. Every vertex, column and supernode number is 1-based, as in the library's
// graph arrays; the arrays are std::span views indexed with v-1. The graph xadj/adjncy is
// in the input numbering (both triangles, no self loops); perm(k) is the input vertex at
// position k and invp(perm(k)) = k. Columns are positions of the new order.
//
// Trees. `parent`(j) is the parent of column j, parent(j) > j, 0 for a root. The
// first-son/brother form has fson(v) = the first (smallest) child of v and brother(v) = the
// next larger child of v's parent, 0 at the end; the roots form one brother chain that
// starts at the largest root and runs downwards. fson(v) for a root chain is not used: the
// chain starts at the root given to the routine.
//
// None of the routines allocates; scratch arrays are passed in. They assume the sizes
// stated; the symbolic factorization (symbolic.h) checks its arguments before calling them.
#pragma once

#include <cstdint>
#include <span>

namespace vdx::analysis {

// Elimination tree of the permuted graph (Liu's algorithm with path compression):
//   parent(i) = min { k > i : l_ki != 0 }, 0 for a root.
// For every position i and every neighbour w of perm(i) with j = invp(w) < i, the path from
// j up through the ancestor links is followed until it meets i or a node without ancestor,
// which then gets parent i; every node passed gets ancestor i (path compression).
// ancestor: scratch of n entries.
void etep_vandrix_(int n, std::span<const int> xadj, std::span<const int> adjncy, std::span<const int> perm,
                   std::span<const int> invp, std::span<int> parent, std::span<int> ancestor) noexcept;

// etep_vandrix_, then the first-son/brother lists of the tree (betee_vandrix_).
void etdr_vandrix_(int n, std::span<const int> xadj, std::span<const int> adjncy, std::span<const int> perm,
                   std::span<const int> invp, std::span<int> parent, std::span<int> fson, std::span<int> brother,
                   std::span<int> ancestor, int nproc) noexcept;

// First-son/brother lists of a tree over 1..n: children in increasing order, the roots
// (parent <= 0 or parent(v) = v) chained from n downwards. n itself is always the first
// root of the chain. fson and brother are cleared in one parallel region first.
void betee_vandrix_(int n, std::span<const int> parent, std::span<int> fson, std::span<int> brother,
                    int nproc) noexcept;

// Column counts by row subtrees: colcnt(j) = entries of column j of L, diagonal included,
// rowcnt(i) = off-diagonal entries of row i of L. For every row i, the row subtree is
// walked from each neighbour j = invp(w) < i of perm(i) up the tree until a node already
// visited for row i (marker) is met. Returns the total of entries of L (sum of colcnt).
// The cost is proportional to the entries of L. marker: scratch of n entries.
std::int64_t lnnt_vandrix_(int n, std::span<const int> xadj, std::span<const int> adjncy,
                           std::span<const int> perm, std::span<const int> invp, std::span<const int> parent,
                           std::span<int> rowcnt, std::span<int> colcnt, std::span<int> marker) noexcept;

// The same counts with the walk of the rows shared among up to nproc threads (fewer when the
// threads' private markers and counts would take too much memory, one for small n). marker
// is left cleared.
std::int64_t lnnt_vandrix_(int n, std::span<const int> xadj, std::span<const int> adjncy,
                           std::span<const int> perm, std::span<const int> invp, std::span<const int> parent,
                           std::span<int> rowcnt, std::span<int> colcnt, std::span<int> marker, int nproc) noexcept;

// The lower neighbours of every position in the new order: for position i, the positions
// j = invp(w) < i of the neighbours w of perm(i), in the order of the graph's lists, at
// lower[start(i-1) .. start(i)-1] (0-based). start: n + 1 entries; lower: at least
// xadj(n+1) entries (one more than the graph's edges). Returns the number of lower entries.
int lower_neighbours(int n, std::span<const int> xadj, std::span<const int> adjncy, std::span<const int> perm,
                     std::span<const int> invp, std::span<int> start, std::span<int> lower) noexcept;

// etep_vandrix_ and lnnt_vandrix_ (one thread) on the lower neighbours: the same tree and
// the same counts, without passing over the neighbours that come later in the order.
void etree_of_lower(int n, std::span<const int> start, std::span<const int> lower, std::span<int> parent,
                    std::span<int> ancestor) noexcept;
std::int64_t column_counts_of_lower(int n, std::span<const int> start, std::span<const int> lower,
                                    std::span<const int> parent, std::span<int> rowcnt, std::span<int> colcnt,
                                    std::span<int> marker) noexcept;

// Results of the supernode partition.
struct SupernodePartition {
  int nsuper = 0;                  // number of supernodes
  std::int64_t lindx_length = 0;   // sum of colcnt over the first column of every supernode
  int max_chain_length = 0;        // longest fundamental chain, counted across maxsup splits
};

// Fundamental supernodes, capped at maxsup columns and split where the trailing block of t
// columns begins. Column i continues the chain of column i-1 when
//   parent(i-1) = i  and  colcnt(i-1) = colcnt(i) + 1.
// A continuing column joins the current supernode while it has fewer than maxsup columns.
// The first column after position n - t that would continue a chain starts a supernode
// instead, once: when column n - t + 1 starts a supernode anyway, the first continuation
// after it is split off; with t = n nothing is split. Inside the trailing block supernodes
// grow again. No supernode is amalgamated beyond its chain. snode(j) receives the
// supernode of column j.
SupernodePartition fndspa_vandrix_(std::span<const int> parent, std::span<const int> colcnt, std::span<int> snode,
                                   int maxsup, int n, int t) noexcept;

// xsuper from snode: xsuper(J) = first column of supernode J, xsuper(nsuper+1) = n + 1.
void fndspb_vandrix_(int nsuper, std::span<const int> snode, std::span<int> xsuper, int n) noexcept;

// Supernodal tree: sparent(J) = snode(parent(last column of J)), 0 for a root. The
// first-son/brother lists of the supernodal tree are threaded through fson and brother
// (nsuper entries each) on the way.
void stree_vandrix_(int n, int nsuper, std::span<const int> xsuper, std::span<const int> snode,
                    std::span<const int> parent, std::span<int> fson, std::span<int> brother,
                    std::span<int> sparent) noexcept;

// ---------------------------------------------------------------------------------------
// Tree utilities that the analysis offers but does not use itself.

// Postorder of the forest whose root chain starts at `root` (first-son/brother form):
// position(v) = postorder number of v (children before their parent, children in list
// order). Then parent is renumbered into postorder: the parent of position(v) becomes
// position(parent(v)); a root keeps its value. stack: scratch of n entries. The number of
// nodes reached is returned (n for a complete forest).
int etst_vandrix_(int n, int root, std::span<const int> fson, std::span<const int> brother,
                  std::span<int> position, std::span<int> parent, std::span<int> stack, int nproc) noexcept;

// Children lists in compressed form: xson(1) = 1, the children of v are
// son(xson(v)..xson(v+1)-1) in increasing order. order receives a top-down breadth-first
// order that starts with the roots from n downwards. counts: scratch of n entries.
// Returns the number of roots.
int son_vandrix_(int n, std::span<const int> parent, std::span<int> xson, std::span<int> son,
                 std::span<int> order, std::span<int> counts) noexcept;

// Height of the tree: the longest leaf-to-root path, counted in edges (0 for a forest of
// single nodes). depth: scratch of n entries (the depth of every node on return).
int treeht_vandrix_(int n, std::span<const int> parent, std::span<int> depth) noexcept;

// p(i) := q(p(i)) for i = 1..n, then r(p(i)) := i (one parallel region).
void invinv_vandrix_(int n, std::span<int> p, std::span<const int> q, std::span<int> r, int nproc) noexcept;

// Counting placement of keys in 1..m: cum(k) := number of keys <= k (cum(0) = 0, m+1
// entries), then out(cum(key(i))) := i for i = 1..count. With distinct keys 1..m this is the
// inverse of the key map. A key outside 1..m is not placed.
void dcsort_vandrix_(std::span<const int> keys, int count, std::span<int> cum, std::span<int> out,
                     int m) noexcept;

}  // namespace vdx::analysis
