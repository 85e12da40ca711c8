// Block solves with a Bunch-Kaufman factored diagonal block: the four steps of the
// lower-triangle solve, one algorithm over the scalar type and the symmetry.
#include "dense/bunch_kaufman_solve.h"

#include "dense/argument_errors.h"

#include <algorithm>
#include <utility>
#include <vector>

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

// The quotient y / d by one divisor d for many y, bitwise core::divide(y, d): the divisor's
// part of Smith's quotient (the branch, r and s) is formed once instead of for every y.
template <class T>
class Divisor {
 public:
  explicit Divisor(T d) noexcept : d_(d) {}
  T divide(T y) const noexcept { return y / d_; }

 private:
  T d_;
};

template <class R>
class Divisor<std::complex<R>> {
 public:
  explicit Divisor(std::complex<R> d) noexcept {
    const R dr = d.real(), di = d.imag();
    wide_ = (di < 0 ? -di : di) > (dr < 0 ? -dr : dr);
    r_ = wide_ ? dr / di : di / dr;
    s_ = wide_ ? di + dr * r_ : dr + di * r_;
  }
  std::complex<R> divide(std::complex<R> y) const noexcept {
    const R yr = y.real(), yi = y.imag();
    if (wide_) return {(yr * r_ + yi) / s_, (yi * r_ - yr) / s_};
    return {(yr + yi * r_) / s_, (yi - yr * r_) / s_};
  }

 private:
  bool wide_;
  R r_, s_;
};

