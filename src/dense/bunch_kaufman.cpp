// Bunch-Kaufman diagonal-block kernels: one algorithm over the scalar type and the symmetry,
// instantiated for real double, single, complex symmetric and complex Hermitian blocks.
#include "dense/bunch_kaufman.h"

#include "dense/argument_errors.h"
#include "dense/pivot_perturbation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdx::dense {

namespace {

using core::is_complex_v;

template <class T>
using traits = scalar_traits<T>;

template <class T>
bool is_zero(T x) noexcept {
  return x == T(0);
}

// alpha = (1 + sqrt(17)) / 8 bounds the element growth of the Bunch-Kaufman rule.
template <class R>
constexpr R bk_alpha = static_cast<R>(0.6403882032022076);

// ln |x| in the precision of the factor, widened to double.
template <class R>
double log_abs(R x) noexcept {
  return static_cast<double>(std::log(std::abs(x)));
}

template <class T, class Symmetry>
class BunchKaufman {
  using R = real_t<T>;
  static constexpr bool hermitian = conjugates_v<Symmetry>;
  static constexpr bool real_kernel = !is_complex_v<T>;
  static constexpr R alpha = bk_alpha<R>;

 public:
  BunchKaufman(Index n, T* a, Index lda, double eps, bool with_log_determinant, BkCounts& counts, double size)
      : n_(n), a_(a), lda_(lda), p_(pivot_perturbation<R>(eps, 1e-8, size)), with_logdet_(with_log_determinant && real_kernel),
        counts_(counts) {}

  // Returns 0 or the 1-based column of an invalid pivot.
  int run(blas_int* ipiv) noexcept {
    Index k = 0;
    while (k < n_) {
      const Choice c = choose_pivot(k);
      const Index kk = k + c.size - 1;
      if (c.p != kk) interchange(k, kk, c.p, c.size);
      else if constexpr (hermitian) {
        at(k, k) = T(traits<T>::real(at(k, k)));
        if (c.size == 2) at(k + 1, k + 1) = T(traits<T>::real(at(k + 1, k + 1)));
      }
      const bool ok = c.size == 1 ? eliminate_1x1(k) : eliminate_2x2(k);
      if (!ok) return static_cast<int>(k + 1);
      if (c.size == 1) {
        ipiv[k] = static_cast<blas_int>(c.p + 1);
      } else {
        ipiv[k] = ipiv[k + 1] = static_cast<blas_int>(-(c.p + 1));
      }
      k += c.size;
    }
    return 0;
  }

 private:
  struct Choice {
    Index size;  // 1 or 2
    Index p;     // 0-based row interchanged with k (1x1) or with k + 1 (2x2)
  };

  T& at(Index i, Index j) noexcept { return a_[i + j * lda_]; }

  // Magnitude of a diagonal entry: the Hermitian diagonal is real by definition.
  static R diag_magnitude(T x) noexcept {
    if constexpr (hermitian)
      return std::abs(traits<T>::real(x));
    else
      return traits<T>::abs1(x);
  }

  // +-delta with the sign bit of the real part (the imaginary part of a complex pivot is 0).
  T signed_delta(T x) const noexcept { return signed_replacement(x, p_.replacement); }

  struct Largest {
    Index at;     // offset of the entry
    R magnitude;  // its magnitude
  };

  // The first entry of largest magnitude among x[0], x[inc], ..., x[(count-1) inc] (count >= 1),
  // the choice of the BLAS index search. A NaN entry is taken at once: it then enters the pivot
  // and is reported, where a BLAS search would skip it or, in optimized kernels, return an
  // index out of range.
  static Largest largest(Index count, const T* x, Index inc) noexcept {
    Largest best{0, traits<T>::abs1(x[0])};
    if (std::isnan(best.magnitude)) return best;
    for (Index i = 1; i < count; ++i) {
      const R v = traits<T>::abs1(x[i * inc]);
      if (std::isnan(v)) return {i, v};
      if (v > best.magnitude) best = {i, v};
    }
    return best;
  }

  // Largest magnitude in row imax left of the diagonal (columns k..imax-1) and in column imax
  // below the diagonal.
  R row_max(Index k, Index imax) noexcept {
    R rowmax = largest(imax - k, &at(imax, k), lda_).magnitude;
    if (imax < n_ - 1) {
      const R below = largest(n_ - 1 - imax, &at(imax + 1, imax), 1).magnitude;
      rowmax = std::isnan(below) ? below : std::max(rowmax, below);
    }
    return rowmax;
  }

