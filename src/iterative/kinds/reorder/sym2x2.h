// Symmetric 1x1/2x2 orders for the preconditioners: the order of a matching's cycles, the
// condensation of 2x2 pairs into single nodes and the expansion of a condensed order, the
// 2x2 symmetrisation (an unsymmetric matching turned into a symmetric 1x1/2x2 order with a
// symmetric scaling and a fill-reducing order of the condensed matrix), small order repairs
// and the removal of variables.
//
// 1x1 marks: a bitvec by position, set for a 1x1 pivot; unset positions come in adjacent
// pairs (k, k+1) forming 2x2 pivots. Orders map old to new (p[old] = new). Preconditions
// raise vdx::mork::Failure; the exported operations (extern "C") catch it (-1, -2 for
// memory, null for a result record).
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/perm.h"
#include "iterative/runtime/permcycle.h"

// An unsymmetric matching with log-scalings (p[column] = row; the two scalings) and an order
// of a symmetric pattern, as the 2x2 symmetrisation takes them.
using smat_match_fn = void (*)(const smat* A, perm* p, vec* first, vec* second);
using smat_order_fn = void (*)(const smat* A, perm* p);

// The symmetric order q (q[old] = new) of the cycles of the matching m and its 1x1 marks x1:
// cycles in the order of their smallest element; a 1-cycle is a 1x1 pivot at the next
// position from the front; an even cycle gives the pairs (c0, c1), (c2, c3), ...; an odd cycle
// of length >= 3 gives c0 as a 1x1 pivot at the next position from the back and the pairs
// (c1, c2), ... Logs the histogram line "Cycle lengths:  (len %d: %d) ...".
void smat_reordering_matching_sym2(const smat* A, const perm* m, perm* q, bitvec* x1);

// Condenses, in place, the pattern of the symmetric B in a 1x1/2x2 order (pairs adjacent) into
// one node per block (values no longer meaningful); cnd (B's former order) receives in its
// first K entries the first position of every node, K the condensed order (B->m after the
// call).
void compress_2x2_blocks(smat* B, const bitvec* x1, perm* cnd);

// Expands the order o of the condensed nodes (o[old] = new, K = o->n entries; inverted in
// place by the call) to an order of the full positions that keeps each pair adjacent (a new
// permutation, p[old] = new).
perm* expand_cond_perm(const bitvec* x1, const perm* cnd, perm* o);

// The 2x2 symmetrisation of the square A: q (q[old] = new) made of 1x1 and adjacent 2x2
// pivots ordered for low fill, s (A's order) the symmetric scaling e^{(t_i + s_i)/2} of the
// matching's two log-scalings, x1 the 1x1 marks of the cycle order (before the fill
// ordering). A matching that is the identity warns "Permutation is the identical
// permutation!". Returns 1.
int smat_symmetrize_combine_2x2_frr(const smat* A, perm* q, vec* s, smat_match_fn match, smat_order_fn order,
                                    bitvec* x1, void* spare);
// Its first steps: the cycle order and the scaling, without the fill ordering. Returns 1.
int smat_symmetrize_scaling_frr(const smat* A, perm* q, vec* s, smat_match_fn match, smat_order_fn order, bitvec* x1);

extern "C" {

// condense_metis_perm(A, x1, p): the pattern of A permuted by p, condensed, ordered by METIS
// and expanded: a new order of the positions of p's order (null after a failure).
VANDRIX_MORK_API perm* condense_metis_perm(const smat* A, const bitvec* x1, const perm* p);

// Moves the 1x1 pivots whose diagonal is exactly 0 (a row without a stored diagonal counts
// as 0) to the end of the order p of the symmetric A, the first one met last; x1 follows the
// moved positions. Logs "Number of 1x1 zero diagonals put to end:  %d". Returns 0, -1, -2.
VANDRIX_MORK_API int put_zero_1x1s_to_end(const smat* A, perm* p, bitvec* x1);

// Rebuilds the order p of the symmetric A so that the first two elements of every cycle of
// length >= 2 of cyc follow each other when the diagonal of the earlier one is below 1e-6 in
// modulus, the one with the larger diagonal first. Returns 0, -1, -2.
VANDRIX_MORK_API int enforce_2x2_blocking_order(const smat* A, perm* p, const permcycle* cyc);

// Removes the variables `removed` (increasing indices) from A (rows and columns) and from x
// (when given), in place; with R_out given, *R_out receives the entries in removed columns of
// the kept rows among the first nR, one row each, columns numbered by rank among the k removed
// variables (a general matrix, sized by counting). Returns 0, -1, -2.
VANDRIX_MORK_API int smat_remove_vars(smat* A, vec* x, std::uint32_t nR, const jdxlist* removed, smat** R_out);

}  // extern "C"