// The panel workspace of the blocked steps: one buffer per thread, kept and grown
// as needed, so that a factorization's many block solves neither allocate nor clear memory
// each time. Null when it cannot grow.
template <class T>
T* panel_workspace(std::size_t size) noexcept {
  thread_local std::vector<T> buffer;
  if (buffer.size() < size) {
    try {
      buffer.resize(size);
    } catch (...) {
      return nullptr;
    }
  }
  return buffer.data();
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

  // forward in panels (see the header): per panel of pivots k0..k1-1 with m = n - k0 rows,
  // W (m x nb) the panel's multiplier columns in the explicit form (panel_columns),
  //   B(k0:n, :)  := P_panel B(k0:n, :)            the panel's interchanges in their order;
  //   B(k0:k1, :) := W11^-1 B(k0:k1, :)            trsm;
  //   B(k1:n, :)  -= W21 B(k0:k1, :)               gemm;
  //   B(k0:k1, :) := D^-1 B(k0:k1, :)              with D, pivot by pivot.
  // False (nothing touched) when the panel workspace cannot be had.
  bool forward_blocked(bool with_d) noexcept {
    T* w = panel_workspace<T>(static_cast<std::size_t>(n_ * std::min(n_, bk_solve_panel + 1)));
    if (w == nullptr) return false;
    for (Index k0 = 0; k0 < n_;) {
      const Index k1 = panel_end(k0), nb = k1 - k0, m = n_ - k0;
      panel_columns(k0, k1, w);
      panel_interchanges(k0, k1, false);
      (void)trsm<T>('L', 'L', 'N', 'U', nb, nrhs_, T(1), w, m, &b(k0, 0), ldb_);
      if (m > nb) (void)gemm<T>('N', 'N', m - nb, nrhs_, nb, T(-1), w + nb, m, &b(k0, 0), ldb_, T(1), &b(k1, 0), ldb_);
      if (with_d) {
        for (Index k = k0; k < k1;) {
          if (ipiv_[k] > 0) {
            solve_1x1(k, !core::is_complex_v<T>);
            k += 1;
          } else {
            solve_2x2(k);
            k += 2;
          }
        }
      }
      k0 = k1;
    }
    return true;
  }

  // backward in the same panels, last panel first (the transpose of the forward operator
  // L'^-1 P_panel of each panel, Hermitian: conjugate transpose):
  //   B(k0:k1, :) -= W21^T B(k1:n, :)              gemm (Hermitian: W21^H);
  //   B(k0:k1, :) := W11^-T B(k0:k1, :)            trsm (Hermitian: W11^-H);
  //   B(k0:n, :)  := P_panel^T B(k0:n, :)          the panel's interchanges in reverse order.
  // False (nothing touched) when the panel workspace cannot be had.
  bool backward_blocked() noexcept {
    T* w = panel_workspace<T>(static_cast<std::size_t>(n_ * std::min(n_, bk_solve_panel + 1)));
    if (w == nullptr) return false;
    constexpr char op = hermitian ? 'C' : 'T';
    for (Index k1 = n_; k1 > 0;) {
      Index k0 = 0;
      while (panel_end(k0) < k1) k0 = panel_end(k0);
      const Index nb = k1 - k0, m = n_ - k0;
      panel_columns(k0, k1, w);
      if (m > nb) (void)gemm<T>(op, 'N', nb, nrhs_, m - nb, T(-1), w + nb, m, &b(k1, 0), ldb_, T(1), &b(k0, 0), ldb_);
      (void)trsm<T>('L', 'L', op, 'U', nb, nrhs_, T(1), w, m, &b(k0, 0), ldb_);
      panel_interchanges(k0, k1, true);
      k1 = k0;
    }
    return true;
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

  // The end of the panel that starts at pivot k0: bk_solve_panel columns, one more when a
  // 2x2 pivot would straddle the end, fewer at the end of the block.
  Index panel_end(Index k0) const noexcept {
    Index k1 = k0;
    while (k1 < n_ && k1 - k0 < bk_solve_panel) k1 += ipiv_[k1] > 0 ? 1 : 2;
    return k1;
  }

  // The row r interchanged at the pivot that starts at k (k for a 1x1 pivot, k + 1 for a 2x2
  // pivot), its partner p and the pivot's size.
  struct Interchange {
    Index r, p, size;
  };
  Interchange interchange_at(Index k) const noexcept {
    if (ipiv_[k] > 0) return {k, ipiv_[k] - 1, 1};
    return {k + 1, -ipiv_[k] - 1, 2};
  }

  // W (m x (k1 - k0), leading dimension m = n - k0) := the strictly lower multiplier columns
  // a(k0+1:n, k0:k1) with the panel's later interchanges applied to its earlier columns (the
  // product form turned explicit) and the coupling entry of each 2x2 pivot zero. Only the
  // strictly lower part of W is set; W11 is taken as unit lower triangular.
  void panel_columns(Index k0, Index k1, T* w) const noexcept {
    const Index nb = k1 - k0, m = n_ - k0;
    for (Index c = 0; c < nb; ++c) {
      const Index k = k0 + c;
      if (m - c - 1 > 0) std::copy(&a(k + 1, k), &a(k + 1, k) + (m - c - 1), w + (c + 1) + c * m);
    }
    for (Index c = 0; c < nb;) {
      const Interchange x = interchange_at(k0 + c);
      if (x.size == 2) w[(c + 1) + c * m] = T(0);
      if (x.p != x.r)
        for (Index q = 0; q < c; ++q) std::swap(w[(x.r - k0) + q * m], w[(x.p - k0) + q * m]);
      c += x.size;
    }
  }

  // The panel's interchanges on B, in their order or (reverse) last first, column by column.
  void panel_interchanges(Index k0, Index k1, bool reverse) noexcept {
    for (Index j = 0; j < nrhs_; ++j) {
      T* bj = &b(0, j);
      if (!reverse) {
        for (Index k = k0; k < k1;) {
          const Interchange x = interchange_at(k);
          if (x.p != x.r) std::swap(bj[x.r], bj[x.p]);
          k += x.size;
        }
      } else {
        for (Index k = k1 - 1; k >= k0;) {
          // k is the last row of its pivot: the second row of a 2x2 block when ipiv(k) < 0.
          const Index first = ipiv_[k] > 0 ? k : k - 1;
          const Interchange x = interchange_at(first);
          if (x.p != x.r) std::swap(bj[x.r], bj[x.p]);
          k = first - 1;
        }
      }
    }
  }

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
      const Divisor<T> by_d(d);
      for (Index j = 0; j < nrhs_; ++j) b(k, j) = by_d.divide(b(k, j));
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
    const Divisor<T> by_et(et), by_e(e), by_den(den);
    for (Index j = 0; j < nrhs_; ++j) {
      const T x = by_et.divide(b(k, j)), y = by_e.divide(b(k + 1, j));
      b(k, j) = by_den.divide(u * x - y);
      b(k + 1, j) = by_den.divide(q * y - x);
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
                        Index ldb, BkSolveMethod method) noexcept {
  static_assert(!conjugates_v<Symmetry> || core::is_complex_v<T>, "a Hermitian block has complex entries");
  if (!detail::dim_ok(n)) return -2;
  if (!detail::dim_ok(nrhs)) return -3;
  if (!detail::ld_ok(lda, n)) return -5;
  if (!detail::ld_ok(ldb, n)) return -8;
  if (n == 0 || nrhs == 0) return 0;
  if (!valid_pivots(n, ipiv)) return -6;
  BlockSolve<T, Symmetry> s(n, nrhs, a, lda, ipiv, b, ldb);
  const bool blocked = method == BkSolveMethod::blocked ||
                       (method == BkSolveMethod::automatic && nrhs >= bk_solve_blocked_min_rhs &&
                        n >= bk_solve_blocked_min_order);
  switch (step) {
    case BkSolveStep::forward_with_d:
      if (!blocked || !s.forward_blocked(true)) s.forward(true);
      break;
    case BkSolveStep::forward:
      if (!blocked || !s.forward_blocked(false)) s.forward(false);
      break;
    case BkSolveStep::diagonal: s.diagonal(); break;
    case BkSolveStep::backward:
      if (!blocked || !s.backward_blocked()) s.backward();
      break;
  }
  return 0;
}

#define VANDRIX_BK_INSTANTIATE_SOLVE_(T, S)                                                                \
  template int bunch_kaufman_solve<T, S>(BkSolveStep, Index, Index, const T*, Index, const blas_int*, T*, \
                                         Index, BkSolveMethod) noexcept;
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
