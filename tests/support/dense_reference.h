// A dense LAPACK reference for the numerical tests: dense copies of CSR matrices, LU,
// Cholesky and Bunch-Kaufman factorizations with their solves and log-determinants, Schur
// complements, eigenvalues and inertia, products and the backward error of a CSR matrix.
// T is double or std::complex<double>; all dense matrices are column-major, 0-based.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "support/test_support.h"

namespace vdx::test {

// How the stored part of a CSR matrix is completed: not at all (full storage), by the
// mirrored entry (symmetric kinds 2, -2, 6) or by its conjugate (Hermitian kinds 4, -4).
enum class Mirror { none, symmetric, hermitian };
// The completion that matrix kind mtype uses.
Mirror mirror_of(int mtype);

template <class T>
struct DenseMatrix {
  int rows = 0, cols = 0;
  std::vector<T> a;  // rows x cols, leading dimension rows

  DenseMatrix() = default;
  DenseMatrix(int r, int c) : rows(r), cols(c), a(static_cast<std::size_t>(r) * static_cast<std::size_t>(c)) {}
  T& operator()(int i, int j) { return a[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows]; }
  const T& operator()(int i, int j) const {
    return a[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows];
  }
  T* data() { return a.data(); }
  const T* data() const { return a.data(); }
};

// The values of a CSR matrix as T (complex: the interleaved pairs); throws when T does not
// match CsrMatrix::is_complex.
template <class T>
std::span<const T> csr_values(const CsrMatrix& m);

// The dense n x n matrix of a CSR matrix, the stored triangle completed by `mirror`.
template <class T>
DenseMatrix<T> dense_from_csr(const CsrMatrix& m, Mirror mirror);

// y = A x for nrhs columns (leading dimension n), A completed by `mirror`.
template <class T>
std::vector<T> csr_multiply(const CsrMatrix& m, Mirror mirror, std::span<const T> x, int nrhs = 1);

// The backward error ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf) of a CSR matrix (the
// stored triangle completed by `mirror`), the largest over nrhs columns (leading dimension n).
// 0 when the denominator is 0 and the residual too; infinite when only the residual is not 0.
template <class T>
double backward_error(const CsrMatrix& m, Mirror mirror, std::span<const T> x, std::span<const T> b, int nrhs = 1);
// The same for a dense matrix.
template <class T>
double backward_error(const DenseMatrix<T>& a, std::span<const T> x, std::span<const T> b, int nrhs = 1);

// log |det A| and the phase det A / |det A| (1 or -1 for real matrices); `singular` when a
// pivot is exactly 0 (log_abs is then -infinity).
struct LogDeterminant {
  double log_abs = 0.0;
  std::complex<double> phase = 1.0;
  bool singular = false;
};

// P A = L U (getrf).
template <class T>
struct DenseLu {
  DenseMatrix<T> lu;
  std::vector<int> ipiv;
  int info = 0;
};
template <class T>
DenseLu<T> lu_factor(DenseMatrix<T> a);
// Solves A X = B for nrhs columns with the factors (getrs).
template <class T>
std::vector<T> lu_solve(const DenseLu<T>& f, std::vector<T> b, int nrhs = 1);
template <class T>
LogDeterminant log_determinant(const DenseLu<T>& f);

// A = L L^H (potrf, lower); info > 0 when A is not positive definite.
template <class T>
struct DenseCholesky {
  DenseMatrix<T> l;
  int info = 0;
};
template <class T>
DenseCholesky<T> cholesky_factor(DenseMatrix<T> a);
template <class T>
LogDeterminant log_determinant(const DenseCholesky<T>& f);

// P A P^T = L D L^T (sytrf, lower), or L D L^H with `hermitian` (hetrf).
template <class T>
struct DenseLdlt {
  DenseMatrix<T> ld;
  std::vector<int> ipiv;
  bool hermitian = false;
  int info = 0;
};
template <class T>
DenseLdlt<T> ldlt_factor(DenseMatrix<T> a, bool hermitian);
// log |det A| and phase from the 1x1 and 2x2 blocks of D.
template <class T>
LogDeterminant log_determinant(const DenseLdlt<T>& f);

// log |det A| by LU.
template <class T>
LogDeterminant log_determinant(const DenseMatrix<T>& a);

// The Schur complement S = A22 - A21 A11^-1 A12 of the trailing m x m block of the n x n A.
template <class T>
DenseMatrix<T> schur_complement(const DenseMatrix<T>& a, int m);

// Eigenvalues, ascending, of a symmetric (real) or Hermitian (complex) matrix (syevr; the
// complex matrix through its real form [Re -Im; Im Re], whose eigenvalues are those of A,
// each twice). Only the lower triangle is read.
template <class T>
std::vector<double> hermitian_eigenvalues(const DenseMatrix<T>& a);

// Signs of the eigenvalues: |lambda| <= tolerance * max |lambda| counts as zero.
struct Inertia {
  int positive = 0, negative = 0, zero = 0;
};
template <class T>
Inertia inertia(const DenseMatrix<T>& a, double tolerance = 1e-12);

}  // namespace vdx::test
