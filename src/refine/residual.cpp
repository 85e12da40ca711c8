/*
 * Runs the residual kernels over CSR matrices and turns their output into norms. residual_block
 * picks a sweep by storage form and direction and returns the sum of |r|^2. relative_residual
 * calls it for r, then measures the columns of r and b with scaled_norm, which norm_from_squares
 * also uses when a plain sum left the usable range. The public routine takes a separate path:
 * csr_indexable checks the pattern, code_product maps the code, matvec forms y, and both norms are
 * summed from that. The kernels index x and r through ja unchecked, so their callers must pass a
 * valid pattern.
 */
#include "refine/residual.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

#include "refine/matvec.h"
#include "refine/sparse_sweeps.h"

namespace vdx::refine {

// The order of the checks matters: ia[0] and the monotone scan establish a non-negative entry
// count before ja is read that far. ja may be null when the pattern stores no entries.
bool csr_indexable(int n, const int* ia, const int* ja) {
  if (n < 1 || !ia || ia[0] != 1) return false;
  for (int i = 0; i < n; ++i)
    if (ia[i + 1] < ia[i]) return false;
  const long nnz = static_cast<long>(ia[n]) - 1;
  if (nnz > 0 && !ja) return false;
  for (long p = 0; p < nnz; ++p)
    if (ja[p] < 1 || ja[p] > n) return false;
  return true;
}

namespace {

// sum |r_i|^2 over [0, N) on nproc threads.
template <class T>
double squared_norm(sweep::Count N, int nproc, const T* r) noexcept {
  double s = 0.0;
  if (nproc <= 1) {
    for (sweep::Count i = 0; i < N; ++i) s += core::scalar_traits<T>::abs2(r[i]);
    return s;
  }
#pragma omp parallel for num_threads(nproc) schedule(static) reduction(+ : s)
  for (sweep::Count i = 0; i < N; ++i) s += core::scalar_traits<T>::abs2(r[i]);
  return s;
}

}  // namespace

template <class T>
double residual_block(bool transposed, int n, int nrhs, Storage storage, const int threads[2], const int* ia,
                      const int* ja, const T* a, const T* x, T* r, T* acc, const T* b) noexcept {
  using sweep::Count;
  if (n <= 0 || nrhs <= 0) return 0.0;
  // The cast comes before the product: 50000 rows and 50000 columns make 2.5e9 values, past the
  // range of a 32-bit int.
  const Count N = static_cast<Count>(n) * nrhs;
  const bool parallel = sweep::use_parallel_form(n, nrhs, threads);
  const int nproc = parallel ? sweep::call_threads(threads) : 1;

  if (storage == Storage::general && !transposed) {
    // Row-parallel, with the partial sums of |r|^2 reduced over the team.
    double s = 0.0;
    if (nproc <= 1) {
      sweep::general_rows<T, true>(0, n, n, nrhs, ia, ja, a, x, b, r, acc);
      return squared_norm(N, 1, r);
    }
#pragma omp parallel num_threads(nproc) reduction(+ : s)
    {
      const int t = omp_get_thread_num();
      // The split uses the team size the runtime granted, which can be below nproc; splitting by
      // nproc would then leave rows unassigned.
      const core::Block blk = core::static_split(n, omp_get_num_threads(), t);
      if (blk.begin < blk.end) {
        sweep::general_rows<T, true>(blk.begin, blk.end, n, nrhs, ia, ja, a, x, b, r,
                                     acc ? acc + static_cast<Count>(t) * nrhs : nullptr);
        for (int k = 0; k < nrhs; ++k)
          for (Count i = blk.begin; i < blk.end; ++i) s += core::scalar_traits<T>::abs2(r[i + k * n]);
      }
    }
    return s;
  }
  // Scattered and mirrored residuals: r := b in parallel, the sweep on the calling thread.
  // The mirrored sweep sums |r|^2 as it goes (in index order, on every thread count); the
  // scattered one, or a mirrored one that met an entry below the diagonal, leaves the norm
  // to a parallel pass.
  T one{};
  // With one column the accumulator is a local value, so acc may be null; with more columns the
  // scatter writes nrhs values through acc.
  T* c = nrhs == 1 ? &one : acc;
  sweep::parallel_blocks(N, nproc, [&](int, Count lo, Count hi) { std::copy(b + lo, b + hi, r + lo); });
  if (storage != Storage::general) {
    double s = 0.0;
    // The sum counts only when the sweep returns true. If row 3 stores column 1, r(1) is already
    // in the sum when the mirrored term changes it, so s is dropped and the finished r is summed
    // again below.
    if (sweep::upper_sweep<T, true>(n, nrhs, storage == Storage::hermitian, ia, ja, a, x, r, s)) return s;
  } else {
    sweep::transposed_scatter<T, true>(n, nrhs, ia, ja, a, x, r, c);
  }
  return squared_norm(N, nproc, r);
}

template double residual_block<double>(bool, int, int, Storage, const int[2], const int*, const int*, const double*,
                                       const double*, double*, double*, const double*) noexcept;
template double residual_block<std::complex<double>>(bool, int, int, Storage, const int[2], const int*, const int*,
                                                     const std::complex<double>*, const std::complex<double>*,
                                                     std::complex<double>*, std::complex<double>*,
                                                     const std::complex<double>*) noexcept;

template <class T>
double scaled_norm(std::int64_t n, const T* v) noexcept {
  double largest = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    const double m = std::abs(v[i]);
    // NaN must leave the loop at once, since std::max(largest, NaN) keeps largest and would lose
    // it.
    if (std::isnan(m)) return m;
    largest = std::max(largest, m);
  }
  // Both values would spoil the division below: 0/0 and inf/inf are NaN. An empty vector also ends
  // here with 0.
  if (largest == 0.0 || std::isinf(largest)) return largest;
  double s = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    // Entries 3e200 and 4e200 have squares beyond double, but scale to 0.75 and 1; s becomes
    // 1.5625, its root 1.25, and the result 5e200.
    const double q = std::abs(v[i]) / largest;
    s += q * q;
  }
  return largest * std::sqrt(s);
}