  // Pivot choice: perturbation of a tiny column, else the Bunch-Kaufman tests
  //   |a_kk| >= alpha colmax                          -> 1x1 at k
  //   |a_kk| >= alpha colmax (colmax / rowmax)        -> 1x1 at k
  //   |a_rr| >= alpha rowmax  (r = imax)              -> 1x1 at r
  //   otherwise                                       -> 2x2 at k, k+1 with r
  Choice choose_pivot(Index k) noexcept {
    const R absakk = diag_magnitude(at(k, k));
    Index imax = k;
    R colmax = 0;
    if (k < n_ - 1) {
      const Largest c = largest(n_ - 1 - k, &at(k + 1, k), 1);
      imax = k + 1 + c.at;
      colmax = c.magnitude;
    }
    // A NaN diagonal is taken as it is, a 1x1 pivot that the elimination reports (it would
    // fail every test below, ending in a 2x2 pivot even at the last column).
    if (std::isnan(absakk)) return {1, k};
    // Written as two tests so that a NaN never counts as tiny.
    if (absakk <= p_.threshold && colmax <= p_.threshold) {
      ++counts_.perturbed;
      if constexpr (!hermitian) {
        at(k, k) = signed_delta(at(k, k));
        return {1, k};
      } else {
        if (absakk == 0 && colmax == 0) {
          // An exactly zero column: +delta whatever the sign of the zero.
          at(k, k) = T(p_.replacement);
          return {1, k};
        }
        if (colmax <= absakk) {
          at(k, k) = signed_delta(at(k, k));
          return {1, k};
        }
        // The largest entry lies off the diagonal: scale it to magnitude delta and let the
        // tests below choose between a 1x1 pivot at imax and a 2x2 pivot with imax, the
        // diagonal counting as zero.
        const T saved = at(imax, k);
        at(imax, k) = saved * (p_.replacement / colmax);
        colmax = p_.replacement;
        const R rowmax = row_max(k, imax);
        if (diag_magnitude(at(imax, imax)) >= alpha * rowmax) return {1, imax};
        // A 2x2 block is sound only when its real diagonal passes the first Bunch-Kaufman
        // test's bound |a_kk| < alpha colmax^2 / rowmax, which keeps |det| >= c colmax^2 > 0.
        // Otherwise (a_kk tiny but not tiny enough) the block can be singular and its zero
        // eigenvalue would be a divisor: take the perturbed 1x1 pivot at k instead, with the
        // off-diagonal entry as it was.
        if (absakk >= (colmax / rowmax) * (alpha * colmax)) {
          at(imax, k) = saved;
          at(k, k) = signed_delta(at(k, k));
          return {1, k};
        }
        return {2, imax};
      }
    }
    if (absakk >= alpha * colmax) return {1, k};
    const R rowmax = row_max(k, imax);
    if (absakk >= (colmax / rowmax) * (alpha * colmax)) return {1, k};
    if (diag_magnitude(at(imax, imax)) >= alpha * rowmax) return {1, imax};
    return {2, imax};
  }

  // Symmetric interchange of rows and columns kk and p (p > kk) of the trailing block.
  void interchange(Index k, Index kk, Index p, Index size) noexcept {
    if (p < n_ - 1) swap(n_ - 1 - p, &at(p + 1, kk), 1, &at(p + 1, p), 1);
    if constexpr (!hermitian) {
      swap(p - kk - 1, &at(kk + 1, kk), 1, &at(p, kk + 1), lda_);
      std::swap(at(kk, kk), at(p, p));
    } else {
      // The segment a(kk+1..p-1, kk) becomes row p and vice versa, conjugated on the way.
      for (Index j = kk + 1; j < p; ++j) {
        const T t = traits<T>::conj(at(j, kk));
        at(j, kk) = traits<T>::conj(at(p, j));
        at(p, j) = t;
      }
      at(p, kk) = traits<T>::conj(at(p, kk));
      const R r = traits<T>::real(at(kk, kk));
      at(kk, kk) = T(traits<T>::real(at(p, p)));
      at(p, p) = T(r);
      if (size == 2) at(k, k) = T(traits<T>::real(at(k, k)));
    }
    if (size == 2) std::swap(at(k + 1, k), at(p, k));
  }

  void count_1x1(R d) noexcept {
    if constexpr (real_kernel) {
      if (d < 0)
        ++counts_.negative;
      else
        ++counts_.positive;
      if (with_logdet_) counts_.log_determinant += log_abs(d);
    }
  }

  // 1x1 pivot d = a(k,k), x = a(k+1..n, k):
  //   A22 := A22 - x x^T / d   (Hermitian: x x^H / d, d real),   x := x / d.
  bool eliminate_1x1(Index k) noexcept {
    const Index m = n_ - k - 1;
    if constexpr (hermitian) {
      const R d = traits<T>::real(at(k, k));
      if (!std::isfinite(d) || d == 0) return false;
      if (m > 0) {
        const R r = R(1) / d;
        (void)her('L', m, -r, &at(k + 1, k), 1, &at(k + 1, k + 1), lda_);
        scal_real(m, r, &at(k + 1, k), 1);
      }
    } else {
      const T d = at(k, k);
      if (!is_finite(d) || is_zero(d)) return false;
      if constexpr (real_kernel) count_1x1(d);
      if (m > 0) {
        const T r = core::divide(T(1), d);
        (void)syr('L', m, -r, &at(k + 1, k), 1, &at(k + 1, k + 1), lda_);
        scal(m, r, &at(k + 1, k), 1);
      }
    }
    return true;
  }

