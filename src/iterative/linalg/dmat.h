// The iterative library's small dense matrix `dmat`: the dense blocks of the block CSR
// matrices, the diagonal blocks of the block-diagonal inverses, the dense systems of the
// sparse approximate inverses and of the saddle-point solver, the coarse blocks of the
// multigrid interpolation.
//
// Storage. m x n doubles stored row by row: entry (i, j), 0-based, at values[i * n + j].
// BLAS and LAPACK read the same array column by column with leading dimension n, that is,
// they see the n x m transpose. The routines below say which matrix they act on in the
// row-major view; for the LU routines the transpose shows through (dmat_lu then
// dmat_lu_solve solves A^T x = b), for the inverses it does not (inversion commutes with
// transposition).
//
// perm holds the LAPACK pivot indices (1-based row numbers of the column-major view) of the
// LU factorization held in values, or is null when there is none. A pivot array is
// allocated with m entries, of which the first min(m, n) are pivots; copies carry those.
//
// Ownership. dmat_new and dmat_copy make records that own values and perm; dmat_free
// frees perm, values and the record. dmat_init, dmat_init_from and dmat_new_from make
// records that view the caller's storage: release a record of dmat_new_from with
// dmat_free_struct to keep the storage, or with dmat_free to hand it over (the storage must
// then come from the _mork_ allocators).
//
// Checks. Every precondition is checked always (VANDRIX_MORK_CHECK): a violated one logs its
// condition and raises the library's failure (vdx::mork::Failure), so that the exported
// entry above it returns an error. Besides the conditions each routine lists, every record
// must exist, have non-negative dimensions and, when it has entries, values. Sizes are
// counted in 64 bits: m x n may pass 2^31.
//
// Failed factorizations do not end the process. dmat_lu, dmat_lu_solve and dmat_invert
// print "Error after DGETRF %d" or "Error after DGETRS %d" on standard output and return
// the nonzero status; their callers must check it. A matrix entry or pivot that is NaN or
// infinite never yields success: the LU-based routines report it as a positive status (the
// 1-based column of the column-major view that holds the first non-finite value of the
// factors), the eigenvalue and least-squares routines as a positive status without calling
// LAPACK. The library is single-threaded here; the BLAS and LAPACK calls may use threads
// of their own.
#pragma once

#include <cstdint>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/linalg/vec.h"

struct dmat {
  std::int32_t m;      // rows
  std::int32_t n;      // columns
  double* values;      // m x n, row by row
  std::int32_t* perm;  // LAPACK pivots of the LU factors in values, or null
};

// ---------------------------------------------------------------------------------------
// Construction and storage.

// Fills a caller's record: m x n, no values, no pivots.
void dmat_init(dmat* D, std::int32_t m, std::int32_t n);
// Fills a caller's record that views data (m x n doubles, not copied); no pivots.
void dmat_init_from(dmat* D, std::int32_t m, std::int32_t n, double* data);
// A new m x n record with uninitialised values (library allocator), no pivots.
dmat* dmat_new(std::int32_t m, std::int32_t n);
// A new record viewing data (m x n doubles, not copied); no pivots.
dmat* dmat_new_from(std::int32_t m, std::int32_t n, double* data);
// Every value := x.
void dmat_init_value(dmat* D, double x);
// Frees the record only; null is ignored.
void dmat_free_struct(dmat* D);
// Frees perm, values and the record; null is ignored.
void dmat_free(dmat* D);
// Every value := 0; the pivots are freed (perm null).
void dmat_clear(dmat* D);
// A new record with copies of A's values and, when A has them, of its pivots.
dmat* dmat_copy(const dmat* A);
// B's values := A's values (same m and n). When A has pivots B receives a copy of them (a
// pivot array is allocated when B has none); otherwise B's pivots are freed.
void dmat_copy_to(dmat* B, const dmat* A);
// Transposes a square A in place (the pivots stay).
void dmat_trans(dmat* A);
// B := A^T (B.m = A.n, B.n = A.m); pivots as in dmat_copy_to. B may be A itself when A is
// square.
void dmat_copy_trans_to(dmat* B, const dmat* A);

// ---------------------------------------------------------------------------------------
// Arithmetic, in the row-major view.

// trans = 1: y_i := alpha sum_{k < n} A(k, i) x_k + beta y_i, i < m (the transposed product
// of a square A); otherwise y := alpha A x + beta y. Every output is summed from 0 in index
// order and multiplied by alpha at the end; with beta exactly 0 y is overwritten without
// being read (a NaN in y does not show), any other beta (NaN too) adds beta y_i.
// A.n = x.n and A.m = y.n; x and y are real and do not share storage.
void dmat_gemv(int trans, const dmat* A, const vec* x, vec* y, double alpha, double beta);
// Every value *= s.
void dmat_scale_scalar(dmat* A, double s);
// a_ij := s_j r_i a_ij (r.n = A.m, s.n = A.n).
void dmat_scale(dmat* A, const vec* r, const vec* s);
// Square A: column i of the row-major view (row i of the view LAPACK sees) scaled by v_i.
void dmat_scale_left(dmat* A, const vec* v);
// A := A + B; equal dimensions and the same pivot array (the same pointer, normally null).
void dmat_add(dmat* A, const dmat* B);
// A := A + B for 5 x 5 matrices.
void dmat_add_5x5(dmat* A, const dmat* B);
// R := A B by plain loops: R(i, j) = sum_{k < B.m} A(i, k) B(k, j) (A.n = B.m, R is A.m x B.n
// and shares no storage with A or B).
void dmat_matmul(const dmat* A, const dmat* B, dmat* R);
// R := A B for 5 x 5 matrices, unrolled; R shares no storage with A or B.
void dmat_matmul_5x5(const dmat* A, const dmat* B, dmat* R);

