// Block solves with a Bunch-Kaufman factored diagonal block: the four steps of the
// lower-triangle solve, one algorithm over the scalar type and the symmetry.
#include "dense/bunch_kaufman_solve.h"

#include "dense/argument_errors.h"

namespace vdx::dense {

namespace {

template <class T>
using traits = scalar_traits<T>;

// Whether ipiv is a pivot sequence of an n x n factor in the lower-triangle convention
// (1-based: ipiv(k) = p in k..n for a 1x1 pivot; ipiv(k) = ipiv(k+1) = -p with p in k+1..n for
// a 2x2 pivot at k, k+1). The solves index B with it, so it is checked before anything moves.
bool valid_pivots(Index n, const blas_int* ipiv) noexcept {
  Index k = 0;
  while (k < n) {
    const Index v = ipiv[k];
    if (v > 0) {
      if (v - 1 < k || v > n) return false;
      k += 1;
    } else {
      const Index p = -v - 1;
      if (k + 1 >= n || ipiv[k + 1] != ipiv[k] || p < k + 1 || p >= n) return false;
      k += 2;
    }
  }
  return true;
}

template <class T, class Symmetry>
class BlockSolve {
  using R = real_t<T>;
  static constexpr bool hermitian = conjugates_v<Symmetry>;

 public:
  BlockSolve(Index n, Index nrhs, const T* a, Index lda, const blas_int* ipiv, T* b, Index ldb)
      : n_(n), nrhs_(nrhs), a_(a), lda_(lda), ipiv_(ipiv), b_(b), ldb_(ldb) {}

  // forward (with D when with_d): for each pivot, interchange, eliminate below, then (with D)
  // solve with the pivot.
  void forward(bool with_d) noexcept {
    Index k = 0;
    while (k < n_) {
      if (ipiv_[k] > 0) {
        swap_rows(k, ipiv_[k] - 1);
        // B(k+1:n, :) -= a(k+1:n, k) B(k, :)
        if (k < n_ - 1) (void)geru(n_ - k - 1, nrhs_, T(-1), &a(k + 1, k), 1, &b(k, 0), ldb_, &b(k + 1, 0), ldb_);
        if (with_d) solve_1x1(k, !core::is_complex_v<T>);
        k += 1;
      } else {
        swap_rows(k + 1, -ipiv_[k] - 1);
        // B(k+2:n, :) -= a(k+2:n, k) B(k, :) + a(k+2:n, k+1) B(k+1, :)
        if (k < n_ - 2) {
          (void)geru(n_ - k - 2, nrhs_, T(-1), &a(k + 2, k), 1, &b(k, 0), ldb_, &b(k + 2, 0), ldb_);
          (void)geru(n_ - k - 2, nrhs_, T(-1), &a(k + 2, k + 1), 1, &b(k + 1, 0), ldb_, &b(k + 2, 0), ldb_);
        }
        if (with_d) solve_2x2(k);
        k += 2;
      }
    }
  }

  void diagonal() noexcept {
    Index k = 0;
    while (k < n_) {
      if (ipiv_[k] > 0) {
        solve_1x1(k, false);
        k += 1;
      } else {
        solve_2x2(k);
        k += 2;
      }
    }
  }

  // backward, last pivot first: B(k, :) -= a(k+1:n, k)^T B(k+1:n, :) for each column k of the
  // pivot (Hermitian: a^H), then the interchange.
  void backward() noexcept {
    Index k = n_ - 1;
    while (k >= 0) {
      if (ipiv_[k] > 0) {
        if (k < n_ - 1) subtract_product(k, k + 1);
        swap_rows(k, ipiv_[k] - 1);
        k -= 1;
      } else {
        // k is the second row of the 2x2 block k-1, k.
        if (k < n_ - 1) {
          subtract_product(k, k + 1);
          subtract_product(k - 1, k + 1);
        }
        swap_rows(k, -ipiv_[k] - 1);
        k -= 2;
      }
    }
  }

 private:
  const T& a(Index i, Index j) const noexcept { return a_[i + j * lda_]; }
  T& b(Index i, Index j) noexcept { return b_[i + j * ldb_]; }

  void swap_rows(Index i, Index p) noexcept {
    if (p != i) swap(nrhs_, &b(i, 0), ldb_, &b(p, 0), ldb_);
  }

  // Row k of B := D(k,k)^-1 row k: every D step of the library divides by the pivot (the
  // real part of a Hermitian one; Smith's quotient for a complex one).
  void solve_1x1(Index k, bool) noexcept {
    const T d = a(k, k);
    if constexpr (hermitian && core::is_complex_v<T>) {
      const R dr = traits<T>::real(d);
      for (Index j = 0; j < nrhs_; ++j) b(k, j) = T(b(k, j).real() / dr, b(k, j).imag() / dr);
    } else {
      for (Index j = 0; j < nrhs_; ++j) b(k, j) = core::divide(b(k, j), d);
    }
  }

  // Rows k, k+1 of B := D^-1 rows k, k+1 for the 2x2 block at k.
  void solve_2x2(Index k) noexcept {
    const T e = a(k + 1, k);
    const T et = hermitian ? traits<T>::conj(e) : e;  // D(k, k+1)
    const T d11 = hermitian ? T(traits<T>::real(a(k, k))) : a(k, k);
    const T d22 = hermitian ? T(traits<T>::real(a(k + 1, k + 1))) : a(k + 1, k + 1);
    const T q = core::divide(d11, et), u = core::divide(d22, e);
    const T den = q * u - T(1);
    for (Index j = 0; j < nrhs_; ++j) {
      const T x = core::divide(b(k, j), et), y = core::divide(b(k + 1, j), e);
      b(k, j) = core::divide(u * x - y, den);
      b(k + 1, j) = core::divide(q * y - x, den);
    }
  }

