// Sparse matrix-vector products with the caller's CSR matrix, for blocks of right-hand sides:
//   y = A x, or y = A^T x (transposed product, general storage only).
//
// Storage, from the matrix kind: the full-pattern kinds (1, 3, 11, 13) general, every entry
// stored; the symmetric-storage kinds (2, -2, 4, -4, 6) the upper triangle with the diagonal,
// mirrored on the fly: a stored a(i,j), j > i, adds a(i,j) x(j) to row i and m(i,j) x(i) to
// row j, where m = conj(a) for the Hermitian kinds (4, -4) and m = a otherwise. The diagonal is applied as stored. For upper-triangle
// storage both values of `transposed` give A x.
//
// Arrays are 1-based CSR (`ia` n + 1 row pointers, `ja` columns, `a` values), vectors are
// n x nrhs column-major blocks (right-hand side k at (k - 1) n .. k n - 1).
//
// Threads. threads[0] is the call's thread count nproc: every parallel region runs with
// num_threads(nproc), and the accumulator area `acc` holds nrhs values for each of those
// threads. threads[1] is the size from which the parallel forms are used:
//   nrhs nproc = 1             one-thread form
//   nrhs = 1                   parallel form when n > threads[1]
//   nrhs > 1                   parallel form when n nrhs >= threads[1]
// Only the general, not transposed product is split over the rows; the mirrored and the
// scattered products write into other rows and run on the calling thread after a parallel
// clearing of y. Every form gives the same y for every thread count.
#pragma once

#include <complex>

#include "core/matrix_kind.h"

namespace vdx::refine {

// How the stored entries of a matrix kind make up the matrix.
enum class Storage { general, symmetric, hermitian };
constexpr Storage storage_of(const core::MatrixKind& kind) noexcept {
  if (!kind.symmetric_storage) return Storage::general;
  return kind.hermitian ? Storage::hermitian : Storage::symmetric;
}

// The caller's matrix as the products and the acceleration see it.
template <class T>
struct CsrView {
  int n = 0;
  core::MatrixKind kind;  // decoded at the door; no kind until it is set
  bool transposed = false;  // apply A^T (general storage only)
  const int* ia = nullptr;
  const int* ja = nullptr;
  const T* a = nullptr;
};

// The storage of a caller's code, for the named routines that take the code by address.
Storage storage_of_code(int mtype) noexcept;

// Values of `acc` the products and residual kernels need: nrhs per thread of nproc.
long accumulator_length(int nrhs, int nproc) noexcept;

// y := A x (or A^T x), nrhs columns. n <= 0 or nrhs <= 0 writes nothing.
template <class T>
void matvec(bool transposed, int n, int nrhs, Storage storage, const int threads[2], const int* ia, const int* ja,
            const T* a, const T* x, T* y, T* acc) noexcept;

}  // namespace vdx::refine

// The solver core's named products (arguments by address, as the refinement passes them).
// Complex values are pairs of doubles, real part first. The code mtype is decoded into its
// kind at the entry; a code that is not one of the nine kinds is read by its storage as
// before (odd: general; 4 or -4: Hermitian; other even codes: symmetric).
void amuxy_vandrix_(const int* transposed, const int* n, const int* nrhs, const int* mtype, const int* threads,
                    const int* ia, const int* ja, const double* a, const double* x, double* y, double* acc) noexcept;
void c_amuxy_vandrix_(const int* transposed, const int* n, const int* nrhs, const int* mtype, const int* threads,
                      const int* ia, const int* ja, const double* a, const double* x, double* y,
                      double* acc) noexcept;
