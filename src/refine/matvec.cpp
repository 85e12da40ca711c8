/*
 * Multiplies a CSR matrix, or its transpose, by a block of column vectors, and offers the same
 * product through two entry points that take their arguments by address. Those entry points turn
 * the matrix code into a storage form and pass everything on to the template. The template then
 * picks either a sum over rows, which threads can share, or a scatter into y on the calling
 * thread. The caller owns the vectors and the accumulator area.
 */
#include "refine/matvec.h"

#include <complex>
#include <cstdlib>

#include "refine/sparse_sweeps.h"

namespace vdx::refine {

// Counts below 1 are taken as 1, so the length is at least 1; 3 right-hand sides on 4 threads give
// 12.
long accumulator_length(int nrhs, int nproc) noexcept {
  return static_cast<long>(nrhs < 1 ? 1 : nrhs) * (nproc < 1 ? 1 : nproc);
}

template <class T>
void matvec(bool transposed, int n, int nrhs, Storage storage, const int threads[2], const int* ia, const int* ja,
            const T* a, const T* x, T* y, T* acc) noexcept {
  using sweep::Count;
  if (n <= 0 || nrhs <= 0) return;
  // The cast precedes the multiplication, so the product is formed in Count and not in int.
  const Count N = static_cast<Count>(n) * nrhs;
  const bool parallel = sweep::use_parallel_form(n, nrhs, threads);
  const int nproc = parallel ? sweep::call_threads(threads) : 1;

  if (storage == Storage::general && !transposed) {
    // Row-parallel: thread t sums its rows into its own slice acc(t nrhs .. t nrhs + nrhs - 1).
    sweep::parallel_blocks(n, nproc, [&](int t, Count b, Count e) {
      // The slice offset is formed only for a non-null acc, so a null acc is passed on as null.
      sweep::general_rows<T, false>(b, e, n, nrhs, ia, ja, a, x, nullptr, y,
                                    acc ? acc + static_cast<Count>(t) * nrhs : nullptr);
    });
    return;
  }
  // The scattering forms: clear y in parallel, then sweep on the calling thread (one
  // right-hand side needs no accumulator area).
  T one{};
  T* c = nrhs == 1 ? &one : acc;
  // The sweeps below add into y, so it must start at zero. Because y is cleared before x is read,
  // x and y must not overlap.
  sweep::parallel_blocks(N, nproc, [&](int, Count b, Count e) { std::fill(y + b, y + e, T{}); });
  if (storage == Storage::general) {
    sweep::transposed_scatter<T, false>(n, nrhs, ia, ja, a, x, y, c);
  } else {
    double unused = 0.0;
    sweep::upper_sweep<T, false>(n, nrhs, storage == Storage::hermitian, ia, ja, a, x, y, unused);
  }
}

template void matvec<double>(bool, int, int, Storage, const int[2], const int*, const int*, const double*,
                             const double*, double*, double*) noexcept;
template void matvec<std::complex<double>>(bool, int, int, Storage, const int[2], const int*, const int*,
                                           const std::complex<double>*, const std::complex<double>*,
                                           std::complex<double>*, std::complex<double>*) noexcept;

// The parity fallback serves codes that decode rejects: 5 is read as general, 8 as symmetric.
Storage storage_of_code(int mtype) noexcept {
  if (const auto kind = core::MatrixKind::decode(mtype)) return storage_of(*kind);
  const int k = std::abs(mtype);
  if (k % 2 == 1) return Storage::general;
  return k == 4 ? Storage::hermitian : Storage::symmetric;
}

}  // namespace vdx::refine

namespace {
using Z = std::complex<double>;
// Relies on std::complex<double> being laid out as two adjacent doubles, real part first.
const Z* as_complex(const double* p) noexcept { return reinterpret_cast<const Z*>(p); }
Z* as_complex(double* p) noexcept { return reinterpret_cast<Z*>(p); }
}  // namespace

void amuxy_vandrix_(const int* transposed, const int* n, const int* nrhs, const int* mtype, const int* threads,
                    const int* ia, const int* ja, const double* a, const double* x, double* y, double* acc) noexcept {
  const vdx::refine::Storage storage = vdx::refine::storage_of_code(*mtype);
  vdx::refine::matvec<double>(*transposed != 0, *n, *nrhs, storage, threads, ia, ja, a, x, y, acc);
}

// acc is counted in complex values by accumulator_length, so it needs twice that many doubles
// here.
void c_amuxy_vandrix_(const int* transposed, const int* n, const int* nrhs, const int* mtype, const int* threads,
                      const int* ia, const int* ja, const double* a, const double* x, double* y,
                      double* acc) noexcept {
  const vdx::refine::Storage storage = vdx::refine::storage_of_code(*mtype);
  vdx::refine::matvec<Z>(*transposed != 0, *n, *nrhs, storage, threads, ia, ja, as_complex(a), as_complex(x),
                         as_complex(y), as_complex(acc));
}
