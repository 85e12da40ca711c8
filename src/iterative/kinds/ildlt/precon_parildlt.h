// PARILDLT: the incomplete LDL^T factorization P A P^T ~ L D L^T of a real symmetric matrix
// over a nested-dissection tree of parts that the caller gives: a fill-reducing permutation
// (new index = perm[old]) and a domain distribution `ddist` that splits the permuted columns
// into a complete binary tree in heap order (part 0 the root, the children of part j are
// 2j+1 and 2j+2; with L leaves N = 2L - 1 parts, 0 .. L-2 separators, L-1 .. 2L-2 leaves).
//
// ddist holds four integers (g0, g1, g2, g3) per part; the group of separator j says that its
// left subtree covers columns g0 .. g1-1, its right subtree g1 .. g2-1 and its own columns are
// g2 .. g3 (g3 inclusive); the groups of the leaves are printed, not read. This is what the
// partition-information ordering of the nested dissection (vandrix_nd.h) writes for its top
// levels.
//
// Every part gets its own factor columns (its own L, D and permutation copy); a part is
// factored after the parts below it and receives their updates, so that the leaves are
// independent of one another and a separator depends on its subtree alone. Each part's columns
// are those of the tentative-pivoting factorization's 1x1 branch (precon_ildlt_stpiv_factorize.h,
// ildlt_factor_part): with nothing dropped, or with diag-based dropping, the factor is the one
// the monolithic factorization with 1x1 pivots makes in the same order, as long as that one
// postpones nothing. The apply runs the forward substitution level by level from the leaves
// up and the backward substitution from the root down; apply and transposed apply are one.
//
// Parameters: ipar[0] drop style (0 diag-based, 1 inverse-based), ipar[1] fill strategy (1),
// ipar[2] small-pivot mode (0 ignore, 1 perturb to +-t1x1; 2, delaying, is refused: a delay
// could not reach the parts above), ipar[4] estimate strategy (0 .. 5); dpar[0] drop (1e-3),
// dpar[1] fill (10; <= 0: n), dpar[2] t1x1 (1e-8); ipar[3], ipar[5], dpar[3] are stored and
// not read. Output: ipar[7] the entries of all the parts' L.
//
// The set-up prints the groups of ddist, and for every part the line that says what it
// factors, on standard output. It is refused (result 0 with an error line, nothing left
// allocated, the caller's ddist and permutation unchanged) for a record without distribution
// or permutation, a complex matrix, the modes above, a ddist that is not a complete tree of at
// least three parts covering the matrix, a permutation of the wrong length or not a bijection,
// a matrix entry that couples two parts of which neither lies below the other, a matrix the
// incomplete LDL^T factorization refuses (square, every diagonal entry stored, upper storage),
// a factor holding a non-finite value, and a factor with a zero pivot (small-pivot mode 0). An
// apply before a set-up, or of a vector that does not fit, answers null with x untouched.
//
// The kind is the row "PARILDLT" of the table of kinds. A record made by name has no
// distribution or permutation: its set-up is refused with the line "Need a `metis_partinf2'
// reordering and partitioning!" until the caller has stored both in the partition record
// (P->M, fields ddist and perm) and chosen a small-pivot mode other than 2 (ipar[2]).
#pragma once

#include <cstdint>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

// One part of the tree, fields in this order.
struct parildlt_part {
  std::int32_t first;  // its columns first .. end-1, in the permuted numbering
  std::int32_t end;
  // Its factor: L (n x n, the part's columns alone, rows in the whole order, layout of
  // precon_ildlt_stpiv.h), D (n entries, used at the part's positions), E and is_2x2 (unused),
  // and its own copy of the permutation.
  ildlt_info* F;
  std::int32_t nnz_L;           // entries of its L
  std::int32_t n_delayed;       // always 0
  std::int32_t dropped;         // dropped entries
  std::int32_t clipped_rows;    // columns cut by the fill limit
  std::int32_t clipped;         // entries the fill limit cut
  std::int32_t perturbed;       // pivots replaced by +-t1x1
  std::int32_t first_perturbed; // first such position, -1 for none
  double est_max;               // the estimate of ||L^-1|| over its rows
  double secs;                  // the time its factorization took
  parildlt_part* left;          // its children (null for a leaf)
  parildlt_part* right;
};

// The factorization context.
struct parildlt_ctx {
  const smat* A;         // the matrix set up for (not owned)
  std::int64_t max_fill; // the fill limit per column
};

// The partition record (P->M), fields in this order. ddist and perm stay the caller's and must
// outlive the record; the rest is owned.
struct parildlt_info {
  ::perm* ddist;        // 4 N entries
  ::perm* perm;         // new index = perm[old]
  ::perm* inv_perm;     // its inverse
  parildlt_ctx* ctx;
  parildlt_part* parts; // N parts in heap order
  std::int32_t N;
  vec* work;            // the apply's work vector (n entries)
};

// The two passes of the apply with the given permutation (none when null) into x (n entries,
// real); x may be b.
void parildlt_fw_bw_solve_ldlt(parildlt_info* F, vec* x, const vec* b, const ::perm* p);
// Releases everything the record owns, then the record; null is ignored.
void precon_parildlt_fact_free(parildlt_info* F) noexcept;
// The partition's permutation (the caller's), or null.
::perm* precon_parildlt_get_perm(const precon* P);

extern "C" {

// The template: name "PARILDLT", apply = transposed apply = precon_parildlt_apply.
VANDRIX_MORK_API extern const precon parildlt_class;

// A record without distribution or permutation (its set-up is refused).
VANDRIX_MORK_API precon* precon_parildlt_create();
// As create; the integers go to ipar[5], ipar[0], ipar[2], ipar[3], ipar[4], ipar[1] and the
// doubles to dpar[0], dpar[2], dpar[3], dpar[1] in argument order; ddist and perm are kept (not
// copied). Null for the modes it can refuse without a matrix: a drop style other than 0 and 1,
// small-pivot mode 2, a fill strategy other than 1, an estimate strategy outside 0 .. 5.
VANDRIX_MORK_API precon* precon_parildlt_create_param(::perm* ddist, int i5, int drop_style, int small_pivot_mode,
                                                      int i3, int condest_strat, double drop, double t1x1, double d3,
                                                      double fill, int max_fill_strat, ::perm* perm);
// Factors A; 1, or 0 for a refused set-up (the previous factor is released either way).
VANDRIX_MORK_API int precon_parildlt_setup(precon* P, smat* A);
// x := P^T L^-T D^-1 L^-1 P b; a new vector when x is null; null on a failure.
VANDRIX_MORK_API vec* precon_parildlt_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_parildlt_free(precon* P, int phase);
// A new n x n real general matrix whose row k holds column k of L, the parts taken by
// increasing columns: first (k, 0.0), the place of the unit diagonal, then the entries of
// column k of the part's L as stored (row in the permuted order, value); null before a set-up.
VANDRIX_MORK_API smat* precon_parildlt_get_L(const parildlt_info* F);
// A new n x n real symmetric matrix with the entry (k, D[k]) in row k for every column of every
// part; null before a set-up.
VANDRIX_MORK_API smat* precon_parildlt_get_D(const parildlt_info* F);
// Not computed: always -1.
VANDRIX_MORK_API double precon_parildlt_get_mem(const precon* P);

}  // extern "C"
