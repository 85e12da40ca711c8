// Double-precision LAPACK routines of the iterative library's dense matrices, and the query
// of the linked BLAS's threading model.
#include "dense/blas.h"

#include <atomic>
#include <vector>

// OpenBLAS's own query, declared weak so that the library also links against another BLAS
// (the query then answers `unknown`).
extern "C" int openblas_get_parallel(void) __attribute__((weak));

namespace vdx::dense {

using detail::dim_ok;
using detail::fits;
using detail::ld_ok;
using detail::one_of;
using detail::to_int;

// Each early return is minus the argument's position in the Fortran list, so a new check must keep
// that numbering; on such a return *m is left untouched.
int syevr(char jobz, char range, char uplo, Index n, double* a, Index lda, double vl, double vu, Index il, Index iu,
          double abstol, Index* m, double* w, double* z, Index ldz, blas_int* isuppz, double* work, Index lwork,
          blas_int* iwork, Index liwork) noexcept {
  if (!one_of(jobz, "NV")) return -1;
  if (!one_of(range, "AVI")) return -2;
  if (!one_of(uplo, "UL")) return -3;
  if (!dim_ok(n)) return -4;
  if (!ld_ok(lda, n)) return -6;
  // il and iu count only for range I, so here they need only fit the 32-bit integer.
  if (!fits(il)) return -9;
  if (!fits(iu)) return -10;
  // z is not referenced for jobz N, so an ldz of 1 has to pass whatever n is.
  if (!ld_ok(ldz, 1)) return -15;
  // Tested with fits rather than dim_ok because -1, the workspace query, must get through.
  if (!fits(lwork)) return -18;
  if (!fits(liwork)) return -20;
  const blas_int n_ = to_int(n), lda_ = to_int(lda), il_ = to_int(il), iu_ = to_int(iu), ldz_ = to_int(ldz);
  const blas_int lwork_ = to_int(lwork), liwork_ = to_int(liwork);
  // LAPACK writes a 32-bit count, so it goes to a local and is widened afterwards; m itself points
  // to a 64-bit Index.
  blas_int m_ = 0, info = 0;
  dsyevr_(&jobz, &range, &uplo, &n_, a, &lda_, &vl, &vu, &il_, &iu_, &abstol, &m_, w, z, &ldz_, isuppz, work, &lwork_,
          iwork, &liwork_, &info, 1, 1, 1);
  // A caller that does not need the number of eigenvalues found may pass a null m.
  if (m) *m = m_;
  return info;
}

// Eigenvalue j is wr[j] + i wi[j], and complex ones come in conjugate pairs; a is overwritten.
int geev(char jobvl, char jobvr, Index n, double* a, Index lda, double* wr, double* wi, double* vl, Index ldvl,
         double* vr, Index ldvr, double* work, Index lwork) noexcept {
  if (!one_of(jobvl, "NV")) return -1;
  if (!one_of(jobvr, "NV")) return -2;
  if (!dim_ok(n)) return -3;
  if (!ld_ok(lda, n)) return -5;
  if (!ld_ok(ldvl, 1)) return -9;
  if (!ld_ok(ldvr, 1)) return -11;
  if (!fits(lwork)) return -13;
  const blas_int n_ = to_int(n), lda_ = to_int(lda), ldvl_ = to_int(ldvl), ldvr_ = to_int(ldvr);
  const blas_int lwork_ = to_int(lwork);
  blas_int info = 0;
  dgeev_(&jobvl, &jobvr, &n_, a, &lda_, wr, wi, vl, &ldvl_, vr, &ldvr_, work, &lwork_, &info, 1, 1);
  return info;
}

// Eigenvalues come back as the ratios (alphar + i alphai) / beta; beta can be zero, so callers
// must test it before dividing.
int ggev(char jobvl, char jobvr, Index n, double* a, Index lda, double* b, Index ldb, double* alphar, double* alphai,
         double* beta, double* vl, Index ldvl, double* vr, Index ldvr, double* work, Index lwork) noexcept {
  if (!one_of(jobvl, "NV")) return -1;
  if (!one_of(jobvr, "NV")) return -2;
  if (!dim_ok(n)) return -3;
  if (!ld_ok(lda, n)) return -5;
  if (!ld_ok(ldb, n)) return -7;
  if (!ld_ok(ldvl, 1)) return -12;
  if (!ld_ok(ldvr, 1)) return -14;
  if (!fits(lwork)) return -16;
  const blas_int n_ = to_int(n), lda_ = to_int(lda), ldb_ = to_int(ldb), ldvl_ = to_int(ldvl);
  const blas_int ldvr_ = to_int(ldvr), lwork_ = to_int(lwork);
  blas_int info = 0;
  dggev_(&jobvl, &jobvr, &n_, a, &lda_, b, &ldb_, alphar, alphai, beta, vl, &ldvl_, vr, &ldvr_, work, &lwork_, &info,
         1, 1);
  return info;
}

int gels(char trans, Index m, Index n, Index nrhs, double* a, Index lda, double* b, Index ldb, double* work,
         Index lwork) noexcept {
  // The real routine knows only N and T, so C is refused here although gemv and gemm accept it.
  if (!one_of(trans, "NT")) return -1;
  if (!dim_ok(m)) return -2;
  if (!dim_ok(n)) return -3;
  if (!dim_ok(nrhs)) return -4;
  if (!ld_ok(lda, m)) return -6;
  // b holds the m-row or n-row right-hand sides on entry and the solution on exit, so it needs
  // room for the longer: m = 3, n = 5 requires ldb >= 5.
  if (!ld_ok(ldb, std::max(m, n))) return -8;
  if (!fits(lwork)) return -10;
  const blas_int m_ = to_int(m), n_ = to_int(n), nrhs_ = to_int(nrhs), lda_ = to_int(lda), ldb_ = to_int(ldb);
  const blas_int lwork_ = to_int(lwork);
  blas_int info = 0;
  dgels_(&trans, &m_, &n_, &nrhs_, a, &lda_, b, &ldb_, work, &lwork_, &info, 1);
  return info;
}

// tau must have room for min(m, n) reflector scalars; ormqr later needs them together with the
// reflectors left in a.
int geqrf(Index m, Index n, double* a, Index lda, double* tau, double* work, Index lwork) noexcept {
  if (!dim_ok(m)) return -1;
  if (!dim_ok(n)) return -2;
  if (!ld_ok(lda, m)) return -4;
  if (!fits(lwork)) return -7;
  const blas_int m_ = to_int(m), n_ = to_int(n), lda_ = to_int(lda), lwork_ = to_int(lwork);
  blas_int info = 0;
  dgeqrf_(&m_, &n_, a, &lda_, tau, work, &lwork_, &info);
  return info;
}

int ormqr(char side, char trans, Index m, Index n, Index k, const double* a, Index lda, const double* tau, double* c,
          Index ldc, double* work, Index lwork) noexcept {
  if (!one_of(side, "LR")) return -1;
  if (!one_of(trans, "NT")) return -2;
  if (!dim_ok(m)) return -3;
  if (!dim_ok(n)) return -4;
  // With m = 6, n = 2, side L makes Q 6 x 6, so k <= 6 and lda >= 6; side R makes it 2 x 2, so k
  // <= 2 and lda >= 2.
  const Index nq = detail::upper(side) == 'L' ? m : n;  // order of Q
  if (!dim_ok(k) || k > nq) return -5;
  if (!ld_ok(lda, nq)) return -7;
  if (!ld_ok(ldc, m)) return -10;
  if (!fits(lwork)) return -12;
  const blas_int m_ = to_int(m), n_ = to_int(n), k_ = to_int(k), lda_ = to_int(lda), ldc_ = to_int(ldc);
  const blas_int lwork_ = to_int(lwork);
  blas_int info = 0;
  dormqr_(&side, &trans, &m_, &n_, &k_, a, &lda_, tau, c, &ldc_, work, &lwork_, &info, 1, 1);
  return info;
}

BlasThreading blas_threading() noexcept {
  // An unresolved weak function has a null address, so this test must come before the call.
  if (!openblas_get_parallel) return BlasThreading::unknown;
  switch (openblas_get_parallel()) {
    case 0: return BlasThreading::sequential;
    case 1: return BlasThreading::pthreads;
    case 2: return BlasThreading::openmp;
    default: return BlasThreading::unknown;
  }
}

bool prepare_blas_team(int nthreads) noexcept {
  // A single thread has no partner that could wait for it, so there is nothing to prepare.
  if (nthreads <= 1) return true;
  // A smaller team by design: every active level taken (the region runs on the calling
  // thread alone), a thread limit below the request, or dynamic team sizes.
  const bool by_design = omp_get_active_level() >= omp_get_max_active_levels() ||
                         omp_get_thread_limit() < nthreads || omp_get_dynamic();
  // Both are written by several threads at once, hence atomic; relaxed order is enough because
  // they are read after the region has joined.
  std::atomic<int> started{0};
  std::atomic<bool> ok{true};
#pragma omp parallel num_threads(nthreads)
  {
    // Counts the threads that really run, which may be fewer than num_threads asked for.
    started.fetch_add(1, std::memory_order_relaxed);
    // Order 72 is above the size that the BLAS multiplies without its buffer.
    constexpr Index k = 72;
    // Declared inside the region so that each thread owns its operands: 3 x 72 x 72 = 15552
    // doubles.
    std::vector<double> abc;
    try {
      abc.assign(3 * static_cast<std::size_t>(k * k), 0.0);
    } catch (...) {
      // The exception must not leave the parallel region, and the thread must still go on to the
      // barrier or the others would wait there forever.
      ok.store(false, std::memory_order_relaxed);
    }
    // Every thread of the team reaches the barrier, so the products run at the same time.
#pragma omp barrier
    if (!abc.empty()) {
      // Keeps each product on its own thread, so a team of n runs n separate products instead of
      // nested BLAS teams.
      BlasThreadLimit one(1);
      // The three matrices lie one after another in abc, at offsets 0, 5184 and 10368; all
      // operands are zero, since only the call and its status matter.
      if (gemm<double>('N', 'N', k, k, k, 1.0, abc.data(), k, abc.data() + k * k, k, 0.0, abc.data() + 2 * k * k,
                       k) != 0)
        ok.store(false, std::memory_order_relaxed);
    }
  }
  // A short team is a failure only when no setting explains it: 3 threads started out of 4 gives
  // false, unless, say, dynamic team sizes are on.
  if (!by_design && started.load() < nthreads) return false;
  return ok.load();
}

}  // namespace vdx::dense
