// Matchings for the preconditioners: maximum-weight and maximum-product matchings of an
// unsymmetric pattern with row and column log-scalings, symmetric matchings that pair rows
// into 1x1 and 2x2 pivots, the 1x1/2x2 order of a symmetric matching and the padded 2x2
// pattern.
//
// Matrices are 0-based smat records; a symmetric matrix is its upper triangle. Permutations
// map old to new (p[old] = new) except a matching, which is p[column] = matched row. Log-
// scalings are natural logarithms; a pair of log-scalings whose largest modulus reaches
// 512 ln 2 is not used (both vectors become 0, with a warning).
//
// The operations below raise vdx::mork::Failure on a violated precondition (mis-sized
// arguments, a symmetric cost matrix) and on a refused allocation. The exported operations
// (extern "C") catch it: they return 0 (or the value they document) on success, -1 for a
// refusal, -2 for memory, and leave their outputs unspecified after a failure.
#pragma once

#include <memory>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/permcycle.h"
#include "iterative/runtime/perm.h"

// Maximum-product matching of |A| (moduli for complex values; a symmetric A is expanded to
// full storage first), the one of the 2x2 symmetrisation: p[j] = row matched to column j,
// col (column) and row (row) log-scalings with |a_ij| e^{row_i} e^{col_j} <= 1, equality on
// the matched entries. Its own search (tight passes, then shortest augmenting paths) reaches
// the largest product, that of the analysis's mps_vandrix, but not necessarily the same
// matching among equal products, and does not sweep ties again and again (saddle-point
// matrices). Input with a non-finite value, an empty row or column or no perfect matching
// goes to mps_vandrix: a failed matching (non-finite values) gives the identity without
// scaling (the warning "Error in MPS: %d"). Log-scalings at the guard give no scaling (the
// warning "Large scaling factors from MPS: Don't scale."). Square A; p, col and row of A's
// order.
void smat_unsym_reordering_mps(const smat* A, perm* p, vec* col, vec* row);

// The same matching through mps_vandrix for ILUT, ILUC and MPS_DIAG, with its statistics lines
// "MPS_SR reordering ...", "Error in MPS_SR: %d" (identity, no scaling),
// "Large scaling factors from MPS_SR: Don't scale." and "MPS_SR reordering took %f secs.".
void smat_unsym_reordering_mps_sr(const smat* A, perm* p, vec* row, vec* col);

extern "C" {

// Maximum-weight matching of the general (non-symmetric storage) cost matrix G (m x n) with
// row duals u (m) and column duals v (n): u_i + v_j >= g_ij, equality on the matched
// entries; warm != 0 starts from the caller's v. p[j] = row matched to column j (n entries);
// a square G gets a permutation (a row without an augmenting path is reported as
// "Structurally singular matrix (row %d)." and completed with the free columns). Returns
// the number of columns matched by the search, -1, -2.
VANDRIX_MORK_API int smat_maxmatching(const smat* G, perm* p, vec* u, vec* v, int warm);

// The same matching as smat_unsym_reordering_mps computed by smat_maxmatching on the
// log-moduli shifted to non-negative costs: u (rows), v (columns) with |a_ij| e^{u_i} e^{v_j}
// <= 1; warm != 0 starts from the caller's v (log-scalings of columns). Returns 0, -1, -2.
VANDRIX_MORK_API int smat_unsym_reordering_mps_ps(const smat* A, perm* p, vec* u, vec* v, int warm, void* spare);

// Greedy symmetric matchings of a symmetric A: p receives the involution (p[i] = i for a
// 1x1 row), pairs the bits of both rows of every 2-cycle (A's order), s a symmetric
// scaling. Forward form: row i takes the free column j > i of largest |a_ij| (the earlier
// entry on ties), s_i = s_j = 1/|a_ij|; a 1x1 row gets 1/sqrt|a_ii| (1 below 1e-8). Backward
// form (rows n-1 .. 0): the first free column after the diagonal, s = 1/|a_ij| above 1, else
// 1; a 1x1 row gets 1/sqrt|a_ii| at 1e-16 and above, else s_i is left. Return 1.
VANDRIX_MORK_API int smat_symmatch_greedy(const smat* A, perm* p, bitvec* pairs, vec* s);
VANDRIX_MORK_API int smat_symmatch_greedy2(const smat* A, perm* p, bitvec* pairs, vec* s);

// Symmetric maximum-weight matching of the general log-weight matrix G by shortest
// augmenting paths that flip pairs symmetrically (p stays an involution; a row without an
// augmenting path stays a 1x1 pivot); u the symmetric log-scaling, v a copy. Return 1.
VANDRIX_MORK_API int smat_symmatch_msd(const smat* G, perm* p, bitvec* pairs, vec* u, vec* v);
// smat_symmatch_msd on the log-moduli of A (full storage), s_i := e^{-u_i}. Return 1.
VANDRIX_MORK_API int smat_symmatch_mps(const smat* A, perm* p, bitvec* pairs, vec* s);

// From an involution m and its pair marks: p (p[old] = new) placing the rows of every pair
// side by side in the order of their first row, the 1x1 rows between; x1 marks the new
// positions of the 1x1 rows. Returns 0, -1, -2.
VANDRIX_MORK_API int build_diag22_reordering(const perm* m, const bitvec* pairs, perm* p, bitvec* x1);

// The padded pattern of the symmetric A for the 1x1/2x2 order p (p[old] = new) and its
// marks x1 (by position): both rows of every 2x2 block receive the columns of the other's
// full pattern that they lack; a structure-only symmetric matrix in A's numbering, map
// (nnz(A) entries) the position in it of every entry of A; x1 is left with every bit set.
// Null after a failure.
VANDRIX_MORK_API smat* build_padded_2x2_mat(const smat* A, const perm* p, bitvec* x1, perm* map);

}  // extern "C"

namespace vdx::mork::reorder {

// Records released when their owner goes out of scope.
struct RecordFree {
  void operator()(smat* A) const { smat_free(A); }
  void operator()(perm* p) const { perm_free(p); }
  void operator()(vec* v) const { vec_free(v); }
  void operator()(bitvec* b) const { bitvec_release(b); }
  void operator()(permcycle* c) const { permcycle_free(c); }
};
template <class T>
using Owner = std::unique_ptr<T, RecordFree>;

// The raising forms of the exported operations, for the library's own callers.
int maxmatching(const smat* G, perm* p, vec* u, vec* v, int warm);
void unsym_mps_ps(const smat* A, perm* p, vec* u, vec* v, int warm);
void symmatch_msd(const smat* G, perm* p, bitvec* pairs, vec* u, vec* v);

// The dual pass of the symmetric equilibration on G (log values): for i = n-1 .. 0, from the
// row's first entry with column >= i, d_i = max(g_ii / 2 or 0, g_ij - d_j, j > i); rows
// without such an entry and rows left at 0 then look at their column, d_i = max(d_i, g_ki -
// d_k, k < i); the rows still at 0 are counted in the warning "%d zero rows." (when any row
// was skipped). d has G's order.
void sym_dual(const smat* G, vec* d);

}  // namespace vdx::mork::reorder
