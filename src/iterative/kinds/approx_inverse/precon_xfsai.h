// The factorized sparse approximate inverses XFSAI and MFSAI: A^-1 ~ G^T D G for a symmetric,
// possibly indefinite real A, G unit lower triangular (row i: its pattern's coefficients in
// increasing column order, then 1.0 on the diagonal), D block diagonal with 1x1 and 2x2
// pivots. Applied (and transposed-applied) as x := G^T (D (G b)).
//
// Set-up, row by row (fsai_local.h gives the patterns and local systems): a row marked 1x1
// takes the pivot d = (G A)_ii; a pivot of modulus below eps (or equal to it) turns the row
// and the next into a 2x2 pivot, computed again; the last row keeps eps as its pivot (a
// perturbed 1x1 pivot). A 2x2 block of determinant below eps in modulus is perturbed: its
// diagonal entry of smaller modulus becomes +-sqrt(eps) (a zero entry -sqrt(eps)), and the
// other one too when the determinant is still zero. The statistics (entries of G, 2x2 pivots,
// bad 2x2 pivots, perturbed 1x1 pivots, the times) go to the log.
//
// XFSAI parameters: ipar[0], ipar[1] prescribed pivot marks and row starts (only 0, none, is
// taken), ipar[2] L (2), ipar[3] solution kind (2: LSQR; 0 dense QR, 1 restricted LSQR,
// 4 GMRES with ILDLT_BK, 5 the direct solver; 3, the normal equations, is not provided),
// ipar[4] pattern kind (0: matrix exponent; 1 symbolic inverse, 2 approximate symbolic
// inverse); dpar[0] drop threshold (0), dpar[1] row cap factor (1), dpar[2] row cap exponent
// (0.5), dpar[3] pivot threshold eps (1e-4; finite and at least 0). An L above n + 1 is
// taken as n + 1, where the pattern of A's graph is complete.
// MFSAI: the matrix exponent with LSQR; ipar[0] L (2), ipar[1] solution kind and ipar[2]
// pattern kind (both only 0), ipar[3] the pivot strategy 0..4 (logged; every strategy pivots
// as above), dpar as XFSAI's; its prescribed pivot marks (a bitvec of n bits, bit set = 1x1
// row, runs of clear bits pairing up from their start, the last bit set) and row starts (a
// perm of n entries, row_start[i] <= i: the first column row i's pattern may hold) come
// through precon_mfsai_create_param, held by reference and never written.
//
// A set-up that refuses its input (a one-triangle or complex or non-square matrix, one the
// kinds' admission refuses, a parameter outside its range, a prescribed object that does not
// fit) logs an error and returns 0, leaving the record as it was; a refused allocation or a
// violated precondition inside also gives 0, with nothing kept.
#pragma once

#include <cstdint>

#include "iterative/precon/precon.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/perm.h"

// XFSAI's kind data.
struct fsai_factors {
  smat* G;
  smat* D;
};

// MFSAI's kind data: the factors, then the prescribed objects (not owned, or null).
struct mfsai_factors {
  smat* G;
  smat* D;
  bitvec* pivot_marks;
  perm* row_start;
};

extern "C" {

VANDRIX_MORK_API extern const precon xfsai_class;
VANDRIX_MORK_API extern const precon mfsai_class;

VANDRIX_MORK_API precon* precon_xfsai_create();
// ipar[0] := i0, ipar[1] := i1, ipar[2] := L, ipar[4] := pattern kind, ipar[3] := solution kind,
// dpar[0..3] := d0..d3.
VANDRIX_MORK_API precon* precon_xfsai_create_param(int i0, int i1, int L, int pattern_kind, int solution_kind,
                                                   double d0, double d1, double d2, double d3);
VANDRIX_MORK_API int precon_xfsai_setup(precon* P, smat* A);
// x := G^T (D (G b)) (a new vector when x is null); the transposed apply too.
VANDRIX_MORK_API vec* precon_xfsai_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_xfsai_free(precon* P, int phase);

VANDRIX_MORK_API precon* precon_mfsai_create();
// ipar[0] := L, the prescribed marks and starts, ipar[3] := strategy, ipar[2] := pattern kind,
// ipar[1] := solution kind, dpar[0..3] := d0..d3.
VANDRIX_MORK_API precon* precon_mfsai_create_param(int L, bitvec* pivot_marks, perm* row_start, int strategy,
                                                   int pattern_kind, int solution_kind, double d0, double d1,
                                                   double d2, double d3);
VANDRIX_MORK_API int precon_mfsai_setup(precon* P, smat* A);
VANDRIX_MORK_API vec* precon_mfsai_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_mfsai_free(precon* P, int phase);

}  // extern "C"