  // Row r of B -= a(top:n, r)^T B(top:n, :), top the row below the pivot that holds column r
  // (Hermitian: a^H, computed as conj(conj(row) - B^H a)).
  void subtract_product(Index r, Index top) noexcept {
    const Index m = n_ - top;
    if constexpr (hermitian) {
      lacgv(nrhs_, &b(r, 0), ldb_);
      (void)gemv('C', m, nrhs_, T(-1), &b(top, 0), ldb_, &a(top, r), 1, T(1), &b(r, 0), ldb_);
      lacgv(nrhs_, &b(r, 0), ldb_);
    } else {
      (void)gemv('T', m, nrhs_, T(-1), &b(top, 0), ldb_, &a(top, r), 1, T(1), &b(r, 0), ldb_);
    }
  }

  Index n_, nrhs_;
  const T* a_;
  Index lda_;
  const blas_int* ipiv_;
  T* b_;
  Index ldb_;
};

}  // namespace

template <class T, class Symmetry>
int bunch_kaufman_solve(BkSolveStep step, Index n, Index nrhs, const T* a, Index lda, const blas_int* ipiv, T* b,
                        Index ldb) noexcept {
  static_assert(!conjugates_v<Symmetry> || core::is_complex_v<T>, "a Hermitian block has complex entries");
  if (!detail::dim_ok(n)) return -2;
  if (!detail::dim_ok(nrhs)) return -3;
  if (!detail::ld_ok(lda, n)) return -5;
  if (!detail::ld_ok(ldb, n)) return -8;
  if (n == 0 || nrhs == 0) return 0;
  if (!valid_pivots(n, ipiv)) return -6;
  BlockSolve<T, Symmetry> s(n, nrhs, a, lda, ipiv, b, ldb);
  switch (step) {
    case BkSolveStep::forward_with_d: s.forward(true); break;
    case BkSolveStep::forward: s.forward(false); break;
    case BkSolveStep::diagonal: s.diagonal(); break;
    case BkSolveStep::backward: s.backward(); break;
  }
  return 0;
}

#define VANDRIX_BK_INSTANTIATE_SOLVE_(T, S)                                                                \
  template int bunch_kaufman_solve<T, S>(BkSolveStep, Index, Index, const T*, Index, const blas_int*, T*, \
                                         Index) noexcept;
VANDRIX_BUNCH_KAUFMAN_KINDS(VANDRIX_BK_INSTANTIATE_SOLVE_)
#undef VANDRIX_BK_INSTANTIATE_SOLVE_

}  // namespace vdx::dense

// ------------------------------------------------------------------------- named solves ----

namespace {

template <class T, class Symmetry>
void named_solve(const char* routine, vdx::dense::BkSolveStep step, const std::int32_t* n, const std::int32_t* nrhs,
                 const T* a, const std::int32_t* lda, const std::int32_t* ipiv, T* b, const std::int32_t* ldb,
                 std::int32_t* info) noexcept {
  *info = 0;
  const int r = vdx::dense::bunch_kaufman_solve<T, Symmetry>(step, *n, *nrhs, a, *lda, ipiv, b, *ldb);
  if (r < 0) vdx::dense::report_argument_error(routine, -r);
  *info = r;
}

}  // namespace

#define VANDRIX_BK_NAMED_SOLVE_(name, T, S, routine, step)                                           \
  VANDRIX_BK_SOLVE_PROTOTYPE_(name, T) {                                                             \
    (void)uplo;                                                                                      \
    named_solve<T, S>(routine, vdx::dense::BkSolveStep::step, n, nrhs, a, lda, ipiv, b, ldb, info); \
  }

#define VANDRIX_BK_NAMED_SOLVES_(prefix, T, S, routine)                                   \
  VANDRIX_BK_NAMED_SOLVE_(prefix##trs_bklfw_vandrix_, T, S, routine, forward_with_d)      \
  VANDRIX_BK_NAMED_SOLVE_(prefix##trs_bklfw_noscal_vandrix_, T, S, routine, forward)      \
  VANDRIX_BK_NAMED_SOLVE_(prefix##trs_bkl_scal_vandrix_, T, S, routine, diagonal)         \
  VANDRIX_BK_NAMED_SOLVE_(prefix##trs_bklbw_vandrix_, T, S, routine, backward)

extern "C" {
VANDRIX_BK_NAMED_SOLVES_(dsy, double, vdx::dense::Symmetric, "DSYTRS")
VANDRIX_BK_NAMED_SOLVES_(ssy, float, vdx::dense::Symmetric, "SSYTRS")
VANDRIX_BK_NAMED_SOLVES_(zsy, std::complex<double>, vdx::dense::Symmetric, "ZSYTRS")
VANDRIX_BK_NAMED_SOLVES_(zhe, std::complex<double>, vdx::dense::Hermitian, "ZHETRS")
}

#undef VANDRIX_BK_NAMED_SOLVES_
#undef VANDRIX_BK_NAMED_SOLVE_
