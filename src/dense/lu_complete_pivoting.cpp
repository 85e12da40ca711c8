// LU with complete pivoting and pivot perturbation: one algorithm over the scalar type,
// instantiated for single, double and both complex precisions.
#include "dense/lu_complete_pivoting.h"

#include <cmath>
#include <limits>

#include "core/scalar_traits.h"
#include "dense/argument_errors.h"
#include "dense/pivot_perturbation.h"

namespace vdx::dense {

namespace {

// Double-precision replacement of an exactly zero pivot.
constexpr double zero_pivot_replacement = 1e-13;

template <class T>
class CompleteLu {
  using R = real_t<T>;

 public:
  CompleteLu(Index n, T* a, Index lda, double eps, std::int64_t& nperturbed, double size) noexcept
      : n_(n), a_(a), lda_(lda), rule_(pivot_perturbation<R>(eps, zero_pivot_replacement, size)), nperturbed_(nperturbed) {}

  // Returns 0 or the 1-based step at which an invalid pivot or factor entry appeared.
  int run(blas_int* ipiv, blas_int* jpiv) noexcept {
    for (Index i = 0; i < n_; ++i) {
      const auto [ip, jp] = search(i);
      ipiv[i] = static_cast<blas_int>(ip + 1);
      jpiv[i] = static_cast<blas_int>(jp + 1);
      if (ip != i) swap(n_, &at(i, 0), lda_, &at(ip, 0), lda_);
      if (jp != i) swap(n_, &at(0, i), 1, &at(0, jp), 1);
      if (!eliminate(i)) {
        for (Index q = i + 1; q < n_; ++q) ipiv[q] = jpiv[q] = static_cast<blas_int>(q + 1);
        return static_cast<int>(i + 1);
      }
    }
    return 0;
  }

 private:
  struct Position {
    Index row, col;
  };

  T& at(Index r, Index c) noexcept { return a_[r + c * lda_]; }

  static R squared_modulus(T x) noexcept { return x.real() * x.real() + x.imag() * x.imag(); }
  // Below this largest square (2^100 above the smallest normal number) squares may have lost
  // their relative accuracy to underflow.
  static inline const R kSmallestFilteredSquare = std::ldexp(R(1), std::numeric_limits<R>::min_exponent + 100);

  // Pivot search: the entry of largest magnitude in A(i:n, i:n), the last one in row-by-row order
  // among equals. Visiting the block row by row with the test |a| >= best gives exactly
  // this entry, that is the largest (magnitude, row, column) in lexicographic order, starting
  // from (0, i, i). The block is scanned column by column here (the storage order): each column
  // gives its largest magnitude with the last row holding it, and the columns are compared by
  // (magnitude, row, column), which selects the same entry. NaN fails every comparison and is
  // never chosen; when nothing else is left the candidate stays (i, i).
  Position search(Index i) noexcept {
    Position best_at{i, i};
    R best = 0;
    for (Index c = i; c < n_; ++c) {
      const T* col = &at(0, c);
      R column_best = -1;
      Index column_row = -1;
      if constexpr (core::is_complex_v<T>) {
        // A modulus costs a hypot. Squared moduli, cheap and accurate to a few units in the
        // last place, find the entries that can hold the column's largest modulus: an entry
        // whose square lies 64 units below the largest square has a modulus far below that
        // entry's, also after rounding, so the moduli of the others decide alone. Where a
        // square may have overflowed or underflowed, every modulus is taken.
        R q_max = -1;
        for (Index r = i; r < n_; ++r) {
          const R q = squared_modulus(col[r]);
          q_max = q_max < q ? q : q_max;
        }
        const bool filtered = q_max >= kSmallestFilteredSquare && q_max <= std::numeric_limits<R>::max();
        const R q_floor = filtered ? q_max * (R(1) - 64 * std::numeric_limits<R>::epsilon()) : R(0);
        for (Index r = i; r < n_; ++r) {
          if (filtered && !(squared_modulus(col[r]) >= q_floor)) continue;
          const R m = magnitude(col[r]);
          if (m >= column_best) {
            column_best = m;
            column_row = r;
          }
        }
      } else {
        // Real entries in two passes without data-dependent branches: the column's largest
        // magnitude over four independent running maxima (a NaN never replaces one), then the
        // last row holding it.
        R m0 = -1, m1 = -1, m2 = -1, m3 = -1;
        Index r = i;
        for (; r + 4 <= n_; r += 4) {
          const R x0 = magnitude(col[r]), x1 = magnitude(col[r + 1]), x2 = magnitude(col[r + 2]),
                  x3 = magnitude(col[r + 3]);
          m0 = m0 < x0 ? x0 : m0;
          m1 = m1 < x1 ? x1 : m1;
          m2 = m2 < x2 ? x2 : m2;
          m3 = m3 < x3 ? x3 : m3;
        }
        for (; r < n_; ++r) {
          const R x = magnitude(col[r]);
          m0 = m0 < x ? x : m0;
        }
        m0 = m0 < m1 ? m1 : m0;
        m2 = m2 < m3 ? m3 : m2;
        column_best = m0 < m2 ? m2 : m0;
        if (column_best >= 0)
          for (Index q = n_ - 1; q >= i; --q)
            if (magnitude(col[q]) == column_best) {
              column_row = q;
              break;
            }
      }
      if (column_row < 0) continue;  // only NaN in this column
      if (column_best > best ||
          (column_best == best && (column_row > best_at.row || (column_row == best_at.row && c > best_at.col)))) {
        best = column_best;
        best_at = {column_row, c};
      }
    }
    return best_at;
  }

