/* The library's nested-dissection orderings of a graph, for hosts that order graphs themselves.
 *
 * A graph of n vertices is given by xadj (n+1 list starts) and adjncy (both triangles, no
 * self loops), numbered from 1 when *numbering is 1 and from 0 otherwise; the library only
 * reads it. perm receives the vertex at each new position and invp the new position of each
 * vertex, in the same numbering. Every argument is passed by address, except L of the
 * partition-information form. error is 0 on success, 1 when memory ran out and 2 for unusable
 * arguments (then perm and invp hold the identity). options holds the eight option words
 * (word 0 = 0: defaults; then matching, initial partitioning, refinement, debug level,
 * ordering flags, pruning factor, separator tries); the _vandrix_ord form reads a ninth, the
 * switch of the compression of identical vertices.
 */
#ifndef VANDRIX_ND_H
#define VANDRIX_ND_H

#ifndef VANDRIX_API
#define VANDRIX_API __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define VANDRIX_ND_NOEXCEPT noexcept
extern "C" {
#else
#define VANDRIX_ND_NOEXCEPT
#endif

/* Sequential dissection with the list of subdomains: ndom (in/out) the requested count, ddist
 * (2 P ints, P the smallest power of two >= ndom) the packed (first, last) position pairs,
 * nd their number, k (in/out) the group count whose top log2(k) separator levels are marked
 * (with numbering 1 by negated perm entries). */
#define VANDRIX_ND_SEQ_ARGS(name)                                                                        \
  void name(const int* n, const int* xadj, const int* adjncy, const int* numbering, const int* options, \
            int* perm, int* invp, int* ndom, int* ddist, int* nd, int* error, int* k)
/* The same, and isep (n ints, by vertex) receives -1 for every marked or pruned vertex. */
#define VANDRIX_ND_SEP_ARGS(name)                                                                        \
  void name(const int* n, const int* xadj, const int* adjncy, const int* numbering, const int* options, \
            int* perm, int* invp, int* ndom, int* ddist, int* nd, int* error, int* k, int* isep)
/* Positions of the parts of the top L levels of the dissection tree: partinf holds
 * 4 (2^(L+1) - 1) ints (0-based positions), L by value. */
#define VANDRIX_ND_PARTINF_ARGS(name)                                                                    \
  void name(const int* n, const int* xadj, const int* adjncy, const int* numbering, const int* options, \
            int* perm, int* invp, int* partinf, int L)
/* Parallel dissection: nthreads fixes the top-level subgraphs (1, or the smallest power of two
 * >= nthreads, at most 128) and the pairs of ddist (2 of them each). */
#define VANDRIX_ND_PAR_ARGS(name)                                                                        \
  void name(const int* n, const int* xadj, const int* adjncy, const int* numbering, const int* options, \
            int* perm, int* invp, const int* nthreads, int* ddist, int* nd, int* error)
/* The same with the leaf rule (leaf_mmd 1: minimum degree, else reverse Cuthill-McKee; leaves
 * of at most leaf_size vertices) and the imbalance of every bisection; options has 9 words. */
#define VANDRIX_ND_PAR_ORD_ARGS(name)                                                                    \
  void name(const int* n, const int* xadj, const int* adjncy, const int* numbering, const int* options, \
            int* perm, int* invp, const int* nthreads, int* ddist, int* nd, const int* leaf_mmd,          \
            const int* leaf_size, int* error, const float* imbalance)
/* Dissection without subdomains or error argument. */
#define VANDRIX_ND_KIT_ARGS(name)                                                                        \
  void name(const int* n, const int* xadj, const int* adjncy, const int* numbering, const int* options, \
            int* perm, int* invp)

#define VANDRIX_ND_ENTRY_POINTS(E)                                                                    \
  E(METIS41VANDRIX_NodeND_vandrix, VANDRIX_ND_SEQ_ARGS) E(METIS41VANDRIX_NODEND_vandrix, VANDRIX_ND_SEQ_ARGS) \
  E(metis41vandrix_nodend_vandrix, VANDRIX_ND_SEQ_ARGS) E(metis41vandrix_nodend_vandrix_, VANDRIX_ND_SEQ_ARGS) \
  E(metis41vandrix_nodend_vandrix__, VANDRIX_ND_SEQ_ARGS)                                             \
  E(METIS41VANDRIX_NODEND_VANDRIX__, VANDRIX_ND_SEQ_ARGS)                                             \
  E(METIS41VANDRIX_NODEND_VANDRIX_, VANDRIX_ND_SEQ_ARGS) E(METIS41VANDRIX_NODEND_VANDRIX, VANDRIX_ND_SEQ_ARGS) \
  E(METIS41VANDRIX_NodeND_vandrix_sep, VANDRIX_ND_SEP_ARGS)                                           \
  E(METIS41VANDRIX_NodeND_partinf2, VANDRIX_ND_PARTINF_ARGS)                                          \
  E(METIS41VANDRIX_NODEND_PARTINF2, VANDRIX_ND_PARTINF_ARGS)                                          \
  E(METIS41VANDRIX_NODEND_PARTINF2_, VANDRIX_ND_PARTINF_ARGS)                                         \
  E(METIS41VANDRIX_NODEND_PARTINF2__, VANDRIX_ND_PARTINF_ARGS)                                        \
  E(metis41vandrix_nodend_partinf2, VANDRIX_ND_PARTINF_ARGS)                                          \
  E(metis41vandrix_nodend_partinf2_, VANDRIX_ND_PARTINF_ARGS)                                         \
  E(metis41vandrix_nodend_partinf2__, VANDRIX_ND_PARTINF_ARGS)                                        \
  E(METIS41PARALLELVANDRIX_NodeND_vandrix, VANDRIX_ND_PAR_ARGS)                                       \
  E(METIS41PARALLELVANDRIX_NODEND_VANDRIX, VANDRIX_ND_PAR_ARGS)                                       \
  E(METIS41PARALLELVANDRIX_NODEND_vandrix, VANDRIX_ND_PAR_ARGS)                                       \
  E(metis41parallelvandrix_nodend_vandrix, VANDRIX_ND_PAR_ARGS)                                       \
  E(metis41parallelvandrix_nodend_vandrix_, VANDRIX_ND_PAR_ARGS)                                      \
  E(metis41parallelvandrix_nodend_vandrix__, VANDRIX_ND_PAR_ARGS)                                     \
  E(METIS41PARALLELVANDRIX_NodeND_vandrix_ord, VANDRIX_ND_PAR_ORD_ARGS)                               \
  E(METIS41PARALLELVANDRIX_NODEND_vandrix_ord, VANDRIX_ND_PAR_ORD_ARGS)                               \
  E(metis41parallelvandrix_nodend_vandrix_ord, VANDRIX_ND_PAR_ORD_ARGS)                               \
  E(metis41parallelvandrix_nodend_vandrix_ord_, VANDRIX_ND_PAR_ORD_ARGS)                              \
  E(metis41parallelvandrix_nodend_vandrix_ord__, VANDRIX_ND_PAR_ORD_ARGS)                             \
  E(METIS41PARALLELVANDRIX_NodeND, VANDRIX_ND_KIT_ARGS) E(METIS41PARALLELVANDRIX_NODEND, VANDRIX_ND_KIT_ARGS) \
  E(metis41parallelvandrix_nodend, VANDRIX_ND_KIT_ARGS) E(metis41parallelvandrix_nodend_, VANDRIX_ND_KIT_ARGS) \
  E(metis41parallelvandrix_nodend__, VANDRIX_ND_KIT_ARGS)

/* Domain decomposition of a graph (numbered from 0, either triangle or both; self loops and
 * repeated entries are ignored) into *nparts parts by k-way partitioning, for hosts that
 * order the parts themselves. The vertices with a neighbour in another part form the
 * interface, thinned so that every edge between two parts keeps one interface end. perm (n)
 * receives the vertex at each new position, invp (n) the position of each vertex (both from
 * 0): the interior of part 0, of part 1, ..., then the interface, part by part, each block in
 * vertex order. starts (*nparts + 1) receives the first position of each part's interior and,
 * last, the first position of the interface; *edgecut the number of edges between parts.
 * Unusable arguments or a failed partitioning give *edgecut = -1, the identity in perm and
 * invp and zeros in starts. */
#define VANDRIX_ND_DDECOMP_ARGS(name)                                                          \
  void name(const int* n, const int* xadj, const int* adjncy, const int* nparts, int* perm, int* invp, \
            int* starts, int* edgecut)

#define VANDRIX_ND_DDECOMP_ENTRY_POINTS(E)                                                     \
  E(METIS41VANDRIX_ddecomp_, VANDRIX_ND_DDECOMP_ARGS) E(METIS41VANDRIX_DDECOMP_, VANDRIX_ND_DDECOMP_ARGS) \
  E(METIS41VANDRIX_DDECOMP, VANDRIX_ND_DDECOMP_ARGS) E(metis41vandrix_ddecomp, VANDRIX_ND_DDECOMP_ARGS)   \
  E(metis41vandrix_ddecomp_, VANDRIX_ND_DDECOMP_ARGS) E(metis41vandrix_ddecomp__, VANDRIX_ND_DDECOMP_ARGS)

#define VANDRIX_ND_DECLARE_ONE_(name, ARGS) VANDRIX_API ARGS(name) VANDRIX_ND_NOEXCEPT;
VANDRIX_ND_ENTRY_POINTS(VANDRIX_ND_DECLARE_ONE_)
VANDRIX_ND_DDECOMP_ENTRY_POINTS(VANDRIX_ND_DECLARE_ONE_)

#ifdef __cplusplus
}
#endif

#endif /* VANDRIX_ND_H */