  bool eliminate_2x2(Index k) noexcept {
    if constexpr (hermitian)
      return eliminate_2x2_hermitian(k);
    else
      return eliminate_2x2_symmetric(k);
  }

  // 2x2 pivot, symmetric block D = [a11 a21; a21 a22]. With u = a22/a21, v = a11/a21,
  // t = 1/(u v - 1) (so D^-1 = t/a21 [u -1; -1 v]) and s = t/a21, for each row j below:
  //   [wk wk1] = [a(j,k) a(j,k+1)] D^-1 = s [a(j,k) u - a(j,k+1),  a(j,k+1) v - a(j,k)],
  //   A22(i,j) -= a(i,k) wk + a(i,k+1) wk1 (i >= j), then row j of the pair becomes [wk wk1].
  bool eliminate_2x2_symmetric(Index k) noexcept {
    const T a11 = at(k, k), a21 = at(k + 1, k), a22 = at(k + 1, k + 1);
    const T u = a22 / a21, v = a11 / a21;
    const T den = traits<T>::mul(u, v) - T(1);
    const T t = core::divide(T(1), den);
    const T s = t / a21;
    if (!is_finite(a11) || !is_finite(a21) || !is_finite(a22) || !is_finite(u) || !is_finite(v) || !is_finite(t) || !is_finite(s) ||
        is_zero(den) || is_zero(t))
      return false;
    if constexpr (real_kernel) {
      // det = a21^2 (u v - 1), so ln |det| = 2 ln |a21| + ln |u v - 1| without overflow, and the
      // sign of t is the sign of det.
      if (with_logdet_) counts_.log_determinant += 2 * log_abs(a21) + log_abs(den);
      if (t > 0 && a11 > 0 && a22 > 0)
        counts_.positive += 2;
      else if (t > 0)
        counts_.negative += 2;
      else {
        ++counts_.positive;
        ++counts_.negative;
      }
    }
    using traits_t = traits<T>;
    for (Index j = k + 2; j < n_; ++j) {
      const T wk = traits_t::mul(s, traits_t::mul(at(j, k), u) - at(j, k + 1));
      const T wk1 = traits_t::mul(s, traits_t::mul(at(j, k + 1), v) - at(j, k));
      T* cj = &at(0, j);
      const T* ck = &at(0, k);
      const T* ck1 = &at(0, k + 1);
      for (Index i = j; i < n_; ++i) cj[i] = cj[i] - traits_t::mul(ck[i], wk) - traits_t::mul(ck1[i], wk1);
      at(j, k) = wk;
      at(j, k + 1) = wk1;
    }
    return true;
  }

  // 2x2 pivot, Hermitian block D = [d11 conj(d21); d21 d22] = Q diag(l1, l2) Q^H with
  // Q = [c -conj(s); s c] (laev2, |l1| >= |l2|). With [x y] the two columns below:
  //   [x y] := [x y] Q,  A22 -= x x^H / l1 + y y^H / l2,  [x y] := [x/l1 y/l2] Q^H,
  // which leaves the multipliers [x y] D^-1 of the block.
  bool eliminate_2x2_hermitian(Index k) noexcept {
    const R d11 = traits<T>::real(at(k, k)), d22 = traits<T>::real(at(k + 1, k + 1));
    const T d21 = at(k + 1, k);
    if (!std::isfinite(d11) || !std::isfinite(d22) || !is_finite(d21)) return false;
    R l1 = 0, l2 = 0, c = 0;
    T s{};
    laev2(T(d11), traits<T>::conj(d21), T(d22), &l1, &l2, &c, &s);
    const R r1 = R(1) / l1, r2 = R(1) / l2;
    if (!std::isfinite(l1) || !std::isfinite(l2) || l2 == 0 || !std::isfinite(r1) || !std::isfinite(r2) ||
        !std::isfinite(c) || !is_finite(s))
      return false;
    const Index m = n_ - k - 2;
    if (m > 0) {
      T* x = &at(k + 2, k);
      T* y = &at(k + 2, k + 1);
      rot(m, x, 1, y, 1, c, s);
      (void)her('L', m, -r1, x, 1, &at(k + 2, k + 2), lda_);
      (void)her('L', m, -r2, y, 1, &at(k + 2, k + 2), lda_);
      scal_real(m, r1, x, 1);
      scal_real(m, r2, y, 1);
      rot(m, x, 1, y, 1, c, -s);
    }
    return true;
  }