template <class T>
double norm_from_squares(double squared, std::int64_t n, const T* v) noexcept {
  // A sum below the smallest normal double may have lost digits or vanished: entries of 1e-170
  // square to 0. Such a sum, like an infinite or NaN one, sends the vector through scaled_norm, as
  // does a vector of zeros.
  if (std::isfinite(squared) && squared >= std::numeric_limits<double>::min()) return std::sqrt(squared);
  return scaled_norm<T>(n, v);
}

template double scaled_norm<double>(std::int64_t, const double*) noexcept;
template double scaled_norm<std::complex<double>>(std::int64_t, const std::complex<double>*) noexcept;
template double norm_from_squares<double>(double, std::int64_t, const double*) noexcept;
template double norm_from_squares<std::complex<double>>(double, std::int64_t, const std::complex<double>*) noexcept;

template <class T>
double relative_residual(bool transposed, int n, int nrhs, Storage storage, const int threads[2], const int* ia,
                         const int* ja, const T* a, const T* x, T* r, T* acc, const T* b) noexcept {
  if (n <= 0 || nrhs <= 0) return 0.0;
  // The returned sum of squares is ignored because it can overflow or underflow; the call is made
  // for r.
  residual_block<T>(transposed, n, nrhs, storage, threads, ia, ja, a, x, r, acc, b);
  double worst = 0.0;
  for (int j = 0; j < nrhs; ++j) {
    const sweep::Count off = static_cast<sweep::Count>(j) * n;
    const double rn = scaled_norm<T>(n, r + off);
    if (std::isnan(rn)) return rn;
    if (rn == 0.0) continue;
    const double bn = scaled_norm<T>(n, b + off);
    worst = std::max(worst, bn > 0.0 ? rn / bn : std::numeric_limits<double>::infinity());
  }
  return worst;
}

template double relative_residual<double>(bool, int, int, Storage, const int[2], const int*, const int*,
                                          const double*, const double*, double*, double*, const double*) noexcept;
template double relative_residual<std::complex<double>>(bool, int, int, Storage, const int[2], const int*,
                                                        const int*, const std::complex<double>*,
                                                        const std::complex<double>*, std::complex<double>*,
                                                        std::complex<double>*, const std::complex<double>*) noexcept;