// ---------------------------------------------------------------------------------------
// LAPACK and BLAS.

// LU factorization of the column-major view in place: allocates perm (m entries) when
// absent, then getrf(m, n, values, m, perm). Returns 0, LAPACK's info (> 0: U(info, info) is
// exactly zero), or the column of the first non-finite value of the factors; a nonzero
// status is printed as "Error after DGETRF %d".
[[nodiscard]] int dmat_lu(dmat* A);
// Solves with the factors of dmat_lu: getrs('N', n, 1, values, m, perm, b, n). In the
// row-major view this solves A^T x = b; x replaces b. A is square, b.n = A.n, and A holds
// pivots (a record that was never factored is refused). Returns LAPACK's info, printed as
// "Error after DGETRS %d" when nonzero.
[[nodiscard]] int dmat_lu_solve(dmat* A, vec* b);
// A := A^-1 (in the row-major view too): allocates perm when absent, factors as dmat_lu
// (whose nonzero status, printed as there, is returned), then getri after a workspace query.
// Returns getri's info.
[[nodiscard]] int dmat_invert(dmat* A);
// A := A^-1 for a square symmetric A without pivots: sytrf('L') and sytri('L') with a
// workspace of 256 m doubles and m pivots of its own (perm stays null), then the computed
// triangle is mirrored into the other one. A factorization with a zero or non-finite pivot
// fails the check "info == 0".
void dmat_invert_sym(dmat* A);
// Every eigenvalue (ascending, into w) and eigenvector (eigenvector k is row k of Z) of the
// square symmetric A: syevr('V', 'A', 'U', n, values, n, abstol 1e-16, ..., Z.values, Z.n)
// with work arrays of 26 n doubles, 2 n and 10 n ints, allocated and released per call.
// A is destroyed. w.n = A.n, Z is A.n x A.n. Returns syevr's info (A.n + 1 for a non-finite
// entry of A, without calling LAPACK).
[[nodiscard]] int dmat_sym_eigenvalues(dmat* A, vec* w, dmat* Z);
// The generalized eigenvalues of the pencil (A, B) of square matrices (those of the
// column-major views, the transposed pencil, are the same): ggev('N', 'N') after a
// workspace query, then eig_real_i and eig_imag_i are divided by beta_i (an infinite
// eigenvalue gives infinite or NaN parts). A and B are destroyed; B has A's dimensions,
// eig_real.n = eig_imag.n = A.m. Returns ggev's info (A.m + 1 for a non-finite entry of A or
// B, without calling LAPACK).
[[nodiscard]] int dmat_generalized_eigenvalues(dmat* A, dmat* B, vec* eig_real, vec* eig_imag);
// The least-squares (m >= n) or minimum-norm (m < n) solution of A x = b in the row-major
// view: gels('T', n, m, 1, values, n, b, max(m, n), work, lwork). b holds max(m, n)
// entries, of which the first m are the right-hand side on entry and the first n the
// solution on return; A is overwritten by its QR or LQ factors. lwork 0 queries the
// workspace and allocates it here; otherwise work holds lwork doubles, at least
// min(m, n) + max(min(m, n), 1). Returns gels's info (> 0: A has not full rank; A.n + 1 for a
// non-finite entry of A or b, without calling LAPACK).
[[nodiscard]] int dmat_solve_least_squares(dmat* A, vec* b, double* work, std::int32_t lwork);
// The BLAS form of dmat_gemv for any shape: trans = 1 y := alpha A^T x + beta y, otherwise
// y := alpha A x + beta y (gemv on the column-major view with the other letter). A.n = x.n
// and A.m = y.n without trans, A.m = x.n and A.n = y.n with it.
void dmat_gemv_blas(int trans, const dmat* A, const vec* x, vec* y, double alpha, double beta);
// R := alpha op1(A) op2(B) + beta R in the row-major view, op 'N' or 'T': gemm(t2, t1, ...) on
// the column-major views. A and B hold no pivots; R is op1(A).m x op2(B).n and shares no
// storage with A or B.
void dmat_dgemm(char t1, char t2, const dmat* A, const dmat* B, dmat* R, double alpha, double beta);
// R := A B (gemm).
void dmat_matmul_blas(const dmat* A, const dmat* B, dmat* R);
// R := A B^T (gemm).
void dmat_matmul_ABt(const dmat* A, const dmat* B, dmat* R);

// The record checks of every operation: A exists, its dimensions are non-negative and it has
// values when it has entries.
#define VANDRIX_DMAT_CHECK(A)                                         \
  do {                                                                \
    VANDRIX_MORK_CHECK(A != nullptr);                                 \
    VANDRIX_MORK_CHECK(A->m >= 0 && A->n >= 0);                       \
    VANDRIX_MORK_CHECK(A->values != nullptr || A->m == 0 || A->n == 0); \
  } while (0)