  Index n_;
  T* a_;
  Index lda_;
  PivotPerturbation<R> p_;
  bool with_logdet_;
  BkCounts& counts_;
};

}  // namespace

template <class T, class Symmetry>
int bunch_kaufman_factor(Index n, T* a, Index lda, blas_int* ipiv, double eps, bool with_log_determinant,
                         BkCounts& counts, double size) noexcept {
  static_assert(!conjugates_v<Symmetry> || is_complex_v<T>, "a Hermitian block has complex entries");
  if (!detail::dim_ok(n)) return -2;
  if (!detail::ld_ok(lda, n)) return -4;
  if (n == 0) return 0;
  // The level-2 calls on one diagonal block are too small to share among threads.
  const BlasThreadLimit serial(1);
  return BunchKaufman<T, Symmetry>(n, a, lda, eps, with_log_determinant, counts, size).run(ipiv);
}

#define VANDRIX_BK_INSTANTIATE_FACTOR_(T, S) \
  template int bunch_kaufman_factor<T, S>(Index, T*, Index, blas_int*, double, bool, BkCounts&, double) noexcept;
VANDRIX_BUNCH_KAUFMAN_KINDS(VANDRIX_BK_INSTANTIATE_FACTOR_)
#undef VANDRIX_BK_INSTANTIATE_FACTOR_

}  // namespace vdx::dense

// ------------------------------------------------------------------------ named kernels ----

namespace {

using vdx::dense::BkCounts;

template <class T, class Symmetry>
std::int32_t named_kernel(const char* routine, const std::int32_t* n, T* a, const std::int32_t* lda,
                          std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                          double* logdet, double eps, bool with_logdet) noexcept {
  BkCounts counts;
  const int info = vdx::dense::bunch_kaufman_factor<T, Symmetry>(*n, a, *lda, ipiv, eps, with_logdet, counts);
  if (info < 0) {
    vdx::dense::report_argument_error(routine, -info);
    return info;
  }
  *nperturbed += static_cast<std::int32_t>(counts.perturbed);
  if (npos) *npos += static_cast<std::int32_t>(counts.positive);
  if (nneg) *nneg += static_cast<std::int32_t>(counts.negative);
  if (with_logdet && logdet) *logdet += counts.log_determinant;
  return info;
}

}  // namespace

extern "C" {

void dsytf2_vandrix_(const char*, const std::int32_t* n, double* a, const std::int32_t* lda, std::int32_t* ipiv,
                     std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg, double* logdet,
                     const double* eps, std::int32_t* info) {
  *info = named_kernel<double, vdx::dense::Symmetric>("DSYTF2", n, a, lda, ipiv, nperturbed, npos, nneg, logdet,
                                                        *eps, false);
}
void dsytf2det_vandrix_(const char*, const std::int32_t* n, double* a, const std::int32_t* lda, std::int32_t* ipiv,
                        std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg, double* logdet,
                        const double* eps, std::int32_t* info) {
  *info = named_kernel<double, vdx::dense::Symmetric>("DSYTF2", n, a, lda, ipiv, nperturbed, npos, nneg, logdet,
                                                        *eps, true);
}
void ssytf2_vandrix_(const char*, const std::int32_t* n, float* a, const std::int32_t* lda, std::int32_t* ipiv,
                     std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg, double* logdet,
                     const double* eps, std::int32_t* info) {
  *info = named_kernel<float, vdx::dense::Symmetric>("SSYTF2", n, a, lda, ipiv, nperturbed, npos, nneg, logdet,
                                                       *eps, false);
}
void ssytf2det_vandrix_(const char*, const std::int32_t* n, float* a, const std::int32_t* lda, std::int32_t* ipiv,
                        std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg, double* logdet,
                        const double* eps, std::int32_t* info) {
  *info = named_kernel<float, vdx::dense::Symmetric>("SSYTF2", n, a, lda, ipiv, nperturbed, npos, nneg, logdet,
                                                       *eps, true);
}
void zsytf2_vandrix_(const char*, const std::int32_t* n, std::complex<double>* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, const double* eps, std::int32_t* info) {
  *info = named_kernel<std::complex<double>, vdx::dense::Symmetric>("ZSYTF2", n, a, lda, ipiv, nperturbed, nullptr,
                                                                      nullptr, nullptr, *eps, false);
}
void zhetf2_vandrix_(const char*, const std::int32_t* n, std::complex<double>* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, const double* eps, std::int32_t* info) {
  *info = named_kernel<std::complex<double>, vdx::dense::Hermitian>("ZHETF2", n, a, lda, ipiv, nperturbed, nullptr,
                                                                      nullptr, nullptr, *eps, false);
}

}  // extern "C"
