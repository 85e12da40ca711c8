// Independent-set and coupling reorderings of a square smat, each writing a permutation
// p[old] = new over the whole order.
//
// The two independent-set reorderings serve the algebraic multilevel method's coarsening
// (solver_aml): the greedy set and the set of independent blocks come first, the rest after
// them. They read only the pattern. While they run, the permutation's entries are the marks
// -3 (unvisited), -2 (in the set, or excluded), -1 (a neighbour of a set member); any value
// of 0 or more is a final position.
//
// The others serve block-structured systems and are exported for hosts: the identity, the
// regrouping of interleaved variables by equation, and the two reorderings that move
// variables between consecutive blocks by the strength of their coupling. The exported ones
// catch the library's failure and answer -1 (-2 for memory), the permutation then not
// written in full.
//
// Block sizes of the coupling reorderings: nb unsigned sizes summing to the order, block b
// covering the consecutive indices after the blocks before it; new_sizes receives nb sizes
// allocated by the reordering (free them with _mork_free). Debug and statistics lines name
// the unit "src/MORK/corelib/smat_reorderings".
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

// The largest block of the block independent set.
inline constexpr std::uint32_t kIndsetMaxBlock = 100;

// Greedy independent set: in increasing order every variable not yet excluded joins the set
// and excludes the later columns stored in its row (entries on or left of the diagonal are
// not looked at); the set first in increasing index, then the others. Returns the number of
// variables outside the set (0 for an empty matrix, nothing written). On a symmetric pattern
// (either storage) the set is independent. Raises the library's failure for a missing p or
// p->n != A->m ("A->m == perm->n").
std::uint32_t smat_reordering_indset_greedy(const smat* A, perm* p);

// Independent blocks of up to bs (at most kIndsetMaxBlock) variables, grown from a start
// variable through its row and then through the rows of its later members, each block's
// neighbourhood excluded; the blocks first (each block's members consecutive, in the order
// found), then the excluded variables in increasing index. Returns the number of variables
// in blocks (fine_size). bs above kIndsetMaxBlock is refused ("bs <= 100").
std::uint32_t smat_reordering_block_indset(const smat* A, perm* p, std::uint32_t bs);

extern "C" {

// p := the identity; returns 1 (further arguments are ignored).
VANDRIX_MORK_API int smat_reordering_identity(const smat* A, perm* p, ...);

// Interleaved variables regrouped by equation: with q = m div ndof, variable j ndof + k of
// node j < q moves to k q + j; the last m mod ndof variables (all of them when m < ndof) keep
// their positions. ndof >= 1. Returns 0.
VANDRIX_MORK_API int smat_reordering_equations(const smat* A, perm* p, std::uint32_t ndof);
// The same with the components in the explicit order `order` (a permutation of 0..ndof-1):
// variable j ndof + order[t] moves to t q + j.
VANDRIX_MORK_API int smat_reordering_equations_expl(const smat* A, perm* p, std::uint32_t ndof,
                                                    const std::uint32_t* order);

// Real A: a column of a later block that a row of an earlier block couples to strictly above
// thresh in modulus moves to the first such block (in row order, then entry order). The new
// order holds, block by block, the block's own unattached columns in increasing index, then
// the columns attached to it in increasing index. Returns 0.
VANDRIX_MORK_API int smat_reordering_block_coupling(const smat* A, std::uint32_t nb, const std::uint32_t* sizes,
                                                    std::uint32_t** new_sizes, perm* p, double thresh);
// Three blocks (nb == 3) of a real A: a variable of block j (1 or 2) at local index d, with
// S_b = Nr(j, b)[d] + Nc(b, j)[d] from the row and column 1-norms of the blocks, qualifies when
// Nc(1, j)[d] > t1 or Nr(j, 1)[d] > t1 and moves to block j - 1 when
// (S_2 + 1) - t3 ((S_0 - 1) + (S_1 - 1)) > t2. The new order as for the block coupling.
// Returns 0.
VANDRIX_MORK_API int smat_reordering_blocknorm_coupling(const smat* A, std::uint32_t nb, const std::uint32_t* sizes,
                                                        std::uint32_t** new_sizes, perm* p, double t1, double t2,
                                                        double t3);

}  // extern "C"
