// The incomplete LDL^T factor record `ildlt_info` of the pivoting incomplete LDL^T kinds
// (the tentative-pivoting kind ILDLT_SP and every level of MILDLT; ILDLT_COLPIV and
// ILDLT_WSPIV keep its short form), the substitutions that apply it, the level split and the
// accessors.
//
// The factor is P A P^T ~ L D L^T: D block diagonal with 1x1 and 2x2 blocks, L unit lower
// triangular, P a symmetric permutation (row i of the matrix is row perm[i] of the factor).
// Values are real or complex symmetric (std::complex<double>, never conjugated).
//
// Layout of L (an smat of n rows and n columns): row k holds column k of L, each slot
// (r, L(r,k)) with r > k in the factor's numbering, in no particular order, except that in a
// factor left with delayed rows the slots of a factored column whose row lies in the Schur
// part (r >= n - n_delayed) follow all its other slots. A 2x2 block on rows k, k+1 keeps both
// columns in row k as slot pairs: for every row r of either column the slot (r, L(r,k))
// followed by (kIldltFiller, L(r,k+1)), 0 where a column has no entry at r; row k+1 is empty
// and L(k+1,k) is not stored (the block's coupling is E[k]). nnz is the number of allocated
// slots, ia[n] the number in use.
//
// Preconditions are always checked (VANDRIX_MORK_CHECK): mismatched lengths, vectors of the
// other value type, a layout that would take a substitution outside its storage, an exactly
// zero complex divisor, a split point outside 0 .. n or inside a 2x2 block raise
// vdx::mork::Failure. Real divisions follow IEEE arithmetic (a zero pivot gives infinities).
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/perm.h"

// The column index of the second slot of a 2x2 pair.
inline constexpr std::int32_t kIldltFiller = 2147483647;

// The short form of the record (ILDLT_COLPIV, ILDLT_WSPIV: real factors, no inertia). The
// fields, in this order, are the leading fields of ildlt_info.
struct ildlt_short_info {
  vec* D;                   // n pivots; D[k], D[k+1] the diagonal of a 2x2 block on k, k+1
  vec* E;                   // n entries; E[k] the off-diagonal of the 2x2 block starting at k
  smat* L;                  // the strict lower part by columns (layout above)
  std::int32_t n_delayed;   // trailing rows left as an approximate Schur complement
  bitvec* is_2x2;           // bits k and k+1 set for every 2x2 block on k, k+1
  ::perm* perm;             // row i of the matrix is row perm[i] of the factor
  std::int32_t own_perm;    // 1: the factorization made perm and the record frees it
  vec* compens_target;      // the diagonal-compensation target (not owned)
  vec* y;                   // work vector, n entries (backward results)
  vec* w;                   // work vector, n entries (forward results)
};

// The record of ILDLT_SP and the levels of MILDLT.
struct ildlt_info : ildlt_short_info {
  std::int32_t n_pos;       // positive eigenvalues of the factored pivots
  std::int32_t n_neg;       // negative eigenvalues of the factored pivots
  double log_det;           // sum of log |det| of the factored pivots
  std::int32_t is_complex;  // 1: D, E and L hold complex values
};

// Releases y, w, D, E, L, is_2x2, perm when own_perm is 1, then the record; parts never made
// are skipped, null is ignored. phase is not used.
void precon_ildlt_stpiv_fact_free(ildlt_info* info, int phase) noexcept;

// The substitutions. x, b (and y) have the factor's n entries and its value type; perm
// (n entries, a bijection of 0 .. n-1) may be null for P = I. They use the record's work
// vectors and allocate nothing; x may be b (and y may be b). With a permutation, the right-hand
// side of the combined solve may not be the record's w, nor the result of the combined and
// backward solves the record's y (the permutation would overwrite what it still reads).
//
// x := P^T L^-T D^-1 L^-1 P b; returns x.
vec* ildlt_stpiv_fw_bw_solve_ldlt(ildlt_info* info, vec* x, const vec* b, const ::perm* perm);
// y := L^-1 P b.
void ildlt_stpiv_fw_solve_l(ildlt_info* info, vec* y, const vec* b, const ::perm* perm);
// x := P^T L^-T D^-1 y; returns x.
vec* ildlt_stpiv_bw_solve_dlt(ildlt_info* info, vec* x, const vec* y, const ::perm* perm);
// x := P^T L^-T y; returns x. x may be the record's y when perm is null (nothing is copied).
vec* ildlt_stpiv_bw_solve_lt(ildlt_info* info, vec* x, const vec* y, const ::perm* perm);

// The level split of a factor left with delayed rows nF .. n-1 (their Schur complement: its
// diagonal in D[nF ..], its strict lower part by columns in rows nF .. of L, one slot each):
// *S_out := the Schur part S, nC x nC symmetric (upper storage, rows sorted); *V_out := the
// coupling L21^T, nF x nC general, entries in the factor's order; the record becomes the
// factor of rows 0 .. nF-1 (L nF x nF, D and E cut, is_2x2 of nF bits; perm, y and w keep
// their length). nF must not cut a 2x2 block, and the delayed rows hold 1x1 pivots. Nothing
// changes when the split fails. Returns info.
ildlt_info* precon_ildlt_stpiv_fc_split(ildlt_info* info, std::int32_t nF, smat** V_out, smat** S_out);

// A new n x n general matrix whose row k is column k of the unit lower factor: (k, 1) and the
// entries of column k; a 2x2 block on k, k+1 gives rows k and k+1 of their own (L(k+1,k) = 0:
// the coupling lies in D). Rows in increasing column order; storage trimmed to the entries.
smat* precon_ildlt_stpiv_get_L(const ildlt_info* info);
// A new n x n symmetric matrix (upper storage) holding D: row k is (k, D[k]); a 2x2 block on
// k, k+1 gives (k, D[k]), (k, k+1) = E[k] and (k+1, D[k+1]).
smat* precon_ildlt_stpiv_get_D(const ildlt_info* info);
// The permutation of P's factor record (P->M), itself, not a copy.
::perm* precon_ildlt_stpiv_get_perm(const precon* P);
// A size estimate in bytes of P's factor record: 2 (8|D| + R_vec) + 2 (8|y| + R_vec) +
// (12 nnz(L) + 4 n_L + R_smat) + 2 (4|perm| + R_perm) + R_info, R_x the byte size of a record x.
double precon_ildlt_stpiv_get_mem(const precon* P);
