// The dense column-major matrix kit `dm` of the Krylov methods' small projected problems (the
// row-major `dmat` is a different record): the record with its leading dimension, pivots and
// factored flag, column views, copies and fills of blocks, products, Gram-Schmidt
// orthogonalisations, the LU solve; the wrappers that call BLAS and LAPACK with their
// arguments by value (through dense/blas.h); and the ordering of eigenvalues by modulus that
// keeps complex-conjugate pairs together.
//
// Conventions:
// - Entry (i, j) lies at values[j * ld + i]. ld is the row count at creation and never
//   changes; a user may lower m and n for a while to treat a top-left block (or the first
//   columns) as a matrix of its own and restore them afterwards. Every operation reads the
//   current m, n and ld, and checks that what it touches lies inside the record's storage.
// - Every operation that writes values clears the factored flag, except the factorization.
//   (A column view writes behind the record's back: who writes through one clears the flag.)
// - Characters (trans, side, uplo, diag, job) are the BLAS letters 'N', 'T', 'L', 'R', 'U', 'V'.
// - A violated condition (mismatched shapes, a block outside the storage, a letter the
//   routine does not know) raises the library's failure (VANDRIX_MORK_CHECK); so does a
//   refused allocation of the arrays.
#pragma once

#include <cstdint>

#include "iterative/linalg/vec.h"

struct dm {
  double* values;         // column-major, entry (i, j) at values[j * ld + i]
  std::int32_t m;         // rows in use
  std::int32_t n;         // columns in use
  std::int32_t ld;        // leading dimension: m at creation
  std::int32_t size;      // m * n at creation
  std::int32_t* pivots;   // max(m, n) entries: the LU pivots, or an integer work array
  std::int32_t factored;  // 1 while the values hold the LU factors of the matrix
};

// An m x n matrix of zeros, ld = m, pivots of max(m, n) entries, not factored. The record
// comes from the system allocator (null when it cannot be had), the arrays from the library's
// allocator (a refusal raises the library's failure, with nothing left allocated).
dm* dm_new(std::int32_t m, std::int32_t n);
// Frees values, pivots and record; *D := null. A null address or a null *D is ignored.
void dm_free(dm** D);

// Makes v (a record without storage of its own) a real view of column j: length m, values at
// the column's first entry. Returns the column's address.
double* dm_assign_vector(dm* D, vec* v, std::int32_t j);

// D := the S->m x S->n values of S, column by column.
void dm_copy(const dm* S, dm* D);
// Column t of D := column cols[t] of S (S->m rows), t = 0..k-1.
void dm_copy_from_columns(dm* D, const dm* S, const std::int32_t* cols, std::int32_t k);
// The top-left rows x cols corner of D := the block of S whose top-left entry is (i0, j0).
void dm_copy_sub_matrix(const dm* S, dm* D, std::int32_t rows, std::int32_t cols, std::int32_t i0, std::int32_t j0);
// All m x n entries := value.
void dm_set(dm* D, double value);
// The rows x cols block with top-left entry (i0, j0) := value.
void dm_set_sub_matrix(dm* D, std::int32_t rows, std::int32_t cols, std::int32_t i0, std::int32_t j0, double value);

// Y := alpha op(A) op(B) + beta Y over Y's m and n; the inner dimension is A's n for transa
// 'N', A's m otherwise. Returns 0.
int dm_gemm(int transa, int transb, const dm* A, const dm* B, dm* Y, double alpha, double beta);
// y := alpha op(A) x + beta y over A's m and n (x and y at least as long as op(A) needs; the
// first entries are used). Returns 0.
int dm_gemv(int trans, const dm* A, const vec* x, vec* y, double alpha, double beta);

// passes times: for each column j = 0..n-1 in order, g := <column j, v>, v := v - g column j,
// and h[j] += g when h is given (h at least n long). Nothing for passes < 1.
void dm_orthogonalise_vector(const dm* D, vec* v, vec* h, int passes);
// Column k against columns 0..k-1 in the same way (the coefficients added into h[0..k-1]);
// D's n is lowered to k meanwhile and restored. Nothing for k < 1 or passes < 1.
void dm_orthogonalise_column(dm* D, std::int32_t k, vec* h, int passes);
// Modified Gram-Schmidt over the n columns in order, each scaled to unit 2-norm.
void dm_orthonormalise(dm* D);