namespace {

// The product of a public residual code: its storage and direction; false for a code the
// member does not know.
bool code_product(int code, bool complex_member, Storage& storage, bool& transposed) {
  transposed = false;
  if (!complex_member) {
    // The comma expression assigns the storage and then returns true; an unknown code falls
    // through and leaves storage as the caller set it.
    if (code == 2 || code == -2) return storage = Storage::symmetric, true;
    if (code == 11) return storage = Storage::general, true;
    if (code == 111) return storage = Storage::general, transposed = true, true;
    return false;
  }
  if (code == 6) return storage = Storage::symmetric, true;
  if (code == 13) return storage = Storage::general, true;
  if (code == 131) return storage = Storage::general, transposed = true, true;
  return false;
}

template <class T>
void public_residual(bool complex_member, const int* code, const int* n, const double* a, const int* ia,
                     const int* ja, const double* b, const double* x, double* y, double* normr, double* normb) {
  // Zeroing first means that the early returns below leave 0 in whichever norms were supplied.
  if (normr) *normr = 0.0;
  if (normb) *normb = 0.0;
  if (!code || !n || *n <= 0 || !normr || !normb) return;
  if (!csr_indexable(*n, ia, ja) || !a || !b || !x || !y) {
    std::printf("[VANDRIX] vandrix_residual: invalid matrix or vector arguments\n");
    return;
  }
  // For complex T, std::complex<double> is laid out as two adjacent doubles, so entry i covers
  // doubles 2i and 2i + 1, and n counts complex entries.
  const T* av = reinterpret_cast<const T*>(a);
  const T* bv = reinterpret_cast<const T*>(b);
  const T* xv = reinterpret_cast<const T*>(x);
  T* yv = reinterpret_cast<T*>(y);
  Storage storage = Storage::general;
  bool transposed = false;
  const int serial[2] = {1, 0};
  if (code_product(*code, complex_member, storage, transposed))
    matvec<T>(transposed, *n, 1, storage, serial, ia, ja, av, xv, yv, nullptr);
  else
    std::fill(yv, yv + *n, T{});
  // ||b||_2 and ||y - b||_2, summed in index order.
  double sb = 0.0, sr = 0.0;
  // The difference is formed on the fly, so y goes back to the caller as the product. For an
  // unknown code y is zero and both norms equal ||b||_2.
  for (int i = 0; i < *n; ++i) {
    sb += core::scalar_traits<T>::abs2(bv[i]);
    sr += core::scalar_traits<T>::abs2(yv[i] - bv[i]);
  }
  *normb = std::sqrt(sb);
  *normr = std::sqrt(sr);
}

using Z = std::complex<double>;
const Z* as_complex(const double* p) noexcept { return reinterpret_cast<const Z*>(p); }
Z* as_complex(double* p) noexcept { return reinterpret_cast<Z*>(p); }

}  // namespace
}  // namespace vdx::refine

// The scalar arguments are read without a null check. A nonzero transposed matters for general
// storage only, and rnorm2 receives the sum of squares with no root taken.
void amuxy_res_vandrix_(const int* transposed, const int* n, const int* nrhs, const int* mtype, const int* threads,
                        const int* ia, const int* ja, const double* a, const double* x, double* r, double* acc,
                        const double* b, double*, double* rnorm2) noexcept {
  const vdx::refine::Storage storage = vdx::refine::storage_of_code(*mtype);
  *rnorm2 = vdx::refine::residual_block<double>(*transposed != 0, *n, *nrhs, storage, threads, ia, ja, a, x, r, acc, b);
}

void c_amuxy_res_vandrix_(const int* transposed, const int* n, const int* nrhs, const int* mtype,
                          const int* threads, const int* ia, const int* ja, const double* a, const double* x,
                          double* r, double* acc, const double* b, double*, double* rnorm2) noexcept {
  using vdx::refine::as_complex;
  const vdx::refine::Storage storage = vdx::refine::storage_of_code(*mtype);
  *rnorm2 = vdx::refine::residual_block<vdx::refine::Z>(*transposed != 0, *n, *nrhs, storage, threads, ia, ja,
                                                        as_complex(a), as_complex(x), as_complex(r),
                                                        as_complex(acc), as_complex(b));
}

// The flag must agree with the type, since it selects the code table: 11 means general here, while
// the complex member expects 13.
extern "C" void vandrix_residual_r_(const int* code, const int* n, const double* a, const int* ia, const int* ja,
                                    const double* b, const double* x, double* y, double* normr, double* normb) {
  vdx::refine::public_residual<double>(false, code, n, a, ia, ja, b, x, y, normr, normb);
}

extern "C" void vandrix_residual_c_(const int* code, const int* n, const double* a, const int* ia, const int* ja,
                                    const double* b, const double* x, double* y, double* normr, double* normb) {
  vdx::refine::public_residual<std::complex<double>>(true, code, n, a, ia, ja, b, x, y, normr, normb);
}