  // Elimination at the pivot (i, i):
  //   |u_ii| <= threshold:   u_ii := +-replacement, counted
  //   l_ri = a_ri / u_ii                                   r = i+1..n
  //   a_rk := a_rk - l_ri u_ik                             r, k = i+1..n
  // Returns false (nothing updated) when u_ii, a multiplier or an entry u_ik is not finite.
  bool eliminate(Index i) noexcept {
    T& pivot = at(i, i);
    if (magnitude(pivot) <= rule_.threshold) {
      pivot = signed_replacement(pivot, rule_.replacement);
      ++nperturbed_;
    }
    if (!is_finite(pivot)) return false;
    const Index m = n_ - i - 1;
    if (m == 0) return true;
    T* l = &at(i + 1, i);
    const T u = pivot;
    for (Index r = 0; r < m; ++r) l[r] /= u;
    if (!all_finite(m, l, Index{1}) || !all_finite(m, &at(i, i + 1), lda_)) return false;
    static_cast<void>(geru(m, m, T(-1), l, 1, &at(i, i + 1), lda_, &at(i + 1, i + 1), lda_));
    return true;
  }

  Index n_;
  T* a_;
  Index lda_;
  PivotPerturbation<R> rule_;
  std::int64_t& nperturbed_;
};

}  // namespace

template <Scalar T>
int lu_complete_pivoting(Index n, T* a, Index lda, blas_int* ipiv, blas_int* jpiv, double eps,
                         std::int64_t& nperturbed, double size) noexcept {
  if (n < 1) return 0;
  if (!detail::dim_ok(n)) return -1;
  if (!detail::ld_ok(lda, n)) return -3;
  return blas_serial([&] { return CompleteLu<T>(n, a, lda, eps, nperturbed, size).run(ipiv, jpiv); });
}

#define VANDRIX_LU_COMPLETE_INSTANTIATE_(p, T, R) \
  template int lu_complete_pivoting<T>(Index, T*, Index, blas_int*, blas_int*, double, std::int64_t&, double) noexcept;
VANDRIX_BLAS_TYPES(VANDRIX_LU_COMPLETE_INSTANTIATE_)
#undef VANDRIX_LU_COMPLETE_INSTANTIATE_

}  // namespace vdx::dense

// ------------------------------------------------------------------------ named kernels ----

namespace {

template <class T>
void named_kernel(const char* routine, const std::int32_t* n, T* a, const std::int32_t* lda, std::int32_t* ipiv,
                  std::int32_t* jpiv, std::int32_t* nperturbed, const double* eps, std::int32_t* info) noexcept {
  std::int64_t count = 0;
  const int status = vdx::dense::lu_complete_pivoting<T>(*n, a, *lda, ipiv, jpiv, *eps, count);
  if (status < 0) vdx::dense::report_argument_error(routine, -status);
  *nperturbed += static_cast<std::int32_t>(count);
  *info = status;
}

}  // namespace

extern "C" {

void dgetc2_vandrix_(const std::int32_t* n, double* a, const std::int32_t* lda, std::int32_t* ipiv, std::int32_t* jpiv,
                     std::int32_t* nperturbed, const double* eps, std::int32_t* info) {
  named_kernel("DGETC2", n, a, lda, ipiv, jpiv, nperturbed, eps, info);
}
void zgetc2_vandrix_(const std::int32_t* n, std::complex<double>* a, const std::int32_t* lda, std::int32_t* ipiv,
                     std::int32_t* jpiv, std::int32_t* nperturbed, const double* eps, std::int32_t* info) {
  named_kernel("ZGETC2", n, a, lda, ipiv, jpiv, nperturbed, eps, info);
}
void sgetc2_vandrix_(const std::int32_t* n, float* a, const std::int32_t* lda, std::int32_t* ipiv, std::int32_t* jpiv,
                     std::int32_t* nperturbed, const double* eps, std::int32_t* info) {
  named_kernel("SGETC2", n, a, lda, ipiv, jpiv, nperturbed, eps, info);
}

}  // extern "C"