// LU-factors D in place (dgetrf, into the pivots) unless it is factored. A failed
// factorization prints "WARNING: dgetrf not successful: %i\n" (info) on standard output,
// puts the matrix back as it was and leaves the flag clear (the partial factors are never
// used: the next call factors the matrix again and fails again) and returns 1; otherwise the
// flag is set and the result is 0. Takes a temporary copy of the m x n values.
int dm_check_is_factored(dm* D);
// Solves op(D) y = x in place of x (dgetrs, one right-hand side, leading dimension x's
// length) after factoring D as dm_check_is_factored does (its warning and result 1 on failure,
// x untouched). D is square, x at least D's order long. Returns 1 when dgetrs reports an
// error, else 0.
int dm_solve_vec(dm* D, vec* x, int trans);

// The wrappers: arguments by value (characters as integers) in the routines' order; the
// routines receive them by address. Integers are the 32-bit ones of the linked LAPACK. The
// routines' info comes back unchecked; an argument the routine would reject is reported as
// LAPACK reports it (info -k for argument k) where the routine has an info, and raises the
// library's failure where it has none.
void c_dgemm(int transa, int transb, int m, int n, int k, double alpha, const double* A, int lda, const double* B,
             int ldb, double beta, double* C, int ldc);
void c_dgemv(int trans, int m, int n, double alpha, const double* A, int lda, const double* x, int incx, double beta,
             double* y, int incy);
void c_dgetrf(int m, int n, double* A, int lda, int* ipiv, int* info);
void c_dgetrs(int trans, int n, int nrhs, const double* A, int lda, const int* ipiv, double* B, int ldb, int* info);
// n plane rotations: (x_i, y_i) := (c_i x_i + s_i y_i, c_i y_i - s_i x_i).
void c_dlartv(int n, double* x, int incx, double* y, int incy, const double* c, const double* s, int incc);
// The rotation of (f, g): cs f + sn g = r, -sn f + cs g = 0.
void c_dlartg(double f, double g, double* cs, double* sn, double* r);
void c_dtrmm(int side, int uplo, int transa, int diag, int m, int n, double alpha, const double* A, int lda, double* B,
             int ldb);
void c_dtrsv(int uplo, int trans, int diag, int n, const double* A, int lda, double* x, int incx);
int c_dgeev(int jobvl, int jobvr, int n, double* A, int lda, double* wr, double* wi, double* vl, int ldvl, double* vr,
            int ldvr, double* work, int lwork);
int c_dgeqrf(int m, int n, double* A, int lda, double* tau, double* work, int lwork);
int c_dormqr(int side, int trans, int m, int n, int k, const double* A, int lda, const double* tau, double* C, int ldc,
             double* work, int lwork);
// sqrt(x^2 + y^2) without needless overflow.
double c_dlapy2(double x, double y);

// Orders the n eigenvalues wr[i] + i wi[i] (a complex pair in two consecutive positions, the
// positive imaginary part first, as dgeev gives them) by increasing modulus into idx, each
// pair as its two positions in their stored order. key is a work array of n doubles. A
// nonzero (or NaN) wi in the last position, which has no partner, is taken as a real value.
// Nothing is written for n < 1.
void ils_sort_eigenvalues(const double* wr, const double* wi, double* key, std::int32_t* idx, std::int32_t n);
// Sorts key[lo..hi] increasingly in place, applying the same exchanges to val; equal keys keep
// no particular order. Nothing happens for lo >= hi.
void quicksort_double_int(double* key, std::int32_t* val, std::int32_t lo, std::int32_t hi);

namespace vdx::mork::testing {
// The LAPACK routines of the kit whose failure a test can inject.
enum class LapackRoutine { dgeev, dgeqrf, dormqr };
// The k-th call of the routine's wrapper from now on (k >= 1), and with and_later every call
// after it too, makes no call and reports info = n + 1 (as LAPACK reports a computation that
// did not converge); k = 0 switches the injection off. For tests only; the library never
// calls it.
void fail_lapack_call(LapackRoutine routine, int k, bool and_later = false) noexcept;
}  // namespace vdx::mork::testing
