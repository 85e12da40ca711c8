// Fill-reducing and bandwidth orderings for the preconditioners: the adjacency graph of a
// matrix, nested dissection (the library's own dissection of src/nd: the sequential one for a
// single domain, the parallel one for a list of subdomains), k-way partitioning (METIS_PartGraphKway), reverse Cuthill-McKee and
// approximate minimum degree, and the reorderings the library does not offer.
//
// Orders map old to new (p[old] = new) unless stated otherwise. Graphs: xadj (n + 1 offsets)
// and adjncy, 0-based, the pattern of A + A^T (both triangles of a symmetric A) without the
// diagonal. The ordering libraries' failures are refusals with their status logged (the
// permutation then holds nothing meaningful): the internal forms raise vdx::mork::Failure, the
// exported ones (extern "C") return -1 (-2 for memory), 0 on success.
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

// The METIS option words of these orderings, {1, 3, 1, 2, 0, 1, 0, 1}; the seventh (the
// pruning factor) is 200 in smat_reordering_metis when the largest degree exceeds 0.1 n.
inline constexpr int kReorderMetisWords[8] = {1, 3, 1, 2, 0, 1, 0, 1};

// The adjacency graph into the caller's arrays, allocating (with _mork_malloc) each one that
// is null: xadj n + 1 entries, adjncy as many as the graph has. Returns the largest degree.
// Rows without their diagonal are counted ("Matrix has %d missing diagonal elements.").
int smat_build_adjacency(const smat* A, std::int32_t** xadj, std::int32_t** adjncy);

// Nested dissection of A's graph by the library's sequential dissection
// (METIS41VANDRIX_NodeND_vandrix, one domain, no separator marks) with the option words
// above; graphs with n <= 1 or no edge get the identity. The order depends on the graph
// only (not on the thread count). perm of A's order.
void smat_reordering_metis(const smat* A, perm* p);

// Reverse Cuthill-McKee order (genrcmvandrix_ on the 1-based graph), every connected component
// from a pseudo-peripheral root.
void smat_reordering_rcm(const smat* A, perm* p);

// Approximate minimum degree (AMD's default controls) of A's graph.
void smat_reordering_amd(const smat* A, perm* p);

extern "C" {

// Nested dissection with subdomains by the library's parallel dissection: ddist (an even
// number of entries, the number of domains asked for being ddist->n / 2, a power of two up to
// 128) receives the (first, last) positions of every subdomain and its length the entries
// written. Returns 0, -1, -2.
VANDRIX_MORK_API int smat_reordering_metis_ddist(const smat* A, perm* p, perm* ddist);

// k-way partition of A's graph into nparts parts by METIS_PartGraphKway (no weights; nparts 1
// without it): p[position] = vertex, the parts one after the other, each in increasing vertex
// order; part_ptr (nparts + 1 entries) the first position of each part and n. Returns 0, -1,
// -2.
VANDRIX_MORK_API int smat_reordering_metis_PartGraphKway(const smat* A, perm* p, std::int32_t nparts,
                                                         std::int32_t* part_ptr);

// Not offered by this library: each logs its error ("MC64 reordering not available!",
// "MC13 reordering not available!", "metis_partinf not available.", "metis_partinf2 not
// available.") and returns -1 with its arguments unchanged.
VANDRIX_MORK_API int smat_unsym_reordering_mc64(const smat* A, perm* p, vec* u, vec* v);
VANDRIX_MORK_API int smat_reordering_mc13(const smat* A, perm* p);
VANDRIX_MORK_API int smat_reordering_metis_partinf(const smat* A, perm* p, perm* ddist);
VANDRIX_MORK_API int smat_reordering_metis_partinf2(const smat* A, perm* p, perm* ddist);

}  // extern "C"
