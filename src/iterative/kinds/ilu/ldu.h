// The factor triple of the incomplete factorizations without pivoting: a unit lower
// triangular L, a diagonal D and a strictly upper triangular U, so that an unsymmetric
// matrix is factored as L (D + U) and a symmetric one as L D L^T (U absent).
//
// L holds the strictly lower part by columns: row j of the L matrix lists the entries l_rj
// (r > j) of column j with r as column index, ascending; read by rows the same matrix is
// S = L^T, the strictly upper part, which is how the symmetric substitutions read it. U
// holds the strictly upper part by rows, columns ascending. Entry counts follow the smat
// conventions: nnz is a part's capacity, its last row pointer the entries in use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"

// The record, in this field order; it owns its three parts.
struct ldu {
  smat* L;  // strictly lower part by columns
  smat* U;  // strictly upper part by rows, or null
  vec* D;   // the pivots
};

extern "C" {

// Every exported operation catches the library's failure: a constructor then answers null,
// a substitution null (x unchanged or partly written), ldu_to_smat null.

// A triple with all three parts absent.
VANDRIX_MORK_API ldu* ldu_new();
// L m x n and U n x m with room for nnz entries each, D of length n (contents not set).
VANDRIX_MORK_API ldu* ldu_new_dim(int n, int m, int nnz);
// L, U and D (each when present), then the record; null is ignored.
VANDRIX_MORK_API void ldu_free(ldu* F);

// x := (L (D + U))^-1 b. x exists and has b's length; b is not changed. Return x.
VANDRIX_MORK_API vec* ldu_fw_bw_solve_ldu(ldu* F, vec* x, vec* b);
// x := (L D L^T)^-1 b; U is not read.
VANDRIX_MORK_API vec* ldu_fw_bw_solve_ldlt(ldu* F, vec* x, vec* b);
VANDRIX_MORK_API vec* ldu_fw_bw_solve_ldlt_V1(ldu* F, vec* x, vec* b);
// x := ((D + S)^T D^-1 (D + S))^-1 b with S the L matrix read by rows; U is not read.
VANDRIX_MORK_API vec* ldu_fw_bw_solve_udut(ldu* F, vec* x, vec* b);

// A general real matrix with sorted rows split into a triple: L by columns (exactly its
// strictly lower entries); unless lower_only, D (0 for a row without a diagonal entry) and
// U sized exactly for the strictly upper entries.
VANDRIX_MORK_API ldu* smat_to_ldu(smat* A, int lower_only);
// The parts selected by mask (1 L, 2 D, 4 U) assembled into one general matrix with sorted
// rows; L must exist (its column starts are read). Its order is the rows of the last
// selected part.
VANDRIX_MORK_API smat* ldu_to_smat(ldu* F, unsigned int mask);
// A dense printout on standard output in blocks of 10 columns, for at most 40 rows.
VANDRIX_MORK_API void ldu_print(ldu* F);

}  // extern "C"

namespace vdx::mork::ilu {

// The raising forms, for the library's own callers.
void solve_ldu(const ldu& F, vec* x, const vec* b);
// solve_ldu using b as its work vector (b is overwritten; x may be b).
void solve_ldu_overwriting(const ldu& F, vec* x, vec* b);

// The schedules of solve_ldu on several threads (iterative/linalg/level_sets.h), for a triple
// with U: L's forward solve by rows on a copy of L by rows and U's backward solve by its rows,
// each by the level sets of its tasks of consecutive rows; an order whose levels hold too few
// tasks keeps the sequential sweep. Made from F's pattern and values as they are (a refused
// allocation raises the memory failure); bytes() is their storage.
struct LduSweeps;
LduSweeps* ldu_sweeps_new(const ldu& F);
void ldu_sweeps_free(LduSweeps* s) noexcept;
std::size_t ldu_sweeps_bytes(const LduSweeps* s) noexcept;
// solve_ldu_overwriting on `threads` threads by the schedules s of F (sequential for s null or
// threads <= 1): every entry formed as the sequential sweeps form it, the same bits on every
// thread count.
void solve_ldu_overwriting(const ldu& F, const LduSweeps* s, int threads, vec* x, vec* b);
void solve_ldlt(const ldu& F, vec* x, const vec* b);
void solve_udut(const ldu& F, vec* x, const vec* b);
ldu* to_ldu(const smat* A, bool lower_only);
smat* to_smat(const ldu& F, unsigned mask);

// True when every stored value of the triple is finite.
bool all_finite(const ldu& F) noexcept;
// True when every stored value of the real matrix A is finite; otherwise logs "<kind>: the
// matrix holds a value that is not finite." (a set-up then fails).
bool finite_values(const smat& A, const char* kind) noexcept;

// Releases a triple when its owner goes out of scope.
struct LduFree {
  void operator()(ldu* F) const noexcept { ldu_free(F); }
};

}  // namespace vdx::mork::ilu
