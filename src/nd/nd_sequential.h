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
// Arguments, results and the second run with fewer subdomains are those of the interim layer
// (nd/metis_interim.h), which these functions replace: the caller's graph is only read;
// ddist holds 2 * P ints; error and the return value are NdError words; on failure perm and
// iperm hold the identity, nd is 0 and ddist is all -1.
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

inline constexpr auto& metis41vandrix_nodend_vandrix_ = METIS41VANDRIX_NodeND_vandrix;
inline constexpr auto& metis41parallelvandrix_nodend_vandrix_ = METIS41PARALLELVANDRIX_NodeND_vandrix;
