// LSQR (Paige and Saunders) for min ||A x - b||_2 with optional damping, on a whole matrix
// (`lsqr`) or on the submatrix of a general-storage matrix that a row list and a column set
// pick out (`lsqr_rs`, through the restricted products smat_gemv_rs and smat_gemv_trans_rs).
// The approximate-inverse preconditioners compute their columns with it.
//
// Records. lsqr_init makes a parameter record with the defaults (damp 0, atol = btol = 1e-8,
// conlim 0: no condition test, itnlim 50, print 1) and a zeroed output record; lsqr_free
// releases them with the output's variance vector. The library keeps one pair of each
// (mork_lsqr_param, mork_lsqr_output) for the single-threaded set-ups that call LSQR; the
// library itself always runs LSQR with print 0.
//
// Report. With print 1 the header, the iteration lines and the final report (with the
// solution) go to standard output, never to the library's log; with print 0 nothing is
// written.
//
// Checks. The operand lengths (and, for the restricted forms, general storage and real
// values) are checked before anything is written: a violated one raises the library's
// failure with x and the output untouched. LSQR has no failure exit of its own: every end is
// reported by istop (0..7, the row of the termination texts). With itnlim <= 0 the loop does
// not run and istop stays 0.
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/perm.h"

// The parameters, in this field order.
struct lsqr_param {
  double damp;          // solves min ||(A; damp I) x - (b; 0)||
  double atol;          // tolerance on the least-squares error
  double btol;          // tolerance on the residual
  double conlim;        // limit on the condition estimate; 0: no test
  std::int32_t itnlim;  // iteration limit
  std::int32_t print;   // 1: header, iteration lines and report on standard output
};

// The results, in this field order.
struct lsqr_output {
  std::int32_t istop;  // the reason for ending, 0..7
  std::int32_t itn;    // iterations
  double r1norm;       // estimate of ||b - A x|| (negative when its square came out negative)
  double r2norm;       // estimate of sqrt(||b - A x||^2 + damp^2 ||x||^2)
  double anorm;        // estimate of the Frobenius norm of (A; damp I)
  double acond;        // estimate of its condition number
  double arnorm;       // estimate of ||A^T (b - A x) - damp^2 x||
  double xnorm;        // estimate of ||x||
  // Variance estimates, or null. Non-null on entry requests them: a new zero vector of x's
  // length takes its place (the caller keeps its own reference to the old one).
  vec* var;
};

// The restriction: the submatrix A[row_lst, column set], in this field order.
struct rs_info {
  bitvec* col_set;           // bit j set: column j belongs to the submatrix
  perm* col_map;             // col_map[j]: position of column j in the compressed x
  std::int32_t first_col;    // columns below it are skipped without testing
  std::int32_t col_cnt;      // selected columns: the length of the compressed x
  bitvec* row_set;           // the owner's own (the LSQR operations do not read it)
  perm* row_lst;             // its n: the selected rows; its entries, in order, those rows
  perm* row_map;             // the owner's own
};

// The termination texts by istop (the same table serves both forms).
inline constexpr int kLsqrStops = 8;
extern const char* const lsqr_msg[kLsqrStops];

// The library-wide pair for the preconditioner set-ups (null until lsqr_init fills them).
extern lsqr_param* mork_lsqr_param;
extern lsqr_output* mork_lsqr_output;

// *param := new defaults, *output := a new zeroed output.
void lsqr_init(lsqr_param** param, lsqr_output** output);
// Releases the output's variance vector, the output and the parameters (null ignored).
void lsqr_free(lsqr_param* param, lsqr_output* output);

// transposed 0: min ||A x - b|| (x: A's column count, b: its row count); otherwise
// min ||A^T x - b|| (the lengths exchanged). x receives the solution (its entry value is not
// used); the results go to output.
void lsqr(const smat* A, int transposed, vec* x, const vec* b, const lsqr_param* param, lsqr_output* output);
// The same on the submatrix of rs: x of length col_cnt and b of row_lst's length for either
// value of transposed; A in general storage.
void lsqr_rs(const smat* A, int transposed, vec* x, const vec* b, const lsqr_param* param, lsqr_output* output,
             const rs_info* rs);

// y := alpha Ahat x + beta y (x: col_cnt entries, y: row_lst's length; a new vector when y is
// null; beta 0: y is not read). Returns y.
vec* smat_gemv_rs(const smat* A, const vec* x, vec* y, const rs_info* rs, double alpha, double beta);
// y := alpha Ahat^T x + beta y (x: row_lst's length, y: col_cnt entries; a new zero vector
// when y is null; beta 0: y is cleared first). Returns y.
vec* smat_gemv_trans_rs(const smat* A, const vec* x, vec* y, const rs_info* rs, double alpha, double beta);

// A zeroed restriction with its two sets and three maps made for size n (map entries 0,
// no column or row selected). rs_info_free releases them and the record (null ignored).
rs_info* rs_info_new(std::uint32_t n);
void rs_info_free(rs_info* rs);
// Nothing to do: returns 1.
int rs_info_setup();
// Raises the library's failure unless A has values and rs fits A (sets and maps sized for its
// order, listed rows inside it); the restricted products and lsqr_rs check it first.
void rs_info_check(const smat* A, const rs_info* rs);
