// The library's nested-dissection orderings with a list of subdomains (the ordering behind
// the analysis's nested-dissection choice), built on the partitioning kit.
//
// Sequential ordering: dense vertices are pruned (pruning word > 0) or identical vertices
// compressed (ordering flag 1), the working graph is bisected by vertex separators down to
// leaves of 200 vertices ordered by minimum degree; separators take the last positions of
// their block. The block of every subgraph reached at the subdomain level (P = the smallest
// power of two >= the request) is one subdomain. Separators of the top floor(log2 k) levels
// are marked; with numbering 1 the positions of perm that hold a marked vertex (and every
// pruned vertex) hold the negated vertex; iperm is never negated.
//
// Arguments and results. All arrays are the caller's and are never changed except the
// outputs; the graph holds both triangles without self loops, numbered from `numbering`
// (1: 1-based, 0: 0-based); `options` holds the eight METIS 4 option words (null: defaults).
//   perm, iperm   the ordering, numbered from `numbering` (perm negated as above);
//   ddist, nd     nd packed subdomain pairs (first, last) of positions, numbered from
//                 `numbering`, the other entries of the 2 * P set to -1;
//   error         the NdError (also returned); on failure perm and iperm hold the identity,
//                 nd is 0 and ddist is all -1.
// The request and k are in/out: when nd differs from the request and k is not 1, the
// ordering runs once more with request := the largest power of two <= min(nd, request / k),
// within 1..64, and k := 1 (which marks no separators); that second result is final.
#pragma once

namespace vdx::nd {

// Pairs of slots the parallel ordering uses for a thread-count argument: 1 for t <= 1, else
// the smallest power of two >= t, at most 128; levels = log2 of it.
int parallel_slots(int t) noexcept;

}  // namespace vdx::nd

int METIS41VANDRIX_NodeND_vandrix(int n, const int* xadj, const int* adjncy, int numbering, const int* options,
                                  int* perm, int* iperm, int& ndom_request, int* ddist, int& nd, int& error,
                                  int& k) noexcept;

// The same, and sepmarks (n ints, by vertex, 0-based index) receives -1 for every marked
// separator vertex and every pruned vertex, 0 otherwise. After pruning it does not compress.
int METIS41VANDRIX_NodeND_vandrix_sep(int n, const int* xadj, const int* adjncy, int numbering,
                                      const int* options, int* perm, int* iperm, int& ndom_request, int* ddist,
                                      int& nd, int& error, int& k, int* sepmarks) noexcept;

// The parallel ordering: the thread-count argument t fixes the number of top-level subgraphs
// S (parallel_slots) and the pairs of ddist (2 S ints); the top levels are bisected with the
// kit's data-parallel kernels on t threads, the subgraphs are ordered concurrently by the
// threads of the runtime's team, each in its own pool. Always compresses, never prunes, marks
// nothing. The result does not depend on the team size. An exhausted pool is retried with
// larger estimates; error nd_out_of_memory (1) when a pool cannot be allocated.
int METIS41PARALLELVANDRIX_NodeND_vandrix(int n, const int* xadj, const int* adjncy, int numbering,
                                          const int* options, int* perm, int* iperm, int ndom_request, int* ddist,
                                          int& nd, int& error) noexcept;

// The parallel ordering with the leaf rule given: leaves of at most leaf_size (>= 1) vertices,
// ordered by minimum degree when leaf_mmd is 1 and by reverse Cuthill-McKee otherwise, the
// imbalance ubfactor (>= 1) of every bisection, and options[8] (nine words; null: defaults)
// switching the compression of identical vertices on (non-zero) or off.
int METIS41PARALLELVANDRIX_NodeND_vandrix_ord(int n, const int* xadj, const int* adjncy, int numbering,
                                              const int* options, int* perm, int* iperm, int ndom_request,
                                              int* ddist, int& nd, int leaf_mmd, int leaf_size, int& error,
                                              float ubfactor) noexcept;

// The dissection without a subdomain list, with the sequential ordering's working graph
// (pruning when the pruning word is > 0, else compression with ordering flag 1) and the leaf
// rule and imbalance given; ordering flag 2 orders the connected pieces separately. perm and
// iperm numbered from `numbering`, never negated. Returns an NdError.
int METIS41PARALLELVANDRIX_NodeND_ord(int n, const int* xadj, const int* adjncy, int numbering, const int* options,
                                      int* perm, int* iperm, float ubfactor, int leaf_mmd, int leaf_size) noexcept;
// The same with imbalance 1.1 and minimum-degree leaves of 200 vertices.
int METIS41PARALLELVANDRIX_NodeND(int n, const int* xadj, const int* adjncy, int numbering, const int* options,
                                  int* perm, int* iperm) noexcept;
